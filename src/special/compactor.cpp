// The compactor: sinks through its column, squeezing out every empty cell below it.
#include "rules/rules.h"
#include "sound/sound.h"
#include "special/cells.h"
#include "special/special.h"
#include "system/system.h"

// The piece always stands at row top - 1. Each empty cell found below it is closed by
// moving the band from the piece down to that cell one row down, which also lowers
// the piece by a row.
void CompactColumn()
{
    const int x = CurrentPiece.x;
    int top = CurrentPiece.y + 1;
    double mark = NowSeconds();
    for (int row = top; row <= BottomRow; ++row) {
        if (WellGlyph[x][row] != 0)
            continue;
        AddScore(5);
        if (MusicEnabled) {
            for (int frequency = 500; frequency <= 1000; frequency += 50)
                PlayTone(frequency, 0.3);
        }
        for (int j = row; j >= top; --j) {
            CopyCell(x, j - 1, j);
            if (j != top) {
                DrawWellCell(x, j);
            } else {
                DrawPieceGlyph(x, top);
                DrawWellCell(x, top - 1);  // the empty cell the piece has left
            }
        }
        PacedSleep(10, &mark);
        ++top;
    }
    BlankCell(x, top - 1);
}
