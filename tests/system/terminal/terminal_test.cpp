// The terminal session end to end: programs on a pseudo-terminal, their output read
// back through libvterm and compared with the console they drew into; the terminal
// restored on every way out; keys through a real terminal; the game's answers
// when it has no terminal or is asked for help.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "support/game_flow.h"
#include "system/terminal/console.h"

namespace {

const std::string Probe = std::string(XBRIKKO_TEST_HELPERS_DIR) + "/console_probe";

std::string LookAlike(std::uint8_t character)
{
    std::string text;
    AppendUtf8(text, Cp437ToUnicode(character));
    return text;
}

// The console as the probe left it: 4000 bytes of cells, then the cursor.
std::vector<unsigned char> ReadDump(const TerminalSession& session)
{
    std::ifstream file(session.Directory() + "/screen.dump", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The first cell where the terminal differs from the console, described; empty
// when they agree. The console's top left cell is at (left, top) on the terminal.
std::string FirstDifference(TerminalSession& session, int left = 1, int top = 1)
{
    const std::vector<unsigned char> dump = ReadDump(session);
    if (dump.size() != ScreenWidth * ScreenHeight * 2 + 2)
        return "no dump yet";
    for (int row = 1; row <= ScreenHeight; ++row)
        for (int column = 1; column <= ScreenWidth; ++column) {
            const std::size_t index = static_cast<std::size_t>(((row - 1) * ScreenWidth + column - 1) * 2);
            const std::uint8_t character = dump[index];
            const std::uint8_t attribute = dump[index + 1];
            const ShownCell cell = session.Cell(left + column - 1, top + row - 1);
            // A blank shows no ink: its foreground may be any.
            const std::string expected = LookAlike(character);
            const bool blank = expected == " " || expected == "\u00A0";
            if (cell.text != expected || (!blank && cell.foreground != (attribute & 15)) ||
                cell.background != ((attribute >> 4) & 7) || cell.blink != ((attribute & 0x80) != 0))
                return "cell " + std::to_string(column) + "," + std::to_string(row) + " shows '" + cell.text +
                       "' " + std::to_string(cell.foreground) + "/" + std::to_string(cell.background) +
                       (cell.blink ? " blinking" : "") + " for byte " + std::to_string(character) +
                       " attribute " + std::to_string(attribute);
        }
    return "";
}

// Waits until the terminal shows the probe's console at (left, top).
void ExpectConsoleShown(TerminalSession& session, int left = 1, int top = 1)
{
    std::string difference;
    EXPECT_TRUE(session.WaitFor([&] { return (difference = FirstDifference(session, left, top)).empty(); }))
        << difference << "\n"
        << session.Screen();
}

bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(TerminalTest, CodePage437LooksLikeItself)
{
    const std::pair<std::uint8_t, const char*> samples[] = {
        {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x0D, "♪"}, {0x1B, "←"}, {'A', "A"},  {0x7F, "⌂"},
        {0x82, "é"}, {0xB0, "░"}, {0xC9, "╔"}, {0xCD, "═"}, {0xDB, "█"}, {0xE1, "ß"}, {0xFE, "■"},
    };
    for (const auto& [byte, text] : samples)
        EXPECT_EQ(LookAlike(byte), text) << static_cast<int>(byte);
    for (int byte = 0x80; byte < 0x100; ++byte)
        EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<std::uint8_t>(byte))), byte);
}

TEST(TerminalTest, TerminalShowsTheConsoleCentredAfterARunOfDrawing)
{
    // The Linux console shows bright colours as bold and has its own cursor shapes.
    struct Size {
        int columns, rows, left, top;
        const char* term;
    };
    for (const Size size : {Size{80, 25, 1, 1, "xterm-256color"}, Size{101, 31, 11, 4, "xterm-256color"},
                            Size{80, 25, 1, 1, "linux"}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows) + " " + size.term);
        TerminalSession session(size.columns, size.rows);
        session.Start({Probe, "draw"}, "", {std::string("TERM=") + size.term});
        ExpectConsoleShown(session, size.left, size.top);
        EXPECT_TRUE(session.CursorVisible());
        EXPECT_EQ(session.Text(1, 1, 1), " ");
        session.Type("q");
        EXPECT_EQ(session.WaitForExit(), 0);
    }
}

