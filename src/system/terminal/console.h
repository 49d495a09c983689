// Private to the system layer's console half: the in-memory screen that the game
// draws into, the code page 437 look-alikes the renderer shows, and the hooks
// between the terminal session and the keyboard reader.
#pragma once

#include <cstdint>
#include <string>

#include "system/system.h"

struct ScreenCell {
    std::uint8_t character;  // code page 437
    std::uint8_t attribute;  // bits 0..3 foreground, 4..6 background, 7 blink
};

// Everything the console shows: the cells, the cursor (1-based) and its kind.
struct ScreenState {
    ScreenCell cells[ScreenHeight][ScreenWidth];
    int cursorX;
    int cursorY;
    int cursorKind;  // 0 hidden, 1 block, 2 underline
};

// The screen the game draws into; only the main thread touches it.
extern ScreenState Console;

// A set of the screen's rows: bit row - 1 for each row in it.
constexpr std::uint32_t AllRows = (1u << ScreenHeight) - 1;
// The rows of Console written since the terminal session last showed them (a row
// written with the very cells it held counts too); every row until the first frame.
// Only the main thread touches it.
extern std::uint32_t ChangedRows;

// The Unicode look-alike of a code page 437 byte; 0 looks like a space.
char32_t Cp437ToUnicode(std::uint8_t character);
// The code page 437 byte (0x80..0xFF) that looks like a non-ASCII character, or -1.
int UnicodeToCp437(char32_t character);
// The ASCII look-alike of a code page 437 byte; for a box line (IsBoxLine) the letter
// that draws it in the DEC Special Graphics set.
char Cp437ToAscii(std::uint8_t character);
bool IsBoxLine(std::uint8_t character);
// Appends a character as UTF-8, which takes Utf8Length(character) bytes.
void AppendUtf8(std::string& text, char32_t character);
int Utf8Length(char32_t character);

// The read end of the pipe that wakes a blocked key read when the terminal needs
// repainting (after a resize or a resume); -1 while the terminal is not open.
int TerminalWakeFd();
// Repaints the terminal if a resize or a resume asked for it. A key read calls it
// when it wakes; on a thread other than the main one it repaints what was last
// presented, as only the main thread may look at the game's screen.
void RepaintIfRequested();
// Ends the program as EndOnHangUp does when the terminal has hung up; for a wait
// that does not read the keys.
void EndIfHungUp();
// The keyboard's input is gone (the terminal hung up): gives the terminal back and
// ends the process as a hang-up does.
[[noreturn]] void EndOnHangUp();
