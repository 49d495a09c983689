// Frames and shadows drawn on the console: the double frame of the preview box and
// the level-up panel, the framed panels of the title, the help box and the
// high-score table with a blank column on either side, and the drop shadow below
// and to the right of a panel. They sit beside the console so that every part of
// the game that draws can use them.
#pragma once

// Writes character count times at the cursor, in the current colours.
void WriteRepeated(char character, int count);

// A double frame innerWidth + 2 columns wide with its top-left corner at (left,
// top): the top line, innerRows rows of blanks between the sides, the bottom line,
// all in the current colours.
void DrawFrame(int left, int top, int innerWidth, int innerRows);

// A panel innerWidth + 4 columns wide with its top-left corner at (left, top): the
// double frame of DrawFrame one column in, with a blank column on either side of it.
void DrawPanel(int left, int top, int innerWidth, int innerRows);

// The shadow of the box from (left, top) to (right, bottom) in light shade, colour
// 7 on 0: two columns right of it from its second row down to one row below it,
// and the row below it from two columns right of its left edge.
void DrawDropShadow(int left, int top, int right, int bottom);
