// The console's write path and the renderer behind it, on any bytes at any cursor:
// cursor moves anywhere (on the screen or off it), strings and characters of every
// byte, rectangles saved, restored and moved with any corners, colours, clears,
// cursor shapes, and frames rendered in between, for a terminal of any kind the
// renderer knows (its size, a full or a folded view, the Linux console, UTF-8 or
// ASCII with line drawing).
//
// The cursor never leaves the screen, no write reaches outside the console or a
// rectangle's buffer, and what the renderer makes holds nothing but the escape
// sequences and cursor steps it means and printable characters (UTF-8, or ASCII
// alone): fed to a terminal emulator it shows exactly the console's view, its
// colours (a blank's foreground aside, which no ink shows) and cursor. Every row
// the write path changes is marked as written, so frames that compare only the
// marked rows come out the same.
#include <vterm.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/palette.h"
#include "system/system.h"
#include "system/terminal/console.h"
#include "system/terminal/renderer.h"

namespace {

VTerm* Emulator = nullptr;
VTermScreen* EmulatorScreen = nullptr;
bool EmulatorCursorVisible = true;
TerminalState Terminal;  // the terminal the frames are made for
ScreenState Shown;       // the console as last rendered

void Fail(const std::string& what)
{
    std::fprintf(stderr, "screen write: %s\n", what.c_str());
    std::abort();
}

int SetEmulatorProperty(VTermProp property, VTermValue* value, void*)
{
    if (property == VTERM_PROP_CURSORVISIBLE)
        EmulatorCursorVisible = value->boolean != 0;
    return 1;
}

const VTermScreenCallbacks EmulatorCallbacks = {
    nullptr, nullptr, nullptr, SetEmulatorProperty, nullptr, nullptr, nullptr, nullptr,
};

// The escape sequences the renderer uses: the index and the reverse index (a step
// down or up), the choice of ASCII or line drawing (ESC ( B, ESC ( 0) for an ASCII
// terminal, and control sequences of one form: CSI, an optional '?', digits and
// semicolons, an optional space, and a final byte it means (cursor position, cursor
// steps, colours, erase, modes, cursor shape).
std::size_t CheckEscape(const std::string& bytes, std::size_t at)
{
    std::size_t i = at + 1;
    if (i < bytes.size() && (bytes[i] == 'D' || bytes[i] == 'M'))
        return i + 1;
    if (Terminal.characters == CharacterSet::Ascii && i + 1 < bytes.size() && bytes[i] == '(' &&
        (bytes[i + 1] == 'B' || bytes[i + 1] == '0'))
        return i + 2;
    if (i >= bytes.size() || bytes[i] != '[')
        Fail("an escape that is neither an index, a reverse index nor a control sequence");
    ++i;
    if (i < bytes.size() && bytes[i] == '?')
        ++i;
    while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';'))
        ++i;
    if (i < bytes.size() && bytes[i] == ' ')
        ++i;
    if (i >= bytes.size() || std::string("ABCDGHJmhlqc").find(bytes[i]) == std::string::npos)
        Fail("a control sequence the renderer does not mean at byte " + std::to_string(at));
    return i + 1;
}

// One UTF-8 character; it must be printable (no C1 control) and well formed.
std::size_t CheckCharacter(const std::string& bytes, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    char32_t character = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        character = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        character = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        character = lead & 0x07;
    } else {
        Fail("a byte that starts no UTF-8 character at byte " + std::to_string(at));
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= bytes.size() || (static_cast<unsigned char>(bytes[at + k]) & 0xC0) != 0x80)
            Fail("a broken UTF-8 character at byte " + std::to_string(at));
        character = (character << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
    }
    if ((length == 3 && character < 0x800) || (length == 4 && character < 0x10000) || character > 0x10FFFF ||
        (character >= 0xD800 && character <= 0xDFFF))
        Fail("an ill-formed UTF-8 character at byte " + std::to_string(at));
    if (character < 0xA0)
        Fail("a C1 control character at byte " + std::to_string(at));
    return at + length;
}

