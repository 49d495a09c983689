// The GAME OVER banner after every game, then the high-score handling.
#include "scores/scores.h"
#include "screens/screens.h"
#include "shell/keys.h"
#include "sound/sound.h"
#include "system/box_characters.h"
#include "system/layout.h"
#include "system/system.h"

// The banner cell by cell: 1 a block of a letter or of the bar, 2 its shadow, 0 a
// cell left as the game screen shows it. Rows differ in length; only a row's own
// cells are drawn.
static const char GameOverBitmap[9][71] = {
    "011110001111110110000000110111111000111111101100110111111011111000111",
    "1122110011221121111000111121122222001122211211201121122222112221101112",
    "1120022011201121121101121121111110001120011211201121111110112001121112",
    "1120000011111121120111221121122222001120011211201121122222111110220222",
    "1120111011221121120022201121120000001120011211201121120000112211",
    "011112121120112112000000112111111000111111120111122111111011200110111",
    "0022220202200220220000000220222222000222222200222200222222022000220222",
    "111111111111111111111111111111111111111111111111111111111111111111111",
    "0222222222222222222222222222222222222222222222222222222222222222222222",
};

static void DrawGameOverBanner()
{
    for (int i = 0; i < 9; ++i) {
        const char* cells = GameOverBitmap[i];
        for (int k = 0; cells[k] != '\0'; ++k) {
            switch (cells[k]) {
            case '1':
                SetTextColor(LightRed);
                SetTextBackground(Red);
                GotoXY(GameOverLeft + k, GameOverTop + i);
                WriteChar(FullBlock);
                break;
            case '2':
                SetTextColor(Black);
                SetTextBackground(Red);
                GotoXY(GameOverLeft + k, GameOverTop + i);
                WriteChar(DarkShade);
                break;
            default:
                break;
            }
        }
    }
}

void ShowGameOver()
{
    if (MusicEnabled.load())
        PlayTune("mbl7cp15cp25l6ccp15l7ep15ddp15ccp15bp25c");
    DrawGameOverBanner();

    // Keys typed before the banner showed are not thrown away: one of them ends it.
    TakeKey(KeepWaitingKeys);
    RecordResult();
}