TEST(TerminalTest, NoControlByteReachesTheTerminalButTheBellAndCursorSteps)
{
    TerminalSession session;
    session.Start({Probe, "draw"});
    ExpectConsoleShown(session);
    session.Type("b");
    ASSERT_TRUE(session.WaitFor([&] { return session.Output().find('\a') != std::string::npos; }));
    // Every byte outside escape sequences is UTF-8 of a printable character, the bell,
    // or a backspace or carriage return that moves the cursor.
    const std::string& output = session.Output();
    std::size_t at = 0;
    int bells = 0;
    while (at < output.size()) {
        const auto byte = static_cast<unsigned char>(output[at]);
        if (byte == 0x1b) {
            ASSERT_LT(at + 1, output.size());
            if (output[at + 1] == '[') {
                at += 2;
                while (at < output.size() && (output[at] < 0x40 || output[at] > 0x7e))
                    ++at;
            } else {
                ++at;
            }
            ++at;
            continue;
        }
        if (byte == '\a')
            ++bells;
        if (byte == '\a' || byte == '\b' || byte == '\r') {
            ++at;
            continue;
        }
        const int length = byte < 0x80 ? 1 : byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
        ASSERT_TRUE(byte < 0x80 || byte >= 0xc2) << "a stray byte " << static_cast<int>(byte) << " at " << at;
        auto character = static_cast<char32_t>(length == 1 ? byte : byte & (0x3f >> (length - 1)));
        for (int index = 1; index < length; ++index) {
            ASSERT_LT(at + static_cast<std::size_t>(index), output.size());
            const auto next = static_cast<unsigned char>(output[at + static_cast<std::size_t>(index)]);
            ASSERT_EQ(next & 0xc0, 0x80) << "broken UTF-8 at " << at;
            character = (character << 6) | (next & 0x3f);
        }
        ASSERT_TRUE(character >= 0x20 && character != 0x7f && (character < 0x80 || character >= 0xa0))
            << "control character " << static_cast<unsigned>(character) << " at " << at;
        at += static_cast<std::size_t>(length);
    }
    EXPECT_EQ(bells, 1);
}

TEST(TerminalTest, AChangedCellIsSentAloneAndAWholeScreenIsBracketed)
{
    TerminalSession session;
    session.Start({Probe, "draw"});
    ExpectConsoleShown(session);
    const std::string whole = session.Output();
    EXPECT_NE(whole.find("\x1b[?2026h"), std::string::npos)
        << "the whole screen comes in synchronized output";
    EXPECT_EQ(whole.compare(whole.size() - 8, 8, "\x1b[?2026l"), 0) << "and its frame is closed";
    const std::size_t before = whole.size();
    session.Type("x");
    ASSERT_TRUE(session.WaitForText(10, 10, "X"));
    const std::string frame = session.Output().substr(before);
    EXPECT_EQ(frame.find("\x1b[?2026"), std::string::npos) << "a frame of one cell needs no brackets";
    EXPECT_EQ(Count(frame, "X"), 1u);
    EXPECT_EQ(Count(frame, "m"), 1u) << "one colour change";
    EXPECT_LE(Count(frame, "H"), 2u) << "to the cell, and back to the cursor if it is not there";
    EXPECT_LT(frame.size(), 48u) << frame;
    const ShownCell cell = session.Cell(10, 10);
    EXPECT_EQ(cell.text, "X");
    EXPECT_EQ(cell.foreground, 12);
    EXPECT_EQ(cell.background, 1);
}

TEST(TerminalTest, TooSmallATerminalShowsAMessageUntilItGrows)
{
    // Whether the main thread or a second thread waits for a key when the window
    // changes, the picture comes back whole.
    for (const char* mode : {"draw", "threaded"}) {
        SCOPED_TRACE(mode);
        TerminalSession session(60, 20);
        session.Start({Probe, mode});
        ASSERT_TRUE(session.WaitForAnywhere("at least 80x24")) << session.Screen();
        EXPECT_TRUE(session.WaitForAnywhere("This one is 60x20"));
        EXPECT_TRUE(session.WaitForAnywhere("20 more columns and 4 more rows"));
        EXPECT_FALSE(session.CursorVisible());
        session.Resize(90, 27);
        ExpectConsoleShown(session, 6, 2);
        EXPECT_TRUE(session.CursorVisible());
        session.Resize(79, 40);
        ASSERT_TRUE(session.WaitForAnywhere("This one is 79x40")) << session.Screen();
        EXPECT_TRUE(session.WaitForAnywhere("1 more column,"));
        session.Resize(85, 23);
        ASSERT_TRUE(session.WaitForAnywhere("This one is 85x23")) << session.Screen();
        EXPECT_TRUE(session.WaitForAnywhere("1 more row,"));
        session.Resize(80, 25);
        ExpectConsoleShown(session);
        session.Type("q");
        EXPECT_EQ(session.WaitForExit(), 0);
    }
}

