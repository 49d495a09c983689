// The colours of a cell that libvterm shows, as the game's colour numbers (0 black,
// 1 blue, 2 green, 3 cyan, 4 red, ..., 15 white): for the harness and the screen
// fuzzer, which both read a terminal's picture back.
#pragma once

#include <vterm.h>

// ANSI colour order (black, red, green, yellow, blue, ...) to the game's (black,
// blue, green, cyan, red, ...); the mapping is its own inverse.
constexpr int GameColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The palette index (0..15) of a colour, or -1 for the default colour.
inline int PaletteIndex(VTerm* terminal, const VTermColor& colour)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return colour.indexed.idx;
    VTermState* state = vterm_obtain_state(terminal);
    VTermScreen* screen = vterm_obtain_screen(terminal);
    for (int index = 0; index < 16; ++index) {
        VTermColor entry;
        vterm_state_get_palette_color(state, index, &entry);
        vterm_screen_convert_color_to_rgb(screen, &entry);
        if (entry.rgb.red == colour.rgb.red && entry.rgb.green == colour.rgb.green &&
            entry.rgb.blue == colour.rgb.blue)
            return index;
    }
    return -1;
}

// A cell's foreground as a game colour, bold as bright (the Linux console's way);
// -1 for the default colour.
inline int GameForeground(VTerm* terminal, const VTermScreenCell& cell)
{
    const int index = PaletteIndex(terminal, cell.fg);
    if (index < 0)
        return -1;
    const int colour = (index & 8) + GameColour[index & 7];
    return cell.attrs.bold && index < 8 ? colour + 8 : colour;
}

// A cell's background as a game colour (0..7); -1 for the default colour.
inline int GameBackground(VTerm* terminal, const VTermScreenCell& cell)
{
    const int index = PaletteIndex(terminal, cell.bg);
    return index < 0 ? -1 : GameColour[index & 7];
}
