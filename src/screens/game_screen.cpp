// The game screen: the well's frame, the emblem and mode title, the help box, the
// counters, the credits panel and the player's name. Everything that changes during
// play is drawn into this layout by the game itself.
#include "rules/rules.h"
#include "scores/scores.h"
#include "screens/screens.h"
#include "system/system.h"

// "XB" in block letters, banded red, green and blue from the top.
static const char* const EmblemArt[6] = {
    "\xDB\xDB   \xDB\xDB  \xDB\xDB\xDF\xDF\xDF\xDB\xDC",
    "\xDF\xDB\xDB \xDB\xDB\xDF  \xDB\xDB   \xDB\xDB",
    " \xDF\xDB\xDB\xDB\xDF   \xDB\xDB\xDC\xDC\xDC\xDB\xDF",
    " \xDC\xDB\xDB\xDB\xDC   \xDB\xDB\xDF\xDF\xDF\xDB\xDC",
    "\xDC\xDB\xDB \xDB\xDB\xDC  \xDB\xDB   \xDB\xDB",
    "\xDB\xDB   \xDB\xDB  \xDB\xDB\xDC\xDC\xDC\xDB\xDF",
};
static const int EmblemColour[6] = {Red, Red, Green, Green, Blue, Blue};

// Pieces falling in red onto the name in green, over a blue heap with its gaps.
static const char* const CreditsArt[11] = {
    "   \xDB\xDB\xDB\xDB\xDB\xDB      \xDC\xDC\xDC\xDC          \xDB\xDB",
    "     \xDB\xDB      \xDC\xDC\xDB\xDB\xDF\xDF          \xDB\xDB",
    "             \xDF\xDF\xDF\xDF            \xDB\xDB",
    "\xDC\xDC\xDC  \xDC\xDC\xDC  \xDC\xDC\xDC \xDC  \xDC \xDC  \xDC  \xDC\xDC  \xDF\xDF",
    "\xDB  \xDB \xDB  \xDB  \xDB  \xDB \xDC\xDF \xDB \xDC\xDF \xDB  \xDB",
    "\xDB\xDF\xDF\xDC \xDB\xDF\xDB   \xDB  \xDB\xDF\xDC  \xDB\xDF\xDC  \xDB  \xDB",
    "\xDB\xDC\xDC\xDF \xDB  \xDB \xDC\xDB\xDC \xDB  \xDB \xDB  \xDB \xDF\xDC\xDC\xDF",
    "  \xDC\xDC      \xDC\xDC\xDC\xDC         \xDC\xDC    \xDC\xDC",
    "\xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB    \xDB\xDB\xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB\xDB",
    "\xDB\xDB\xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB "
    "\xDB\xDB",
    "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB "
    "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB",
};
static const int CreditsLeft = 50;
static const int CreditsTop = 14;

// Rows 14..16 are red, 18..20 green, 22..24 blue. Rows 17 and 21 are shared by two
// bands: an upper half-block there belongs to the band above, anything else to the
// band below.
static int CreditsColour(int row, char glyph)
{
    const bool upperHalf = glyph == '\xDF';
    switch (row) {
    case 14:
    case 15:
    case 16:
        return Red;
    case 17:
        return upperHalf ? Red : Green;
    case 18:
    case 19:
    case 20:
        return Green;
    case 21:
        return upperHalf ? Green : Blue;
    default:
        return Blue;
    }
}

static const char* const HelpLines[11] = {
    " \xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB ",
    " \xBA        Help       \xBA ",
    " \xC7\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB6 ",
    " \xBA       Move        \xBA ",
    " \xBA       Music On/Off\xBA ",
    " \xBA       Swap next   \xBA ",
    " \xBA       Drop        \xBA ",
    " \xBA       End game    \xBA ",
    " \xBA       Pause       \xBA ",
    " \xBA       Next On/Off \xBA ",
    " \xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC ",
};
static const int HelpTop = 14;
// The key names written over the blank start of their lines, rows 17..23.
static const char* const HelpKeys[7] = {"Arrows", "M", "S", "Space", "Esc", "P", "N"};

void DrawEmblem(int left, int top)
{
    SetTextBackground(Black);
    for (int i = 0; i < 6; ++i) {
        SetTextColor(EmblemColour[i]);
        GotoXY(left, top + i);
        WriteString(EmblemArt[i]);
    }
}

// The walls stand in the columns either side of the playing cells, the floor on the
// row below them.
static void DrawWellFrame()
{
    SetTextColor(White);
    for (int row = WellScreenTop; row <= WellScreenBottom; ++row) {
        GotoXY(WellScreenLeft - 1, row);
        WriteChar('\xB3');
        GotoXY(WellScreenRight + 1, row);
        WriteChar('\xB3');
    }
    GotoXY(WellScreenLeft - 1, WellScreenBottom + 1);
    WriteChar('\xC0');
    for (int column = WellScreenLeft; column <= WellScreenRight; ++column)
        WriteChar('\xC4');
    WriteChar('\xD9');
}

// Black on cyan with its shadow, the key names in white.
static void DrawHelpBox()
{
    for (int i = 0; i < 11; ++i) {
        SetTextColor(Black);
        SetTextBackground(Cyan);
        GotoXY(1, HelpTop + i);
        WriteString(HelpLines[i]);
        if (i > 0) {
            SetTextColor(LightGrey);
            SetTextBackground(Black);
            WriteString("\xB0\xB0");
        }
    }
    SetTextColor(LightGrey);
    SetTextBackground(Black);
    GotoXY(3, HelpTop + 11);
    for (int i = 0; i < 23; ++i)
        WriteChar('\xB0');
    SetTextColor(White);
    SetTextBackground(Cyan);
    for (int i = 0; i < 7; ++i) {
        GotoXY(3, HelpTop + 3 + i);
        WriteString(HelpKeys[i]);
    }
}

static void DrawCreditsPanel()
{
    SetTextColor(Brown);
    SetTextBackground(Black);
    GotoXY(56, 13);
    WriteString("crafted brick by brick");
    for (int i = 0; i < 11; ++i) {
        const int row = CreditsTop + i;
        GotoXY(CreditsLeft, row);
        for (const char* glyph = CreditsArt[i]; *glyph != 0; ++glyph) {
            SetTextColor(CreditsColour(row, *glyph));
            WriteChar(*glyph);
        }
    }
}

void DrawGameScreen()
{
    SetTextColor(LightGrey);
    SetTextBackground(Black);
    ClearScreen();
    DrawWellFrame();
    DrawEmblem(5, 4);
    SetTextColor(Brown);
    SetTextBackground(Black);
    GotoXY(6, 11);
    WriteString(ClassicMode ? "Classic brikko" : "    xBRIKKO");
    GotoXY(7, 12);
    WriteString("Version " XBRIKKO_VERSION);
    DrawHelpBox();
    SetTextColor(Yellow);
    SetTextBackground(Blue);
    GotoXY(50, ScoreRow);
    WriteString(" Score:     0 ");
    GotoXY(50, LevelRow);
    WriteFormatted(" Level:%6d ", Level);
    GotoXY(50, LinesRow);
    WriteString(" Lines:     0 ");
    DrawCreditsPanel();
    SetTextColor(Brown);
    SetTextBackground(Black);
    GotoXY(64, 3);
    WriteString("Player:");
    SetTextColor(Yellow);
    GotoXY(64, 4);
    WriteString(PlayerName);
}
