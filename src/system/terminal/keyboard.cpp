// The keyboard: the bytes a terminal sends, decoded into the codes of the PC
// keyboard (a character, or 0 and then the scan code of an extended key).
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "system/terminal/console.h"
#include "system/terminal/keyboard.h"

constexpr int Extended(int scanCode)
{
    return ExtendedKey + scanCode;
}

// One sequence a terminal sends for a key: ESC, the introducer, parameters and a
// final byte. Only the first parameter of a "~" sequence names the key; the
// modifier parameter (Shift, Alt, Ctrl) turns it into another key by ModifiedKeys.
struct KeySequence {
    char introducer;  // '[' CSI, 'O' SS3, 'L' for the Linux console's "ESC [ ["
    int number;       // the first parameter of a "~" sequence, else 0
    char final;
    int key;
};

static const KeySequence KeySequences[] = {
    // Cursor keys in CSI and SS3 form (xterm, VTE, the Linux console, tmux and
    // screen); rxvt sends them shifted as CSI a..d (the PC's Shift+arrows are the
    // arrows) and with Ctrl as SS3 a..d.
    {'[', 0, 'A', Extended(ScanUp)},
    {'O', 0, 'A', Extended(ScanUp)},
    {'[', 0, 'a', Extended(ScanUp)},
    {'O', 0, 'a', Extended(ScanCtrlUp)},
    {'[', 0, 'B', Extended(ScanDown)},
    {'O', 0, 'B', Extended(ScanDown)},
    {'[', 0, 'b', Extended(ScanDown)},
    {'O', 0, 'b', Extended(ScanCtrlDown)},
    {'[', 0, 'C', Extended(ScanRight)},
    {'O', 0, 'C', Extended(ScanRight)},
    {'[', 0, 'c', Extended(ScanRight)},
    {'O', 0, 'c', Extended(ScanCtrlRight)},
    {'[', 0, 'D', Extended(ScanLeft)},
    {'O', 0, 'D', Extended(ScanLeft)},
    {'[', 0, 'd', Extended(ScanLeft)},
    {'O', 0, 'd', Extended(ScanCtrlLeft)},
    // Home and End: xterm and VTE (CSI or SS3 H and F), the Linux console, tmux and
    // screen (1~ and 4~), rxvt (7~ and 8~).
    {'[', 0, 'H', Extended(ScanHome)},
    {'O', 0, 'H', Extended(ScanHome)},
    {'[', 1, '~', Extended(ScanHome)},
    {'[', 7, '~', Extended(ScanHome)},
    {'[', 0, 'F', Extended(ScanEnd)},
    {'O', 0, 'F', Extended(ScanEnd)},
    {'[', 4, '~', Extended(ScanEnd)},
    {'[', 8, '~', Extended(ScanEnd)},
    // The editing block.
    {'[', 2, '~', Extended(ScanInsert)},
    {'[', 3, '~', Extended(ScanDelete)},
    {'[', 5, '~', Extended(ScanPageUp)},
    {'[', 6, '~', Extended(ScanPageDown)},
    // F1..F4: xterm and VTE (SS3 P..S, CSI P..S with modifiers), rxvt (11~..14~),
    // the Linux console (ESC [ [ A..E, which goes on to F5).
    {'O', 0, 'P', Extended(ScanF1)},
    {'O', 0, 'Q', Extended(ScanF2)},
    {'O', 0, 'R', Extended(ScanF3)},
    {'O', 0, 'S', Extended(ScanF4)},
    {'[', 0, 'P', Extended(ScanF1)},
    {'[', 0, 'Q', Extended(ScanF2)},
    {'[', 0, 'R', Extended(ScanF3)},
    {'[', 0, 'S', Extended(ScanF4)},
    {'[', 11, '~', Extended(ScanF1)},
    {'[', 12, '~', Extended(ScanF2)},
    {'[', 13, '~', Extended(ScanF3)},
    {'[', 14, '~', Extended(ScanF4)},
    {'L', 0, 'A', Extended(ScanF1)},
    {'L', 0, 'B', Extended(ScanF2)},
    {'L', 0, 'C', Extended(ScanF3)},
    {'L', 0, 'D', Extended(ScanF4)},
    {'L', 0, 'E', Extended(ScanF5)},
    // F5..F12, the same everywhere.
    {'[', 15, '~', Extended(ScanF5)},
    {'[', 17, '~', Extended(ScanF6)},
    {'[', 18, '~', Extended(ScanF7)},
    {'[', 19, '~', Extended(ScanF8)},
    {'[', 20, '~', Extended(ScanF9)},
    {'[', 21, '~', Extended(ScanF10)},
    {'[', 23, '~', Extended(ScanF11)},
    {'[', 24, '~', Extended(ScanF12)},
    // Shift+Tab.
    {'[', 0, 'Z', Extended(ScanShiftTab)},
    // The keypad in application mode gives its characters.
    {'O', 0, 'p', '0'},
    {'O', 0, 'q', '1'},
    {'O', 0, 'r', '2'},
    {'O', 0, 's', '3'},
    {'O', 0, 't', '4'},
    {'O', 0, 'u', '5'},
    {'O', 0, 'v', '6'},
    {'O', 0, 'w', '7'},
    {'O', 0, 'x', '8'},
    {'O', 0, 'y', '9'},
    {'O', 0, 'n', '.'},
    {'O', 0, 'j', '*'},
    {'O', 0, 'k', '+'},
    {'O', 0, 'm', '-'},
    {'O', 0, 'o', '/'},
    {'O', 0, 'X', '='},
    {'O', 0, 'M', EnterKey},
    {'O', 0, 'I', TabKey},
};