// The terminal as it was before the program: its settings, the cursor shown, the
// colours reset, autowrap on and the main screen back.
void ExpectTerminalGivenBack(TerminalSession& session)
{
    EXPECT_TRUE(SameSettings(session.Settings(), session.InitialSettings()));
    EXPECT_TRUE(session.CursorVisible());
    const std::string& output = session.Output();
    const std::string ending = output.substr(output.rfind("\x1b[?1049h"));
    for (const char* restore : {"\x1b[0m", "\x1b[?25h", "\x1b[?7h", "\x1b[?1049l"})
        EXPECT_NE(ending.find(restore), std::string::npos) << "missing " << restore + 1;
}

// ThreadSanitizer runs the program's handlers at points of its own, and now and
// then a signal is not taken:
// - It drops one before any handler sees it (measured: about one signal in a
//   hundred, the program waiting on in its key read with nothing pending).
// - It runs the handler of a signal that came outside a blocking call later, from
//   its own code, with every signal blocked, and then sets back the mask it found.
//   When another signal lands just as such a run starts, a second run nests in the
//   first one's handler, and the first then sets back the mask the second found,
//   which blocks everything: the program never takes a signal again. A flood of
//   signals meets this now and then.
#ifdef __SANITIZE_THREAD__
constexpr bool UnderThreadSanitizer = true;
#else
constexpr bool UnderThreadSanitizer = false;
#endif

// A field of a /proc status file, without its name; empty when it is missing.
std::string StatusField(const std::filesystem::path& file, const std::string& name)
{
    std::ifstream status(file);
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name, 0) == 0)
            return line.substr(name.size());
    return "";
}

// Whether SIGTERM is blocked on every thread of the program. The game never
// blocks it once started (a deferral notes the signal instead): only the runtime does.
bool EverySignalBlocked(const TerminalSession& session)
{
    const std::string tasks = "/proc/" + std::to_string(session.Pid()) + "/task";
    std::error_code error;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::string blocked = StatusField(task.path() / "status", "SigBlk:");
        if (blocked.empty() || (std::stoull(blocked, nullptr, 16) & (1ULL << (SIGTERM - 1))) == 0)
            return false;
        any = true;
    }
    return any;
}

// Sends a signal and waits for the program to end; its exit status.
int EndBySignal(TerminalSession& session, int signal)
{
    session.Signal(signal);
    int status = session.WaitForExit();
    // Under ThreadSanitizer a dropped signal is sent again.
    for (int again = 0; UnderThreadSanitizer && status == -1 && again < 5 && !EverySignalBlocked(session);
         ++again) {
        session.Signal(signal);
        status = session.WaitForExit();
    }
    return status;
}

