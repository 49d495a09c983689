// The renderer: the bytes that make a terminal show the console. It works from the
// console to show, the console last shown and what is known of the terminal, and
// touches nothing else; the terminal session writes what it returns.
#pragma once

#include <cstdint>
#include <string>

#include "system/terminal/console.h"

// The fewest rows the console can be shown in: one row of the 25 is then left out,
// or folded into its neighbour.
constexpr int FoldedScreenHeight = ScreenHeight - 1;

// How the terminal draws the console's characters.
enum class CharacterSet : std::uint8_t {
    Unicode,  // UTF-8: every code page 437 byte as its Unicode look-alike
    Ascii,    // ASCII look-alikes, box lines from the DEC Special Graphics set
};

// What the terminal holds on its screen.
enum class TerminalContent : std::uint8_t {
    Unknown,  // anything: the next frame paints everything
    Screen,   // the console last shown
    Message,  // the message that asks for a larger window
};

// Everything the renderer knows of the terminal. A frame starts from one and gives
// back the next; a copy is a way of trying another frame.
struct TerminalState {
    int columns = ScreenWidth;  // the terminal's size
    int rows = ScreenHeight;
    int viewRows = ScreenHeight;  // rows of the console shown: 25, or 24 with one folded away
    int top = 0;                  // where the console's first cell sits (0-based): centred
    int left = 0;
    bool linuxConsole = false;  // bright colours are bold; its own cursor shapes
    CharacterSet characters = CharacterSet::Unicode;
    TerminalContent content = TerminalContent::Unknown;
    int cursorRow = -1;  // the terminal's cursor (0-based); -1 unknown
    int cursorColumn = -1;
    int attribute = -1;        // the colours in effect as a PC attribute; -1 unknown
    int cursorKind = -1;       // the cursor shape shown, as the console's kinds; -1 unknown
    bool lineDrawing = false;  // the DEC Special Graphics set is in use (Ascii only)
};

// A terminal of this size: the view that fits it, centred, and nothing on it known.
void SizeTerminal(TerminalState& terminal, int columns, int rows);
// Too small to show the console even with a row folded away.
bool TooSmall(const TerminalState& terminal);

// The console as a terminal of viewRows rows shows it. With 24 rows, a row that holds
// nothing (blank cells on black, the bottom-most such row that the visible cursor is
// not on) is left out; where every row holds something, the texts of the top row move
// into blank cells of the rows below, nearest their own columns, and the top row is
// left out. Rows below the one left out move up by one.
struct ScreenView {
    ScreenCell cells[ScreenHeight][ScreenWidth];  // the first rows are shown
    int rows;
    int cursorX;  // 1-based in the view, as the console's
    int cursorY;
    int cursorKind;
};
ScreenView ViewOf(const ScreenState& screen, int viewRows);

// The character a terminal shows for a console byte in a character set: the DEC
// Special Graphics set's box lines appear as their Unicode look-alikes.
char32_t ShownCharacter(std::uint8_t character, CharacterSet characters);

// The frame that makes a terminal in the given state show screen, when it shows
// shown (or, when it is too small, the message asking for a larger window): only
// the cells that changed, no colour or cursor code already in effect, the cursor
// moved the shortest way. Never a control character from the screen's bytes.
// The frame's bytes replace those in *bytes (empty when the terminal already shows
// the screen), whose storage is used again; returns the terminal as the frame leaves it.
// The rows whose bit (row - 1) is clear in changedRows must hold the same cells in
// screen and shown: they are not compared. The bytes are the same whatever the mask.
TerminalState RenderFrame(const ScreenState& screen, const ScreenState& shown, const TerminalState& terminal,
                          std::uint32_t changedRows, std::string* bytes);
