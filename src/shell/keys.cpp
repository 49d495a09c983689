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
        case 72:
            code = KeyUp;
            break;
        case 75:
            code = KeyLeft;
            break;
        case 80:
            code = KeyDown;
            break;
        case 77:
            code = KeyRight;
            break;
        case 68:
            code = KeyF10;
            break;
        case 61:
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
        ReadKey(1);
    MusicEnabled = music;
}
