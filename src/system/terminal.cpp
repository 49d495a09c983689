// The terminal session: taking the terminal over (raw keys, the alternate screen),
// giving it back as it was found on every way out, and the renderer that shows
// the console in it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "system/console.h"

// ---- Session state ----------------------------------------------------------------

static std::atomic<int> TerminalOpen{0};
static std::thread::id MainThread;  // the thread that opened the terminal; set before TerminalOpen
static struct termios OriginalSettings;
static struct termios RawSettings;
static bool LinuxConsole;  // the Linux console: bright colours are bold, its own cursor shapes
static std::atomic<int> WakeReadFd{-1};
static std::atomic<int> WakeWriteFd{-1};
static std::atomic<int> RepaintRequested{0};
static std::atomic<int> BellRequested{0};

// What the signal handlers write, prepared beforehand: they may only make
// async-signal-safe calls.
static char EnterSequence[64];
static std::size_t EnterLength;
static char RestoreSequence[128];
static std::size_t RestoreLength;

// Writes all of data, through short writes and interruptions; gives up when the
// terminal is gone. Async-signal-safe.
static void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            pollfd writable{fd, POLLOUT, 0};
            poll(&writable, 1, 100);
        } else {
            return;
        }
    }
}

// Whether the game's picture may reach the terminal: on while the game has it,
// off while it is lent (Ctrl+Z), ended once it is given back for good. Once the
// restore sequence is written, not another byte of a frame follows it.
enum PictureStates : int { PictureOff, PictureOn, PictureEnded };
static std::atomic<int> PictureState{PictureOff};
static std::atomic<int> PictureWrites{0};  // writes to the terminal under way
// The signals whose handlers give the terminal back; blocked on a thread while it
// writes to the terminal, so that no handler cuts its frame off half-way.
static sigset_t TerminalSignals;
// How long giving the terminal back waits for a frame that another thread is
// writing: a terminal that has stopped reading must not keep the game from ending.
constexpr long FrameWaitMs = 500;

// Writes to the terminal while the game has it, after setting the raw keys if
// asked. Async-signal-safe.
static void SendToTerminal(const char* data, std::size_t size, bool setRawKeys)
{
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &TerminalSignals, &previous);
    PictureWrites.fetch_add(1);
    if (PictureState.load() == PictureOn) {
        if (setRawKeys)
            tcsetattr(STDIN_FILENO, TCSANOW, &RawSettings);
        WriteAll(STDOUT_FILENO, data, size);
    }
    PictureWrites.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Raw keys and the alternate screen with the cursor hidden, unless the terminal has
// been given back for good. Async-signal-safe.
static void TakeTerminal()
{
    int off = PictureOff;
    PictureState.compare_exchange_strong(off, PictureOn);
    SendToTerminal(EnterSequence, EnterLength, true);
}

