// The framed panels of the title, the high-score table and the congratulation:
// a double frame with a blank column on either side, and the drop shadow below and
// to the right of it.
#pragma once

// Writes character count times at the cursor, in the current colours.
void WriteRepeated(char character, int count);

// A panel innerWidth + 4 columns wide with its top-left corner at (left, top): the
// top frame line, innerRows blank rows between the side frames, the bottom frame
// line, all in the current colours.
void DrawPanel(int left, int top, int innerWidth, int innerRows);

// The shadow of the box from (left, top) to (right, bottom) in light shade, colour
// 7 on 0: two columns right of it from its second row down to one row below it,
// and the row below it from two columns right of its left edge.
void DrawDropShadow(int left, int top, int right, int bottom);
