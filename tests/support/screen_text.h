// Reading the in-memory screen back in tests: a run of characters, and the
// attribute byte a cell of given colours holds.
#pragma once

#include <string>

#include "system/system.h"

// The text of length cells from (column, row) of the in-memory screen.
inline std::string ScreenText(int column, int row, int length)
{
    std::string text;
    for (int i = 0; i < length; ++i)
        text += static_cast<char>(ScreenChar(column + i, row));
    return text;
}

// The attribute of a cell drawn in these colours: the foreground with its blink
// bit, the background's three bits.
inline int Attribute(int foreground, int background)
{
    return (foreground & 0x8F) | ((background & 7) << 4);
}