// The PC keyboard's scan codes for a key with Shift, Ctrl or Alt held. Where the PC
// gives a modified key no code of its own, the column repeats the plain one (Shift
// with the arrows and the editing block).
struct ModifiedKey {
    int plain, shift, ctrl, alt;
};

static const ModifiedKey ModifiedKeys[] = {
    // F1..F12
    {ScanF1, 84, 94, 104},
    {ScanF2, 85, 95, 105},
    {ScanF3, 86, 96, 106},
    {ScanF4, 87, 97, 107},
    {ScanF5, 88, 98, 108},
    {ScanF6, 89, 99, 109},
    {ScanF7, 90, 100, 110},
    {ScanF8, 91, 101, 111},
    {ScanF9, 92, 102, 112},
    {ScanF10, 93, 103, 113},
    {ScanF11, 135, 137, 139},
    {ScanF12, 136, 138, 140},
    // The editing block and the arrows; Shift gives the plain key.
    {ScanHome, ScanHome, 119, 151},
    {ScanUp, ScanUp, ScanCtrlUp, 152},
    {ScanPageUp, ScanPageUp, 132, 153},
    {ScanLeft, ScanLeft, ScanCtrlLeft, 155},
    {ScanRight, ScanRight, ScanCtrlRight, 157},
    {ScanEnd, ScanEnd, 117, 159},
    {ScanDown, ScanDown, ScanCtrlDown, 160},
    {ScanPageDown, ScanPageDown, 118, 161},
    {ScanInsert, ScanInsert, 146, 162},
    {ScanDelete, ScanDelete, 147, 163},
};

// Modifier bits as terminals count them (their parameter is these bits plus one).
constexpr int ShiftHeld = 1;
constexpr int AltHeld = 2;
constexpr int CtrlHeld = 4;
constexpr int MetaHeld = 8;  // a terminal's Meta, which is the PC's Alt

// The key with the modifiers held: the PC's code, or NoKey for a combination the PC
// keyboard does not have (Ctrl and Alt together, a modified key outside the table).
// Characters of the keypad stay themselves.
static int WithModifiers(int key, int modifiers)
{
    if (modifiers == 0 || key < ExtendedKey)
        return key;
    const bool alt = (modifiers & (AltHeld | MetaHeld)) != 0;
    const bool ctrl = (modifiers & CtrlHeld) != 0;
    if (modifiers > (ShiftHeld | AltHeld | CtrlHeld | MetaHeld) || (alt && ctrl))
        return NoKey;
    for (const ModifiedKey& modified : ModifiedKeys)
        if (Extended(modified.plain) == key)
            return Extended(alt ? modified.alt : ctrl ? modified.ctrl : modified.shift);
    return NoKey;
}

