// The pause: a blinking PAUSE panel over the middle of the well until a key comes.
#include "shell/shell.h"
#include "system/box_characters.h"
#include "system/layout.h"
#include "system/panels.h"
#include "system/system.h"

void Pause()
{
    // The cells under the panel, as character and attribute pairs.
    unsigned char covered[(PauseRight - PauseLeft + 1) * (PauseBottom - PauseTop + 1) * 2];
    TextInfo before;
    GetTextInfo(&before);
    SaveRect(PauseLeft, PauseTop, PauseRight, PauseBottom, covered);

    GotoXY(PauseLeft, PauseTop);
    SetTextColor(LightGrey);
    SetTextBackground(Black);
    WriteRepeated(MiddleDot, 9);
    GotoXY(PauseLeft, PauseTop + 1);
    WriteChar(MiddleDot);
    SetTextColor(Blinking + Yellow);
    WriteString(" P");
    SetTextColor(Blinking + White);
    WriteString("AUSE ");
    SetTextColor(LightGrey);
    WriteChar(MiddleDot);
    GotoXY(PauseLeft, PauseBottom);
    WriteRepeated(MiddleDot, 9);

    TakeKey(FlushKeysFirst);

    RestoreRect(PauseLeft, PauseTop, PauseRight, PauseBottom, covered);
    SetTextAttr(before.attribute);
}
