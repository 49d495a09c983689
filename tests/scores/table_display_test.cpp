// The high-score panel as it lands on the screen.
#include "score_test_support.h"

namespace {

using TableDisplay = ScoreFolder;

// Checks glyph and colour separately, so a failure tells which of the two is wrong at the printed
// column and row.
void ExpectShadowOnly(int column, int row)
{
    EXPECT_EQ(ScreenChar(column, row), 0xB0) << column << "," << row;
    EXPECT_EQ(ScreenAttr(column, row), Attribute(7, 0)) << column << "," << row;
}

TEST_F(TableDisplay, FullTableWithRankColoursLongNamesAndControlBytes)
{
    // The literal with control bytes is split because a hex escape takes in every hex digit after
    // it: "\x07c" would be one character, not a bell and a "c".
    const std::vector<Entry> entries = {{"Ann", 9000, 12},
                                        {"ABCDEFGHIJKLMNOPQRSTU", 800, 3},
                                        {"a\rb\x07"
                                         "c\bd\x1b"
                                         "e",
                                         70, 2},
                                        {"Dee", 6, 1},
                                        {"Eve", 5, 1},
                                        {"Fay", 4, 1},
                                        {"Gus", 3, 1},
                                        {"Hal", 2, 1}};
    WriteBytes(ScoreFileName, ScoreFileText(entries));
    SetTextColor(7);
    SetTextBackground(0);
    ClearScreen();

    LoadHighScores(0);

    // The panel is 37 cells wide, columns 21 to 57, with a blank margin outside each border. Eight
    // entries fill rows 13 to 20, which puts the lower border on row 21.
    EXPECT_EQ(ScreenText(21, 12, 37), " \xC9" + std::string(33, '\xCD') + "\xBB ");
    EXPECT_EQ(ScreenText(21, 21, 37), " \xC8" + std::string(33, '\xCD') + "\xBC ");
    EXPECT_EQ(ScreenText(21, 13, 37), " \xBA 1  Ann                 9000  12 \xBA ");
    // The 17th character of a long name sits under the score's first column.
    EXPECT_EQ(ScreenText(21, 14, 37), " \xBA 2  ABCDEFGHIJKLMNOP     800   3 \xBA ");
    // CR, BEL and backspace show as "?", while 0x1B stays in its cell as a glyph.
    EXPECT_EQ(ScreenText(21, 15, 37),
              " \xBA 3  a?b?c?d\x1b"
              "e             70   2 \xBA ");
    EXPECT_EQ(ScreenText(21, 20, 37), " \xBA 8  Hal                    2   1 \xBA ");

    const int rankColours[8] = {14, 9, 10, 12, 7, 7, 7, 7};
    for (int rank = 1; rank <= 8; ++rank) {
        EXPECT_EQ(ScreenAttr(23, 12 + rank), Attribute(rankColours[rank - 1], 1)) << rank;
        EXPECT_EQ(ScreenAttr(54, 12 + rank), Attribute(rankColours[rank - 1], 1)) << rank;
        EXPECT_EQ(ScreenAttr(22, 12 + rank), Attribute(7, 1)) << rank;
    }
    // The shadow is the panel's rectangle moved two columns right and one row down: columns 23 to
    // 59, rows 13 to 22.
    for (int row = 13; row <= 22; ++row) {
        ExpectShadowOnly(58, row);
        ExpectShadowOnly(59, row);
    }
    for (int column = 23; column <= 59; ++column)
        ExpectShadowOnly(column, 22);
    // These cells lie just outside the shadow and must still be blank from ClearScreen.
    EXPECT_EQ(ScreenChar(22, 22), ' ');
    EXPECT_EQ(ScreenChar(60, 13), ' ');
}

TEST_F(TableDisplay, EmptyTableSaysSo)
{
    SetTextColor(7);
    SetTextBackground(0);
    ClearScreen();

    LoadHighScores(0);

    EXPECT_EQ(HighScores.count, 0);
    // The message takes the place of the entry rows, so the border moves up to row 14 and the
    // shadow to row 15.
    EXPECT_EQ(ScreenText(21, 13, 37), " \xBA       The table is empty.       \xBA ");
    EXPECT_EQ(ScreenText(21, 14, 37), " \xC8" + std::string(33, '\xCD') + "\xBC ");
    EXPECT_EQ(ScreenAttr(30, 13), Attribute(7, 1));
    for (int column = 23; column <= 59; ++column)
        ExpectShadowOnly(column, 15);
    ExpectShadowOnly(58, 13);
    EXPECT_EQ(ScreenChar(30, 16), ' ');
}

}  // namespace
