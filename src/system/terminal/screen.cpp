// The console the game draws into: 80x25 cells of a code page 437 byte and an
// attribute, the current attribute every write uses, and the cursor. It behaves
// like the PC text console; the renderer shows it in the terminal.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "system/terminal/console.h"

// Drawing calls change the global Console in memory, and nothing reaches the terminal until
// FlushScreen makes a frame from it. Code that changes cells also sets the bits of their rows in
// ChangedRows, because a flush compares and copies just the marked rows and then clears the mask.
// Text goes through WriteChar, which advances the cursor, wraps and scrolls, while the rectangle
// calls reach the cells directly and leave the cursor alone. Coordinates are 1-based for callers
// and 0-based in the arrays.
static_assert(sizeof(TextInfo) == 11, "the console state record is eleven bytes");

constexpr std::uint8_t NormalAttribute = 7;  // light grey on black
constexpr int ColourTextMode = 3;            // 80x25, 16 colours

static ScreenState MakeStartingScreen()
{
    ScreenState screen{};
    for (auto& row : screen.cells)
        for (auto& cell : row)
            cell = {' ', NormalAttribute};
    screen.cursorX = 1;
    screen.cursorY = 1;
    screen.cursorKind = 2;
    return screen;
}

ScreenState Console = MakeStartingScreen();
// Bit row - 1 stands for a row. All start set, so the first flush takes in the whole console.
std::uint32_t ChangedRows = AllRows;
static std::uint8_t CurrentAttribute = NormalAttribute;
static std::uint8_t CurrentMode = ColourTextMode;

// True when the 1-based rectangle lies on the screen, corners in order.
static bool RectOnScreen(int left, int top, int right, int bottom)
{
    return left >= 1 && top >= 1 && right <= ScreenWidth && bottom <= ScreenHeight && left <= right &&
           top <= bottom;
}

void SetTextColor(int colour)
{
    // Bits 4 to 6, the background, are kept; the low four bits and bit 7 come from colour. With
    // 0x17 in effect, colour 14 gives 0x1E. A colour without bit 7 clears that bit.
    CurrentAttribute = static_cast<std::uint8_t>((CurrentAttribute & 0x70) | (colour & 0x8F));
}

void SetTextBackground(int colour)
{
    // Only the low three bits of colour survive the mask, so 9 gives the same background as 1: 9 *
    // 16 is 0x90, and 0x90 & 0x70 is 0x10.
    CurrentAttribute = static_cast<std::uint8_t>((CurrentAttribute & 0x8F) | ((colour * 16) & 0x70));
}

void SetTextAttr(int value)
{
    CurrentAttribute = static_cast<std::uint8_t>(value);
}

void RestoreNormalAttr()
{
    CurrentAttribute = NormalAttribute;
}

void GotoXY(int column, int row)
{
    // A position off the screen leaves the cursor where it was. WriteChar indexes the cells by the
    // cursor without a check, so it must stay within 1 to 80 and 1 to 25.
    if (column < 1 || column > ScreenWidth || row < 1 || row > ScreenHeight)
        return;
    Console.cursorX = column;
    Console.cursorY = row;
}

int WhereX()
{
    return Console.cursorX;
}

int WhereY()
{
    return Console.cursorY;
}

// Moves every row up by one; the new bottom row is blank in the current attribute.
static void ScrollUp()
{
    // The source and destination overlap by 23 rows, which memmove allows and memcpy does not.
    std::memmove(Console.cells[0], Console.cells[1], sizeof(Console.cells[0]) * (ScreenHeight - 1));
    for (auto& cell : Console.cells[ScreenHeight - 1])
        cell = {' ', CurrentAttribute};
    // Every row now holds its neighbour's cells, so all of them count as changed.
    ChangedRows = AllRows;
}

static void LineFeed()
{
    if (Console.cursorY == ScreenHeight)
        ScrollUp();
    else
        ++Console.cursorY;
}

void WriteChar(char character)
{
    const auto byte = static_cast<std::uint8_t>(character);
    switch (byte) {
    case '\a':
        Beep(3000, 100);
        return;
    case '\b':
        if (Console.cursorX > 1)
            --Console.cursorX;
        return;
    case '\n':
        // The column is kept: text that should go on at the left edge needs '\r' as well.
        LineFeed();
        return;
    case '\r':
        Console.cursorX = 1;
        return;
    default:
        Console.cells[Console.cursorY - 1][Console.cursorX - 1] = {byte, CurrentAttribute};
        ChangedRows |= 1u << (Console.cursorY - 1);
        // The wrap comes at once, not with the next character: a write at column 80 of row 25
        // scrolls, and the character just written ends up on row 24.
        if (++Console.cursorX > ScreenWidth) {
            Console.cursorX = 1;
            LineFeed();
        }
    }
}