// The terminal as it was found: the cursor shown in its own shape, colours reset,
// the main screen back, the original settings; lent until TakeTerminal (ending
// false) or for good. The picture is switched off first, then a frame under way
// on another thread is given a bounded time to end: whichever of the two a writer
// sees, nothing of it follows the restore. Async-signal-safe.
static void GiveTerminalBack(bool ending)
{
    if (ending) {
        if (PictureState.exchange(PictureEnded) != PictureOn)
            return;
    } else {
        int on = PictureOn;
        if (!PictureState.compare_exchange_strong(on, PictureOff))
            return;
    }
    for (long waited = 0; PictureWrites.load() > 0 && waited < FrameWaitMs; ++waited) {
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    WriteAll(STDOUT_FILENO, RestoreSequence, RestoreLength);
    tcsetattr(STDIN_FILENO, TCSANOW, &OriginalSettings);
}

// ---- Whether the player sees the screen ---------------------------------------------
// Noted with every frame, whoever sends it, so that it follows the window's size
// without delay: the frame after a resize is sent by the thread that woke for it.

static std::atomic<int> Hidden{0};
static std::atomic<double> HiddenSince{0};  // NowSeconds when the screen was last hidden
// Readable exactly while the screen is shown (an event counter of 1 or 0), so that
// any number of waiters sleep in poll until it shows.
static std::atomic<int> ShownFd{-1};

// The caller holds the renderer's lock, so notes come one at a time.
static void NoteScreenHidden(bool hidden)
{
    if (Hidden.load() == static_cast<int>(hidden))
        return;
    const int fd = ShownFd.load();
    std::uint64_t count = 1;
    ssize_t done = 0;
    if (hidden) {
        HiddenSince.store(NowSeconds());
        if (fd >= 0)
            done = read(fd, &count, sizeof count);
    } else if (fd >= 0) {
        done = write(fd, &count, sizeof count);
    }
    (void)done;
    Hidden.store(hidden ? 1 : 0);
}

int ScreenHidden()
{
    return TerminalOpen.load() != 0 ? Hidden.load() : 0;
}

double WaitUntilScreenShown()
{
    if (ScreenHidden() == 0)
        return 0;
    const double since = HiddenSince.load();
    for (;;) {
        RepaintIfRequested();
        if (ScreenHidden() == 0)
            break;
        pollfd watched[2] = {{TerminalWakeFd(), POLLIN, 0}, {ShownFd.load(), POLLIN, 0}};
        poll(watched, 2, -1);
    }
    return NowSeconds() - since;
}

// Async-signal-safe.
static void RequestRepaint()
{
    RepaintRequested.store(1);
    const int fd = WakeWriteFd.load();
    if (fd >= 0) {
        const char byte = 0;
        const ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
}

static void PrepareSequences()
{
    // Synchronized output is ended too, in case a signal cut a frame short.
    const char* cursorShape = LinuxConsole ? "\x1b[?0c" : "\x1b[0 q";
    RestoreLength = static_cast<std::size_t>(std::snprintf(RestoreSequence, sizeof RestoreSequence,
        "\x1b[?2026l\x1b[0m\x1b[?25h%s\x1b[?7h\x1b[?1049l", cursorShape));
    // Autowrap off, so a character in the last column never scrolls the screen.
    EnterLength = static_cast<std::size_t>(std::snprintf(EnterSequence, sizeof EnterSequence,
        "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J"));
}

// ---- Signals ------------------------------------------------------------------------

// Gives the terminal back, then ends the process by the signal's default action, so
// the exit status tells the signal. Async-signal-safe.
static void EndBySignal(int number)
{
    TerminalOpen.store(0);
    GiveTerminalBack(true);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(number, &standard, nullptr);
    // Inside a handler the signal is blocked: raised again it stays pending until
    // it is let through here. A fault returns to the faulting instruction and
    // faults again with the default action in place.
    raise(number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// How many holds of the ending signals are in force, and the first ending signal
// that arrived during one (0: none).
static std::atomic<int> EndingSignalHolds{0};
static std::atomic<int> HeldEndingSignal{0};

// A signal that ends the program from outside. It is noted first and the holds
// counted after, while a release counts down first and takes the note after: so
// whichever of the two comes second finds the signal and ends the program.
static void OnEndingSignal(int number)
{
    int none = 0;
    HeldEndingSignal.compare_exchange_strong(none, number);
    if (EndingSignalHolds.load() > 0)
        return;  // the last release ends the program
    const int arrived = HeldEndingSignal.exchange(0);
    if (arrived != 0)
        EndBySignal(arrived);
}

// A fault: the program cannot go on, so it is never held.
static void OnFault(int number)
{
    EndBySignal(number);
}

// Ctrl+Z: give the terminal back, stop, and take it again on the way back.
static void OnSuspend(int)
{
    const int savedErrno = errno;
    const bool open = TerminalOpen.load() != 0;
    if (open)
        GiveTerminalBack(false);
    struct sigaction standard {};
    struct sigaction own {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGTSTP, &standard, &own);
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
    raise(SIGTSTP);
    // Here once resumed, or at once where stopping is not allowed (an orphaned
    // process group): either way the game goes on in the terminal.
    sigaction(SIGTSTP, &own, nullptr);
    if (open) {
        TakeTerminal();
        RequestRepaint();
    }
    errno = savedErrno;
}

// Resumed after a stop that was not ours (SIGSTOP): take the terminal again.
static void OnResume(int)
{
    const int savedErrno = errno;
    if (PictureState.load() == PictureOn) {
        SendToTerminal(EnterSequence, EnterLength, true);
        RequestRepaint();
    }
    errno = savedErrno;
}

static void OnResize(int)
{
    const int savedErrno = errno;
    RequestRepaint();
    errno = savedErrno;
}

// The signals whose default action ends the process: those sent from outside
// (the real-time signals too, see EndingSignalSet) and the faults.
static const int EndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                    SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
static const int FaultSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Every ending signal that is not a fault, the real-time ones included.
static sigset_t EndingSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : EndingSignals)
        sigaddset(&set, number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        sigaddset(&set, number);
    return set;
}

static void InstallHandler(int number, void (*handler)(int), int flags, bool keepIgnored)
{
    struct sigaction previous {};
    sigaction(number, nullptr, &previous);
    if (keepIgnored && previous.sa_handler == SIG_IGN)
        return;  // e.g. a hang-up under nohup stays ignored
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    // One handler that touches the terminal at a time on a thread: the others wait
    // while it gives the terminal back or takes it again.
    action.sa_mask = TerminalSignals;
    sigaction(number, &action, nullptr);
}

static void Ignore(int number)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(number, &ignore, nullptr);
}

// The handlers for the signals that end the program. Async-signal-safe, as a hold
// may be the first to ask for them.
static void InstallEndingHandlers()
{
    static std::atomic<int> installed{0};
    if (installed.exchange(1) != 0)
        return;
    TerminalSignals = EndingSignalSet();
    sigaddset(&TerminalSignals, SIGTSTP);
    sigaddset(&TerminalSignals, SIGCONT);
    const sigset_t ending = EndingSignalSet();
    for (int number = 1; number < NSIG; ++number)
        if (sigismember(&ending, number) == 1)
            InstallHandler(number, OnEndingSignal, SA_RESTART, true);
    for (const int number : FaultSignals)
        InstallHandler(number, OnFault, SA_ONSTACK, false);
}

static void InstallSignalHandlers()
{
    static bool installed;
    if (installed)
        return;
    installed = true;
    // The fault handlers run on a stack of their own, so a stack overflow is caught too.
    static char crashStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = crashStack;
    stack.ss_size = sizeof crashStack;
    sigaltstack(&stack, nullptr);
    InstallEndingHandlers();
    // A write the terminal or the file system refuses (a closed pipe, a file beyond
    // the size limit) fails with an error the code handles instead of ending the game.
    Ignore(SIGPIPE);
    Ignore(SIGXFSZ);
    InstallHandler(SIGTSTP, OnSuspend, SA_RESTART, true);
    InstallHandler(SIGCONT, OnResume, SA_RESTART, false);
    InstallHandler(SIGWINCH, OnResize, SA_RESTART, false);
}

void HoldEndingSignals()
{
    InstallEndingHandlers();
    EndingSignalHolds.fetch_add(1);
}

void ReleaseEndingSignals()
{
    if (EndingSignalHolds.fetch_sub(1) != 1)
        return;
    const int arrived = HeldEndingSignal.exchange(0);
    if (arrived != 0)
        EndBySignal(arrived);
}

// ---- Renderer ------------------------------------------------------------------------
// Presents the console differentially: only cells that changed since the last
// flush, no colour or cursor code that is already in effect, the whole frame in
// one write. Everything below runs under RendererLock.

static std::mutex RendererLock;
static ScreenState Presented;  // the console as last flushed
static int Columns = ScreenWidth;
static int Rows = ScreenHeight;
static bool FullRepaint = true;
static bool TooSmallShown;
static int ShownAttribute = -1;  // the colours in effect on the terminal; -1 unknown
static int ShownRow = -1;        // the terminal's cursor, 0-based; -1 unknown
static int ShownColumn = -1;
static int ShownCursorKind = -1;
static std::string Frame;

constexpr char FrameBegin[] = "\x1b[?2026h";  // synchronized output: the frame shows whole
constexpr char FrameEnd[] = "\x1b[?2026l";
constexpr std::size_t BracketedFrameSize = 512;  // frames from this size on are bracketed
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC colour number to ANSI

static void MeasureTerminal()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        Columns = size.ws_col;
        Rows = size.ws_row;
    } else {
        Columns = ScreenWidth;
        Rows = ScreenHeight;
    }
}