// A character typed with Alt: on the PC, 0 and the scan code of its key (a US
// layout; shifted characters share their key's code). Alt+Space stays a space.
static int WithAlt(unsigned char character)
{
    struct KeyRow {
        const char* characters;
        int firstScanCode;
    };
    static const KeyRow rows[] = {
        {"qwertyuiop", 16}, {"QWERTYUIOP", 16},  {"asdfghjkl", 30},   {"ASDFGHJKL", 30}, {"zxcvbnm", 44},
        {"ZXCVBNM", 44},    {"1234567890", 120}, {"!@#$%^&*()", 120}, {"-=", 130},       {"_+", 130},
        {"[]", 26},         {"{}", 26},          {";'`", 39},         {":\"~", 39},      {"\\", 43},
        {"|", 43},          {",./", 51},         {"<>?", 51},
    };
    if (character == ' ')
        return ' ';
    for (const KeyRow& row : rows)
        for (int index = 0; row.characters[index] != '\0'; ++index)
            if (static_cast<unsigned char>(row.characters[index]) == character)
                return Extended(row.firstScanCode + index);
    return NoKey;
}

static int LookUpSequence(char introducer, int number, unsigned char final)
{
    for (const KeySequence& sequence : KeySequences)
        if (sequence.introducer == introducer && static_cast<unsigned char>(sequence.final) == final &&
            (final != '~' || sequence.number == number))
            return sequence.key;
    return NoKey;
}

static bool IsFinalByte(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0x7E;
}

// A mouse report in the X10 form: ESC [ M and three bytes, the buttons, the column
// and the row, each plus 32; in the UTF-8 form a column or row from 96 on comes as
// a two-byte character. A terminal sends them while the mouse reporting another
// program switched on is still on. They are no key, and are taken whole.
static int DecodeMouseReport(const unsigned char* bytes, int count, bool complete, int* key)
{
    int index = 3;
    for (int field = 0; field < 3; ++field) {
        if (index == count) {
            if (!complete)
                return 0;
            break;
        }
        const bool lead = bytes[index] >= 0xC2 && bytes[index] <= 0xDF;
        if (lead && index + 1 == count && !complete)
            return 0;
        index += lead && index + 1 < count && (bytes[index + 1] & 0xC0) == 0x80 ? 2 : 1;
    }
    *key = NoKey;
    return index;
}

// Decodes a sequence that starts with ESC [ or ESC O.
static int DecodeSequence(const unsigned char* bytes, int count, bool complete, int* key)
{
    const char introducer = static_cast<char>(bytes[1]);
    if (count == 2) {
        if (!complete)
            return 0;
        *key = WithAlt(bytes[1]);  // nothing followed: '[' or 'O' typed with Alt
        return 2;
    }
    if (introducer == '[' && bytes[2] == '[') {
        if (count == 3) {
            if (!complete)
                return 0;
            *key = NoKey;
            return 3;
        }
        if (!IsFinalByte(bytes[3])) {
            *key = NoKey;
            return 3;
        }
        *key = LookUpSequence('L', 0, bytes[3]);
        return 4;
    }
    if (introducer == '[' && bytes[2] == 'M')
        return DecodeMouseReport(bytes, count, complete, key);
    int index = 2;
    int parameters[2] = {-1, -1};  // the key's number and the modifier parameter
    int parameter = 0;
    bool inSubParameter = false;  // after a ':', which adds detail to a parameter
    bool privateSequence = false;
    for (; index < count && bytes[index] >= 0x30 && bytes[index] <= 0x3F; ++index) {
        const unsigned char byte = bytes[index];
        if (index == 2 && byte >= '<')
            privateSequence = true;  // a report or a mouse event, never a key
        if (byte == ';') {
            ++parameter;
            inSubParameter = false;
        } else if (byte == ':') {
            inSubParameter = true;
        } else if (byte >= '0' && byte <= '9' && parameter < 2 && !inSubParameter &&
                   parameters[parameter] < 100000) {
            parameters[parameter] =
                (parameters[parameter] < 0 ? 0 : parameters[parameter] * 10) + (byte - '0');
        }
    }
    const int number = parameters[0];
    // The modifier: the second parameter, or in old xterm's SS3 form the only one.
    int modifier = parameter == 0 && introducer == 'O' ? parameters[0] : parameters[1];
    // rxvt ends the editing keys with Shift and Ctrl in '$', '^' or '@' for '~'.
    unsigned char final = 0;
    if (introducer == '[' && number >= 0 && index < count && bytes[index] == '$') {
        final = '$';
    } else {
        while (index < count && bytes[index] >= 0x20 && bytes[index] <= 0x2F)
            ++index;
        if (index == count) {
            if (!complete)
                return 0;
            *key = NoKey;  // a sequence cut off: drop it rather than show its bytes
            return count;
        }
        final = bytes[index];
        if (!IsFinalByte(final)) {
            // A control byte breaks the sequence off and starts the next key.
            if (index == 2) {
                *key = WithAlt(bytes[1]);
                return 2;
            }
            *key = NoKey;
            return index;
        }
    }
    if (introducer == '[' && number >= 0 && (final == '$' || final == '^' || final == '@')) {
        modifier = 1 + (final == '$' ? ShiftHeld : final == '^' ? CtrlHeld : ShiftHeld | CtrlHeld);
        final = '~';
    }
    const int plain = privateSequence ? NoKey : LookUpSequence(introducer, number, final);
    *key = plain == NoKey || modifier <= 1 ? plain : WithModifiers(plain, modifier - 1);
    return index + 1;
}

