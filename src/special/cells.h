// Drawing and glyph helpers shared by the special-piece effects (private to src/special).
#pragma once

#include "rules/rules.h"
#include "system/system.h"

// The line cells that the row and column fillers leave in the well.
constexpr char LineHorizontal = static_cast<char>(0xC4);  // ─
constexpr char LineVertical = static_cast<char>(0xB3);    // │
constexpr char LineCross = static_cast<char>(0xC5);       // ┼

// A glyph in the form the well stores it: the byte as a signed char, widened to int.
constexpr int StoredGlyph(char glyph) {
    return static_cast<int>(static_cast<signed char>(glyph));
}

// Writes text (normally the two characters of one cell) at well cell (x, y) in the
// given colours.
inline void DrawCellText(int x, int y, const char* text, int foreground, int background) {
    SetTextColor(foreground);
    SetTextBackground(background);
    GotoXY(WellScreenColumn(x), WellScreenRow(y));
    WriteString(text);
}

// Draws well cell (x, y) from the well: its glyph twice in its stored colours (an
// empty cell writes character 0, which shows blank).
inline void DrawStoredCell(int x, int y) {
    SetTextColor(WellForeground[x][y]);
    SetTextBackground(WellBackground[x][y]);
    GotoXY(WellScreenColumn(x), WellScreenRow(y));
    WriteChar(static_cast<char>(WellGlyph[x][y]));
    WriteChar(static_cast<char>(WellGlyph[x][y]));
}

// Shows the landed special piece's own glyph at well cell (x, y).
inline void DrawPieceGlyph(int x, int y) {
    DrawCellText(x, y, CurrentPiece.glyph, CurrentPiece.foreground, CurrentPiece.background);
}

// Blanks well cell (x, y) in light grey on black, where a piece has vanished.
inline void BlankCell(int x, int y) {
    DrawCellText(x, y, "  ", LightGrey, Black);
}
