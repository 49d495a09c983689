// Frames and shadows shared by the title's exit dialog and the high-score panels.
#include "screens/panels.h"

#include "system/system.h"

// Builds boxes from runs of one repeated character written at the cursor. A panel takes whatever
// colours are current, while the shadow sets its own and leaves them set, so a caller has to
// choose its colours again after drawing a shadow.
constexpr char LightShade = '\xB0';
constexpr char DoubleHorizontal = '\xCD';
constexpr char DoubleVertical = '\xBA';
constexpr char DoubleTopLeft = '\xC9';
constexpr char DoubleTopRight = '\xBB';
constexpr char DoubleBottomLeft = '\xC8';
constexpr char DoubleBottomRight = '\xBC';

void WriteRepeated(char character, int count)
{
    // A count of zero or less writes nothing.
    for (int i = 0; i < count; ++i)
        WriteChar(character);
}

// One line of a panel: blank, the left edge, the filling, the right edge, blank.
static void DrawPanelLine(int left, int row, char leftEdge, char fill, char rightEdge, int innerWidth)
{
    GotoXY(left, row);
    WriteChar(' ');
    WriteChar(leftEdge);
    WriteRepeated(fill, innerWidth);
    WriteChar(rightEdge);
    WriteChar(' ');
}

void DrawPanel(int left, int top, int innerWidth, int innerRows)
{
    DrawPanelLine(left, top, DoubleTopLeft, DoubleHorizontal, DoubleTopRight, innerWidth);
    for (int row = top + 1; row <= top + innerRows; ++row)
        DrawPanelLine(left, row, DoubleVertical, ' ', DoubleVertical, innerWidth);
    // With innerRows 1 the frame lines fall on top and top + 2; that last row is the bottom a
    // matching shadow needs.
    DrawPanelLine(left, top + innerRows + 1, DoubleBottomLeft, DoubleHorizontal, DoubleBottomRight,
                  innerWidth);
}

void DrawDropShadow(int left, int top, int right, int bottom)
{
    SetTextColor(LightGrey);
    SetTextBackground(Black);
    for (int row = top + 1; row <= bottom + 1; ++row) {
        GotoXY(right + 1, row);
        WriteRepeated(LightShade, 2);
    }
    GotoXY(left + 2, bottom + 1);
    // Ends at right + 2, level with the side strip: a box over columns 10 to 20 gets 12 to 22, the
    // last two cells written twice.
    WriteRepeated(LightShade, right - left + 1);
}
