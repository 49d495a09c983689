// The bomb, the drill and the compactor on small prepared wells: cells, colours,
// points, the screen afterwards, and the pauses and sounds each one makes.
#include "special_fixture.h"

namespace {

// Points are 10 for each occupied cell the bomb empties; the bomb's own cell is empty in the well
// and earns nothing.
struct BombCase {
    const char* name;
    WellPicture before;
    WellPicture after;
    int points;
    int centres;  // centre entries the walk reaches in each pass
};

// The first case shows the full reach, a diamond two cells out from the bomb: 1 + 3 + 4 + 3 + 1
// blocks vanish, which gives 120 points. The other cases place the bomb at an edge, where a single
// centre is reached and fewer neighbours go, or none in column 1.
const BombCase BombCases[] = {
    {"all twelve in reach full",
     {8, {"..bbbbb...", "..bbbbb...", "..bb@bb...", "..bbbbb...", "..bbbbb..."}},
     {8, {"..bb.bb...", "..b...b...", "..........", "..b...b...", "..bb.bb..."}},
     120,
     4},
    {"in column 1 only its own cell",
     {10, {"bb........", "@b........", "bb........"}},
     {10, {"bb........", ".b........", "bb........"}},
     0,
     1},
    {"on the floor between two blocks",
     {21, {".b.b......", "bb@bb....."}},
     {21, {".b.b......", "b...b....."}},
     20,
     1},
    {"in column 10 itself, left and above",
     {9, {"bbbbbbbbbb", "bbbbbbbbb@", "bbbbbbbbbb"}},
     {9, {"bbbbbbbbb.", "bbbbbbbb..", "bbbbbbbbbb"}},
     20,
     1},
    {"in row 0 itself and left", {0, {"bbbb@bbbbb", "bbbbbbbbbb"}}, {0, {"bbb..bbbbb", "bbbbbbbbbb"}}, 10, 1},
};

TEST_F(SpecialTest, BombClearsWhatItsWalkReaches)
{
    for (const BombCase& c : BombCases) {
        for (int music = 0; music <= 1; ++music) {
            SCOPED_TRACE(std::string(c.name) + (music ? ", music on" : ", music off"));
            Score = 0;
            // Prepare does not touch Score, hence the reset above, but it does empty the service
            // record, so the calls taken later come from the landing alone.
            Prepare(c.before, Bomb);
            MusicEnabled = music;
            LandSpecialPiece();
            ExpectWell(c.after);
            EXPECT_EQ(Score, c.points);
            ExpectScreenShowsWell();
            // Silent, the marking walk pauses one frame at each centre; with music the
            // foreground tune at every centre of both walks takes the place of the pause.
            const Calls expected = music ? Repeat(BombTune, 2 * c.centres) : Repeat({{0, 10}}, c.centres);
            // No wait is needed before taking the calls, as the tune is played in the foreground.
            // The first case gives 4 pauses when silent and 8 performances, 32 notes, with music.
            EXPECT_EQ(TakeCalls(), expected);
        }
    }
}

struct DrillCase {
    const char* name;
    WellPicture before;
    WellPicture after;
    int points;
    int rows;  // rows the drill travels through
};

// Rows run from below the landing row to row 22, empty ones included, while points are 5 per block
// removed. In the first case the drill lands in row 18, travels 22 - 18 = 4 rows and removes b, c
// and g for 15 points; z above it stays.
const DrillCase DrillCases[] = {
    {"through blocks and holes",
     {17, {"...z......", "...@......", "..ab......", "...c......", "..d.e.....", "..fgh....."}},
     {17, {"...z......", "..........", "..a.......", "..........", "..d.e.....", "..f.h....."}},
     15,
     4},
    {"over an empty column",
     {12, {"....@.....", "..........", "..aa.aa..."}},
     {12, {"..........", "..........", "..aa.aa..."}},
     0,
     10},
    {"on the floor", {21, {"aaaaaaaaaa", "aaaaaaa@aa"}}, {21, {"aaaaaaaaaa", "aaaaaaa.aa"}}, 0, 0},
};

TEST_F(SpecialTest, DrillEmptiesItsColumnBelow)
{
    for (const DrillCase& c : DrillCases) {
        for (int music = 0; music <= 1; ++music) {
            SCOPED_TRACE(std::string(c.name) + (music ? ", music on" : ", music off"));
            Score = 0;
            Prepare(c.before, Drill);
            const int x = CurrentPiece.x;
            MusicEnabled = music;
            LandSpecialPiece();
            ExpectWell(c.after);
            EXPECT_EQ(Score, c.points);
            ExpectScreenShowsWell();
            // Screen row 24 is well row 22, the lowest one. ExpectScreenShowsWell checks only the
            // background of a blank cell, so the foreground left behind is checked here.
            EXPECT_EQ(ScreenAttr(2 * x + 26, 24), 0x07) << "the drill vanishes in colour 7 on 0";
            // A sweep includes both ends, so each row sounds 11 falling tones, or pauses once for
            // 50 ms when silent. A drill landing on the floor travels no row and makes no call.
            const Calls expected = music ? Repeat(Sweep(1000, 500, -50), c.rows) : Repeat({{0, 50}}, c.rows);
            EXPECT_EQ(TakeCalls(), expected);
        }
    }
}

struct CompactorCase {
    const char* name;
    WellPicture before;
    WellPicture after;
    int gaps;
};

// Gaps are the empty cells in the piece's column between it and the floor. In the first case rows
// 17, 19, 20 and 22 are empty, so a falls four rows to 20, b three to 21 and c one to 22. Blocks
// above the piece and in other columns stay put.
const CompactorCase CompactorCases[] = {
    {"over four gaps",
     {14,
      {"..y.......", "..@z......", "..a.......", "..........", "..b.......", "..........", "..........",
       "..c.......", ".........."}},
     {14,
      {"..y.......", "...z......", "..........", "..........", "..........", "..........", "..a.......",
       "..b.......", "..c......."}},
     4},
    {"over no gap",
     {18, {".....y....", ".....@....", ".....a....", ".....b....", ".....c...."}},
     {18, {".....y....", "..........", ".....a....", ".....b....", ".....c...."}},
     0},
    {"on the floor", {22, {"@........."}}, {22, {".........."}}, 0},
};

TEST_F(SpecialTest, CompactorSqueezesOutTheGapsBelowIt)
{
    for (const CompactorCase& c : CompactorCases) {
        for (int music = 0; music <= 1; ++music) {
            SCOPED_TRACE(std::string(c.name) + (music ? ", music on" : ", music off"));
            Score = 0;
            Prepare(c.before, Compactor);
            MusicEnabled = music;
            LandSpecialPiece();
            // Each letter has its own colours, so this also proves that the colours moved down
            // together with the glyphs.
            ExpectWell(c.after);
            EXPECT_EQ(Score, 5 * c.gaps);
            ExpectScreenShowsWell();
            // The sweep rises here, 11 tones for each gap closed, so four gaps give 44 tones, or
            // four 10 ms pauses when silent. Without gaps the landing neither sounds nor pauses.
            const Calls expected = music ? Repeat(Sweep(500, 1000, 50), c.gaps) : Repeat({{0, 10}}, c.gaps);
            EXPECT_EQ(TakeCalls(), expected);
        }
    }
}

}  // namespace
