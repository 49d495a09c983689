// The well (walls, floor and landed cells) and its drawing, the piece tables and the
// two piece records.
#include "rules/rules.h"
#include "system/system.h"

int WellGlyph[WellWidth][WellHeight];
int WellForeground[WellWidth][WellHeight];
int WellBackground[WellWidth][WellHeight];

PieceRecord CurrentPiece;
PieceRecord NextPiece;

// Four cells per orientation, as offsets from the piece's position; all lie in 0..3.
// I, S, O, J, Z, T, L in that order, each in its orientations.
const int ShapeDx[76] = {
    0, 1, 2, 3, 1, 1, 1, 1,                          // I
    0, 0, 1, 1, 0, 1, 1, 2,                          // S
    1, 1, 2, 2,                                      // O
    1, 1, 1, 2, 1, 1, 2, 3, 1, 2, 2, 2, 0, 1, 2, 2,  // J
    0, 1, 1, 2, 0, 0, 1, 1,                          // Z
    0, 1, 1, 2, 0, 1, 1, 1, 0, 1, 1, 2, 1, 1, 1, 2,  // T
    1, 2, 2, 2, 1, 1, 2, 3, 1, 1, 1, 2, 0, 1, 2, 2,  // L
};
const int ShapeDy[76] = {
    2, 2, 2, 2, 0, 1, 2, 3,                          // I
    1, 2, 2, 3, 2, 1, 2, 1,                          // S
    1, 2, 1, 2,                                      // O
    1, 2, 3, 1, 1, 2, 2, 2, 2, 0, 1, 2, 1, 1, 1, 2,  // J
    1, 1, 2, 2, 2, 3, 1, 2,                          // Z
    2, 1, 2, 2, 2, 1, 2, 3, 2, 2, 3, 2, 1, 2, 3, 2,  // T
    1, 1, 2, 3, 1, 2, 1, 1, 0, 1, 2, 2, 2, 2, 1, 2,  // L
};

// One quarter turn counterclockwise within each piece.
const int RotateNext[19] = {1, 0, 3, 2, 4, 6, 7, 8, 5, 10, 9, 12, 13, 14, 11, 16, 17, 18, 15};

void ClearWell()
{
    CurrentPiece.id = NoPiece;
    NextPiece.id = NoPiece;
    for (int x = 0; x < WellWidth; ++x) {
        for (int y = 0; y < WellHeight; ++y) {
            EmptyCell(x, y);
        }
    }
    // The walls run down both sides; the floor closes the bottom between them, so the
    // two bottom corners stay 0 (no accepted placement ever reaches them).
    for (int y = 0; y < WellHeight - 1; ++y) {
        WellGlyph[0][y] = WallMarker;
        WellGlyph[WellWidth - 1][y] = WallMarker;
    }
    for (int x = 1; x < WellWidth - 1; ++x)
        WellGlyph[x][WellHeight - 1] = WallMarker;
}

void SetCell(int x, int y, int glyph, int foreground, int background)
{
    WellGlyph[x][y] = glyph;
    WellForeground[x][y] = foreground;
    WellBackground[x][y] = background;
}

void EmptyCell(int x, int y)
{
    SetCell(x, y, 0, 0, 0);
}

void CopyCell(int x, int fromY, int toY)
{
    SetCell(x, toY, WellGlyph[x][fromY], WellForeground[x][fromY], WellBackground[x][fromY]);
}

void PutCell(int x, int y, char glyph)
{
    SetCell(x, y, static_cast<signed char>(glyph), CurrentPiece.foreground, CurrentPiece.background);
}

void DrawCellText(int x, int y, const char* text, int foreground, int background)
{
    SetTextColor(foreground);
    SetTextBackground(background);
    GotoXY(WellScreenColumn(x), WellScreenRow(y));
    WriteString(text);
}

// Written a character at a time: the glyph of an empty cell is 0, which would end
// a text.
void DrawWellCell(int x, int y)
{
    SetTextColor(WellForeground[x][y]);
    SetTextBackground(WellBackground[x][y]);
    GotoXY(WellScreenColumn(x), WellScreenRow(y));
    WriteChar(static_cast<char>(WellGlyph[x][y]));
    WriteChar(static_cast<char>(WellGlyph[x][y]));
}

void BlankCell(int x, int y)
{
    DrawCellText(x, y, "  ", LightGrey, Black);
}