TEST(TerminalTest, TheTerminalIsGivenBackOnEveryWayOut)
{
    struct WayOut {
        std::string what;
        const char* keys;  // typed, or else the signal is sent
        int signal;
        int status;
        const char* message;
    };
    std::vector<WayOut> ways = {
        {"the program's own end", "q", 0, 0, nullptr},
        {"Ctrl+C", "\x03", 0, 128 + SIGINT, nullptr},
        {"Ctrl+\\", "\x1c", 0, 128 + SIGQUIT, nullptr},
        {"a crash", "c", 0, 128 + SIGSEGV, nullptr},
        {"abnormal termination", "a", 0, 3, "Abnormal program termination"},
        {"no memory", "m", 0, 1, "Not enough memory"},
    };
    // Every signal whose default action ends the process, sent from outside.
    for (const int signal : {SIGTERM, SIGHUP,  SIGINT, SIGQUIT, SIGUSR1,   SIGUSR2,      SIGALRM, SIGVTALRM,
                             SIGPROF, SIGXCPU, SIGIO,  SIGPWR,  SIGSTKFLT, SIGSYS,       SIGTRAP, SIGSEGV,
                             SIGBUS,  SIGFPE,  SIGILL, SIGABRT, SIGRTMIN,  SIGRTMIN + 5, SIGRTMAX})
        ways.push_back({sigabbrev_np(signal) ? sigabbrev_np(signal) : std::to_string(signal), nullptr, signal,
                        128 + signal, nullptr});
    for (const WayOut& way : ways) {
        SCOPED_TRACE(way.what);
        TerminalSession session;
        // A build with AddressSanitizer leaves the faults to the game's own handler.
        session.Start({Probe, "draw"}, "", {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0"});
        ExpectConsoleShown(session);
        ASSERT_FALSE(SameSettings(session.Settings(), session.InitialSettings()))
            << "the keys are raw meanwhile";
        if (way.keys != nullptr) {
            session.Type(way.keys);
            EXPECT_EQ(session.WaitForExit(), way.status);
        } else {
            EXPECT_EQ(EndBySignal(session, way.signal), way.status);
        }
        ExpectTerminalGivenBack(session);
        if (way.message != nullptr) {
            EXPECT_TRUE(session.WaitForText(1, 1, way.message)) << session.Screen();
        } else {
            EXPECT_EQ(session.Row(1).find_first_not_of(' '), std::string::npos) << "the main screen is back";
        }
    }
}

// Signals ignored when the program starts (a hang-up under nohup, Ctrl+Z where a
// shell forbids it) stay ignored; the others get the game's handlers.
TEST(TerminalTest, SignalsIgnoredOnEntryStayIgnored)
{
    const int ignored[] = {SIGHUP, SIGUSR1, SIGRTMIN + 5, SIGTSTP};
    std::string traps;
    for (const int signal : ignored)
        traps += "trap '' " + std::to_string(signal) + "; ";
    TerminalSession session;
    session.Start({"/bin/sh", "-c", traps + "exec \"$0\" draw", Probe});
    ExpectConsoleShown(session);
    for (const int signal : ignored)
        session.Signal(signal);
    session.Type("x");
    ASSERT_TRUE(session.WaitForText(10, 10, "X")) << "the program goes on";
    EXPECT_EQ(EndBySignal(session, SIGTERM), 128 + SIGTERM);
    ExpectTerminalGivenBack(session);
}

TEST(TerminalTest, AFailedWriteDoesNotEndTheProgram)
{
    TerminalSession session;
    session.Start({Probe, "draw"});
    ExpectConsoleShown(session);
    session.Signal(SIGPIPE);
    session.Signal(SIGXFSZ);
    session.Type("x");
    ASSERT_TRUE(session.WaitForText(10, 10, "X"));
    session.Type("q");
    EXPECT_EQ(session.WaitForExit(), 0);
}

// Starts the probe in mode "draw" or "threaded" and sends it 300 SIGWINCH. Each
// asks for a whole new picture; unread, they fill the terminal until a frame
// waits half-written.
void StartInAFloodOfRepaints(TerminalSession& session, const char* mode)
{
    session.Start({Probe, mode});
    ExpectConsoleShown(session);
    for (int resize = 0; resize < 300; ++resize)
        session.Signal(SIGWINCH);
}

TEST(TerminalTest, NoByteFollowsTheRestoreInAFloodOfRepaints)
{
    // The signal that ends the program may reach the thread that is repainting
    // or another one, the main thread or a second one.
    for (int run = 0; run < 10; ++run) {
        for (const char* mode : {"draw", "threaded"}) {
            SCOPED_TRACE(std::string(mode) + " run " + std::to_string(run));
            TerminalSession session;
            StartInAFloodOfRepaints(session, mode);
            ASSERT_EQ(EndBySignal(session, SIGTERM), 128 + SIGTERM);
            ExpectTerminalGivenBack(session);
            const std::string& output = session.Output();
            const std::size_t mainScreen = output.rfind("\x1b[?1049l");
            ASSERT_NE(mainScreen, std::string::npos);
            EXPECT_EQ(output.size() - (mainScreen + 8), 0u) << "bytes after the restore";
        }
    }
}

// Ctrl+Z in a flood of repaints, then SIGTERM. Under ThreadSanitizer, false when a
// signal was not taken (see UnderThreadSanitizer); otherwise a failure is reported
// where it is found.
bool LendTheTerminalInAFlood(const char* mode)
{
    const std::string lent = "\x1b[?1049l\x1b[?1049h";
    TerminalSession session;
    StartInAFloodOfRepaints(session, mode);
    session.Signal(SIGTSTP);
    const bool lentBack = session.WaitFor([&] { return session.Output().find(lent) != std::string::npos; });
    if (!lentBack && UnderThreadSanitizer)
        return false;
    EXPECT_TRUE(lentBack) << "the terminal was not restored and taken again in one piece";
    ExpectConsoleShown(session);
    const int status = EndBySignal(session, SIGTERM);
    if (status == -1 && UnderThreadSanitizer)
        return false;
    EXPECT_EQ(status, 128 + SIGTERM);
    ExpectTerminalGivenBack(session);
    return true;
}

TEST(TerminalTest, CtrlZInAFloodOfRepaintsLendsTheTerminalBetweenFrames)
{
    // As above, a frame waits half-written when Ctrl+Z comes, on the thread that
    // writes it or on another one. The terminal is restored, and (the test's
    // process group may not stop) taken again at once: not a byte of a frame lies
    // between the two, and the console is shown again after. Under
    // ThreadSanitizer a session where a signal was not taken is run again.
    for (int run = 0; run < 5; ++run) {
        for (const char* mode : {"draw", "threaded"}) {
            SCOPED_TRACE(std::string(mode) + " run " + std::to_string(run));
            bool ended = false;
            for (int session = 0; session < 3 && !ended; ++session)
                ended = LendTheTerminalInAFlood(mode);
            EXPECT_TRUE(ended) << "a signal was not taken in three sessions in a row";
        }
    }
}

// What the program has written so far, by its write count; -1 when it cannot be read.
long long BytesWritten(pid_t pid)
{
    const std::string written = StatusField("/proc/" + std::to_string(pid) + "/io", "wchar:");
    return written.empty() ? -1 : std::stoll(written);
}

// Starts the probe in mode "draw" or "threaded", stops reading its terminal and asks
// it for new pictures until the terminal is full: the program's frames find no
// space, and it writes under 1,000 bytes in half a second (a pseudo-terminal lets a
// few in now and then). False when that cannot be seen.
bool FillAFrozenTerminal(TerminalSession& session, const char* mode)
{
    session.Start({Probe, mode});
    ExpectConsoleShown(session);
    session.FreezeReading(true);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    long long stretchStart = BytesWritten(session.Pid());
    auto stretchBegan = Clock::now();
    while (Clock::now() < deadline) {
        for (int resize = 0; resize < 20; ++resize)
            session.Signal(SIGWINCH);
        poll(nullptr, 0, 20);
        const long long written = BytesWritten(session.Pid());
        if (written < 0)
            return false;
        if (written - stretchStart >= 1000) {
            stretchStart = written;
            stretchBegan = Clock::now();
        } else if (Clock::now() - stretchBegan > std::chrono::milliseconds(500)) {
            return true;
        }
    }
    return false;
}

TEST(TerminalTest, AnEndingSignalEndsTheProgramWhenTheTerminalStopsReading)
{
    // The signal may reach the thread whose frame waits for space, or another one.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (const char* mode : {"draw", "threaded"}) {
            SCOPED_TRACE(std::string(sigabbrev_np(signal)) + " " + mode);
            TerminalSession session;
            if (!FillAFrozenTerminal(session, mode))
                GTEST_SKIP() << "the program's write count cannot be read from /proc, or never settles";
            // Within two seconds, with the terminal still not read (under
            // ThreadSanitizer a dropped signal is sent again).
            session.Signal(signal);
            int status = session.WaitForExit(2);
            for (int again = 0; UnderThreadSanitizer && status == -1 && again < 5; ++again) {
                session.Signal(signal);
                status = session.WaitForExit(2);
            }
            EXPECT_EQ(status, 128 + signal);
            // The terminal reads again: it is restored, and nothing follows that.
            session.FreezeReading(false);
            session.WaitFor([&] { return false; }, 0.5);
            ExpectTerminalGivenBack(session);
            const std::string& output = session.Output();
            const std::size_t mainScreen = output.rfind("\x1b[?1049l");
            ASSERT_NE(mainScreen, std::string::npos);
            EXPECT_EQ(output.size() - (mainScreen + 8), 0u) << "bytes after the restore";
        }
    }
}

