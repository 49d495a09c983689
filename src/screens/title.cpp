// The title screen: emblems, the name banner, the typing slogan and the menu, with
// the exit dialog that is the program's normal way out.
#include <cstdlib>
#include <cstring>

#include "rules/rules.h"
#include "scores/scores.h"
#include "screens/screens.h"
#include "shell/keys.h"
#include "shell/shell.h"
#include "sound/sound.h"
#include "system/box_characters.h"
#include "system/layout.h"
#include "system/panels.h"
#include "system/system.h"

static const char TitleSlogan[] = "Congratulations!!!  You have the best Brikko in the world.";
constexpr int SloganLength = sizeof TitleSlogan - 1;

// xBRIKKO in block letters: '#' a full block, '^' an upper half, '_' a lower half.
static const char NameBanner[5][51] = {
    "        ######_ ######_ ## ##   ## ##   ## _#####_",
    "        ##   ## ##   ## ## ##  ##^ ##  ##^ ##   ##",
    "^#_ _#^ ######  ######^ ## #####   #####   ##   ##",
    "  ###   ##   ## ##  ##  ## ##  ##_ ##  ##_ ##   ##",
    "_#^ ^#_ ######^ ##   ## ## ##   ## ##   ## ^#####^",
};

// Forty-six characters under the banner.
static const char CreditsNotice[] = "xBRIKKO version " XBRIKKO_VERSION " - made for your terminal";

// What a menu key asks for.
constexpr int MenuNothing = 0;
constexpr int MenuStartGame = 1;
constexpr int MenuShowTable = 2;
constexpr int MenuExitDialog = 3;

static void DrawNameBanner(int colour)
{
    SetTextColor(colour);
    SetTextBackground(Black);
    for (int row = 0; row < 5; ++row) {
        GotoXY(NameBannerLeft, NameBannerTop + row);
        for (const char* cell = NameBanner[row]; *cell != '\0'; ++cell) {
            switch (*cell) {
            case '#':
                WriteChar(FullBlock);
                break;
            case '^':
                WriteChar(UpperHalfBlock);
                break;
            case '_':
                WriteChar(LowerHalfBlock);
                break;
            default:
                WriteChar(' ');
                break;
            }
        }
    }
}

// The highest starting level as one character: its digit up to 9, then A for 10,
// B for 11 and on through the character set.
static char LevelCharacter(int level)
{
    if (level <= 9)
        return static_cast<char>('0' + level);
    return static_cast<char>(level + 55);
}

static void DrawTitle()
{
    SetTextColor(LightGrey);
    SetTextBackground(Black);
    ClearScreen();
    if (MusicEnabled.load())
        PlayTune("mbl8cc#dd#dc#ccc#dd#dc#ccc#dd#dc#cp4cp4c");

    for (int i = 0; i < TitleEmblemCount; ++i)
        DrawEmblem(TitleEmblemLeft + i * TitleEmblemStep, TitleEmblemTop);

    SetTextColor(LightMagenta);
    SetTextBackground(Black);
    GotoXY(CreditsNoticeColumn, CreditsNoticeRow);
    WriteString(CreditsNotice);
    GotoXY(MenuTextColumn, MenuTop);
    WriteString("to see top scores.");
    GotoXY(MenuTextColumn, MenuTop + 1);
    WriteString("to start xbrikko.");
    GotoXY(MenuPressColumn, MenuTop + 2);
    WriteString("PRESS        to start classic brikko.\r\n");
    if (MaxStartLevel > 1) {
        GotoXY(MenuTextColumn, MenuTop + 3);
        WriteString("to start this level\r\n");
    }
    GotoXY(MenuTextColumn, WhereY());
    WriteString("to end game.");

    // The names of three letters or fewer stand one column in.
    SetTextColor(Yellow);
    GotoXY(MenuKeyColumn + 1, MenuTop);
    WriteString("F3");
    GotoXY(MenuKeyColumn, MenuTop + 1);
    WriteString("Space");
    GotoXY(MenuKeyColumn + 1, MenuTop + 2);
    WriteString("F10\r\n");
    if (MaxStartLevel > 1) {
        GotoXY(MenuKeyColumn, MenuTop + 3);
        WriteString("1...");
        WriteChar(LevelCharacter(MaxStartLevel));
        WriteString("\r\n");
    }
    GotoXY(MenuKeyColumn + 1, WhereY());
    WriteString("Esc");

    FlushKeys();
}