void CheckBytes(const std::string& bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte == 0x1B)
            at = CheckEscape(bytes, at);
        else if (byte >= 0x80 && Terminal.characters == CharacterSet::Ascii)
            Fail("a byte above ASCII at byte " + std::to_string(at));
        else if (byte >= 0x80)
            at = CheckCharacter(bytes, at);
        else if ((byte < 0x20 && byte != '\b' && byte != '\r') || byte == 0x7F)
            Fail("the control byte " + std::to_string(byte) + " at byte " + std::to_string(at));
        else
            ++at;
    }
}

// Renders a frame, checks its bytes and compares the emulator's screen with the
// console's view.
void RenderAndCompare()
{
    std::string bytes;
    const TerminalState shownNext = RenderFrame(Console, Shown, Terminal, AllRows, &bytes);
    // Only the rows the console marked as written can differ from the last frame:
    // the frame made from them alone is the same.
    std::string markedBytes;
    RenderFrame(Console, Shown, Terminal, ChangedRows, &markedBytes);
    if (markedBytes != bytes)
        Fail("a row changed that the console did not mark as written");
    ChangedRows = 0;
    Terminal = shownNext;
    Shown = Console;
    CheckBytes(bytes);
    vterm_input_write(Emulator, bytes.data(), bytes.size());

    const ScreenView view = ViewOf(Console, Terminal.viewRows);
    for (int row = 1; row <= view.rows; ++row)
        for (int column = 1; column <= ScreenWidth; ++column) {
            VTermScreenCell shown{};
            vterm_screen_get_cell(EmulatorScreen,
                                  VTermPos{Terminal.top + row - 1, Terminal.left + column - 1}, &shown);
            const ScreenCell cell = view.cells[row - 1][column - 1];
            const char32_t wanted = ShownCharacter(cell.character, Terminal.characters);
            const char32_t got = shown.chars[0] == 0 ? U' ' : shown.chars[0];
            const bool blank = wanted == U' ' || wanted == U'\u00A0';  // no ink: any foreground
            const char* fault = nullptr;
            if (got != wanted || shown.chars[1] != 0 || shown.width != 1)
                fault = "the terminal shows another character";
            else if ((!blank && GameForeground(Emulator, shown) != (cell.attribute & 0x0F)) ||
                     GameBackground(Emulator, shown) != ((cell.attribute >> 4) & 0x07))
                fault = "the terminal shows other colours";
            else if ((shown.attrs.blink != 0) != ((cell.attribute & 0x80) != 0))
                fault = "the terminal shows other blinking";
            if (fault != nullptr)
                Fail(std::string(fault) + " at column " + std::to_string(column) + ", row " +
                     std::to_string(row));
        }
    const bool cursorShown = view.cursorKind != 0;
    if (EmulatorCursorVisible != cursorShown)
        Fail("the terminal's cursor is shown or hidden against the console's");
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(Emulator), &cursor);
    if (cursorShown &&
        (cursor.row != Terminal.top + view.cursorY - 1 || cursor.col != Terminal.left + view.cursorX - 1))
        Fail("the terminal's cursor stands elsewhere");
}

// A fresh emulator for a terminal of the kind the input chooses, the console shown
// on it whole.
void StartTerminal(FuzzedDataProvider& input)
{
    struct Size {
        int columns, rows;
    };
    constexpr Size Sizes[] = {
        {ScreenWidth, ScreenHeight}, {ScreenWidth, FoldedScreenHeight}, {83, 28}, {81, 24}};
    const Size size = Sizes[input.ConsumeIntegralInRange<int>(0, 3)];
    Terminal = TerminalState{};
    SizeTerminal(Terminal, size.columns, size.rows);
    Terminal.linuxConsole = input.ConsumeBool();
    Terminal.characters = input.ConsumeBool() ? CharacterSet::Ascii : CharacterSet::Unicode;
    if (Emulator != nullptr)
        vterm_free(Emulator);
    Emulator = vterm_new(size.rows, size.columns);
    vterm_set_utf8(Emulator, Terminal.characters == CharacterSet::Unicode);
    EmulatorScreen = vterm_obtain_screen(Emulator);
    vterm_screen_set_callbacks(EmulatorScreen, &EmulatorCallbacks, nullptr);
    vterm_screen_enable_altscreen(EmulatorScreen, 1);
    vterm_screen_reset(EmulatorScreen, 1);
    EmulatorCursorVisible = true;
    RenderAndCompare();
}

