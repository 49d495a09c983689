// The game rules on the real well and the in-memory screen: piece tables, collisions,
// turns, drawing, generation, the swap, landing, row clearing, scoring and levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rules/rules.h"
#include "sound/sound.h"
#include "support/new_game.h"
#include "support/screen_text.h"
#include "system/system.h"

namespace {

using Cells = std::set<std::pair<int, int>>;

// The cells of orientation id, moved so that the smallest x and y are 0.
Cells Normalized(const Cells& cells)
{
    // Starts above any coordinate the shapes use, so the first cell always replaces it. Negative
    // coordinates work too, which the turn test needs after it negates x.
    int minX = 99, minY = 99;
    for (auto [x, y] : cells)
        minX = std::min(minX, x), minY = std::min(minY, y);
    Cells moved;
    for (auto [x, y] : cells)
        moved.insert({x - minX, y - minY});
    return moved;
}

// Each orientation owns four consecutive table entries, so id 4 reads entries 16 to 19. The set
// drops duplicates, so a result of fewer than four cells means the tables name a cell twice. Use
// it only for standard pieces, ids 0 to 18; special pieces start at 100 and are a single cell.
Cells Shape(int id)
{
    Cells cells;
    for (int i = 0; i < 4; ++i)
        cells.insert({ShapeDx[id * 4 + i], ShapeDy[id * 4 + i]});
    return cells;
}

// A block the tests put into the well: light shade, cyan on blue.
constexpr int BlockGlyph = -80;
constexpr int BlockForeground = 3;
constexpr int BlockBackground = 1;

// Takes well coordinates, not screen columns. Tests that compare the whole screen afterwards call
// ShiftRows to have the blocks drawn.
void PutBlock(int x, int y, int glyph = BlockGlyph, int foreground = BlockForeground,
              int background = BlockBackground)
{
    SetCell(x, y, glyph, foreground, background);
}

// Fills row y except the columns listed.
void FillRow(int y, std::vector<int> gaps = {})
{
    for (int x = 1; x <= 10; ++x)
        if (std::find(gaps.begin(), gaps.end(), x) == gaps.end())
            PutBlock(x, y);
}

// Sets up the falling piece directly, without a collision test and without drawing it. A well cell
// is two screen columns wide, hence two glyph characters; the zero after them lets the glyph be
// compared as a string. PieceBlocked keeps its old value.
void SetPiece(int id, int x, int y, char glyph = '\xB2', int foreground = 14, int background = 1)
{
    CurrentPiece.id = id;
    CurrentPiece.x = x;
    CurrentPiece.y = y;
    CurrentPiece.glyph[0] = glyph;
    CurrentPiece.glyph[1] = glyph;
    CurrentPiece.glyph[2] = 0;
    CurrentPiece.foreground = foreground;
    CurrentPiece.background = background;
}

// Every well cell on the screen shows its glyph twice in its colours; empty cells
// show character 0 or a blank in black.
void ExpectScreenShowsWell(int top = 0)
{
    // Rows above top are skipped, for callers that redraw only part of the well.
    for (int y = top; y <= 22; ++y) {
        for (int x = 1; x <= 10; ++x) {
            for (int half = 0; half < 2; ++half) {
                // Well column x covers screen columns 2x+26 and 2x+27, and row y is screen row
                // y+2. Cell (1, 0) is at columns 28 and 29 of row 2, cell (10, 22) at columns 46
                // and 47 of row 24.
                const int column = 2 * x + 26 + half, row = y + 2;
                if (WellGlyph[x][y] == 0) {
                    EXPECT_TRUE(ScreenChar(column, row) == 0 || ScreenChar(column, row) == ' ')
                        << "cell " << x << "," << y;
                    // Only the background bits are checked, because the foreground colour of a
                    // blank cannot be seen.
                    EXPECT_EQ(ScreenAttr(column, row) & 0x70, 0) << "cell " << x << "," << y;
                } else {
                    // The well stores glyphs as signed values while the screen holds unsigned
                    // bytes: -80 has to become 176 before the two can match.
                    EXPECT_EQ(ScreenChar(column, row), static_cast<std::uint8_t>(WellGlyph[x][y]))
                        << "cell " << x << "," << y;
                    EXPECT_EQ(ScreenAttr(column, row), Attribute(WellForeground[x][y], WellBackground[x][y]))
                        << "cell " << x << "," << y;
                }
            }
        }
    }
}

class Rules : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetToNewGame();
        // Drained after the reset, so calls recorded up to here cannot be counted by tests that
        // check the number of waits.
        TakeServiceCalls();
    }
};

