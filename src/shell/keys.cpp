// The key reader: every key the game reads comes through ReadKey, which folds the
// arrows, F3 and F10 into the game's one-byte key codes and clicks for each key.
#include "shell/shell.h"
#include "sound/sound.h"

int ReadKey(int blocking)
{
    if (!blocking && !KeyWaiting())
        return 0;
    int code = GetKey();
    if (code == 0) {
        const int scanCode = GetKey();
        switch (scanCode) {
        case ScanUp:
            code = KeyUp;
            break;
        case ScanLeft:
            code = KeyLeft;
            break;
        case ScanDown:
            code = KeyDown;
            break;
        case ScanRight:
            code = KeyRight;
            break;
        case ScanF10:
            code = KeyF10;
            break;
        case ScanF3:
            code = KeyF3;
            break;
        default:
            code = scanCode;
        }
    }
    if (MusicEnabled && !TuneRunning)
        PlayTone(300, 0.05);
    return code & 0xFF;
}

void FlushKeys()
{
    const int music = MusicEnabled;
    MusicEnabled = 0;
    while (KeyWaiting())
        ReadKey(WaitForKey);
    MusicEnabled = music;
}
