// The terminal session: taking the terminal over (raw keys, the alternate screen),
// giving it back as it was found on every way out, and writing the frames the
// renderer makes, each in one piece.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

#include "system/terminal/console.h"
#include "system/terminal/locale.h"
#include "system/terminal/renderer.h"
#include "system/terminal/session.h"

// ---- Session state ----------------------------------------------------------------

std::atomic<int> TerminalOpen{0};
static std::thread::id MainThread;  // the thread that opened the terminal; set before TerminalOpen
static struct termios OriginalSettings;
static struct termios RawSettings;
static bool LinuxConsole;        // the Linux console: bright colours are bold, its own cursor shapes
static CharacterSet Characters;  // what the user's locale lets the terminal show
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

// Where frames and the sequences around them are written: a description of the
// terminal that is the game's own and never blocks (see OpenOutput), or else
// standard output, non-blocking while the game has the terminal.
static std::atomic<int> OutputFd{STDOUT_FILENO};
// The file status flags standard output had, when frames go through it; -1 when
// they go through a description of their own.
static std::atomic<int> SharedOutputFlags{-1};

// A terminal that has stopped reading (a frozen window, a stalled connection) must
// not hold the game: a frame is given up when the terminal takes fewer than
// SlowestTerminalBytes of it in FrameStallMs. A slow terminal that keeps reading
// (a serial line from 9600 baud) gets every frame whole. A pseudo-terminal whose
// reader has stopped still lets a few bytes through now and then, so a stall is
// known by the rate, not by the first byte refused.
constexpr long FrameStallMs = 1000;
constexpr std::size_t SlowestTerminalBytes = 512;
// A wait for space is cut into slices this long, so that a writer notices at once
// when its bytes are no longer wanted.
constexpr long StallSliceMs = 10;

static long MillisecondsNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

enum WriteResults : int {
    Written,  // all of it
    Stalled,  // the terminal took too little of it in the time allowed
    Failed,   // the terminal is gone, or the bytes were no longer wanted
};

// Writes all of data, through short writes and interruptions, unless the terminal
// takes fewer than SlowestTerminalBytes in a stretch of stallMs, is gone, or
// abandon (if any) says the bytes are no longer wanted. Async-signal-safe.
static WriteResults WriteAll(const char* data, std::size_t size, long stallMs, bool (*abandon)())
{
    const int fd = OutputFd.load();
    long stretchStart = MillisecondsNow();
    std::size_t stretchBytes = 0;
    bool writableSeen = false;
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
            stretchBytes += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0 || errno != EAGAIN || (abandon != nullptr && abandon()))
            return Failed;
        const long now = MillisecondsNow();
        if (now - stretchStart >= stallMs) {
            if (stretchBytes < SlowestTerminalBytes)
                return Stalled;
            stretchStart = now;
            stretchBytes = 0;
        }
        const int sliceMs = static_cast<int>(std::min(StallSliceMs, stallMs - (now - stretchStart)));
        // A terminal may call itself writable and still refuse the bytes: then
        // the slice is slept, so that the wait never spins.
        if (writableSeen) {
            poll(nullptr, 0, sliceMs);
            writableSeen = false;
        } else {
            pollfd writable{fd, POLLOUT, 0};
            writableSeen = poll(&writable, 1, sliceMs) > 0;
        }
    }
    return Written;
}

// Frames go out without blocking. The terminal is opened again for them, which
// gives the game a description of its own: standard output's is shared with the
// shell, which must never find it non-blocking, not even after the game was
// killed. Where the terminal cannot be opened again (another user's terminal, no
// /proc), standard output itself is made non-blocking while the game has the
// terminal, and set back whenever the terminal is restored.
static void OpenOutput()
{
    const int own = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    struct stat standard {};
    if (own >= 0 && fstat(own, &opened) == 0 && fstat(STDOUT_FILENO, &standard) == 0 &&
        S_ISCHR(opened.st_mode) && opened.st_rdev == standard.st_rdev) {
        OutputFd.store(own);
        return;
    }
    if (own >= 0)
        close(own);
    SharedOutputFlags.store(fcntl(STDOUT_FILENO, F_GETFL));
}

// Sets standard output non-blocking, or back as it was found, where frames go
// through it. Async-signal-safe.
static void ShareOutput(bool nonBlocking)
{
    const int flags = SharedOutputFlags.load();
    if (flags >= 0)
        fcntl(STDOUT_FILENO, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags);
}