TEST_F(Rules, EveryTurnIsAQuarterTurnCounterclockwiseOfTheSamePiece)
{
    for (int id = 0; id < 19; ++id) {
        const Cells shape = Shape(id);
        // A set of four proves that the four table entries are distinct cells.
        ASSERT_EQ(shape.size(), 4u) << "orientation " << id;
        for (auto [x, y] : shape) {
            EXPECT_TRUE(x >= 0 && x <= 3 && y >= 0 && y <= 3) << "orientation " << id;
        }
        // On screen, y grows downward: a counterclockwise quarter turn takes (x, y) to (y, -x).
        Cells turned;
        for (auto [x, y] : shape)
            turned.insert({y, -x});
        // Normalizing both sides compares the form alone; where the turned piece sits inside its
        // four-by-four box is left to the table.
        EXPECT_EQ(Normalized(turned), Normalized(Shape(RotateNext[id]))) << "orientation " << id;
    }
    // I, S and Z alternate between two orientations, the square keeps its own,
    // J, T and L go round four.
    const std::vector<std::pair<int, int>> cycles = {{0, 2}, {2, 2},  {4, 1}, {5, 4},
                                                     {9, 2}, {11, 4}, {15, 4}};
    // The lengths 2+2+1+4+2+4+4 add up to 19, one for each standard orientation. Every cycle must
    // be back at its first id after that many turns.
    for (auto [first, length] : cycles) {
        int id = first;
        for (int i = 0; i < length; ++i)
            id = RotateNext[id];
        EXPECT_EQ(id, first) << "cycle from " << first;
    }
}

// The position x, y is the corner of the piece's box, not its first cell; dx, dy is the step being
// asked about.
struct CollisionCase {
    const char* name;
    int id, x, y, dx, dy;
    bool blocked;
};

TEST_F(Rules, CollisionsWithWallsFloorCellsAndBeyondTheGrid)
{
    const CollisionCase cases[] = {
        {"upright I at the left wall moving left", 1, 0, 0, -1, 0, true},
        {"upright I at the left wall standing", 1, 0, 0, 0, 0, false},
        {"lying I against the right wall", 0, 7, 0, 1, 0, true},
        {"lying I one column from the right wall", 0, 6, 0, 1, 0, false},
        {"lying I on the floor row", 0, 1, 20, 0, 1, true},
        {"lying I above the floor row", 0, 1, 19, 0, 1, false},
        {"square onto a landed space glyph", 4, 3, 7, 0, 1, true},
        {"special piece onto the floor", 100, 10, 22, 0, 1, true},
        {"special piece into the right wall", 100, 10, 5, 1, 0, true},
        {"special piece free", 100, 10, 21, 0, 1, false},
        {"upright I beyond the right wall", 1, 11, 5, 0, 0, true},
        {"lying I below the floor", 0, 1, 22, 0, 0, true},
        {"special piece beyond the left wall", 101, -1, 5, 0, 0, true},
    };
    PutBlock(4, 10, ' ');  // a space glyph occupies its cell like any other
    for (const CollisionCase& c : cases) {
        SetPiece(c.id, c.x, c.y);
        // Preset to the opposite of the expected answer, so a PieceCollides that leaves the flag
        // alone fails every case.
        PieceBlocked = c.blocked ? 0 : 1;
        PieceCollides(c.dx, c.dy);
        EXPECT_EQ(PieceBlocked, c.blocked ? 1 : 0) << c.name;
        // PieceCollides only answers the question; applying the step is up to its caller.
        EXPECT_EQ(CurrentPiece.x, c.x) << c.name;
        EXPECT_EQ(CurrentPiece.y, c.y) << c.name;
    }
}

// An afterId equal to id means that the turn is refused.
struct TurnCase {
    const char* name;
    int id, x, y;
    int afterId;
};