static bool TerminalTooSmall()
{
    return Columns < ScreenWidth || Rows < ScreenHeight;
}

// A count or position of a control sequence (never negative), in decimal.
static void AppendNumber(int value)
{
    char digits[12];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    Frame.append(first, static_cast<std::size_t>(digits + sizeof digits - first));
}

static int Digits(int value)
{
    int digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

// A cursor step of count cells in the direction of final (A up, B down, C right,
// D left), or its length in bytes when send is false. Short steps left are
// backspaces, short steps down indexes (ESC D), which keep the column whatever the
// terminal's line feed mode (the cursor never steps down from the bottom row, so
// nothing scrolls).
static int Step(int count, char final, bool send)
{
    const int escape = 3 + (count > 1 ? Digits(count) : 0);
    const char* single = final == 'D' ? "\b" : final == 'B' ? "\x1b" "D" : nullptr;
    if (single != nullptr && count * static_cast<int>(std::strlen(single)) <= escape) {
        for (int step = 0; send && step < count; ++step)
            Frame += single;
        return count * static_cast<int>(std::strlen(single));
    }
    if (send) {
        Frame += "\x1b[";
        if (count > 1)
            AppendNumber(count);
        Frame += final;
    }
    return escape;
}

// To column (0-based) on the cursor's row, the shortest of three ways: a step from
// where the cursor stands, a carriage return and a step right, or the column's
// address. Returns the length in bytes; sends it when send is true.
static int MoveAlongRow(int column, bool send)
{
    if (column == ShownColumn)
        return 0;
    const int absolute = 3 + Digits(column + 1);  // ESC [ column G
    const int fromEdge = 1 + (column > 0 ? Step(column, 'C', false) : 0);
    const int count = std::abs(column - ShownColumn);
    const char direction = column > ShownColumn ? 'C' : 'D';
    const int relative = ShownColumn >= 0 ? Step(count, direction, false) : absolute + 1;
    const int shortest = std::min({absolute, fromEdge, relative});
    if (!send)
        return shortest;
    if (shortest == relative) {
        Step(count, direction, true);
    } else if (shortest == fromEdge) {
        Frame += '\r';
        if (column > 0)
            Step(column, 'C', true);
    } else {
        Frame += "\x1b[";
        AppendNumber(column + 1);
        Frame += 'G';
    }
    return shortest;
}

// Moves the terminal's cursor to a terminal position (0-based) unless it is there,
// by the shortest way: steps up or down and along the row from where it stands, or
// the full address.
static void MoveTo(int row, int column)
{
    if (row == ShownRow && column == ShownColumn)
        return;
    const int absolute = 4 + Digits(row + 1) + Digits(column + 1);  // ESC [ row ; column H
    if (ShownRow >= 0) {
        const int vertical = row == ShownRow ? 0 : Step(std::abs(row - ShownRow), row > ShownRow ? 'B' : 'A', false);
        if (vertical + MoveAlongRow(column, false) < absolute) {
            if (row != ShownRow)
                Step(std::abs(row - ShownRow), row > ShownRow ? 'B' : 'A', true);
            MoveAlongRow(column, true);
            ShownRow = row;
            ShownColumn = column;
            return;
        }
    }
    Frame += "\x1b[";
    AppendNumber(row + 1);
    Frame += ';';
    AppendNumber(column + 1);
    Frame += 'H';
    ShownRow = row;
    ShownColumn = column;
}

// The console's cells sit centred in a larger terminal.
static void MoveToCell(int row, int column)
{
    MoveTo((Rows - ScreenHeight) / 2 + row, (Columns - ScreenWidth) / 2 + column);
}

static void AppendParameter(bool* first, int value)
{
    if (!*first)
        Frame += ';';
    *first = false;
    AppendNumber(value);
}

// Sets the terminal's colours to a PC attribute, sending only what changes.
static void SetColours(int attribute)
{
    if (attribute == ShownAttribute)
        return;
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    const bool blink = (attribute & 0x80) != 0;
    const bool known = ShownAttribute >= 0;
    const int oldForeground = known ? ShownAttribute & 0x0F : -1;
    const int oldBackground = known ? (ShownAttribute >> 4) & 0x07 : -1;
    const bool oldBlink = known && (ShownAttribute & 0x80) != 0;
    bool first = true;
    Frame += "\x1b[";
    if (!known)
        AppendParameter(&first, 0);
    if (foreground != oldForeground) {
        if (LinuxConsole) {
            const bool bright = foreground >= 8;
            if (!known ? bright : bright != (oldForeground >= 8))
                AppendParameter(&first, bright ? 1 : 22);
            if ((foreground & 7) != (oldForeground & 7) || !known)
                AppendParameter(&first, 30 + AnsiColour[foreground & 7]);
        } else {
            AppendParameter(&first, (foreground >= 8 ? 90 : 30) + AnsiColour[foreground & 7]);
        }
    }
    if (background != oldBackground)
        AppendParameter(&first, 40 + AnsiColour[background]);
    if (blink != oldBlink)
        AppendParameter(&first, blink ? 5 : 25);
    Frame += 'm';
    ShownAttribute = attribute;
}

// A blank shows no ink, so its foreground colour is not seen.
static bool IsBlank(std::uint8_t character)
{
    const char32_t shown = Cp437ToUnicode(character);
    return shown == U' ' || shown == U'\u00A0';
}

// Whether two cells look the same on the terminal: the same character in the same
// colours, where a blank's foreground counts for nothing.
static bool LookAlike(ScreenCell a, ScreenCell b)
{
    const int seen = IsBlank(a.character) ? 0xF0 : 0xFF;
    return a.character == b.character && (a.attribute & seen) == (b.attribute & seen);
}

// The colours to paint a cell in: its own, but a blank keeps the foreground in
// effect, which spares a colour change that nothing would show.
static int PaintAttribute(ScreenCell cell)
{
    if (IsBlank(cell.character) && ShownAttribute >= 0)
        return (cell.attribute & 0xF0) | (ShownAttribute & 0x0F);
    return cell.attribute;
}

static void PaintCell(int row, int column, ScreenCell cell)
{
    MoveToCell(row, column);
    SetColours(PaintAttribute(cell));
    AppendUtf8(Frame, Cp437ToUnicode(cell.character));
    // Autowrap is off, so the last column holds the cursor; after the others it
    // stands one further on.
    if (++ShownColumn >= Columns)
        ShownColumn = -1;
}

// Clears the terminal in its default colours, so any margin around the console is blank.
static void ClearTerminal()
{
    Frame += "\x1b[0m\x1b[2J";
    ShownAttribute = -1;
    ShownRow = -1;
    ShownColumn = -1;
}

static void PaintAll(const ScreenState& screen)
{
    ClearTerminal();
    for (int row = 0; row < ScreenHeight; ++row)
        for (int column = 0; column < ScreenWidth; ++column)
            PaintCell(row, column, screen.cells[row][column]);
}

// Before a changed cell further along the cursor's row: writes the unchanged cells
// in between again, when the colours in effect show them as they are and that is
// shorter than stepping over them.
static void RewriteGap(const ScreenState& screen, int row, int column)
{
    const int left = (Columns - ScreenWidth) / 2;
    if (ShownRow != (Rows - ScreenHeight) / 2 + row || ShownColumn < left || ShownColumn >= left + column ||
        ShownAttribute < 0)
        return;
    std::string gap;
    for (int between = ShownColumn - left; between < column; ++between) {
        const ScreenCell cell = screen.cells[row][between];
        if (!LookAlike(cell, {cell.character, static_cast<std::uint8_t>(ShownAttribute)}))
            return;
        AppendUtf8(gap, Cp437ToUnicode(cell.character));
    }
    if (static_cast<int>(gap.size()) >= MoveAlongRow(left + column, false))
        return;
    Frame += gap;
    ShownColumn = left + column;
}

// The cells that changed since the last frame, in screen order (row * width + column).
static int Changed[ScreenHeight * ScreenWidth];
static int ChangedCount;

static void FindChanges(const ScreenState& screen)
{
    ChangedCount = 0;
    for (int row = 0; row < ScreenHeight; ++row) {
        if (std::memcmp(screen.cells[row], Presented.cells[row], sizeof screen.cells[row]) == 0)
            continue;  // most rows of most frames
        for (int column = 0; column < ScreenWidth; ++column) {
            const ScreenCell cell = screen.cells[row][column];
            const ScreenCell shown = Presented.cells[row][column];
            if ((cell.character != shown.character || cell.attribute != shown.attribute) && !LookAlike(cell, shown))
                Changed[ChangedCount++] = row * ScreenWidth + column;
        }
    }
}

// What a changed cell needs of the colours: all of them, or for a blank its background
// and blinking.
static int ColoursNeeded(ScreenCell cell)
{
    return IsBlank(cell.character) ? (cell.attribute & 0xF0) | 0x100 : cell.attribute;
}

static void PaintChanged(const ScreenState& screen, int index)
{
    const int row = Changed[index] / ScreenWidth;
    const int column = Changed[index] % ScreenWidth;
    RewriteGap(screen, row, column);
    PaintCell(row, column, screen.cells[row][column]);
}

// Paints the changed cells in one of two orders: in screen order, or colour by colour
// (each colour's cells in screen order), which changes colours once per colour at the
// price of more cursor moves. The caller keeps the shorter.
static void PaintChangedCells(const ScreenState& screen, bool colourByColour)
{
    if (!colourByColour) {
        for (int index = 0; index < ChangedCount; ++index)
            PaintChanged(screen, index);
        return;
    }
    static bool painted[ScreenHeight * ScreenWidth];
    std::fill(painted, painted + ChangedCount, false);
    for (int first = 0; first < ChangedCount; ++first) {
        if (painted[first])
            continue;
        const int colours = ColoursNeeded(screen.cells[Changed[first] / ScreenWidth][Changed[first] % ScreenWidth]);
        for (int index = first; index < ChangedCount; ++index) {
            const int cell = Changed[index];
            if (!painted[index] && ColoursNeeded(screen.cells[cell / ScreenWidth][cell % ScreenWidth]) == colours) {
                PaintChanged(screen, index);
                painted[index] = true;
            }
        }
    }
}

// Paints what changed, in whichever order of the two sends fewer bytes.
static void PaintChanges(const ScreenState& screen)
{
    FindChanges(screen);
    const std::size_t start = Frame.size();
    const int row = ShownRow;
    const int column = ShownColumn;
    const int attribute = ShownAttribute;
    PaintChangedCells(screen, false);
    if (ChangedCount < 2)
        return;
    const std::string inScreenOrder = Frame.substr(start);
    const int rowAfter = ShownRow;
    const int columnAfter = ShownColumn;
    const int attributeAfter = ShownAttribute;
    Frame.resize(start);
    ShownRow = row;
    ShownColumn = column;
    ShownAttribute = attribute;
    PaintChangedCells(screen, true);
    if (Frame.size() - start <= inScreenOrder.size())
        return;
    Frame.resize(start);
    Frame += inScreenOrder;
    ShownRow = rowAfter;
    ShownColumn = columnAfter;
    ShownAttribute = attributeAfter;
}

static void PaintCursor(const ScreenState& screen)
{
    if (screen.cursorKind != ShownCursorKind) {
        switch (screen.cursorKind) {
        case 0:
            Frame += "\x1b[?25l";
            break;
        case 1:
            Frame += LinuxConsole ? "\x1b[?6c\x1b[?25h" : "\x1b[1 q\x1b[?25h";
            break;
        default:
            Frame += LinuxConsole ? "\x1b[?2c\x1b[?25h" : "\x1b[3 q\x1b[?25h";
        }
        ShownCursorKind = screen.cursorKind;
    }
    if (screen.cursorKind != 0)
        MoveToCell(screen.cursorY - 1, screen.cursorX - 1);
}

// In place of the game while the terminal is smaller than the console.
static void PaintTooSmall()
{
    ClearTerminal();
    Frame += "\x1b[?25l";
    ShownCursorKind = 0;
    char size[40];
    std::snprintf(size, sizeof size, "This one is %dx%d:", Columns, Rows);
    const char* const lines[] = {"xbrikko needs a terminal", "of at least 80x25.", size, "please make it larger."};
    const int lineCount = static_cast<int>(sizeof lines / sizeof lines[0]);
    const int top = Rows > lineCount ? (Rows - lineCount) / 2 : 0;
    for (int line = 0; line < lineCount && top + line < Rows; ++line) {
        const int length = std::min(static_cast<int>(std::strlen(lines[line])), Columns);
        MoveTo(top + line, (Columns - length) / 2);
        Frame.append(lines[line], static_cast<std::size_t>(length));
        ShownColumn = -1;
    }
}

// Paints a whole screen, or the message when the terminal is too small.
static void PaintEverything(const ScreenState& screen)
{
    if (TerminalTooSmall()) {
        PaintTooSmall();
        TooSmallShown = true;
        return;
    }
    PaintAll(screen);
    TooSmallShown = false;
    PaintCursor(screen);
}

static void StartFrame()
{
    Frame.clear();
    if (RepaintRequested.exchange(0) != 0) {
        MeasureTerminal();
        FullRepaint = true;
        ShownCursorKind = -1;  // a resumed terminal may show anything
    }
}

// Sends the frame in one write, if it holds anything. A large frame is framed by
// the synchronized-output brackets, so that a terminal reading it in pieces shows
// it whole; the few cells a move or a fall step changes reach the terminal in one
// piece anyway and go without, which keeps them a quarter shorter.
static void SendFrame()
{
    NoteScreenHidden(TerminalTooSmall());
    if (BellRequested.exchange(0) != 0)
        Frame += '\a';
    if (Frame.empty())
        return;
    if (Frame.size() >= BracketedFrameSize) {
        Frame.insert(0, FrameBegin);
        Frame += FrameEnd;
    }
    SendToTerminal(Frame.data(), Frame.size(), false);
}

static bool OnMainThread()
{
    return TerminalOpen.load() != 0 && std::this_thread::get_id() == MainThread;
}

void FlushScreen()
{
    if (!OnMainThread())
        return;
    std::lock_guard<std::mutex> lock(RendererLock);
    if (TerminalOpen.load() == 0)
        return;
    StartFrame();
    if (FullRepaint || TooSmallShown != TerminalTooSmall()) {
        PaintEverything(Console);
    } else if (!TooSmallShown) {
        PaintChanges(Console);
        PaintCursor(Console);
    }
    FullRepaint = false;
    Presented = Console;
    SendFrame();
}

int TerminalWakeFd()
{
    return WakeReadFd.load();
}

void RepaintIfRequested()
{
    const int fd = WakeReadFd.load();
    char drained[64];
    while (fd >= 0 && read(fd, drained, sizeof drained) > 0) {
    }
    if (OnMainThread()) {
        FlushScreen();
        return;
    }
    std::lock_guard<std::mutex> lock(RendererLock);
    if (TerminalOpen.load() == 0 || RepaintRequested.load() == 0)
        return;
    StartFrame();
    PaintEverything(Presented);
    FullRepaint = false;
    SendFrame();
}

void RingBell()
{
    BellRequested.store(1);
}

// ---- Taking and giving back ----------------------------------------------------------

int HaveTerminal()
{
    return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

void OpenTerminal()
{
    if (TerminalOpen.load() != 0 || tcgetattr(STDIN_FILENO, &OriginalSettings) != 0)
        return;
    RawSettings = OriginalSettings;
    RawSettings.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | INPCK | PARMRK);
    RawSettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);  // ISIG stays
    RawSettings.c_cc[VMIN] = 1;
    RawSettings.c_cc[VTIME] = 0;
    const char* term = std::getenv("TERM");
    LinuxConsole = term != nullptr && std::strncmp(term, "linux", 5) == 0;
    PrepareSequences();
    if (WakeReadFd.load() < 0) {
        int wake[2];
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
            WakeReadFd.store(wake[0]);
            WakeWriteFd.store(wake[1]);
        }
    }
    if (ShownFd.load() < 0)
        ShownFd.store(eventfd(Hidden.load() == 0 ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK));
    {
        std::lock_guard<std::mutex> lock(RendererLock);
        MeasureTerminal();
        FullRepaint = true;
        ShownCursorKind = -1;
    }
    MainThread = std::this_thread::get_id();
    InstallSignalHandlers();
    PictureState.store(PictureOff);
    TerminalOpen.store(1);
    static bool closeAtExit;
    if (!closeAtExit)
        closeAtExit = std::atexit(CloseTerminal) == 0;
    TakeTerminal();
}

void CloseTerminal()
{
    if (TerminalOpen.load() == 0)
        return;
    FlushScreen();
    std::lock_guard<std::mutex> lock(RendererLock);
    if (TerminalOpen.exchange(0) != 0)
        GiveTerminalBack(true);
    NoteScreenHidden(false);  // nothing waits for a screen that is gone
}

void AbnormalTermination()
{
    CloseTerminal();
    std::fputs("Abnormal program termination\n", stderr);
    std::fflush(nullptr);
    std::_Exit(3);
}

void NotEnoughMemory()
{
    CloseTerminal();
    std::fputs("Not enough memory\n", stderr);
    std::fflush(nullptr);
    std::_Exit(1);
}

void EndOnHangUp()
{
    CloseTerminal();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGHUP, &standard, nullptr);
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &hangUp, nullptr);
    raise(SIGHUP);
    std::_Exit(128 + SIGHUP);
}
