// The in-memory console: attributes, the cursor, the control bytes, wrapping and
// scrolling, rectangles and the console state record, read back cell by cell.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "system/system.h"

namespace {

// Drives the in-memory console through its drawing calls and reads the result back cell by cell,
// from the cursor position and from the state record. Tests share one console, so each starts by
// resetting mode, attribute, cells and cursor. The fixture's helpers turn the current attribute or
// a run of cells into a value to compare, and lay down a pattern that shows where moved cells came
// from. Columns and rows count from 1, and a cell travels as two bytes, character then attribute.
class ScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The mode comes first because it brings attribute 7 back and ClearScreen fills with the
        // current attribute. The other way round, the blanks would keep the colours left by the
        // test before.
        SetTextMode(3);
        ClearScreen();
    }

    static int Attribute()
    {
        TextInfo info;
        GetTextInfo(&info);
        return info.attribute;
    }

    // The characters of a row from column on, as text.
    static std::string Text(int column, int row, int length)
    {
        std::string text;
        for (int index = 0; index < length; ++index)
            text += static_cast<char>(ScreenChar(column + index, row));
        return text;
    }

    // Fills the screen with a pattern whose every cell differs from its neighbours.
    static void FillPattern()
    {
        // Characters run from '0' to '0' + 63, so the pattern never holds a blank, '!' or 0xEE.
        // The attribute is the row number: the cells at (5, 2) and (4, 3) share the character '7'
        // but differ in attribute, 2 against 3. Along one row the pattern repeats after 64
        // columns.
        std::vector<std::uint8_t> cells;
        for (int row = 1; row <= ScreenHeight; ++row)
            for (int column = 1; column <= ScreenWidth; ++column) {
                cells.push_back(static_cast<std::uint8_t>('0' + (column + row) % 64));
                cells.push_back(static_cast<std::uint8_t>(row));
            }
        RestoreRect(1, 1, ScreenWidth, ScreenHeight, cells.data());
    }
};

TEST_F(ScreenTest, ColourSettersKeepTheOtherBitsOfTheAttribute)
{
    struct Case {
        const char* what;
        int start;
        bool background;
        int value;
        int expected;
    };
    // The low four bits are the foreground, the next three the background, the top one blink. The
    // foreground value 12 + 128 is 0x8C: over 0x17 it keeps background 1, sets blink and gives
    // 0x9C. A background is cut to three bits, so 9 becomes 1 and -1 becomes 7, and blink stays as
    // it was.
    const Case cases[] = {
        {"foreground keeps the background", 0x1F, false, 14, 0x1E},
        {"foreground + 128 blinks", 0x17, false, 12 + 128, 0x9C},
        {"foreground drops the background bits of the value", 0x20, false, 0x7F, 0x2F},
        {"foreground without 128 stops blinking", 0xA4, false, 4, 0x24},
        {"background 9 is background 1", 0x8E, true, 9, 0x9E},
        {"background keeps foreground and blink", 0xCF, true, 2, 0xAF},
        {"a negative background keeps its low bits", 0x07, true, -1, 0x77},
    };
    for (const Case& c : cases) {
        SetTextAttr(c.start);
        if (c.background)
            SetTextBackground(c.value);
        else
            SetTextColor(c.value);
        EXPECT_EQ(Attribute(), c.expected) << c.what;
    }
    SetTextAttr(0x4E);
    RestoreNormalAttr();
    EXPECT_EQ(Attribute(), 7);
    SetTextAttr(0x4E);
    SetTextMode(3);
    EXPECT_EQ(Attribute(), 7) << "setting the text mode brings the normal attribute back";
}

TEST_F(ScreenTest, GotoXYIgnoresPositionsOffTheScreen)
{
    GotoXY(10, 5);
    // Several pairs have one valid coordinate, such as column 81 with row 1. The cursor must not
    // take even that one: a call is obeyed whole or not at all.
    const int offScreen[][2] = {{81, 1}, {1, 26}, {0, 5}, {5, 0}, {-3, -3}, {200, 200}};
    for (const auto& position : offScreen) {
        GotoXY(position[0], position[1]);
        EXPECT_EQ(WhereX(), 10) << position[0] << "," << position[1];
        EXPECT_EQ(WhereY(), 5) << position[0] << "," << position[1];
    }
    GotoXY(80, 25);
    EXPECT_EQ(WhereX(), 80);
    EXPECT_EQ(WhereY(), 25);
}

