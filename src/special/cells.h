// Glyph helpers shared by the special-piece effects (private to src/special); the
// well cells are drawn by the rules' DrawCellText, DrawWellCell and BlankCell.
#pragma once

#include "rules/rules.h"
#include "system/box_characters.h"
#include "system/system.h"

// A glyph in the form the well stores it: the byte as a signed char, widened to int.
constexpr int StoredGlyph(char glyph)
{
    return static_cast<int>(static_cast<signed char>(glyph));
}

// Shows the landed special piece's own glyph at well cell (x, y).
inline void DrawPieceGlyph(int x, int y)
{
    DrawCellText(x, y, CurrentPiece.glyph, CurrentPiece.foreground, CurrentPiece.background);
}