TEST(TerminalTest, AFrozenTerminalGetsAWholePictureOnceItReadsAgain)
{
    // Frames that found no space were dropped; the program, asked for nothing new,
    // shows the whole console again once the terminal reads.
    TerminalSession session;
    if (!FillAFrozenTerminal(session, "draw"))
        GTEST_SKIP() << "the program's write count cannot be read from /proc, or never settles";
    session.FreezeReading(false);
    ExpectConsoleShown(session);
    session.Type("x");
    ASSERT_TRUE(session.WaitForText(10, 10, "X")) << "the program goes on";
    session.Type("q");
    EXPECT_EQ(session.WaitForExit(), 0);
}

// Under setsid the game has no controlling terminal: no hang-up signal comes when its
// window closes, and only its own waits can notice.
TEST(TerminalTest, AClosedWindowEndsTheGameWhileItWaitsToBeSeen)
{
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "in play" : "on the title");
        TerminalSession session;
        session.Start({XBRIKKO_BINARY, "-m"}, "", {}, false);
        ASSERT_TRUE(session.WaitFor([&] { return TitleShown(session); })) << session.Screen();
        if (playing) {
            session.Type(" ");
            ASSERT_TRUE(session.WaitForText(7, 12, "Version 1.1b4")) << session.Screen();
        }
        // Without a controlling terminal the resize is not signalled either.
        session.Resize(20, 5);
        session.Signal(SIGWINCH);
        ASSERT_TRUE(session.WaitForAnywhere("This one is 20x5")) << session.Screen();
        session.HangUp();
        EXPECT_EQ(session.WaitForExit(2), 128 + SIGHUP);
    }
}