// A level key starts that level when the player has earned it; the mode stays that
// of the previous game.
static int ChooseLevel(int level)
{
    if (MaxStartLevel <= 1 || level > MaxStartLevel)
        return MenuNothing;
    Level = level;
    return MenuStartGame;
}

// Acts on one menu key, already in capitals.
static int HandleMenuKey(int key)
{
    switch (key) {
    case KeyF10:
        ClassicMode = 1;
        Level = 1;
        return MenuStartGame;
    case ' ':
        ClassicMode = 0;
        Level = 1;
        return MenuStartGame;
    case KeyF3:
        return MenuShowTable;
    case EscapeKey:
        return MenuExitDialog;
    default:
        if (key >= '1' && key <= '9')
            return ChooseLevel(key - '0');
        if (key >= 'A' && key <= 'Z')
            return ChooseLevel(key - 'A' + 10);
        return MenuNothing;
    }
}

static void EraseSlogan()
{
    GotoXY(SloganColumn, SloganAboveRow);
    WriteRepeated(' ', SloganLength);
    GotoXY(SloganColumn, SloganBelowRow);
    WriteRepeated(' ', SloganLength);
}

// Types the slogan out again and again under a banner of changing colour until a
// key acts; returns what it asked for.
static int AnimateTitle(double* mark)
{
    for (;;) {
        int colour = RandomBelow(14) + 1;  // blue to yellow
        if (colour == LightGrey)
            colour = Green;
        DrawNameBanner(colour);

        SetTextColor(LightRed);
        SetTextBackground(Black);
        for (int shown = 1; shown <= SloganLength; ++shown) {
            GotoXY(SloganColumn, SloganAboveRow);
            WriteFormatted("%.*s", shown, TitleSlogan);
            GotoXY(SloganColumn, SloganBelowRow);
            WriteFormatted("%.*s", shown, TitleSlogan);
            PacedSleep(9, mark);
            int action = HandleMenuKey(ToUpper(ReadKey(DontWait)));
            if (action != MenuNothing)
                return action;
        }
        PacedSleep(89, mark);
        EraseSlogan();
    }
}

// Asks whether to leave; a "Y" ends the program, anything else goes back to the title.
static void ExitDialog()
{
    DrawDropShadow(ExitDialogLeft, ExitDialogTop, ExitDialogLeft + ExitDialogInnerWidth + 3,
                   ExitDialogTop + 2);
    SetTextColor(Black);
    SetTextBackground(LightGrey);
    DrawPanel(ExitDialogLeft, ExitDialogTop, ExitDialogInnerWidth, 1);
    GotoXY(ExitDialogLeft + 3, ExitDialogTop + 1);
    WriteString("Do you want to exit (Y/N) ?");

    SetTextColor(White);
    SetTextBackground(Black);
    char* answer = UpperInPlace(EditField(ExitAnswerColumn, ExitAnswerRow, "n", 1));
    int leave = std::strcmp(answer, "Y") == 0;
    std::free(answer);
    if (leave)
        EndProgram();
}

void RunTitleScreen()
{
    // The pacing mark lives across redraws, so a redraw does not stretch the typing.
    double mark = NowSeconds();
    for (;;) {
        DrawTitle();
        switch (AnimateTitle(&mark)) {
        case MenuStartGame:
            return;
        case MenuShowTable:
            LoadHighScores(WaitForKey);
            break;
        case MenuExitDialog:
            ExitDialog();
            break;
        default:
            break;
        }
    }
}
