// Levels: their names on the top line and the level-up panel.
#include "rules/rules.h"
#include "shell/keys.h"
#include "sound/sound.h"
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
    GotoXY(1, 1);
    SetTextColor(Yellow);
    SetTextBackground(Black);
    for (int i = 0; i < 34; ++i)
        WriteChar(' ');
    GotoXY(1, 1);
    if (Level <= NamedLevels)
        WriteString(LevelNames[Level - 1]);
    else
        WriteFormatted("%s %d", LevelNames[NamedLevels - 1], Level - NamedLevels);
}

void AdvanceLevel()
{
    ++Level;
    // The panel is as wide as the well and covers rows 12..16 of the screen.
    SetTextColor(LightCyan);
    SetTextBackground(LightRed);  // only the low three bits count: red
    GotoXY(WellScreenLeft, 12);
    WriteString("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    for (int row = 13; row <= 15; ++row) {
        GotoXY(WellScreenLeft, row);
        WriteString("\xBA                  \xBA");
    }
    GotoXY(WellScreenLeft, 16);
    WriteString("\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
    SetTextColor(Blinking + Yellow);
    GotoXY(30, 13);
    WriteString("Congratulations!");
    SetTextColor(Blue);
    GotoXY(31, 14);
    WriteString("Entering");
    GotoXY(36, 15);
    WriteString("Level ");
    SetTextColor(Yellow);
    WriteFormatted("%d", Level);
    if (MusicEnabled)
        PlayTune("mbl10cdegp15eg");
    // The side panel shows the new level in light red until the player answers.
    ShowCounter(LevelRow, Level, LightRed);
    TakeKey(1);
    ShowCounter(LevelRow, Level, Yellow);
}