// Decodes a character sent as UTF-8: the PC byte that looks like it, if any.
static int DecodeUtf8(const unsigned char* bytes, int count, bool complete, int* key)
{
    const unsigned char lead = bytes[0];
    int length = 0;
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
        *key = NoKey;
        return 1;
    }
    for (int index = 1; index < length; ++index) {
        if (index == count) {
            if (!complete)
                return 0;
            *key = NoKey;
            return count;
        }
        if ((bytes[index] & 0xC0) != 0x80) {
            *key = NoKey;
            return index;
        }
        character = (character << 6) | (bytes[index] & 0x3F);
    }
    const bool overlong = (length == 3 && character < 0x800) || (length == 4 && character < 0x10000);
    const int byte = overlong ? -1 : UnicodeToCp437(character);
    *key = byte < 0 ? NoKey : byte;
    return length;
}

// Decodes ESC followed at once by a byte that starts no sequence: a key typed with
// Alt, as terminals send it.
static int DecodeAltKey(const unsigned char* bytes, int count, bool complete, int* key)
{
    const unsigned char next = bytes[1];
    if (next == 0x1B) {
        // rxvt sends a key with Alt as ESC and the key's own sequence; two Esc
        // presses stay two.
        if (count == 2 && !complete)
            return 0;
        if (count > 2 && (bytes[2] == '[' || bytes[2] == 'O')) {
            int inner = NoKey;
            const int taken = DecodeSequence(bytes + 1, count - 1, complete, &inner);
            if (taken == 0)
                return 0;
            if (inner >= ExtendedKey) {
                *key = WithModifiers(inner, AltHeld);
                return taken + 1;
            }
        }
        *key = EscapeKey;  // Esc; whatever followed is a key of its own
        return 1;
    }
    if (next >= 0x80) {
        // Alt with a character the PC keyboard does not have: no key, the whole
        // character taken.
        int character = NoKey;
        const int taken = DecodeUtf8(bytes + 1, count - 1, complete, &character);
        if (taken == 0)
            return 0;
        *key = NoKey;
        return taken + 1;
    }
    switch (next) {
    case BackspaceKey:
    case 127:
        *key = Extended(ScanAltBackspace);
        break;
    case TabKey:
        *key = Extended(ScanAltTab);
        break;
    case '\n':
    case EnterKey:
        *key = Extended(ScanAltEnter);
        break;
    default:
        // Alt with Ctrl and a letter is no key on the PC.
        *key = next < 0x20 ? NoKey : WithAlt(next);
    }
    return 2;
}