// What a terminal with its mouse reporting on sends for clicks, in every form, and
// a control sequence of 1,000 bytes. Left to act as keys, each would: a click is a
// space, the long sequence ends in "m" (the sound switch) after many "4;" (moves to
// the left).
std::string MouseReportsAndALongSequence()
{
    std::string parameters;
    while (parameters.size() < 995)
        parameters += "4;";
    return std::string("\x1b[M !!") +      // X10
           "\x1b[M \xc2\x80\xc2\x81" +     // UTF-8, beyond column 95
           "\x1b[32;10;5M" +               // urxvt
           "\x1b[<0;10;5M\x1b[<0;10;5m" +  // SGR, pressed and released
           "\x1b[" + parameters + "m";
}

TEST(TerminalTest, MouseReportingIsSwitchedOffAndReportsAreNoKeys)
{
    // Another program left the terminal reporting every mouse movement.
    TerminalSession session;
    session.Emulate("\x1b[?1003h\x1b[?1006h");
    ASSERT_TRUE(session.MouseReporting());
    session.Start({XBRIKKO_BINARY, "-m"});
    ASSERT_TRUE(session.WaitFor([&] { return TitleShown(session); })) << session.Screen();
    EXPECT_FALSE(session.MouseReporting());
    for (const char* mode : {"1000", "1002", "1003", "1005", "1006", "1015"})
        EXPECT_NE(session.Output().find(mode), std::string::npos)
            << "mode " << mode << " is not switched off";
    // On the title nothing starts: F3 typed after them finds the title.
    session.Type(MouseReportsAndALongSequence() + "\x1bOR");
    EXPECT_TRUE(session.WaitForText(30, 12, " Press any key. ")) << session.Screen();
}

TEST(TerminalTest, MouseReportsAndLongSequencesChangeNothingInPlay)
{
    TerminalSession session;
    session.Start({XBRIKKO_BINARY, "-m"});
    ASSERT_TRUE(session.WaitFor([&] { return TitleShown(session); })) << session.Screen();
    session.Type(" ");
    ASSERT_TRUE(session.WaitForText(7, 12, "Version 1.1b4")) << session.Screen();
    // Nothing drops or turns the sound on: N typed after them hides the next piece's box.
    // A row of the well holds something where a cell has a character or a colour.
    const auto wellRowUsed = [&](int row) {
        for (int column = 28; column <= 47; ++column) {
            const ShownCell cell = session.Cell(column, row);
            if (cell.text != " " || cell.background != 0)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(session.WaitFor([&] { return wellRowUsed(2) || wellRowUsed(3); }))
        << "a piece at the well's top\n"
        << session.Screen();
    session.Type(MouseReportsAndALongSequence() + "n");
    ASSERT_TRUE(session.WaitFor([&] { return session.Cell(51, 2).foreground == 0; })) << session.Screen();
    EXPECT_EQ(session.Text(64, 6, 8), " (mute) ");
    EXPECT_FALSE(wellRowUsed(24)) << "nothing has landed\n" << session.Screen();
}

TEST(TerminalTest, AnEndingSignalWaitsForTheReleaseOfAHold)
{
    TerminalSession session;
    session.Start({Probe, "draw"});
    ExpectConsoleShown(session);
    // Two holds: the signal waits for the second release.
    session.Type("hhx");
    ASSERT_TRUE(session.WaitForText(10, 10, "X"));
    session.Signal(SIGTERM);
    session.Type("b");
    ASSERT_TRUE(session.WaitFor([&] { return session.Output().find('\a') != std::string::npos; }))
        << "the program goes on while the signal is held";
    session.Type("r");
    session.Type("b");
    ASSERT_TRUE(session.WaitFor([&] { return Count(session.Output(), "\a") == 2; }));
    session.Type("r");
    EXPECT_EQ(session.WaitForExit(), 128 + SIGTERM);
    ExpectTerminalGivenBack(session);
}

// A save may hold the ending signals in a program that never opened the terminal
// (a tool, a fuzzer): a handler it already has for one of them stays in place.
TEST(TerminalTest, AHoldLeavesAHandlerFoundInPlace)
{
    static std::atomic<int> alarms{0};
    struct sigaction own {};
    own.sa_handler = [](int) { alarms.fetch_add(1); };
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &own, nullptr), 0);
    HoldEndingSignals();
    ReleaseEndingSignals();
    raise(SIGALRM);
    EXPECT_EQ(alarms.load(), 1);
    signal(SIGALRM, SIG_DFL);
}

