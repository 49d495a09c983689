// Landing a piece, clearing full rows with their animation, the score and the lines.
#include "rules/rules.h"
#include "sound/sound.h"
#include "special/special.h"
#include "system/system.h"

int Score;
int Lines;
int ScoreAtLevelStart;
int LinesAtLevelStart;
int LevelUpDue;

// A level is done after more than this many lines or points gained in it.
static const int LinesPerLevel = 20;
static const int PointsPerLevel = 1000;

void ResetNewGame()
{
    Score = 0;
    Lines = 0;
    ScoreAtLevelStart = 0;
    LinesAtLevelStart = 0;
    // Fast-drop points of a game ended by Esc may have left a level-up pending.
    LevelUpDue = 0;
    ClearWell();
}

void LandPiece()
{
    const int id = CurrentPiece.id;
    if (id >= 0 && id < Bomb) {
        for (int cell = 0; cell < 4; ++cell)
            PutCell(CurrentPiece.x + ShapeDx[id * 4 + cell], CurrentPiece.y + ShapeDy[id * 4 + cell],
                    CurrentPiece.glyph[0]);
    } else if (id >= Bomb && id <= MysteryPiece) {
        LandSpecialPiece();
    }
}

static bool RowEmpty(int y)
{
    for (int x = LeftColumn; x <= RightColumn; ++x)
        if (WellGlyph[x][y] != 0)
            return false;
    return true;
}

static bool RowFull(int y)
{
    for (int x = LeftColumn; x <= RightColumn; ++x)
        if (WellGlyph[x][y] == 0)
            return false;
    return true;
}

// Rows are examined from the top of the stack down. The row that drops into a removed
// row's place was already examined and found not full, so every full row is seen once.
// The n-th row removed in one call scores 10 n.
void ClearFullRows()
{
    double mark = NowSeconds();
    int top = 1;
    while (top <= BottomRow && RowEmpty(top))
        ++top;
    int points = 10;
    for (int y = top; y <= BottomRow; ++y) {
        if (!RowFull(y))
            continue;
        for (int x = LeftColumn; x <= RightColumn; ++x) {
            DrawCellText(x, y, "**", Blinking + Yellow, Blue);
            PacedSleep(10, &mark);
        }
        if (MusicEnabled)
            PlayTune("mbl64gefbdca");
        ++Lines;
        ShowCounter(LinesRow, Lines, Yellow);
        if (Lines - LinesAtLevelStart > LinesPerLevel)
            LevelUpDue = 1;
        AddScore(points);
        points += 10;
        ShiftRows(top - 1, y, 1);
    }
}

void ShiftRows(int top, int bottom, int shift)
{
    if (!shift) {
        for (int r = bottom; r >= top; --r)
            for (int x = LeftColumn; x <= RightColumn; ++x)
                DrawWellCell(x, r);
        return;
    }
    for (int r = bottom; r >= top; --r) {
        for (int x = LeftColumn; x <= RightColumn; ++x) {
            if (r == 0)
                EmptyCell(x, r);
            else
                CopyCell(x, r - 1, r);
        }
    }
    // One rectangle copy moves the band on the screen; at the top of the well the
    // uncovered row is blanked instead.
    if (top > 0) {
        MoveRect(WellScreenLeft, WellScreenRow(top - 1), WellScreenRight, WellScreenRow(bottom - 1),
                 WellScreenLeft, WellScreenRow(top));
        return;
    }
    if (bottom > 0)
        MoveRect(WellScreenLeft, WellScreenRow(0), WellScreenRight, WellScreenRow(bottom - 1), WellScreenLeft,
                 WellScreenRow(1));
    for (int x = LeftColumn; x <= RightColumn; ++x)
        BlankCell(x, 0);
}

void AddScore(int points)
{
    Score += points;
    ShowCounter(ScoreRow, Score, Blinking + Yellow);
    if (Score - ScoreAtLevelStart > PointsPerLevel)
        LevelUpDue = 1;
}

void ShowCounter(int row, int value, int foreground)
{
    SetTextColor(foreground);
    SetTextBackground(Blue);
    GotoXY(CounterValueColumn, row);
    WriteFormatted("%6d", value);
}