int DecodeKey(const unsigned char* bytes, int count, bool complete, int* key)
{
    if (count <= 0)
        return 0;
    const unsigned char first = bytes[0];
    if (first == 0x1B) {
        if (count == 1) {
            if (!complete)
                return 0;
            *key = EscapeKey;
            return 1;
        }
        if (bytes[1] == '[' || bytes[1] == 'O')
            return DecodeSequence(bytes, count, complete, key);
        return DecodeAltKey(bytes, count, complete, key);
    }
    if (first >= 0x80)
        return DecodeUtf8(bytes, count, complete, key);
    switch (first) {
    case 0:
        *key = NoKey;
        break;
    case '\n':
        *key = EnterKey;
        break;
    case 127:  // Delete, which terminals send for the Backspace key
        *key = BackspaceKey;
        break;
    default:
        *key = first;
    }
    return 1;
}

// ---- Reading keys ---------------------------------------------------------------
// The input thread and the main thread may both read keys (never for the same
// keystroke at once), so the reader's state is kept under one lock.

using KeyClock = std::chrono::steady_clock;

static std::mutex KeyboardLock;
static int InputFd = STDIN_FILENO;
static unsigned char Arrived[256];  // bytes read but not yet decoded
static int ArrivedCount;
static KeyClock::time_point LastArrival;
static bool InputEnded;
// The rest of a control sequence too long for the buffer is dropped as it arrives,
// up to its final byte.
static bool DroppingSequence;
static int WaitingKey = NoKey;    // decoded, not yet given out
static int HeldScanCode = -1;     // what GetKey returns after its 0
static unsigned long InputReads;  // reads of the input so far

void UseKeyboardInput(int fd)
{
    std::lock_guard<std::mutex> lock(KeyboardLock);
    InputFd = fd;
    ArrivedCount = 0;
    InputEnded = false;
    DroppingSequence = false;
    WaitingKey = NoKey;
    HeldScanCode = -1;
}

// True for a terminal whose reads never wait (the game's raw keys): an empty read
// from it means the keys seen a moment ago were swept away by a Ctrl+Z, not the
// end of the input. A terminal that hung up gives no settings.
static bool ReadsWithoutWaiting(int fd)
{
    struct termios settings {};
    return tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ICANON) == 0 && settings.c_cc[VMIN] == 0;
}

// Reads whatever the input has ready, without waiting. ready says that the input was
// just seen readable (and nobody has read it since), so the first read needs no look
// before it. A read that leaves space in the buffer has taken all there was: a
// terminal, like a pipe, gives everything it holds at once.
static void ReadReadyBytes(bool ready)
{
    while (!InputEnded && ArrivedCount < static_cast<int>(sizeof Arrived)) {
        if (!ready) {
            pollfd readable{InputFd, POLLIN, 0};
            const int result = poll(&readable, 1, 0);
            if (result < 0 && errno == EINTR)
                continue;
            if (result <= 0)
                return;
        }
        ready = false;
        const int space = static_cast<int>(sizeof Arrived) - ArrivedCount;
        const ssize_t length = read(InputFd, Arrived + ArrivedCount, static_cast<std::size_t>(space));
        ++InputReads;
        if (length > 0) {
            const KeyClock::time_point now = KeyClock::now();
            // A sequence being dropped whose rest did not follow at once has ended
            // without a final byte: what comes now are keys.
            if (ArrivedCount == 0 && now - LastArrival >= std::chrono::milliseconds(EscapeTimeoutMs))
                DroppingSequence = false;
            ArrivedCount += static_cast<int>(length);
            LastArrival = now;
            if (length < space)
                return;
        } else if (length < 0 && errno == EINTR) {
            continue;
        } else if ((length < 0 && errno == EAGAIN) || (length == 0 && ReadsWithoutWaiting(InputFd))) {
            return;
        } else {
            InputEnded = true;  // end of file, or the terminal hung up
        }
    }
}

// Takes the first count bytes of those that have arrived away.
static void Consume(int count)
{
    ArrivedCount -= count;
    std::memmove(Arrived, Arrived + count, static_cast<std::size_t>(ArrivedCount));
}