TEST_F(Rules, TurnsAreRefusedWithoutWallKick)
{
    const TurnCase cases[] = {
        {"upright I at the left wall", 1, 0, 3, 1}, {"upright I at the right wall", 1, 9, 3, 1},
        {"upright I in the open", 1, 4, 3, 0},      {"T whose turn meets a landed cell", 11, 3, 5, 11},
        {"T turning in the open", 11, 6, 5, 12},
    };
    PutBlock(4, 8);
    for (const TurnCase& c : cases) {
        // Removes the piece of the previous case, which would otherwise be counted below.
        ClearScreen();
        SetPiece(c.id, c.x, c.y);
        // The piece must be on the screen before the turn, so that the checks below can catch old
        // cells left behind.
        DrawPiece();
        RotatePiece();
        EXPECT_EQ(CurrentPiece.id, c.afterId) << c.name;
        EXPECT_EQ(PieceBlocked, c.afterId == c.id ? 1 : 0) << c.name;
        EXPECT_EQ(CurrentPiece.x, c.x) << c.name;
        EXPECT_EQ(CurrentPiece.y, c.y) << c.name;
        // Whatever the outcome, the piece is drawn as it now stands and nothing else.
        int drawn = 0;
        for (int row = 2; row <= 24; ++row)
            for (int column = 28; column <= 47; ++column)
                drawn += ScreenChar(column, row) == 0xB2;
        // Four cells of two columns each. Together with the position checks below, this count
        // rules out stray remains of the old orientation.
        EXPECT_EQ(drawn, 8) << c.name;
        for (int i = 0; i < 4; ++i) {
            const int column = 2 * (c.x + ShapeDx[c.afterId * 4 + i]) + 26;
            const int row = c.y + ShapeDy[c.afterId * 4 + i] + 2;
            EXPECT_EQ(ScreenText(column, row, 2), "\xB2\xB2") << c.name;
        }
    }
}

TEST_F(Rules, SpecialPiecesDoNotTurnAndLeaveTheLastTestAlone)
{
    SetPiece(102, 5, 5);
    // The spot is free, so a collision test made during the turn would reset this to 0. That it
    // stays 1 shows the turn is dropped before any test.
    PieceBlocked = 1;
    RotatePiece();
    EXPECT_EQ(CurrentPiece.id, 102);
    EXPECT_EQ(PieceBlocked, 1);
}

TEST_F(Rules, MovingErasesTheOldCellsAndDrawsTheNewOnes)
{
    SetPiece(4, 5, 5, '\xB1', 14, 1);  // square: cells (6..7, 6..7)
    DrawPiece();
    MovePiece(-1, 0);
    EXPECT_EQ(PieceBlocked, 0);
    EXPECT_EQ(CurrentPiece.x, 4);
    // Old right column (x 7) is blank in 7 on 0, new left column (x 5) shows the glyph.
    for (int row : {8, 9}) {
        // Well column 7 is screen column 40, and well rows 6 and 7 are screen rows 8 and 9.
        EXPECT_EQ(ScreenText(40, row, 2), "  ");
        EXPECT_EQ(ScreenAttr(40, row), Attribute(7, 0));
        EXPECT_EQ(ScreenText(36, row, 4), "\xB1\xB1\xB1\xB1");
        EXPECT_EQ(ScreenAttr(36, row), Attribute(14, 1));
    }
    // A refused move changes nothing, on screen or in the piece.
    PutBlock(4, 6);
    // The square now covers columns 5 and 6, so a step left needs the occupied cell (4, 6).
    MovePiece(-1, 0);
    EXPECT_EQ(PieceBlocked, 1);
    EXPECT_EQ(CurrentPiece.x, 4);
    EXPECT_EQ(ScreenText(36, 8, 4), "\xB1\xB1\xB1\xB1");
}

struct DrawCase {
    const char* name;
    int id, foreground, background;
    const char* glyph;
    // The two halves of a cell have separate expected attributes because the mystery piece colours
    // them differently.
    int firstAttribute, secondAttribute;
};

