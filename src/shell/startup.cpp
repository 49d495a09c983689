// Start-up and the normal end of the program.
#include <cstdlib>
#include <cstring>

#include "shell/shell.h"
#include "sound/sound.h"

TextInfo StartupTextInfo;
EventSem KeyEvent;
EventSem KeyWanted;
int QuitRequested;

void InitProgram(int argumentCount, char** arguments)
{
    // Taken before the mode changes below, since EndProgram later switches back to the mode
    // recorded here.
    GetTextInfo(&StartupTextInfo);
    SetTextMode(ColourText80);
    ClearScreen();
    SetCursorType(CursorHidden);
    ApplyCommandLine(argumentCount, arguments);
    KeyEvent = CreateEventSem(nullptr, 0, 0);
    KeyWanted = CreateEventSem(nullptr, 0, 0);
}

void ApplyCommandLine(int argumentCount, char** arguments)
{
    // With a count of 1 there is only the program name, so arguments[1] holds no option to
    // compare.
    if (argumentCount < 2)
        return;
    const char* first = arguments[1];
    // The whole argument must match: "/mute", or "/m" given second, leaves MusicEnabled at its
    // initial 1.
    if (std::strcmp(first, "/m") == 0 || std::strcmp(first, "/M") == 0 || std::strcmp(first, "-m") == 0 ||
        std::strcmp(first, "-M") == 0)
        MusicEnabled = 0;
}

void EndProgram()
{
    SetCursorType(CursorUnderline);
    CloseEventSem(KeyEvent);
    CloseEventSem(KeyWanted);
    SetTextMode(StartupTextInfo.currentMode);
    RestoreNormalAttr();
    ClearScreen();
    // Leaves without returning through the callers, so their local objects are not destroyed.
    std::exit(0);
}