// Drops the arrived bytes that continue a sequence being dropped: its parameter
// and intermediate bytes, then its final byte, which ends it. Any other byte
// breaks it off and stays, to be decoded.
static void DropSequenceRest()
{
    int index = 0;
    while (index < ArrivedCount && Arrived[index] >= 0x20 && Arrived[index] <= 0x3F)
        ++index;
    if (index < ArrivedCount) {
        DroppingSequence = false;
        if (Arrived[index] >= 0x40 && Arrived[index] <= 0x7E)
            ++index;
    }
    Consume(index);
}

// Decodes the next key from the bytes that have arrived. NoKey when none is
// complete yet; *waitMs then says how long to wait for the rest of a sequence
// (-1: nothing is unfinished).
static int DecodeArrived(int* waitMs)
{
    *waitMs = -1;
    while (ArrivedCount > 0) {
        if (DroppingSequence) {
            DropSequenceRest();
            continue;
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(KeyClock::now() - LastArrival).count();
        const bool complete = InputEnded || waited >= EscapeTimeoutMs;
        // A full buffer is never decoded as complete: a sequence that fills it is
        // longer than the buffer, not cut off.
        const bool full = ArrivedCount == static_cast<int>(sizeof Arrived);
        int key = NoKey;
        const int taken = DecodeKey(Arrived, ArrivedCount, complete && !full, &key);
        if (taken == 0 && full) {
            // A sequence longer than the buffer: it goes, and its rest after it,
            // which may already be waiting to be read.
            Consume(ArrivedCount);
            DroppingSequence = true;
            ReadReadyBytes(false);
            continue;
        }
        if (taken == 0) {
            *waitMs = EscapeTimeoutMs - static_cast<int>(waited);
            return NoKey;
        }
        Consume(taken);
        if (key != NoKey)
            return key;
    }
    return NoKey;
}

// True when a key is ready in WaitingKey. inputReady: the input was just seen readable.
static bool KeyReady(int* waitMs, bool inputReady)
{
    *waitMs = -1;
    if (WaitingKey != NoKey)
        return true;
    ReadReadyBytes(inputReady);
    WaitingKey = DecodeArrived(waitMs);
    return WaitingKey != NoKey;
}

// Blocks until input arrives, waitMs passes (-1: no limit) or the terminal asks
// for a repaint, which it then gets. True when the input is readable.
static bool WaitForInput(int fd, int waitMs)
{
    pollfd watched[2] = {{fd, POLLIN, 0}, {TerminalWakeFd(), POLLIN, 0}};
    const int result = poll(watched, 2, waitMs);
    if (result > 0 && (watched[1].revents & POLLIN) != 0)
        RepaintIfRequested();
    return result > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

int GetKey()
{
    std::unique_lock<std::mutex> lock(KeyboardLock);
    if (HeldScanCode >= 0) {
        const int scanCode = HeldScanCode;
        HeldScanCode = -1;
        return scanCode;
    }
    int waitMs = -1;
    bool inputReady = false;
    // While the player cannot see the screen, keys wait in the buffer.
    while (ScreenHidden() || !KeyReady(&waitMs, inputReady)) {
        if (InputEnded)
            EndOnHangUp();
        const int fd = InputFd;
        const unsigned long reads = InputReads;
        lock.unlock();
        FlushScreen();
        bool readable = false;
        if (ScreenHidden())
            WaitUntilScreenShown();
        else
            readable = WaitForInput(fd, waitMs);
        lock.lock();
        // What was seen readable is still there unless another thread has read since.
        inputReady = readable && InputReads == reads && InputFd == fd;
    }
    const int key = WaitingKey;
    WaitingKey = NoKey;
    if (key >= ExtendedKey) {
        HeldScanCode = key - ExtendedKey;
        return 0;
    }
    return key;
}

int KeyWaiting()
{
    if (ScreenHidden()) {
        EndIfHungUp();
        return 0;  // keys wait while the player cannot see the screen
    }
    std::lock_guard<std::mutex> lock(KeyboardLock);
    int waitMs = -1;
    if (KeyReady(&waitMs, false))
        return 1;
    if (InputEnded)
        EndOnHangUp();
    return 0;
}
