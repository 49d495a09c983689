// The drill: bores down its column to the bottom, removing every block below it.
#include "rules/rules.h"
#include "sound/sound.h"
#include "special/cells.h"
#include "special/special.h"
#include "system/system.h"

void DrillColumn()
{
    const int x = CurrentPiece.x;
    double mark = NowSeconds();
    for (int row = CurrentPiece.y + 1; row <= BottomRow; ++row) {
        if (WellGlyph[x][row] != 0)
            AddScore(5);
        EmptyCell(x, row);
        DrawCellText(x, row - 1, "  ", Black, Black);
        DrawPieceGlyph(x, row);
        if (MusicEnabled) {
            for (int frequency = 1000; frequency >= 500; frequency -= 50)
                PlayTone(frequency, 0.3);
        }
        PacedSleep(50, &mark);
    }
    BlankCell(x, BottomRow);
}