TEST_F(ScreenTest, FourBytesAreControlsAndTheBellBeeps)
{
    // Under virtual time the beep can be read back as a recorded service call. It is switched off
    // again below so that later tests do not inherit it.
    UseVirtualTime(1);
    GotoXY(1, 3);
    // After "ab", one backspace lets c replace b. Of the next three, two reach column 1 and the
    // third does nothing, so d replaces a. The bell leaves the cursor in column 2.
    WriteString("ab\bc\b\b\bd\x07");
    EXPECT_EQ(Text(1, 3, 3), "dc ") << "backspace moves left, never past column 1";
    EXPECT_EQ(WhereX(), 2);
    const std::vector<ServiceCall> calls = TakeServiceCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].frequency, 3000);
    EXPECT_EQ(calls[0].milliseconds, 100);
    UseVirtualTime(0);

    GotoXY(7, 4);
    WriteString("x\ny");
    EXPECT_EQ(ScreenChar(7, 4), 'x');
    EXPECT_EQ(ScreenChar(8, 5), 'y') << "line feed keeps the column";
    WriteString("\rz");
    EXPECT_EQ(ScreenChar(1, 5), 'z');
    // Every other byte, the other control bytes and 0 included, is a character.
    GotoXY(1, 6);
    for (const int byte : {0, 1, 9, 12, 27, 127, 255})
        WriteChar(static_cast<char>(byte));
    const std::uint8_t shown[] = {0, 1, 9, 12, 27, 127, 255};
    for (int index = 0; index < 7; ++index)
        EXPECT_EQ(ScreenChar(1 + index, 6), shown[index]);
    // Seven bytes from column 1 end at column 8: each takes exactly one cell, and byte 9 does not
    // jump to a tab stop.
    EXPECT_EQ(WhereX(), 8);
}

TEST_F(ScreenTest, WritingWrapsAfterColumn80AndScrollsBelowRow25)
{
    GotoXY(79, 1);
    WriteString("abc");
    EXPECT_EQ(Text(79, 1, 2), "ab");
    EXPECT_EQ(ScreenChar(1, 2), 'c');
    EXPECT_EQ(WhereX(), 2);
    EXPECT_EQ(WhereY(), 2);

    FillPattern();
    // Before the scroll (5, 2) holds '7' and (5, 1) holds '6', so finding the saved character in
    // row 1 proves that the rows moved up.
    const std::uint8_t secondRow = ScreenChar(5, 2);
    SetTextAttr(0x1E);
    GotoXY(80, 25);
    WriteChar('!');  // the last cell: the screen scrolls at once
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 25);
    EXPECT_EQ(ScreenChar(5, 1), secondRow);
    EXPECT_EQ(ScreenAttr(5, 1), 2);
    EXPECT_EQ(ScreenChar(80, 24), '!');
    for (int column = 1; column <= ScreenWidth; ++column) {
        EXPECT_EQ(ScreenChar(column, 25), ' ');
        EXPECT_EQ(ScreenAttr(column, 25), 0x1E) << "the new row is blank in the current attribute";
    }

    GotoXY(9, 25);
    // The carriage return goes to column 1 of row 25, then the line feed scrolls because there is
    // no row below. "one" moves to row 24 and the cursor stays on row 25.
    WriteString("one\r\ntwo");
    EXPECT_EQ(Text(9, 24, 3), "one");
    EXPECT_EQ(Text(1, 25, 3), "two");
    EXPECT_EQ(WhereY(), 25);
}

TEST_F(ScreenTest, SavedRectanglesHoldCharacterAndAttributeRowAfterRow)
{
    SetTextAttr(0x12);
    GotoXY(3, 2);
    WriteString("abc");
    SetTextAttr(0x34);
    GotoXY(3, 3);
    WriteString("def");
    std::uint8_t buffer[12];
    SaveRect(3, 2, 5, 3, buffer);
    const std::uint8_t expected[12] = {'a', 0x12, 'b', 0x12, 'c', 0x12, 'd', 0x34, 'e', 0x34, 'f', 0x34};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);

    ClearScreen();
    // The buffer holds no position, only cells, so it can be put back anywhere with the same width
    // and height.
    RestoreRect(60, 20, 62, 21, buffer);
    EXPECT_EQ(Text(60, 20, 3), "abc");
    EXPECT_EQ(Text(60, 21, 3), "def");
    EXPECT_EQ(ScreenAttr(62, 21), 0x34);

    // Rectangles that do not lie on the screen are left alone.
    const int outside[][4] = {{0, 1, 2, 2}, {79, 1, 81, 2}, {1, 25, 2, 26}, {5, 5, 4, 6}, {5, 5, 6, 4}};
    for (const auto& rect : outside) {
        // The largest of these rectangles that spans a real area is 3 by 2 cells, 12 bytes. The
        // same 0xEE bytes then serve as the source for RestoreRect, and the scan below finds any
        // that reached the screen.
        std::uint8_t untouched[16];
        std::memset(untouched, 0xEE, sizeof untouched);
        SaveRect(rect[0], rect[1], rect[2], rect[3], untouched);
        EXPECT_EQ(untouched[0], 0xEE) << rect[0] << "," << rect[1] << "," << rect[2] << "," << rect[3];
        RestoreRect(rect[0], rect[1], rect[2], rect[3], untouched);
    }
    for (int row = 1; row <= ScreenHeight; ++row)
        for (int column = 1; column <= ScreenWidth; ++column)
            ASSERT_NE(ScreenChar(column, row), 0xEE) << column << "," << row;
}