TEST(TerminalTest, KeysArriveDecodedThroughARealTerminal)
{
    TerminalSession session;
    session.Start({Probe, "keys"});
    ASSERT_TRUE(session.WaitForText(1, 1, "keys:"));
    struct Key {
        std::string bytes;
        const char* shown;
    };
    const Key keys[] = {
        {"\x1b[A", " 0 72"},     {"\r", " 13"},      {"\x7f", " 8"},          {"\x1b", " 27"},
        {"\x1bOQ", " 0 60"},     {"é", " 130"},      {"\x1b[200~x", " 120"},  {"\x13", " 19"},
        {"\x1b[1;5B", " 0 145"}, {"\x1bq", " 0 16"}, {"\x1b[1;3P", " 0 104"},
    };
    std::string expected = "keys:";
    for (const Key& key : keys) {
        session.Type(key.bytes);
        expected += key.shown;
        ASSERT_TRUE(session.WaitForText(1, 1, expected)) << session.Row(1);
    }

    // Ctrl+Z gives the terminal back; the game resumes raw and repainted. (The test's
    // pty is an orphaned process group, where the stop itself does not happen.)
    const std::size_t before = session.Output().size();
    session.Type("\x1a");
    ASSERT_TRUE(session.WaitFor([&] {
        const std::size_t left = session.Output().find("\x1b[?1049l", before);
        return left != std::string::npos && session.Output().find(expected, left) != std::string::npos;
    })) << session.Screen();
    EXPECT_EQ(session.Settings().c_lflag & (ECHO | ICANON), 0u);
    session.Type("a");
    ASSERT_TRUE(session.WaitForText(1, 1, expected + " 97")) << session.Row(1);
    session.Signal(SIGTERM);
    EXPECT_EQ(session.WaitForExit(), 128 + SIGTERM);
}

// Under a shell with job control Ctrl+Z really stops the game: the shell says so
// and prompts on the terminal the game gave back; fg brings the game back,
// repainted and answering keys, and Ctrl+C then leaves the shell its terminal.
TEST(TerminalTest, UnderAShellCtrlZStopsTheGameAndFgBringsItBack)
{
    TerminalSession session;
    session.Start({"/bin/bash", "--norc", "--noprofile", "-i"}, "", {"PS1=shell> "});
    const auto promptAfter = [&](const std::string& text) {
        return session.WaitFor([&] {
            const std::string screen = session.Screen();
            const std::size_t at = screen.rfind(text);
            return at != std::string::npos && screen.find("shell> ", at) != std::string::npos;
        });
    };
    ASSERT_TRUE(session.WaitForAnywhere("shell> ")) << session.Screen();
    session.Type(std::string(XBRIKKO_BINARY) + "\r");
    ASSERT_TRUE(session.WaitFor([&] { return TitleShown(session); })) << session.Screen();
    session.Type("\x1a");
    ASSERT_TRUE(promptAfter("Stopped")) << session.Screen();
    session.Type("fg\r");
    ASSERT_TRUE(session.WaitFor([&] { return TitleShown(session); })) << session.Screen();
    session.Type(" ");
    ASSERT_TRUE(session.WaitForText(51, 9, "Score:")) << session.Screen();
    session.Type("\x03");
    ASSERT_TRUE(promptAfter("fg")) << session.Screen();
    session.Type("exit 0\r");
    EXPECT_EQ(session.WaitForExit(), 0);
}

// Waits up to ten seconds for the traced program to stop; its wait status, or -1.
int WaitForStop(pid_t pid)
{
    for (int waited = 0; waited < 10000; ++waited) {
        int status = 0;
        const pid_t stopped = waitpid(pid, &status, __WALL | WNOHANG);
        if (stopped != 0)
            return stopped == pid ? status : -1;
        poll(nullptr, 0, 1);
    }
    return -1;
}

// Where the traced program, stopped at a system call, stands in it.
__ptrace_syscall_info SystemCall(pid_t pid)
{
    __ptrace_syscall_info info{};
    ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    return info;
}

// Whether the traced program is entering its wait for input, or going back into
// the wait that stopping it interrupted.
bool WaitsForInput(const __ptrace_syscall_info& call)
{
    if (call.op != PTRACE_SYSCALL_INFO_ENTRY)
        return false;
#ifdef SYS_poll
    if (call.entry.nr == SYS_poll)
        return true;
#endif
    return call.entry.nr == SYS_ppoll || call.entry.nr == SYS_restart_syscall;
}

// Whether a signal waits to be taken by the process as a whole.
bool SignalPending(pid_t pid, int signal)
{
    const std::string pending = StatusField("/proc/" + std::to_string(pid) + "/status", "ShdPnd:");
    return !pending.empty() && (std::stoull(pending, nullptr, 16) & (1ULL << (signal - 1))) != 0;
}