void WriteString(const char* text)
{
    for (; *text != '\0'; ++text)
        WriteChar(*text);
}

void WriteFormatted(const char* format, ...)
{
    char small[256];
    std::va_list values;
    va_start(values, format);
    const int length = std::vsnprintf(small, sizeof small, format, values);
    va_end(values);
    if (length < 0)
        return;
    // The length leaves out the terminating zero: 255 characters still fit in small, while 256
    // need the vector of 257 bytes.
    if (static_cast<std::size_t>(length) < sizeof small) {
        WriteString(small);
        return;
    }
    std::vector<char> large(static_cast<std::size_t>(length) + 1);
    // The first vsnprintf used up the argument list, so it is started afresh for the second pass.
    va_start(values, format);
    std::vsnprintf(large.data(), large.size(), format, values);
    va_end(values);
    WriteString(large.data());
}

// Stores two bytes a cell, character then attribute, row by row, the layout RestoreRect reads
// back. The buffer must hold width * height * 2 bytes, 4000 for the whole screen; a rectangle not
// wholly on the screen leaves it untouched.
void SaveRect(int left, int top, int right, int bottom, void* buffer)
{
    if (!RectOnScreen(left, top, right, bottom))
        return;
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column) {
            const ScreenCell cell = Console.cells[row - 1][column - 1];
            *out++ = cell.character;
            *out++ = cell.attribute;
        }
}

void RestoreRect(int left, int top, int right, int bottom, const void* buffer)
{
    if (!RectOnScreen(left, top, right, bottom))
        return;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) {
            Console.cells[row - 1][column - 1] = {in[0], in[1]};
            in += 2;
        }
        ChangedRows |= 1u << (row - 1);
    }
}

void MoveRect(int left, int top, int right, int bottom, int newLeft, int newTop)
{
    const int newRight = newLeft + right - left;
    const int newBottom = newTop + bottom - top;
    // Both rectangles are checked before anything is copied, so a move is done whole or not at
    // all. The source cells are not blanked.
    if (!RectOnScreen(left, top, right, bottom) || !RectOnScreen(newLeft, newTop, newRight, newBottom))
        return;
    // Through a copy, so that overlapping source and destination come out right.
    std::vector<std::uint8_t> cells(static_cast<std::size_t>((right - left + 1) * (bottom - top + 1) * 2));
    SaveRect(left, top, right, bottom, cells.data());
    RestoreRect(newLeft, newTop, newRight, newBottom, cells.data());
}

void ClearScreen()
{
    for (auto& row : Console.cells)
        for (auto& cell : row)
            cell = {' ', CurrentAttribute};
    ChangedRows = AllRows;
    Console.cursorX = 1;
    Console.cursorY = 1;
}

// The mode is only recorded for GetTextInfo: the cells, the cursor and the 80x25 size stay as they
// are.
void SetTextMode(int mode)
{
    CurrentMode = static_cast<std::uint8_t>(mode);
    CurrentAttribute = NormalAttribute;
}

void GetTextInfo(TextInfo* record)
{
    record->windowLeft = 1;
    record->windowTop = 1;
    record->windowRight = ScreenWidth;
    record->windowBottom = ScreenHeight;
    record->attribute = CurrentAttribute;
    record->normalAttribute = NormalAttribute;
    record->currentMode = CurrentMode;
    record->screenHeight = ScreenHeight;
    record->screenWidth = ScreenWidth;
    record->cursorX = static_cast<std::uint8_t>(Console.cursorX);
    record->cursorY = static_cast<std::uint8_t>(Console.cursorY);
}

void SetCursorType(int kind)
{
    // Other kinds are ignored and the present shape stays.
    if (kind >= 0 && kind <= 2)
        Console.cursorKind = kind;
}

std::uint8_t ScreenChar(int column, int row)
{
    // 0 is the answer for a position off the screen, but a cell can hold 0 too, as WriteChar
    // stores that byte like any other.
    if (column < 1 || column > ScreenWidth || row < 1 || row > ScreenHeight)
        return 0;
    return Console.cells[row - 1][column - 1].character;
}

std::uint8_t ScreenAttr(int column, int row)
{
    if (column < 1 || column > ScreenWidth || row < 1 || row > ScreenHeight)
        return 0;
    return Console.cells[row - 1][column - 1].attribute;
}