// The size in bytes of a rectangle's buffer; nothing for corners out of order.
std::size_t RectBytes(int left, int top, int right, int bottom)
{
    if (right < left || bottom < top)
        return 0;
    return static_cast<std::size_t>(right - left + 1) * static_cast<std::size_t>(bottom - top + 1) * 2;
}

std::vector<std::uint8_t> ExactBuffer(std::size_t size)
{
    return std::vector<std::uint8_t>(size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    UseVirtualTime(1);  // the bell byte beeps without taking time
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    StartTerminal(input);
    std::vector<std::uint8_t> saved;
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 12)) {
        case 0: {
            const int column = input.ConsumeIntegralInRange<int>(-3, ScreenWidth + 3);
            GotoXY(column, input.ConsumeIntegralInRange<int>(-3, ScreenHeight + 3));
            break;
        }
        case 1:
            SetTextAttr(input.ConsumeIntegral<std::uint8_t>());
            break;
        case 2:
            SetTextColor(input.ConsumeIntegral<std::uint8_t>());
            break;
        case 3:
            SetTextBackground(input.ConsumeIntegral<std::uint8_t>());
            break;
        case 4:
            WriteString(input.ConsumeRandomLengthString(300).c_str());
            break;
        case 5:
            WriteChar(input.ConsumeIntegral<char>());
            break;
        case 6:
            WriteFormatted("%s", input.ConsumeRandomLengthString(600).c_str());
            break;
        case 7: {
            const int left = input.ConsumeIntegralInRange<int>(-2, ScreenWidth + 2);
            const int top = input.ConsumeIntegralInRange<int>(-2, ScreenHeight + 2);
            const int right = input.ConsumeIntegralInRange<int>(-2, ScreenWidth + 2);
            const int bottom = input.ConsumeIntegralInRange<int>(-2, ScreenHeight + 2);
            saved = ExactBuffer(RectBytes(left, top, right, bottom));
            SaveRect(left, top, right, bottom, saved.data());
            break;
        }
        case 8: {
            const int left = input.ConsumeIntegralInRange<int>(-2, ScreenWidth + 2);
            const int top = input.ConsumeIntegralInRange<int>(-2, ScreenHeight + 2);
            const int right = input.ConsumeIntegralInRange<int>(-2, ScreenWidth + 2);
            const int bottom = input.ConsumeIntegralInRange<int>(-2, ScreenHeight + 2);
            // What was saved last, where it fits; otherwise cells made of the input.
            std::vector<std::uint8_t> cells = ExactBuffer(RectBytes(left, top, right, bottom));
            if (cells.size() == saved.size())
                cells = saved;
            else
                for (std::uint8_t& byte : cells)
                    byte = input.ConsumeIntegral<std::uint8_t>();
            RestoreRect(left, top, right, bottom, cells.data());
            break;
        }
        case 9: {
            const int left = input.ConsumeIntegralInRange<int>(-2, ScreenWidth + 2);
            const int top = input.ConsumeIntegralInRange<int>(-2, ScreenHeight + 2);
            const int right = input.ConsumeIntegralInRange<int>(-2, ScreenWidth + 2);
            const int bottom = input.ConsumeIntegralInRange<int>(-2, ScreenHeight + 2);
            const int newLeft = input.ConsumeIntegralInRange<int>(-2, ScreenWidth + 2);
            MoveRect(left, top, right, bottom, newLeft,
                     input.ConsumeIntegralInRange<int>(-2, ScreenHeight + 2));
            break;
        }
        case 10:
            ClearScreen();
            break;
        case 11:
            SetCursorType(input.ConsumeIntegralInRange<int>(-1, 3));
            break;
        default:
            RenderAndCompare();
            break;
        }
        if (WhereX() < 1 || WhereX() > ScreenWidth || WhereY() < 1 || WhereY() > ScreenHeight)
            Fail("the cursor left the screen");
    }
    RenderAndCompare();
    TakeServiceCalls();
    return 0;
}