// The terminal sweeps away what was typed before Ctrl+Z. When that happens between
// the program seeing a key arrive and reading it, the read finds nothing; the
// program still takes the terminal back at once and answers the next key. The
// probe is held there by tracing it: stopped as its wait for input ends on a key.
TEST(TerminalTest, AKeySweptAwayByCtrlZLeavesTheProgramAnswering)
{
    TerminalSession session;
    session.Start({Probe, "keys"});
    ASSERT_TRUE(session.WaitForText(1, 1, "keys:"));
    const pid_t pid = session.Pid();
    if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0)
        GTEST_SKIP() << "this test traces the program, which is not allowed here: " << std::strerror(errno);
    ASSERT_EQ(ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr), 0);
    ASSERT_NE(WaitForStop(pid), -1);
    bool waiting = false;
    for (int call = 0; call < 1000 && !waiting; ++call) {
        ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr), 0);
        ASSERT_NE(WaitForStop(pid), -1);
        waiting = WaitsForInput(SystemCall(pid));
    }
    ASSERT_TRUE(waiting) << "the probe never waited for input";
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr), 0);
    session.Type("x");
    ASSERT_NE(WaitForStop(pid), -1);
    const __ptrace_syscall_info seen = SystemCall(pid);
    ASSERT_EQ(seen.op, PTRACE_SYSCALL_INFO_EXIT);
    ASSERT_GT(seen.exit.rval, 0) << "the wait did not end on the key";

    const std::size_t before = session.Output().size();
    session.Type("\x1a");
    ASSERT_TRUE(session.WaitFor([&] { return SignalPending(pid, SIGTSTP); }));
    ASSERT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, nullptr), 0);
    ASSERT_TRUE(session.WaitFor([&] {
        const std::size_t left = session.Output().find("\x1b[?1049l", before);
        return left != std::string::npos && session.Output().find("keys:", left) != std::string::npos;
    })) << session.Screen();
    session.Type("y");
    ASSERT_TRUE(session.WaitForText(1, 1, "keys: 121")) << session.Row(1);
    session.Signal(SIGTERM);
    EXPECT_EQ(session.WaitForExit(), 128 + SIGTERM);
}

// Runs the game with standard input from /dev/null and output into pipes; or with
// standard output to output instead, or closed when output is empty.
struct Finished {
    int status;
    std::string out;
    std::string err;
};

Finished RunWithoutTerminal(const std::vector<std::string>& arguments, const char* output = nullptr)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {-1, "", ""};
    std::vector<std::string> copies = arguments;
    copies.insert(copies.begin(), XBRIKKO_BINARY);
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        if (output == nullptr)
            dup2(out[1], STDOUT_FILENO);
        else if (*output != '\0')
            dup2(open(output, O_WRONLY), STDOUT_FILENO);
        else
            close(STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Finished run{-1, "", ""};
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && poll(streams, 2, 10000) > 0) {
        for (int index = 0; index < 2; ++index) {
            if (streams[index].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t length = read(streams[index].fd, buffer, sizeof buffer);
            if (length > 0) {
                texts[index]->append(buffer, static_cast<std::size_t>(length));
            } else {
                streams[index].fd = -1;
                --open;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(TerminalTest, WithoutATerminalTheGameSaysSoAndDrawsNothing)
{
    const Finished run = RunWithoutTerminal({"-m"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Count(run.err, "\n"), 1u);
    EXPECT_NE(run.err.find("terminal"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
}

TEST(TerminalTest, HelpAndVersionAnswerBeforeTheTerminalIsTouched)
{
    const Finished version = RunWithoutTerminal({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind(XBRIKKO_VERSION "\n", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("MIT licence"), std::string::npos) << version.out;
    for (const char* help : {"--help", "-h"}) {
        const Finished run = RunWithoutTerminal({help});
        EXPECT_EQ(run.status, 0) << help;
        for (const char* mention : {"-m", "xbrikko.scr", "80x24", "Esc"})
            EXPECT_NE(run.out.find(mention), std::string::npos) << help << " does not mention " << mention;
    }
    TerminalSession session;
    session.Start({XBRIKKO_BINARY, "--version"});
    EXPECT_EQ(session.WaitForExit(), 0);
    EXPECT_EQ(session.Output().rfind(XBRIKKO_VERSION "\r\n", 0), 0u) << session.Output();
    EXPECT_TRUE(SameSettings(session.Settings(), session.InitialSettings()));
}

TEST(TerminalTest, HelpAndVersionSayWhenTheirAnswerIsLost)
{
    for (const char* output : {"/dev/full", ""}) {
        for (const char* argument : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(argument) + " to " + (*output != '\0' ? output : "a closed output"));
            const Finished run = RunWithoutTerminal({argument}, output);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
            EXPECT_NE(run.err.find(*output != '\0' ? std::strerror(ENOSPC) : std::strerror(EBADF)),
                      std::string::npos)
                << run.err;
        }
    }
}

}  // namespace