// Whether the game's picture may reach the terminal: on while the game has it,
// off while it is lent (Ctrl+Z), ended once it is restored for good. Once the
// restore sequence is written, not another byte of a frame follows it.
enum PictureStates : int { PictureOff, PictureOn, PictureEnded };
static std::atomic<int> PictureState{PictureOff};
static std::atomic<int> PictureWrites{0};  // writes to the terminal under way
// How long restoring the terminal waits for a frame that another thread is
// writing. That frame is abandoned as soon as its writer sees the picture
// switched off, so this is only a bound.
constexpr long FrameWaitMs = 500;
// How long the restore sequence waits for the terminal to take it, before the
// frames the terminal has not read yet are discarded to make space for it, and how
// long it waits after that. A terminal that has stopped reading then still shows
// the restore once it reads again, and the game ends in any case.
constexpr long RestoreStallMs = 200;
constexpr long RestoreAfterDiscardMs = 500;

// A frame is abandoned when the picture is switched off meanwhile, or when a
// signal that restores the terminal waits for this thread's write to end.
static bool FrameUnwanted()
{
    return PictureState.load() != PictureOn || TerminalSignalWaiting();
}

// Writes to the terminal while the game has it, after setting the raw keys if
// asked. Failed when the game does not have the terminal. Async-signal-safe.
static WriteResults SendToTerminal(const char* data, std::size_t size, bool setRawKeys)
{
    BeginTerminalWrite();
    PictureWrites.fetch_add(1);
    WriteResults result = Failed;
    if (PictureState.load() == PictureOn) {
        if (setRawKeys) {
            tcsetattr(STDIN_FILENO, TCSANOW, &RawSettings);
            ShareOutput(true);
        }
        result = WriteAll(data, size, FrameStallMs, FrameUnwanted);
    }
    PictureWrites.fetch_sub(1);
    EndTerminalWrite();
    return result;
}

// Set when the sequence that takes the terminal found it not reading: the next
// frame then carries it first, and paints everything after it.
static std::atomic<int> EnterPending{0};

void TakeTerminal()
{
    int off = PictureOff;
    PictureState.compare_exchange_strong(off, PictureOn);
    if (SendToTerminal(EnterSequence, EnterLength, true) == Stalled)
        EnterPending.store(1);
}

// The picture is switched off first, then a frame under way on another thread is
// given a bounded time to end: whichever of the two a writer sees, nothing of it
// follows the restore.
void GiveTerminalBack(bool ending)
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
    if (WriteAll(RestoreSequence, RestoreLength, RestoreStallMs, nullptr) != Written) {
        // The whole sequence again after the discard, as part of it may have been
        // discarded too.
        tcflush(OutputFd.load(), TCOFLUSH);
        WriteAll(RestoreSequence, RestoreLength, RestoreAfterDiscardMs, nullptr);
    }
    ShareOutput(false);
    tcsetattr(STDIN_FILENO, TCSANOW, &OriginalSettings);
}