TEST_F(Rules, DrawingBlinkingAndSpecialPieces)
{
    // Adding 128 to a foreground makes it blink. The mystery piece is 6 on 4: its first half shows
    // 128+6 on 4, its second half 128+4 on 6.
    const DrawCase cases[] = {
        {"blinking standard piece", 4, 128 + 12, 0, "\xDB\xDB", Attribute(140, 0), Attribute(140, 0)},
        {"bomb in its plain colours", 100, 12, 0, "<>", Attribute(12, 0), Attribute(12, 0)},
        {"mystery piece blinking, second half swapped", 105, 6, 4, "\xA8?", Attribute(134, 4),
         Attribute(132, 6)},
    };
    for (const DrawCase& c : cases) {
        SetPiece(c.id, 3, 10, 0, c.foreground, c.background);
        CurrentPiece.glyph[0] = c.glyph[0];
        CurrentPiece.glyph[1] = c.glyph[1];
        DrawPiece();
        // The square's first cell lies one column and one row into its box, at (4, 11), which is
        // screen row 13. A special piece is drawn at its own position (3, 10), screen row 12.
        const int column = c.id == 4 ? 2 * 4 + 26 : 2 * 3 + 26;
        const int row = c.id == 4 ? 13 : 12;
        EXPECT_EQ(ScreenText(column, row, 2), std::string(c.glyph, 2)) << c.name;
        EXPECT_EQ(ScreenAttr(column, row), c.firstAttribute) << c.name;
        EXPECT_EQ(ScreenAttr(column + 1, row), c.secondAttribute) << c.name;
        // Swapped or blinking colours belong to the drawing alone; the piece record must come out
        // unchanged.
        EXPECT_EQ(CurrentPiece.foreground, c.foreground) << c.name;
        EXPECT_EQ(CurrentPiece.background, c.background) << c.name;
    }
}

// The generator's state before one new piece is made and what comes out of it.
struct GeneratorCase {
    const char* name;
    int level, classic;
    std::uint32_t state;
    int id, foreground, background;
    unsigned char glyph;  // unused for special pieces
    std::uint32_t stateAfter;
};

TEST_F(Rules, OneGeneratorStateAlwaysGivesTheSamePiece)
{
    // State 1 at level 5 gives orientation 8 in classic mode but 4 in own mode, because own mode
    // first spends a draw on the odd-piece roll. A change in the number or order of draws shifts
    // these results.
    const GeneratorCase cases[] = {
        {"level 1 colour pair", 1, 0, 1, 16, 15, 7, 0xB1, 2867233980u},
        {"level 1 space on black gets a grey background", 1, 0, 14, 0, 15, 7, ' ', 3522748133u},
        {"level 1 black full block turns grey", 1, 0, 19, 0, 7, 7, 0xDB, 2783722662u},
        {"classic mode draws no odd-piece roll", 5, 1, 1, 8, 6, 7, 0xB0, 71484141u},
        {"own mode, the roll fails", 5, 0, 1, 4, 6, 7, 0xDB, 2911408402u},
        {"own mode, a blinking piece", 5, 0, 64, 11, 129, 6, 0xDB, 1053129554u},
        {"own mode, a bomb", 5, 0, 70, 100, 12, 0, 0, 438273570u},
        {"own mode, a mystery piece", 9, 0, 88, 105, 6, 4, 0, 1654384020u},
        {"own mode, the roll comes out too high for an odd piece", 20, 0, 70, 0, 15, 4, 0xDB, 3563270472u},
    };
    for (const GeneratorCase& c : cases) {
        Level = c.level;
        ClassicMode = c.classic;
        // With a next piece already waiting, SpawnPiece makes just one new piece. Without one it
        // would make two, and the generator would end in another state.
        NextPiece = PieceRecord{18, 0, 0, {'#', '#', 0, 0}, 9, 2};
        SetRandomState(c.state);
        SpawnPiece();
        // The final state pins how many numbers were drawn, which the piece alone would not show.
        EXPECT_EQ(RandomState(), c.stateAfter) << c.name;
        EXPECT_EQ(NextPiece.id, c.id) << c.name;
        EXPECT_EQ(NextPiece.foreground, c.foreground) << c.name;
        EXPECT_EQ(NextPiece.background, c.background) << c.name;
        if (c.id < 100) {
            // Plain char may be signed, so the glyph is converted before comparing with values
            // such as 0xB1.
            EXPECT_EQ(static_cast<unsigned char>(NextPiece.glyph[0]), c.glyph) << c.name;
            EXPECT_EQ(NextPiece.glyph[1], NextPiece.glyph[0]) << c.name;
        } else {
            // Special pieces are numbered from 100, so id 105 takes the glyph at index 5.
            EXPECT_STREQ(NextPiece.glyph, SpecialStyleGlyph[c.id - 100]) << c.name;
        }
        // The old next piece comes into play at the spawn point.
        EXPECT_EQ(CurrentPiece.id, 18) << c.name;
        EXPECT_EQ(CurrentPiece.foreground, 9) << c.name;
        EXPECT_EQ(CurrentPiece.x, SpawnX) << c.name;
        EXPECT_EQ(CurrentPiece.y, 0) << c.name;
    }
}

