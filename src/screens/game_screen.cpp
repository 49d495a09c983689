// The game screen: the well's frame, the emblem and mode title, the help box, the
// counters, the credits panel and the player's name. Everything that changes during
// play is drawn into this layout by the game itself.
#include "rules/rules.h"
#include "scores/scores.h"
#include "screens/screens.h"
#include "system/box_characters.h"
#include "system/layout.h"
#include "system/panels.h"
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
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row, split only for its length
    "\xDB\xDB\xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB "
    "\xDB\xDB",
    "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB "
    "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB",
};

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

// The help box is a panel: its title, a single line under it, then one line per
// key, the key's name written over the blank start of its line.
constexpr int HelpInnerWidth = 19;
constexpr int HelpInnerRows = 9;
static const char* const HelpKeys[7] = {"Arrows", "M", "S", "Space", "Esc", "P", "N"};
static const char* const HelpActions[7] = {
    "Move", "Music On/Off", "Swap next", "Drop", "End game", "Pause", "Next On/Off",
};
// Where the title and the actions start inside the frame.
constexpr int HelpTitleOffset = 8;
constexpr int HelpActionOffset = 7;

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
        WriteChar(SingleVertical);
        GotoXY(WellScreenRight + 1, row);
        WriteChar(SingleVertical);
    }
    GotoXY(WellScreenLeft - 1, WellScreenBottom + 1);
    WriteChar(SingleBottomLeft);
    WriteRepeated(SingleHorizontal, WellScreenRight - WellScreenLeft + 1);
    WriteChar(SingleBottomRight);
}

// Black on cyan with its shadow, the key names in white.
static void DrawHelpBox()
{
    const int inside = HelpLeft + 2;  // the first column inside the frame
    SetTextColor(Black);
    SetTextBackground(Cyan);
    DrawPanel(HelpLeft, HelpTop, HelpInnerWidth, HelpInnerRows);
    GotoXY(inside + HelpTitleOffset, HelpTop + 1);
    WriteString("Help");
    GotoXY(inside - 1, HelpTop + 2);
    WriteChar(DoubleVerticalJoinRight);
    WriteRepeated(SingleHorizontal, HelpInnerWidth);
    WriteChar(DoubleVerticalJoinLeft);
    for (int i = 0; i < 7; ++i) {
        GotoXY(inside + HelpActionOffset, HelpTop + 3 + i);
        WriteString(HelpActions[i]);
    }
    DrawDropShadow(HelpLeft, HelpTop, HelpLeft + HelpInnerWidth + 3, HelpTop + HelpInnerRows + 1);
    SetTextColor(White);
    SetTextBackground(Cyan);
    for (int i = 0; i < 7; ++i) {
        GotoXY(inside, HelpTop + 3 + i);
        WriteString(HelpKeys[i]);
    }
}

static void DrawCreditsPanel()
{
    SetTextColor(Brown);
    SetTextBackground(Black);
    GotoXY(CreditsLineColumn, CreditsLineRow);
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
    DrawEmblem(GameEmblemLeft, GameEmblemTop);
    SetTextColor(Brown);
    SetTextBackground(Black);
    GotoXY(ModeTitleColumn, ModeTitleRow);
    WriteString(ClassicMode ? "Classic brikko" : "    xBRIKKO");
    GotoXY(VersionColumn, VersionRow);
    WriteString("Version " XBRIKKO_VERSION);
    DrawHelpBox();
    SetTextColor(Yellow);
    SetTextBackground(Blue);
    GotoXY(CounterLeft, ScoreRow);
    WriteString(" Score:     0 ");
    GotoXY(CounterLeft, LevelRow);
    WriteFormatted(" Level:%6d ", Level);
    GotoXY(CounterLeft, LinesRow);
    WriteString(" Lines:     0 ");
    DrawCreditsPanel();
    SetTextColor(Brown);
    SetTextBackground(Black);
    GotoXY(PlayerColumn, PlayerLabelRow);
    WriteString("Player:");
    SetTextColor(Yellow);
    GotoXY(PlayerColumn, PlayerNameRow);
    WriteString(PlayerName);
}
