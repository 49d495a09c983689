// The main loop: title screen, one game piece by piece, game over, for ever.
#include <cstdlib>

#include "rules/rules.h"
#include "screens/screens.h"
#include "shell/shell.h"
#include "sound/sound.h"
#include "system/layout.h"
#include "system/system.h"

// The time of day, black on cyan in the top right corner, once per piece.
static void ShowClock()
{
    SetTextColor(Black);
    SetTextBackground(Cyan);
    GotoXY(ClockColumn, ClockRow);
    char* text = ClockText();
    WriteString(text);
    std::free(text);
}

// The well is emptied and the new level starts with freshly made pieces; the piece
// the preview showed is dropped.
static void RunLevelUp()
{
    LevelUpDue = 0;
    AdvanceLevel();
    ClearWell();
    ShiftRows(1, BottomRow, 0);  // also wipes the level-up panel
    LinesAtLevelStart = Lines;
    ScoreAtLevelStart = Score;
    SpawnPiece();
    ShowLevelName();
}

// One pass per piece: the piece that finished falling in the previous pass lands at
// the start of the next one. Returns when a new piece does not fit or Esc was pressed.
static void PlayPieces()
{
    for (;;) {
        ShowClock();
        DropDelay = static_cast<float>(0.5 / Level);
        LandPiece();
        ClearFullRows();
        if (LevelUpDue)
            RunLevelUp();
        PieceBlocked = 0;
        SpawnPiece();
        DrawPiece();  // drawn even over occupied cells, so a lost game shows why
        PieceCollides(0, 0);
        if (PieceBlocked)
            return;
        RunFallingPhase();
        if (QuitRequested)
            return;
    }
}

void RunMainLoop()
{
    for (;;) {
        FlushKeys();
        RunTitleScreen();
        QuitRequested = 0;
        ResetNewGame();
        DrawGameScreen();
        ShowLevelName();
        SetMusic(MusicEnabled);
        if (PreviewOn)
            DrawNextBox(PreviewOn);
        PlayPieces();
        ShowGameOver();
    }
}