void RetakeTerminal()
{
    if (PictureState.load() == PictureOn) {
        SendToTerminal(EnterSequence, EnterLength, true);
        RequestRepaint();
    }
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

void EndIfHungUp()
{
    pollfd terminal{STDIN_FILENO, 0, 0};
    if (TerminalOpen.load() != 0 && poll(&terminal, 1, 0) > 0 &&
        (terminal.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        EndOnHangUp();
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
        // Standard input is watched for a hang-up alone: keys wait meanwhile.
        pollfd watched[3] = {
            {TerminalWakeFd(), POLLIN, 0}, {ShownFd.load(), POLLIN, 0}, {STDIN_FILENO, 0, 0}};
        poll(watched, 3, -1);
        if ((watched[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            EndOnHangUp();
    }
    return NowSeconds() - since;
}

void RequestRepaint()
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
    // Without UTF-8 the terminal goes back to ASCII, should a frame have left it drawing lines.
    const char* characterSet = Characters == CharacterSet::Ascii ? "\x1b(B" : "";
    RestoreLength = static_cast<std::size_t>(
        std::snprintf(RestoreSequence, sizeof RestoreSequence,
                      "\x1b[?2026l\x1b[0m%s\x1b[?25h%s\x1b[?7h\x1b[?1049l", characterSet, cursorShape));
    // Autowrap off, so a character in the last column never scrolls the screen. The
    // mouse reporting another program may have left on is switched off (every
    // tracking mode and every encoding), so that a click sends nothing.
    EnterLength = static_cast<std::size_t>(
        std::snprintf(EnterSequence, sizeof EnterSequence,
                      "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1000;1002;1003;1005;1006;1015l\x1b[0m\x1b[2J"));
}

// ---- Frames ------------------------------------------------------------------------
// The renderer works out each frame; the session measures the terminal, keeps what
// it shows, and writes each frame whole. Everything below runs under RendererLock.

static std::mutex RendererLock;
static ScreenState Presented;   // the console as last flushed
static TerminalState Terminal;  // what the terminal is and shows
static std::string Frame;
static bool FrameEnters;  // the frame begins with the sequence that takes the terminal
static_assert(sizeof(ScreenState) == sizeof(ScreenState::cells) + 3 * sizeof(int),
              "a flush copies the cells and the cursor's column, row and kind");

constexpr char FrameBegin[] = "\x1b[?2026h";  // synchronized output: the frame shows whole
constexpr char FrameEnd[] = "\x1b[?2026l";
constexpr std::size_t BracketedFrameSize = 512;  // frames from this size on are bracketed

static void MeasureTerminal()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
        SizeTerminal(Terminal, size.ws_col, size.ws_row);
    else
        SizeTerminal(Terminal, ScreenWidth, ScreenHeight);
}

// Makes the frame that shows screen, whose rows outside changedRows are the same as
// Presented's, measuring the terminal again first when it changed or was lent
// meanwhile.
static void MakeFrame(const ScreenState& screen, std::uint32_t changedRows)
{
    FrameEnters = EnterPending.exchange(0) != 0;
    if (RepaintRequested.exchange(0) != 0 || FrameEnters) {
        MeasureTerminal();
        Terminal.cursorKind = -1;  // a resumed terminal may show anything
    }
    Terminal = RenderFrame(screen, Presented, Terminal, changedRows, &Frame);
    if (FrameEnters)
        Frame.insert(0, EnterSequence, EnterLength);
}

// Sends the frame in one write, if it holds anything. A large frame is framed by
// the synchronized-output brackets, so that a terminal reading it in pieces shows
// it whole; the few cells a move or a fall step changes reach the terminal in one
// piece anyway and go without, which keeps them a quarter shorter.
static void SendFrame()
{
    NoteScreenHidden(TooSmall(Terminal));
    if (BellRequested.exchange(0) != 0)
        Frame += '\a';
    if (Frame.empty())
        return;
    if (Frame.size() >= BracketedFrameSize) {
        Frame.insert(0, FrameBegin);
        Frame += FrameEnd;
    }
    const WriteResults result = SendToTerminal(Frame.data(), Frame.size(), false);
    if (result != Written) {
        // The terminal holds part of the frame at most: the next one paints
        // everything. After a stall it is asked for at once, so that the picture is
        // whole again soon after the terminal reads again, even if nothing changes.
        Terminal.content = TerminalContent::Unknown;
        Terminal.cursorKind = -1;
    }
    if (result == Stalled) {
        if (FrameEnters)
            EnterPending.store(1);
        RequestRepaint();
    }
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
    MakeFrame(Console, ChangedRows);
    // Presented becomes Console: only the rows written since differ.
    for (int row = 0; row < ScreenHeight; ++row)
        if ((ChangedRows & (1u << row)) != 0)
            std::memcpy(Presented.cells[row], Console.cells[row], sizeof Presented.cells[row]);
    Presented.cursorX = Console.cursorX;
    Presented.cursorY = Console.cursorY;
    Presented.cursorKind = Console.cursorKind;
    ChangedRows = 0;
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
    MakeFrame(Presented, 0);
    SendFrame();
}

void RingBell()
{
    BellRequested.store(1);
}

// ---- Taking and restoring ------------------------------------------------------------

int OpenTerminal()
{
    if (TerminalOpen.load() != 0)
        return 1;
    // Standard input's settings, read once: reading them proves it a terminal, and
    // they are what the restore puts back and what the raw keys are made from.
    if (tcgetattr(STDIN_FILENO, &OriginalSettings) != 0 || !isatty(STDOUT_FILENO))
        return 0;
    RawSettings = OriginalSettings;
    RawSettings.c_iflag &=
        ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | INPCK | PARMRK);
    RawSettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);  // ISIG stays
    // A read hands over what has arrived and never waits: Ctrl+Z (or Ctrl+C) empties
    // the input, and may do so between the keyboard seeing a key and reading it; a
    // read that then waited for the next key would keep the game from repainting.
    RawSettings.c_cc[VMIN] = 0;
    RawSettings.c_cc[VTIME] = 0;
    const char* term = std::getenv("TERM");
    LinuxConsole = term != nullptr && std::strncmp(term, "linux", 5) == 0;
    Characters = UserCharacterSet();
    PrepareSequences();
    static bool outputOpened;
    if (!outputOpened) {
        OpenOutput();
        outputOpened = true;
    }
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
        Terminal.linuxConsole = LinuxConsole;
        Terminal.characters = Characters;
        MeasureTerminal();
        Terminal.cursorKind = -1;
    }
    MainThread = std::this_thread::get_id();
    // The terminal is taken as soon as a fault would give it back, so the player
    // sees the game start at once; the other signals wait blocked meanwhile, and
    // meet their handlers once these are in.
    InstallFaultHandlers();
    PictureState.store(PictureOff);
    TerminalOpen.store(1);
    static bool closeAtExit;
    if (!closeAtExit)
        closeAtExit = std::atexit(CloseTerminal) == 0;
    TakeTerminal();
    InstallSignalHandlers();
    return 1;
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