TEST_F(Rules, AfterClearingTheWellSpawningMakesTwoPiecesAndShowsTheNext)
{
    SetRandomState(1);
    SpawnPiece();
    EXPECT_GE(CurrentPiece.id, 0);
    EXPECT_GE(NextPiece.id, 0);
    // The first piece made moves into play and the second becomes the next piece, so the known
    // result of state 1 is found here and not in NextPiece.
    EXPECT_EQ(CurrentPiece.id, 16);  // the piece that state 1 makes at level 1
    // The preview shows the next piece's four cells from column 53, row 4.
    for (int i = 0; i < 4; ++i) {
        const int column = 53 + 2 * ShapeDx[NextPiece.id * 4 + i];
        const int row = 4 + ShapeDy[NextPiece.id * 4 + i];
        EXPECT_EQ(ScreenText(column, row, 2), std::string(NextPiece.glyph, 2));
        EXPECT_EQ(ScreenAttr(column, row), Attribute(NextPiece.foreground, NextPiece.background));
    }
    // With the preview off nothing is drawn there.
    ClearScreen();
    PreviewOn = 0;
    SpawnPiece();
    // Four rows of eight columns cover the whole four-by-four preview area, whatever the
    // orientation.
    for (int row = 4; row <= 7; ++row)
        EXPECT_EQ(ScreenText(53, row, 8), std::string(8, ' '));
}

