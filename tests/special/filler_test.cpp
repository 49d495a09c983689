// The row filler and the column filler on small prepared wells, their tune rule, and
// the rows they complete being removed in the same landing cycle.
#include "special_fixture.h"

namespace {

struct FillerCase {
    const char* name;
    WellPicture before;
    WellPicture after;
    int frames;  // paced steps: the row filler's steps, the column filler's filled holes
};

const FillerCase RowFillerCases[] = {
    {"between two blocks", {22, {"ab@c......"}}, {22, {"ab-c......"}}, 1},
    {"between the wall and a block", {15, {"@b........"}}, {15, {"-b........"}}, 1},
    {"runs up to the blocks on both sides", {22, {"a...@..b.."}}, {22, {"a------b.."}}, 7},
    {"an empty row", {20, {"....@.....", "aaaaaaaaaa"}}, {20, {"----------", "aaaaaaaaaa"}}, 11},
};

TEST_F(SpecialTest, RowFillerLaysALineThroughTheEmptyRun)
{
    for (const FillerCase& c : RowFillerCases) {
        for (int music = 0; music <= 1; ++music) {
            SCOPED_TRACE(std::string(c.name) + (music ? ", music on" : ", music off"));
            Prepare(c.before, RowFiller);
            MusicEnabled = music;
            LandSpecialPiece();
            ExpectWell(c.after);
            EXPECT_EQ(Score, 0);
            ExpectScreenShowsWell();
            if (music) {
                // Started at the first step, then again only once it has ended.
                const int tunes = Performances(TakeTones(), RowFillerTune);
                EXPECT_GE(tunes, 1);
                EXPECT_LE(tunes, c.frames);
            } else {
                EXPECT_EQ(TakeCalls(), Repeat({{0, 10}}, c.frames));
            }
        }
    }
}

const FillerCase ColumnFillerCases[] = {
    {"fills the holes below",
     {16, {".....@....", ".....a....", "..........", ".....b....", "..........", "..........", ".....c...."}},
     {16, {"..........", ".....a....", ".....|....", ".....b....", ".....|....", ".....|....", ".....c...."}},
     3},
    {"crosses line cells",
     {18, {"...@......", ".---a.....", "bbb.bbbbbb", "----------", "cccccccccc"}},
     {18, {"..........", ".--+a.....", "bbb|bbbbbb", "---+------", "cccccccccc"}},
     1},
    {"over a column without holes",
     {19, {"@.........", "a.........", "b.........", "c........."}},
     {19, {"..........", "a.........", "b.........", "c........."}},
     0},
};

TEST_F(SpecialTest, ColumnFillerFillsTheHolesBelowIt)
{
    for (const FillerCase& c : ColumnFillerCases) {
        for (int music = 0; music <= 1; ++music) {
            SCOPED_TRACE(std::string(c.name) + (music ? ", music on" : ", music off"));
            Score = 0;
            Prepare(c.before, ColumnFiller);
            // Line cells below the piece in other colours, to see the crossings recoloured.
            for (int y = CurrentPiece.y + 1; y <= 22; ++y) {
                if (WellGlyph[CurrentPiece.x][y] == Stored(0xC4)) {
                    WellForeground[CurrentPiece.x][y] = 3;
                    WellBackground[CurrentPiece.x][y] = 1;
                }
            }
            MusicEnabled = music;
            LandSpecialPiece();
            ExpectWell(c.after);
            EXPECT_EQ(Score, 5 * c.frames);
            ExpectScreenShowsWell();
            if (music) {
                const int tunes = Performances(TakeTones(), ColumnFillerTune);
                EXPECT_GE(tunes, c.frames > 0 ? 1 : 0);
                EXPECT_LE(tunes, c.frames);
            } else {
                EXPECT_EQ(TakeCalls(), Repeat({{0, 10}}, c.frames));
            }
        }
    }
}

// While a tune plays, the column filler starts none; the row filler's first step
// restarts it all the same.
TEST_F(SpecialTest, FillersWithATunePlaying)
{
    MusicEnabled = 1;
    Prepare({19, {"..@.......", "..........", "..........", "..a......."}}, ColumnFiller);
    TuneRunning = 1;
    LandSpecialPiece();
    EXPECT_EQ(TakeCalls(), Repeat({{0, 10}}, 2));
    TuneRunning = 0;

    Prepare({22, {"ab@c......"}}, RowFiller);
    TuneRunning = 1;
    LandSpecialPiece();
    EXPECT_EQ(TakeTones(), RowFillerTune);
}

struct CompletionCase {
    const char* name;
    int id;
    WellPicture before;
    WellPicture after;
    int lines;
    int score;
};

const CompletionCase CompletionCases[] = {
    {"row filler across an empty row",
     RowFiller,
     {20, {".a........", "....@.....", "bbbbbb.bbb"}},
     {20, {"..........", ".a........", "bbbbbb.bbb"}},
     1,
     10},
    {"column filler closing two rows",
     ColumnFiller,
     {19, {"..@.......", "aa.aaaaaaa", "bb.bbbbbbb", "ccccccccc."}},
     {19, {"..........", "..........", "..........", "ccccccccc."}},
     2,
     10 + 10 + 20},
};

// The landing and the row clearing of one cycle: rows an effect completes go at once.
TEST_F(SpecialTest, RowsCompletedByAnEffectAreRemovedInTheSameCycle)
{
    for (const CompletionCase& c : CompletionCases) {
        SCOPED_TRACE(c.name);
        Score = Lines = 0;
        Prepare(c.before, c.id);
        LandPiece();
        ClearFullRows();
        EXPECT_EQ(Lines, c.lines);
        EXPECT_EQ(Score, c.score);
        ExpectWell(c.after);
        ExpectScreenShowsWell();
    }
}

}  // namespace
