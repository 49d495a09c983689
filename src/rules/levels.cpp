// Levels: their names on the top line and the level-up panel.
#include "rules/rules.h"
#include "shell/keys.h"
#include "sound/sound.h"
#include "system/layout.h"
#include "system/panels.h"
#include "system/system.h"

int Level = 1;

static const int NamedLevels = 20;
static const char LevelNames[NamedLevels][34] = {
    "A beginning...",
    "Color Parade",
    "...blinkenlights.",
    "Bombing Run",
    "Under Pressure",
    "Stone Burner",
    "Stakan Wide Web",
    "Manna",
    "The Infinite Improbability Drive",
    "Mercury",
    "Venus",
    "Earth",
    "Mars",
    "Faeton",
    "Jupiter",
    "Saturn",
    "Neptun",
    "Uran",
    "Pluto",
    "Terra Incognita",
};

void ShowLevelName()
{
    if (ClassicMode)
        return;
    GotoXY(LevelNameColumn, LevelNameRow);
    SetTextColor(Yellow);
    SetTextBackground(Black);
    WriteRepeated(' ', LevelNameWidth);
    GotoXY(LevelNameColumn, LevelNameRow);
    if (Level <= NamedLevels)
        WriteString(LevelNames[Level - 1]);
    else
        WriteFormatted("%s %d", LevelNames[NamedLevels - 1], Level - NamedLevels);
}

void AdvanceLevel()
{
    ++Level;
    // The panel is as wide as the well, three rows high inside its frame.
    SetTextColor(LightCyan);
    SetTextBackground(LightRed);  // only the low three bits count: red
    DrawFrame(WellScreenLeft, LevelUpTop, WellScreenRight - WellScreenLeft - 1, 3);
    SetTextColor(Blinking + Yellow);
    GotoXY(WellScreenLeft + 2, LevelUpTop + 1);
    WriteString("Congratulations!");
    SetTextColor(Blue);
    GotoXY(WellScreenLeft + 3, LevelUpTop + 2);
    WriteString("Entering");
    GotoXY(WellScreenLeft + 8, LevelUpTop + 3);
    WriteString("Level ");
    SetTextColor(Yellow);
    WriteFormatted("%d", Level);
    if (MusicEnabled)
        PlayTune("mbl10cdegp15eg");
    // The side panel shows the new level in light red until the player answers.
    ShowCounter(LevelRow, Level, LightRed);
    TakeKey(FlushKeysFirst);
    ShowCounter(LevelRow, Level, Yellow);
}
