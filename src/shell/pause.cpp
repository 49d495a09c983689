// The pause: a blinking PAUSE panel over the middle of the well until a key comes.
#include "shell/shell.h"
#include "system/system.h"

// The panel covers columns 34..42 of rows 12..14.
static const int PanelLeft = 34;
static const int PanelTop = 12;
static const int PanelRight = 42;
static const int PanelBottom = 14;

static void WriteDots(int count)
{
    for (int i = 0; i < count; ++i)
        WriteChar('\xFA');
}

void Pause()
{
    // The cells under the panel, as character and attribute pairs.
    unsigned char covered[(PanelRight - PanelLeft + 1) * (PanelBottom - PanelTop + 1) * 2];
    TextInfo before;
    GetTextInfo(&before);
    SaveRect(PanelLeft, PanelTop, PanelRight, PanelBottom, covered);

    GotoXY(PanelLeft, PanelTop);
    SetTextColor(LightGrey);
    SetTextBackground(Black);
    WriteDots(9);
    GotoXY(PanelLeft, PanelTop + 1);
    WriteDots(1);
    SetTextColor(Blinking + Yellow);
    WriteString(" P");
    SetTextColor(Blinking + White);
    WriteString("AUSE ");
    SetTextColor(LightGrey);
    WriteDots(1);
    GotoXY(PanelLeft, PanelBottom);
    WriteDots(9);

    TakeKey(1);

    RestoreRect(PanelLeft, PanelTop, PanelRight, PanelBottom, covered);
    SetTextAttr(before.attribute);
}
