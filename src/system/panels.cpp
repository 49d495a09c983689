// Frames and shadows on the console.
#include "system/panels.h"

#include "system/box_characters.h"
#include "system/system.h"

// Draws double-line frames, blank-edged panels and drop shadows by placing the cursor at the start
// of each line and writing its characters from left to right. Frames and panels set no colours, so
// the caller chooses them first; the shadow sets its own. A count of zero or less writes nothing.
void WriteRepeated(char character, int count)
{
    for (int i = 0; i < count; ++i)
        WriteChar(character);
}

// One line of a frame: the left edge, the filling, the right edge.
static void DrawFrameLine(int left, int row, char leftEdge, char fill, char rightEdge, int innerWidth)
{
    GotoXY(left, row);
    WriteChar(leftEdge);
    WriteRepeated(fill, innerWidth);
    WriteChar(rightEdge);
}

// The edges lie outside the inner size, so the whole frame covers innerWidth + 2 columns and
// innerRows + 2 rows; the inside is overwritten with blanks.
void DrawFrame(int left, int top, int innerWidth, int innerRows)
{
    DrawFrameLine(left, top, DoubleTopLeft, DoubleHorizontal, DoubleTopRight, innerWidth);
    for (int row = top + 1; row <= top + innerRows; ++row)
        DrawFrameLine(left, row, DoubleVertical, ' ', DoubleVertical, innerWidth);
    DrawFrameLine(left, top + innerRows + 1, DoubleBottomLeft, DoubleHorizontal, DoubleBottomRight,
                  innerWidth);
}

// One line of a panel: blank, the line of the frame, blank.
static void DrawPanelLine(int left, int row, char leftEdge, char fill, char rightEdge, int innerWidth)
{
    GotoXY(left, row);
    WriteChar(' ');
    DrawFrameLine(left + 1, row, leftEdge, fill, rightEdge, innerWidth);
    WriteChar(' ');
}

// The blank on either side makes it innerWidth + 4 columns wide, with the inside starting at left
// + 2.
void DrawPanel(int left, int top, int innerWidth, int innerRows)
{
    DrawPanelLine(left, top, DoubleTopLeft, DoubleHorizontal, DoubleTopRight, innerWidth);
    for (int row = top + 1; row <= top + innerRows; ++row)
        DrawPanelLine(left, row, DoubleVertical, ' ', DoubleVertical, innerWidth);
    DrawPanelLine(left, top + innerRows + 1, DoubleBottomLeft, DoubleHorizontal, DoubleBottomRight,
                  innerWidth);
}

// Takes the box's inclusive corners. For columns 34..42 and rows 12..14, the shadow fills columns
// 43..44 of rows 13..15, then columns 36..44 of row 15.
void DrawDropShadow(int left, int top, int right, int bottom)
{
    // These colours are not put back afterwards.
    SetTextColor(LightGrey);
    SetTextBackground(Black);
    for (int row = top + 1; row <= bottom + 1; ++row) {
        GotoXY(right + 1, row);
        WriteRepeated(LightShade, 2);
    }
    GotoXY(left + 2, bottom + 1);
    WriteRepeated(LightShade, right - left + 1);
}