TEST_F(Rules, PreviewBoxFrameIsBlueOrHidden)
{
    DrawNextBox(1);
    EXPECT_EQ(ScreenText(51, 2, 12), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    EXPECT_EQ(ScreenText(51, 5, 12), "\xBA          \xBA");
    EXPECT_EQ(ScreenText(51, 8, 12), "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
    EXPECT_EQ(ScreenAttr(51, 2), Attribute(1, 0));
    DrawNextBox(0);
    // Hiding is checked by colour, black on black, at two opposite corners of the frame.
    EXPECT_EQ(ScreenAttr(51, 2), Attribute(0, 0));
    EXPECT_EQ(ScreenAttr(62, 8), Attribute(0, 0));
}

TEST_F(Rules, SwapExchangesThePiecesOrIsRefused)
{
    // The falling square and a lying J as the next piece.
    SetPiece(4, 4, 3, '\xB1', 14, 1);
    // The foreground 130 is 128+2, a blinking colour, which must travel with the piece.
    NextPiece = PieceRecord{6, 0, 0, {'\xDB', '\xDB', 0, 0}, 130, 0};
    DrawPiece();
    SwapWithNext();
    EXPECT_EQ(PieceBlocked, 0);
    EXPECT_EQ(CurrentPiece.id, 6);
    EXPECT_EQ(CurrentPiece.foreground, 130);
    EXPECT_EQ(static_cast<unsigned char>(CurrentPiece.glyph[0]), 0xDB);
    EXPECT_EQ(NextPiece.id, 4);
    EXPECT_EQ(NextPiece.foreground, 14);
    EXPECT_EQ(NextPiece.background, 1);
    // Only the piece's form and look are exchanged. The position stays with the falling piece,
    // although the next piece's record held 0, 0.
    EXPECT_EQ(CurrentPiece.x, 4);
    EXPECT_EQ(CurrentPiece.y, 3);
    // The square's offset of one cell puts it at column 53+2 and row 4+1.
    EXPECT_EQ(ScreenText(55, 5, 4), "\xB1\xB1\xB1\xB1");  // the square in the preview
    EXPECT_EQ(ScreenText(2 * 5 + 26, 6, 2), "\xDB\xDB");  // the J where the square was

    // A bomb lying on the floor cannot take in an upright I, whose cells would reach
    // below the floor.
    ClearScreen();
    SetPiece(100, 6, 22, '<', 12, 0);
    // SetPiece gives both halves the same character, so the second half of the bomb is set on its
    // own.
    CurrentPiece.glyph[1] = '>';
    NextPiece = PieceRecord{1, 0, 0, {'\xB0', '\xB0', 0, 0}, 7, 0};
    DrawPiece();
    SwapWithNext();
    EXPECT_EQ(PieceBlocked, 1);
    // A refused swap has to leave both records as they were and the old piece on the screen.
    EXPECT_EQ(CurrentPiece.id, 100);
    EXPECT_STREQ(CurrentPiece.glyph, "<>");
    EXPECT_EQ(NextPiece.id, 1);
    EXPECT_EQ(static_cast<unsigned char>(NextPiece.glyph[0]), 0xB0);
    EXPECT_EQ(ScreenText(2 * 6 + 26, 24, 2), "<>");
}

TEST_F(Rules, LandingWritesTheCellsInThePieceColours)
{
    SetPiece(9, 2, 18, '\xB2', 128 + 5, 2);  // lying Z, blinking
    LandPiece();
    // The lying Z has offsets (0,1), (1,1), (1,2) and (2,2), here added to the box corner (2, 18).
    const Cells expected = {{2, 19}, {3, 19}, {3, 20}, {4, 20}};
    for (auto [x, y] : expected) {
        // The cast gives -78 whether plain char is signed or not, matching the signed value kept
        // in the well.
        EXPECT_EQ(WellGlyph[x][y], static_cast<signed char>('\xB2'));
        EXPECT_EQ(WellForeground[x][y], 133);
        EXPECT_EQ(WellBackground[x][y], 2);
    }
    // Counting the whole well shows that landing wrote nothing besides the four cells above.
    int occupied = 0;
    for (int x = 1; x <= 10; ++x)
        for (int y = 0; y <= 22; ++y)
            occupied += WellGlyph[x][y] != 0;
    EXPECT_EQ(occupied, 4);

    // No piece (right after ClearWell): nothing lands, nothing is cleared or drawn.
    ClearWell();
    LandPiece();
    ClearFullRows();
    for (int x = 1; x <= 10; ++x)
        for (int y = 0; y <= 22; ++y)
            EXPECT_EQ(WellGlyph[x][y], 0);
    EXPECT_TRUE(TakeServiceCalls().empty());
    EXPECT_EQ(Score, 0);
    // Row 9 is where the score is shown, so a blank line means that no score was displayed, not
    // even 0.
    EXPECT_EQ(ScreenText(1, 9, 80), std::string(80, ' '));
}

TEST_F(Rules, TwoFullRowsApartAreRemovedInTurnAndScoreTenAndTwenty)
{
    PutBlock(5, 18, -37, 12, 0);
    PutBlock(2, 19, -37, 128 + 10, 0);  // blinking: keeps its colour when it moves
    FillRow(20);
    FillRow(21, {7});
    FillRow(22);
    // Draws the blocks just placed, so the screen agrees with the well before rows are removed.
    ShiftRows(0, 22, 0);
    // Taken before clearing, because the row it copies is overwritten when the rows above come
    // down.
    const std::vector<int> oldRow21 = [] {
        std::vector<int> glyphs;
        for (int x = 1; x <= 10; ++x)
            glyphs.push_back(WellGlyph[x][21]);
        return glyphs;
    }();

    ClearFullRows();

    // The first row gives 10 and the second 20; a row with a gap between them does not restart the
    // count.
    EXPECT_EQ(Score, 30);
    EXPECT_EQ(Lines, 2);
    // Row 21 lies above only one removed row, so it comes down by one. The copy counts from 0, the
    // well from 1.
    for (std::size_t x = 1; x <= 10; ++x)
        EXPECT_EQ(WellGlyph[x][22], oldRow21[x - 1]) << x;
    EXPECT_EQ(WellGlyph[2][21], -37);  // the rows above row 20 came down by two
    EXPECT_EQ(WellForeground[2][21], 138);
    // This block was at (5, 18), above both removed rows, and so comes down by two.
    EXPECT_EQ(WellGlyph[5][20], -37);
    EXPECT_EQ(WellGlyph[5][18], 0);
    ExpectScreenShowsWell();
    EXPECT_EQ(ScreenText(57, 9, 6), "    30");
    EXPECT_EQ(ScreenAttr(57, 9), Attribute(142, 1));
    EXPECT_EQ(ScreenText(57, 11, 6), "     2");
    EXPECT_EQ(ScreenAttr(57, 11), Attribute(14, 1));
    // Ten pairs of stars per row, each 10 ms after the one before.
    const std::vector<ServiceCall> calls = TakeServiceCalls();
    ASSERT_EQ(calls.size(), 20u);
    for (const ServiceCall& call : calls) {
        EXPECT_EQ(call.frequency, 0);
        EXPECT_EQ(call.milliseconds, 10);
    }
}

TEST_F(Rules, ScoresGrowWithEveryRowOfOneLanding)
{
    // Each further row is worth 10 more than the last: 10, 10+20, 10+20+30, 10+20+30+40.
    const std::pair<int, int> cases[] = {{1, 10}, {2, 30}, {3, 60}, {4, 100}};
    for (auto [rows, points] : cases) {
        ClearWell();
        Score = Lines = 0;
        // A marker just above the full rows. With four rows it starts at row 18 and must end on
        // the floor, row 22.
        PutBlock(1, 22 - rows);
        for (int y = 23 - rows; y <= 22; ++y)
            FillRow(y);
        ClearFullRows();
        EXPECT_EQ(Score, points) << rows << " rows";
        EXPECT_EQ(Lines, rows);
        EXPECT_EQ(WellGlyph[1][22], BlockGlyph) << rows << " rows";
    }
}

TEST_F(Rules, AStackReachingRowOneComesDownWithRowZeroEmptied)
{
    PutBlock(3, 0, -37, 4, 0);
    // One block per row, in a column that follows from the row number, so no row is full and a row
    // moved to the wrong place can be noticed. Row 10 uses column 1, row 21 column 2.
    for (int y = 1; y <= 21; ++y)
        PutBlock(1 + y % 10, y);
    FillRow(22);
    ShiftRows(0, 22, 0);
    ClearFullRows();
    EXPECT_EQ(Lines, 1);
    // Row 0 has no row above it to take over, so it must be emptied or its block would appear
    // twice.
    for (int x = 1; x <= 10; ++x)
        EXPECT_EQ(WellGlyph[x][0], 0);
    EXPECT_EQ(WellGlyph[3][1], -37);
    EXPECT_EQ(WellForeground[3][1], 4);
    // Row y now holds what row y-1 held, hence the column computed from y-1.
    for (int y = 2; y <= 22; ++y)
        EXPECT_NE(WellGlyph[1 + (y - 1) % 10][y], 0) << y;
    ExpectScreenShowsWell();
    EXPECT_EQ(ScreenText(28, 2, 20), std::string(20, ' '));
}

struct LineThresholdCase {
    int linesAtLevelStart, linesBefore, rows;
    bool due;
};

TEST_F(Rules, MoreThanTwentyLinesInALevelMakeALevelUpDue)
{
    // The limit is strict and counts from the start of the level: 20 lines are not enough, 21 are.
    // From 20, reaching 40 is not due but 41 is. With 19 lines and three rows, the second row
    // passes the limit and the third is still handled.
    const LineThresholdCase cases[] = {
        {0, 19, 1, false}, {0, 20, 1, true}, {0, 19, 3, true}, {20, 39, 1, false}, {20, 40, 1, true},
    };
    for (const LineThresholdCase& c : cases) {
        ClearWell();
        // Cleared for each case, so that a level-up from an earlier one cannot carry over.
        LevelUpDue = 0;
        // Keeps the score far below the points limit, so only the line count can make a level-up
        // due.
        Score = 0;
        LinesAtLevelStart = c.linesAtLevelStart;
        Lines = c.linesBefore;
        for (int y = 23 - c.rows; y <= 22; ++y)
            FillRow(y);
        ClearFullRows();
        EXPECT_EQ(LevelUpDue, c.due ? 1 : 0) << c.linesBefore << " + " << c.rows;
        // Rows found after the due one are still removed, counted and scored.
        EXPECT_EQ(Lines, c.linesBefore + c.rows);
        // The sum 10+20+... for n rows is 5n(n+1): 10 for one row, 60 for three.
        EXPECT_EQ(Score, 5 * c.rows * (c.rows + 1));
        for (int x = 1; x <= 10; ++x)
            EXPECT_EQ(WellGlyph[x][22], 0);
    }
}

struct PointThresholdCase {
    int scoreAtLevelStart, scoreBefore, points;
    bool due;
};

TEST_F(Rules, MoreThanAThousandPointsInALevelMakeALevelUpDue)
{
    // Exactly 1000 points in the level are not enough: 990+10 is not due, 991+10 is. With a start
    // at 500, a total of 1500 is not due and 1501 is.
    const PointThresholdCase cases[] = {
        {0, 990, 10, false},   {0, 991, 10, true},   {0, 1000, 1, true},
        {500, 1499, 1, false}, {500, 1500, 1, true},
    };
    for (const PointThresholdCase& c : cases) {
        LevelUpDue = 0;
        ScoreAtLevelStart = c.scoreAtLevelStart;
        Score = c.scoreBefore;
        AddScore(c.points);
        EXPECT_EQ(LevelUpDue, c.due ? 1 : 0) << c.scoreBefore << " + " << c.points;
        char shown[8];
        // The score is right-aligned in six columns, so leading blanks are part of the comparison.
        std::snprintf(shown, sizeof shown, "%6d", Score);
        EXPECT_EQ(ScreenText(57, 9, 6), shown);
        EXPECT_EQ(ScreenAttr(57, 9), Attribute(142, 1));
    }
}

TEST_F(Rules, RedrawShowsEmptyCellsBlankAndKeepsBlinking)
{
    // A space glyph counts as occupied, so its background must be drawn; treating it as empty
    // would show black.
    PutBlock(10, 22, ' ', 0, 5);
    PutBlock(1, 1, -78, 128 + 15, 2);
    // Covers the field with visible text in another colour, so a cell that the redraw misses
    // stands out.
    SetTextColor(15);
    SetTextBackground(6);
    for (int row = 2; row <= 24; ++row) {
        GotoXY(28, row);
        WriteString("xxxxxxxxxxxxxxxxxxxx");
    }
    ShiftRows(1, 22, 0);
    EXPECT_EQ(ScreenText(28, 2, 20), std::string(20, 'x'));  // row 0 is not redrawn
    ExpectScreenShowsWell(1);
    EXPECT_EQ(ScreenAttr(28, 3), Attribute(143, 2));
}

TEST_F(Rules, LevelNamesOnTheTopLine)
{
    // Levels above 20 share one name and add the level minus 20, so 25 shows 5.
    const std::pair<int, const char*> cases[] = {
        {1, "A beginning..."},     {9, "The Infinite Improbability Drive"},
        {20, "Terra Incognita"},   {21, "Terra Incognita 1"},
        {25, "Terra Incognita 5"},
    };
    for (auto [level, name] : cases) {
        SetTextColor(2);
        GotoXY(1, 1);
        // The text before "longer" fills exactly 34 columns, the width of the name field. The name
        // must wipe all of them and leave column 35 onward alone.
        WriteString("The Infinite Improbability Drive, longer");
        Level = level;
        ShowLevelName();
        const std::string shown = ScreenText(1, 1, 34);
        EXPECT_EQ(shown, name + std::string(34 - std::string(name).size(), ' ')) << level;
        EXPECT_EQ(ScreenAttr(1, 1), Attribute(14, 0));
        // The padding is written in the name's colour too, up to the last column of the field.
        EXPECT_EQ(ScreenAttr(34, 1), Attribute(14, 0));
        EXPECT_EQ(ScreenText(35, 1, 6), "longer");
    }
    // The classic game shows no name: the top line stays as it was.
    ClassicMode = 1;
    // A colour other than the name's 14, so that repainting the line would show even if the text
    // survived.
    SetTextColor(2);
    GotoXY(1, 1);
    WriteString("marker");
    ShowLevelName();
    EXPECT_EQ(ScreenText(1, 1, 6), "marker");
    EXPECT_EQ(ScreenAttr(1, 1), Attribute(2, 0));
}

}  // namespace
