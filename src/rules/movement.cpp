// Moving, turning, erasing and drawing the falling piece, on one collision test.
#include "rules/rules.h"
#include "system/system.h"

int PieceBlocked;

// Anything off the grid counts as occupied, so a swap that would put a cell beyond
// the walls or the floor is refused like any other collision.
static bool CellOccupied(int x, int y)
{
    if (x < 0 || x >= WellWidth || y < 0 || y >= WellHeight)
        return true;
    return WellGlyph[x][y] != 0;
}

void PieceCollides(int dx, int dy)
{
    const int x = CurrentPiece.x + dx;
    const int y = CurrentPiece.y + dy;
    bool blocked = false;
    if (CurrentPiece.id < Bomb) {
        const int base = CurrentPiece.id * 4;
        for (int cell = 0; cell < 4 && !blocked; ++cell)
            blocked = CellOccupied(x + ShapeDx[base + cell], y + ShapeDy[base + cell]);
    } else {
        blocked = CellOccupied(x, y);
    }
    PieceBlocked = blocked ? 1 : 0;
}

void MovePiece(int dx, int dy)
{
    PieceCollides(dx, dy);
    if (PieceBlocked)
        return;
    ErasePiece();
    CurrentPiece.x += dx;
    CurrentPiece.y += dy;
    DrawPiece();
}

// No wall kick: a turn that does not fit where the piece stands is not made.
void RotatePiece()
{
    if (CurrentPiece.id >= Bomb)
        return;
    const int oldId = CurrentPiece.id;
    ErasePiece();
    CurrentPiece.id = RotateNext[oldId];
    PieceCollides(0, 0);
    if (PieceBlocked)
        CurrentPiece.id = oldId;
    DrawPiece();
}

void ErasePiece()
{
    const int x = CurrentPiece.x;
    const int y = CurrentPiece.y;
    if (CurrentPiece.id >= Bomb) {
        BlankCell(x, y);
        return;
    }
    const int base = CurrentPiece.id * 4;
    for (int cell = 0; cell < 4; ++cell)
        BlankCell(x + ShapeDx[base + cell], y + ShapeDy[base + cell]);
}

void DrawPiece()
{
    const int x = CurrentPiece.x;
    const int y = CurrentPiece.y;
    const int id = CurrentPiece.id;
    const char* glyph = CurrentPiece.glyph;
    if (id >= 0 && id < Bomb) {
        for (int cell = 0; cell < 4; ++cell)
            DrawCellText(x + ShapeDx[id * 4 + cell], y + ShapeDy[id * 4 + cell], glyph,
                         CurrentPiece.foreground, CurrentPiece.background);
    } else if (id >= Bomb && id <= ColumnFiller) {
        DrawCellText(x, y, glyph, CurrentPiece.foreground, CurrentPiece.background);
    } else if (id == MysteryPiece) {
        // The mystery piece blinks, its second character in swapped colours.
        GotoXY(WellScreenColumn(x), WellScreenRow(y));
        SetTextColor(CurrentPiece.foreground + Blinking);
        SetTextBackground(CurrentPiece.background);
        WriteChar(CurrentPiece.glyph[0]);
        SetTextColor(CurrentPiece.background + Blinking);
        SetTextBackground(CurrentPiece.foreground);
        WriteChar(CurrentPiece.glyph[1]);
    }
}
