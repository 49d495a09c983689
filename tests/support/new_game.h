// The state a test of the game rules starts from: virtual time, sound off, a cleared
// text screen and an empty well at level 1 of a new game with the preview shown.
#pragma once

#include "rules/rules.h"
#include "sound/sound.h"
#include "system/system.h"

inline void ResetToNewGame()
{
    UseVirtualTime(1);
    MusicEnabled = 0;
    SetTextMode(ColourText80);
    ClearScreen();
    Level = 1;
    ClassicMode = 0;
    PreviewOn = 1;
    ResetNewGame();
}