TEST_F(ScreenTest, MoveRectCopiesOverlappingRectanglesWhole)
{
    struct Case {
        int left, top, right, bottom, newLeft, newTop;
    };
    const Case cases[] = {
        {10, 5, 30, 15, 12, 7},    // down and right over itself
        {10, 5, 30, 15, 8, 3},     // up and left over itself
        {1, 1, 80, 24, 1, 2},      // every row one down, as rows drop in the well
        {1, 2, 80, 25, 1, 1},      // and one up
        {40, 10, 41, 11, 79, 24},  // to the last cells
    };
    for (const Case& c : cases) {
        FillPattern();
        std::vector<std::uint8_t> before(ScreenWidth * ScreenHeight * 2);
        SaveRect(1, 1, ScreenWidth, ScreenHeight, before.data());
        MoveRect(c.left, c.top, c.right, c.bottom, c.newLeft, c.newTop);
        for (int row = 1; row <= ScreenHeight; ++row)
            for (int column = 1; column <= ScreenWidth; ++column) {
                // Works backwards from each cell to where its content should come from. In the
                // first case (12, 7) comes from (10, 5), while (10, 5) would come from (8, 3),
                // outside the source, and so keeps its own content. The snapshot taken before the
                // move makes this hold for overlaps too.
                const int fromColumn = column - c.newLeft + c.left;
                const int fromRow = row - c.newTop + c.top;
                const bool moved =
                    fromColumn >= c.left && fromColumn <= c.right && fromRow >= c.top && fromRow <= c.bottom;
                const int source = moved ? fromColumn : column;
                const int sourceRow = moved ? fromRow : row;
                // Two bytes a cell, row after row: (10, 5) is at (4 * 80 + 9) * 2 = 658, with its
                // attribute at 659.
                const std::size_t index =
                    static_cast<std::size_t>(((sourceRow - 1) * ScreenWidth + source - 1) * 2);
                ASSERT_EQ(ScreenChar(column, row), before[index]) << column << "," << row;
                ASSERT_EQ(ScreenAttr(column, row), before[index + 1]) << column << "," << row;
            }
    }
    // A destination that would leave the screen moves nothing.
    FillPattern();
    // The destination would reach column 84 and row 29. A copy merely clipped to the screen would
    // put the '<' of (6, 6) here in place of 'Y'.
    const std::uint8_t corner = ScreenChar(80, 25);
    MoveRect(1, 1, 10, 10, 75, 20);
    EXPECT_EQ(ScreenChar(80, 25), corner);
}

TEST_F(ScreenTest, ClearScreenUsesTheCurrentAttributeAndHomesTheCursor)
{
    // The screen is already blank after SetUp. The pattern, whose attributes are 1 to 25, makes
    // sure that both the blanks and 0x5A come from this clear.
    FillPattern();
    SetTextAttr(0x5A);
    GotoXY(30, 20);
    ClearScreen();
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
    for (int row = 1; row <= ScreenHeight; ++row)
        for (int column = 1; column <= ScreenWidth; ++column) {
            ASSERT_EQ(ScreenChar(column, row), ' ');
            ASSERT_EQ(ScreenAttr(column, row), 0x5A);
        }
}

TEST_F(ScreenTest, TextInfoIsElevenBytesInTheirOrder)
{
    SetTextAttr(0x3B);
    GotoXY(17, 9);
    TextInfo info;
    GetTextInfo(&info);
    std::uint8_t bytes[sizeof info];
    std::memcpy(bytes, &info, sizeof info);
    // The 7 is the normal attribute and the 3 the text mode. The screen's size stands there twice,
    // first as 80, 25 and then as 25, 80; the cursor's column and row come last.
    const std::uint8_t expected[11] = {1, 1, 80, 25, 0x3B, 7, 3, 25, 80, 17, 9};
    // Must stop the test before the comparison, which reads 11 bytes from an array only as long as
    // the record.
    ASSERT_EQ(sizeof info, 11u);
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
}

TEST_F(ScreenTest, WriteFormattedFormatsLikePrintf)
{
    GotoXY(1, 1);
    SetTextAttr(0x0E);
    WriteFormatted("%6d|%s %d", 1234, "level", 7);
    EXPECT_EQ(Text(1, 1, 14), "  1234|level 7");
    EXPECT_EQ(ScreenAttr(3, 1), 0x0E);
    // Longer than any line: it wraps like any other text.
    const std::string line(300, 'x');
    GotoXY(1, 3);
    WriteFormatted("%s!", line.c_str());
    // 300 characters from column 1 of row 3 fill rows 3 to 5 with 240 and leave 60 on row 6, so
    // '!' lands in column 61.
    EXPECT_EQ(ScreenChar(61, 6), '!');
    EXPECT_EQ(WhereX(), 62);
    EXPECT_EQ(WhereY(), 6);
}

}  // namespace
