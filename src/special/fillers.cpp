// The row filler and the column filler: they lay line cells into the empty cells of
// the piece's row or of its column below it.
#include "rules/rules.h"
#include "sound/sound.h"
#include "special/cells.h"
#include "special/special.h"
#include "system/system.h"

namespace {

// Writes one character at screen column column of the row filler's screen row.
void WriteHalf(int column, int row, char character)
{
    GotoXY(column, row);
    WriteChar(character);
}

}  // namespace

// Two fronts run outwards from the piece, left and right, one screen column per step,
// each with a head (the piece's two arrow characters) in front of the line it lays,
// until each meets a block or a wall. Advance steps move a head into the next cell
// (laying a line cell there), slide steps move it across that cell.
void FillRow()
{
    const int y = CurrentPiece.y;
    const int screenRow = WellScreenRow(y);
    const char leftHead = CurrentPiece.glyph[0];
    const char rightHead = CurrentPiece.glyph[1];
    double mark = NowSeconds();

    SetTextColor(CurrentPiece.foreground);
    SetTextBackground(CurrentPiece.background);
    PutCell(CurrentPiece.x, y, SingleHorizontal);

    int left = CurrentPiece.x;
    int right = CurrentPiece.x;
    bool leftActive = true;
    bool rightActive = true;
    bool first = true;
    bool advance = true;
    while (leftActive || rightActive) {
        if (advance) {
            if (leftActive) {
                WriteHalf(WellScreenColumn(left), screenRow, SingleHorizontal);
                --left;
                if (WellGlyph[left][y] != 0) {
                    leftActive = false;
                } else {
                    PutCell(left, y, SingleHorizontal);
                    WriteHalf(WellScreenColumn(left) + 1, screenRow, leftHead);
                }
            }
            if (rightActive) {
                WriteHalf(WellScreenColumn(right) + 1, screenRow, SingleHorizontal);
                ++right;
                if (WellGlyph[right][y] != 0) {
                    rightActive = false;
                } else {
                    PutCell(right, y, SingleHorizontal);
                    WriteHalf(WellScreenColumn(right), screenRow, rightHead);
                }
            }
        } else {
            if (leftActive) {
                WriteHalf(WellScreenColumn(left), screenRow, leftHead);
                WriteHalf(WellScreenColumn(left) + 1, screenRow, SingleHorizontal);
            }
            if (rightActive) {
                WriteHalf(WellScreenColumn(right), screenRow, SingleHorizontal);
                WriteHalf(WellScreenColumn(right) + 1, screenRow, rightHead);
            }
        }
        // The first step restarts the tune even over one still playing; later steps
        // only start it again once it has ended.
        if (MusicEnabled && (TuneRunning == 0 || first))
            PlayTune("mbl64o5cdffo3");
        first = false;
        advance = !advance;
        PacedSleep(10, &mark);
    }
}

// Every empty cell of the column below the piece becomes a │ cell; a ─ cell that a
// row filler laid there becomes a crossing.
void FillColumn()
{
    const int x = CurrentPiece.x;
    const char vertical[] = {SingleVertical, SingleVertical, 0};
    const char cross[] = {SingleCross, SingleCross, 0};
    double mark = NowSeconds();
    for (int row = CurrentPiece.y + 1; row <= BottomRow; ++row) {
        if (WellGlyph[x][row] == 0) {
            PutCell(x, row, SingleVertical);
            if (MusicEnabled && TuneRunning == 0)
                PlayTune("mbl64ffdc");
            AddScore(5);
            DrawCellText(x, row, vertical, CurrentPiece.foreground, CurrentPiece.background);
            PacedSleep(10, &mark);
        } else if (WellGlyph[x][row] == StoredGlyph(SingleHorizontal)) {
            PutCell(x, row, SingleCross);
            DrawCellText(x, row, cross, CurrentPiece.foreground, CurrentPiece.background);
        }
    }
    BlankCell(x, CurrentPiece.y);
}
