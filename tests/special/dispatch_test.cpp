// The landing dispatch and the mystery piece.
#include <array>

#include "special_fixture.h"

namespace {

// A well where every kind of special piece has something to do.
const WellPicture Busy = {
    17, {"...a......", "..b@.c....", "..dd.e....", "..........", "...f......", "aaa.aaaaaa"}};

// The first generator state from which RandomBelow(5) gives kind.
std::uint32_t StateGiving(int kind)
{
    // The search has no upper bound and ends only when a state yields the wanted kind. It leaves
    // the generator advanced past the matching draw, so the caller must set the returned state
    // again before the code under test draws.
    for (std::uint32_t state = 1;; ++state) {
        SetRandomState(state);
        if (RandomBelow(5) == kind)
            return state;
    }
}

struct Outcome {
    std::array<std::array<int, WellHeight>, WellWidth> glyph, foreground, background;  // [x][y]
    std::vector<int> screen;
    int score;
};

// Copies the whole well, walls and floor included, with the screen and the score, so a later
// landing cannot alter a snapshot taken before it.
Outcome Capture()
{
    Outcome o;
    for (std::size_t x = 0; x < WellWidth; ++x) {
        for (std::size_t y = 0; y < WellHeight; ++y) {
            o.glyph[x][y] = WellGlyph[x][y];
            o.foreground[x][y] = WellForeground[x][y];
            o.background[x][y] = WellBackground[x][y];
        }
    }
    for (int row = 1; row <= ScreenHeight; ++row) {
        for (int column = 1; column <= ScreenWidth; ++column) {
            // Character and attribute share one int, the attribute in the low byte, so one vector
            // comparison covers both: 'a' in attribute 0x07 is stored as 0x6107.
            o.screen.push_back(ScreenChar(column, row) << 8 | ScreenAttr(column, row));
        }
    }
    o.score = Score;
    return o;
}

void ExpectSameOutcome(const Outcome& a, const Outcome& b)
{
    EXPECT_EQ(a.glyph, b.glyph);
    EXPECT_EQ(a.foreground, b.foreground);
    EXPECT_EQ(a.background, b.background);
    EXPECT_EQ(a.screen, b.screen);
    EXPECT_EQ(a.score, b.score);
}

TEST_F(SpecialTest, MysteryPieceShowsItsNewLookForASecond)
{
    for (int kind = 0; kind < 5; ++kind) {
        for (int music = 0; music <= 1; ++music) {
            SCOPED_TRACE(testing::Message()
                         << "kind " << Bomb + kind << (music ? ", music on" : ", music off"));
            Prepare(Busy, MysteryPiece);
            const Outcome before = Capture();
            MusicEnabled = music;
            // Seeded right before the reveal, because StateGiving spends a draw itself; the
            // reveal's own draw then picks this kind.
            SetRandomState(StateGiving(kind));
            RevealMystery();

            EXPECT_EQ(CurrentPiece.id, Bomb + kind);
            EXPECT_STREQ(CurrentPiece.glyph, SpecialStyleGlyph[kind]);
            EXPECT_EQ(CurrentPiece.foreground, SpecialStyleForeground[kind]);
            EXPECT_EQ(CurrentPiece.background, SpecialStyleBackground[kind]);
            // A well cell is two screen columns wide. In Busy the piece lies at x 4, y 18, so its
            // halves are at columns 34 and 35 of row 20.
            const int column = 2 * CurrentPiece.x + 26;
            const int row = CurrentPiece.y + 2;
            const int attribute = SpecialStyleForeground[kind] | SpecialStyleBackground[kind] << 4;
            for (int half = 0; half < 2; ++half) {
                EXPECT_EQ(ScreenChar(column + half, row),
                          static_cast<unsigned char>(SpecialStyleGlyph[kind][half]));
                EXPECT_EQ(ScreenAttr(column + half, row), attribute);
            }
            const Outcome after = Capture();
            EXPECT_EQ(after.glyph, before.glyph) << "revealing changes no cell";
            EXPECT_EQ(after.score, before.score);

            // The tune runs on another thread, so where its notes fall relative to the one-second
            // sleep is not fixed. Sleeps and tones are therefore split and compared separately.
            WaitForTuneEnd();
            Calls sleeps;
            Calls tones;
            for (const auto& call : TakeCalls())
                (call.first == 0 ? sleeps : tones).push_back(call);
            EXPECT_EQ(sleeps, Calls({{0, 1000}}));
            EXPECT_EQ(tones, music ? MysteryTune : Calls());
        }
    }
}

// Lands on the same well twice, first as the kind itself and then as a mystery piece seeded to
// become it. Music stays off from SetUp, so the calls can be compared in order.
TEST_F(SpecialTest, MysteryPieceActsAsTheKindItBecomes)
{
    for (int kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE(testing::Message() << "kind " << Bomb + kind);
        const std::uint32_t state = StateGiving(kind);

        Score = 0;
        Prepare(Busy, Bomb + kind);
        LandPiece();
        const Outcome direct = Capture();
        // Must be taken before the next Prepare, which empties the service record.
        const Calls directCalls = TakeCalls();

        Score = 0;
        Prepare(Busy, MysteryPiece);
        SetRandomState(state);
        LandPiece();
        EXPECT_EQ(CurrentPiece.id, Bomb + kind);
        ExpectSameOutcome(Capture(), direct);
        Calls expected = {{0, 1000}};
        expected.insert(expected.end(), directCalls.begin(), directCalls.end());
        EXPECT_EQ(TakeCalls(), expected);
    }
}

TEST_F(SpecialTest, OtherPiecesHaveNoLandingEffect)
{
    for (int id : {-1, 0, 18, 99, 106}) {
        SCOPED_TRACE(testing::Message() << "id " << id);
        MusicEnabled = 1;
        // SetPieceKind indexes the style arrays with id - Bomb, so an id such as -1 cannot go
        // through Prepare. The piece is drawn as a bomb and only its id is swapped afterwards.
        Prepare(Busy, Bomb);
        CurrentPiece.id = id;
        const Outcome before = Capture();
        LandSpecialPiece();
        ExpectSameOutcome(Capture(), before);
        EXPECT_TRUE(TakeCalls().empty());
    }
}

}  // namespace
