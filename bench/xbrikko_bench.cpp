// Measures what the real game costs on one pseudo-terminal of 80x25 (the test
// harness, read back through libvterm) and prints one table against the targets.
//
// Everything is read from outside the process, with public interfaces only: the
// process's CPU clock (clock_getcpuclockid, which counts every thread, ended ones
// too), the context switches of its threads in /proc/PID/task/*/status, its peak
// resident memory (VmHWM in /proc/PID/status), and the bytes it writes to the
// terminal with the time they arrive. The game runs muted, so no tone or click
// takes part.
//
// Rows marked "machine" measure the same things for programs that do nothing but
// start, or sleep and write, so the game's figures can be told from what merely
// waking and writing costs on the machine at hand.
//
// Level 20 is reached as a player reaches it: a prepared score file holds an entry of a
// player at level 20; after one short game that player's name is typed, and the
// title then offers the levels up to 20.
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string Left = "\x1b[D";
const std::string Right = "\x1b[C";

constexpr double Bound = 20;          // seconds any single step may take
constexpr double FallSeconds = 20;    // untouched falling measured at each level
constexpr double IdleSeconds = 10;    // the pause measured
constexpr int Moves = 300;            // alternating sideways moves
constexpr int StartRuns = 5;          // starts measured, the median reported
constexpr double ReferenceSeconds = 10;  // the bare loop measured

[[noreturn]] void Fail(TerminalSession& session, const std::string& what)
{
    std::fprintf(stderr, "bench: %s\n%s\n", what.c_str(), session.Screen().c_str());
    std::exit(1);
}

void Expect(TerminalSession& session, bool held, const std::string& what)
{
    if (!held)
        Fail(session, what);
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The process's CPU time, all threads, in seconds.
double CpuSeconds(pid_t pid)
{
    clockid_t clock;
    timespec now{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0)
        return -1;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A number from a "Name:  value" line of a /proc status file, or -1.
long StatusValue(const std::string& path, const std::string& name)
{
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

struct Switches {
    long total = 0;
    long voluntary = 0;  // the thread went to sleep itself; the rest it was put aside
    std::vector<std::string> threads;
};

// Voluntary and involuntary context switches of all the process's threads: every
// time a thread went to sleep or was put aside, which is every time it woke.
Switches ContextSwitches(pid_t pid)
{
    Switches counted;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
        const std::string status = entry.path().string() + "/status";
        const long voluntary = StatusValue(status, "voluntary_ctxt_switches");
        counted.voluntary += voluntary;
        counted.total += voluntary + StatusValue(status, "nonvoluntary_ctxt_switches");
        counted.threads.push_back(entry.path().filename().string());
    }
    std::sort(counted.threads.begin(), counted.threads.end());
    return counted;
}

struct Sample {
    Clock::time_point when;
    double cpu;
    Switches switches;
};

Sample TakeSample(pid_t pid)
{
    return {Clock::now(), CpuSeconds(pid), ContextSwitches(pid)};
}

// Sums of untouched falling over one or more stretches of play.
struct Falling {
    double seconds = 0;
    double cpu = 0;
    long wakeUps = 0;
    long voluntaryWakeUps = 0;
    bool threadsSteady = true;

    void Add(const Sample& from, const Sample& to)
    {
        seconds += Seconds(to.when - from.when);
        cpu += to.cpu - from.cpu;
        wakeUps += to.switches.total - from.switches.total;
        voluntaryWakeUps += to.switches.voluntary - from.switches.voluntary;
        threadsSteady = threadsSteady && from.switches.threads == to.switches.threads;
    }
};

bool GameOverShown(TerminalSession& session)
{
    const ShownCell banner = session.Cell(6, 12);
    return banner.text == "█" && banner.foreground == 12 && banner.background == 4;
}

bool Playing(TerminalSession& session)
{
    return session.Text(51, 9, 6) == "Score:" && !GameOverShown(session);
}

// A piece shows in the well's top rows.
bool PieceInSight(TerminalSession& session)
{
    for (int row = 2; row <= 6; ++row)
        for (int column = 28; column <= 46; column += 2) {
            const ShownCell cell = session.Cell(column, row);
            if (cell.text != " " || cell.background != 0)
                return true;
        }
    return false;
}

bool TitleShown(TerminalSession& session)
{
    return session.Text(37, 20, 17) == "to start xbrikko.";
}

// Every fixed part of the title: the four emblems, the name in block letters, the
// credits and the whole menu.
bool TitleComplete(TerminalSession& session)
{
    return session.Text(3, 1, 2) == "██" && session.Text(22, 1, 2) == "██" && session.Text(41, 1, 2) == "██" &&
           session.Text(60, 1, 2) == "██" && session.Text(23, 10, 1) == "█" && session.Text(15, 14, 1) == "▄" &&
           session.Text(64, 14, 1) == "▀" && session.Text(18, 18, 7) == "xBRIKKO" && session.Text(32, 19, 2) == "F3" &&
           session.Text(31, 20, 5) == "Space" && session.Text(24, 21, 5) == "PRESS" && session.Text(32, 21, 3) == "F10" &&
           session.Text(37, 21 + (session.Text(31, 22, 4) == "1..." ? 2 : 1), 12) == "to end game.";
}

// From a lost game's banner, through the name entry or the table, to the title.
void ReturnToTitle(TerminalSession& session)
{
    Expect(session, session.WaitFor([&] { return GameOverShown(session); }, Bound), "no game over");
    session.Type("x");
    for (;;) {
        Expect(session, session.WaitFor([&] {
            return TitleShown(session) || session.Text(27, 4, 16) == "ENTER YOUR NAME." ||
                   session.Text(30, 12, 16) == " Press any key. ";
        }, Bound), "neither title, name entry nor table after a game");
        if (session.Text(30, 12, 16) == " Press any key. ") {
            session.Type("x");
            Expect(session, session.WaitFor([&] { return session.Text(30, 12, 16) != " Press any key. "; }, Bound),
                   "the table stays");
        } else if (session.Text(27, 4, 16) == "ENTER YOUR NAME.") {
            session.Type("\r");  // the name as it stands
            Expect(session, session.WaitFor([&] { return session.Text(27, 4, 16) != "ENTER YOUR NAME."; }, Bound),
                   "the name entry stays");
        } else {
            return;
        }
    }
}

// Lets pieces fall untouched until falling has lasted FallSeconds in all, starting new
// games at the level the title key chooses whenever one is lost.
void MeasureFalling(TerminalSession& session, const std::string& levelKey, Falling* falling)
{
    while (falling->seconds < FallSeconds) {
        Expect(session, session.WaitFor([&] { return Playing(session) && PieceInSight(session); }, Bound),
               "no piece fell");
        Sample from = TakeSample(session.Pid());
        Sample last = from;
        while (falling->seconds + Seconds(last.when - from.when) < FallSeconds) {
            // Looks every 100 ms whether the game is lost; the stretch ends at the last
            // look that still found it going.
            if (session.WaitFor([&] { return !Playing(session); }, 0.1))
                break;
            last = TakeSample(session.Pid());
        }
        falling->Add(from, last);
        if (falling->seconds >= FallSeconds)
            return;
        // Lost: back to the title, and a new game.
        ReturnToTitle(session);
        session.Type(levelKey);
    }
}

double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Start-up of a program, median of a few runs: milliseconds to its first byte and,
// with a condition, to the first frame that makes it hold.
struct StartUp {
    double firstOutput;
    double complete;
};

StartUp MeasureStart(const std::vector<std::string>& arguments, const std::string& directory,
                     const std::function<bool(TerminalSession&)>& complete)
{
    std::vector<double> first;
    std::vector<double> whole;
    for (int run = 0; run < StartRuns; ++run) {
        TerminalSession session(80, 25);
        const Clock::time_point start = Clock::now();
        session.Start(arguments, directory);
        // The first bytes, looked for without waiting for a whole frame.
        while (session.Output().empty() && Seconds(Clock::now() - start) < Bound) {
            session.Pump();
            std::this_thread::yield();
        }
        Expect(session, !session.Output().empty(), "no output at all");
        first.push_back(Seconds(Clock::now() - start) * 1000);
        Expect(session, session.WaitFor([&] { return complete(session); }, Bound), "the first screen never completed");
        whole.push_back(Seconds(Clock::now() - start) * 1000);
    }
    return {Percentile(first, 0.5), Percentile(whole, 0.5)};
}

// The machine's own floor: a bare program that sleeps, wakes every periodMs and
// writes one small frame, as a falling piece does, measured the same way.
Falling MeasureBareLoop(const std::string& self, int periodMs)
{
    TerminalSession session(80, 25);
    session.Start({self, "--bare-loop", std::to_string(periodMs)});
    Expect(session, session.WaitFor([&] { return !session.Output().empty(); }, Bound), "the bare loop wrote nothing");
    const Sample from = TakeSample(session.Pid());
    session.WaitFor([] { return false; }, ReferenceSeconds);
    Falling falling;
    falling.Add(from, TakeSample(session.Pid()));
    return falling;
}

[[noreturn]] void RunBareLoop(int periodMs)
{
    const std::string frame = "\x1b[2;30H" + std::string(48, '#');
    const timespec period{periodMs / 1000, (periodMs % 1000) * 1000000L};
    for (;;) {
        nanosleep(&period, nullptr);
        if (write(STDOUT_FILENO, frame.data(), frame.size()) < 0)
            std::exit(1);
    }
}

struct Row {
    std::string what;
    std::string target;
    std::string result;
    bool met;
};

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount == 3 && std::string(arguments[1]) == "--bare-loop")
        RunBareLoop(std::atoi(arguments[2]));
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    char pattern[] = "/tmp/xbrikko-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string directory = pattern;
    {
        std::ofstream scores(directory + "/xbrikko.scr", std::ios::binary);
        scores << "BENCH\r\n";
        for (int n = 0; n < 7; ++n)
            scores << "\r\n";
        scores << "2000000000\r\n";
        for (int n = 0; n < 7; ++n)
            scores << "0\r\n";
        scores << "20\r\n";
        for (int n = 0; n < 7; ++n)
            scores << "0\r\n";
    }

    TerminalSession session(80, 25);
    std::vector<Row> rows;

    // Start-up: the first byte, and the first frame that completes the title; and a
    // program that only writes a line, for the machine's own cost of starting one.
    const StartUp start = MeasureStart({XBRIKKO_BINARY, "-m"}, directory, TitleComplete);
    const StartUp echoStart =
        MeasureStart({"/bin/echo", "x"}, directory, [](TerminalSession& echo) { return !echo.Output().empty(); });

    session.Start({XBRIKKO_BINARY, "-m"}, directory);
    Expect(session, session.WaitFor([&] { return TitleShown(session); }, Bound), "no title");

    // Level 1, untouched.
    session.Type(" ");
    Falling levelOne;
    MeasureFalling(session, " ", &levelOne);

    // Sideways moves, alternating, each timed from the key to the end of the frame it
    // brings, and that frame's size.
    std::vector<double> latencies;
    std::vector<double> moveBytes;
    for (int move = 0; move < Moves; ++move) {
        // Moves only while the piece is still high above the stack, where nothing can
        // refuse them; lower down it is dropped, and the next one comes.
        while (!(Playing(session) && PieceInSight(session))) {
            if (GameOverShown(session)) {
                ReturnToTitle(session);
                session.Type(" ");
            } else if (Playing(session)) {
                session.Type(" ");
            }
            session.WaitFor([&] { return Playing(session) && PieceInSight(session); }, 1);
        }
        // A moment apart from the previous frame, as a player's keys are.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        session.Pump();
        const std::size_t before = session.Output().size();
        const Clock::time_point typed = Clock::now();
        session.Type(move % 2 == 0 ? Left : Right);
        Clock::time_point arrived;
        Expect(session, session.WaitFor([&] {
            arrived = Clock::now();
            return session.Output().size() > before;
        }, Bound), "a move brought no frame");
        // The frame is one write; what else arrives within a few milliseconds is taken
        // as part of it (a fall step that happens to follow at once only adds to the
        // rare high figures, not to the median).
        session.WaitFor([] { return false; }, 0.005);
        latencies.push_back(Seconds(arrived - typed) * 1000);
        moveBytes.push_back(static_cast<double>(session.Output().size() - before));
    }

    // Idle: the pause, where nothing changes on the screen.
    Expect(session, session.WaitFor([&] { return Playing(session); }, Bound), "no game to pause");
    session.Type("p");
    Expect(session, session.WaitForText(36, 13, "PAUSE", Bound), "no pause");
    session.WaitFor([] { return false; }, 0.5);  // whatever was on its way has arrived
    const std::size_t idleFrom = session.Output().size();
    const Sample idleStart = TakeSample(session.Pid());
    session.WaitFor([] { return false; }, IdleSeconds);
    const Sample idleEnd = TakeSample(session.Pid());
    const double idleBytes = static_cast<double>(session.Output().size() - idleFrom) / IdleSeconds;
    const double idleWakeUps = static_cast<double>(idleEnd.switches.total - idleStart.switches.total) / IdleSeconds;
    session.Type("x");

    // The way to level 20: points from one fast drop, Esc, and the name of the
    // player whose entry reached level 20.
    Expect(session, session.WaitFor([&] { return Playing(session) && PieceInSight(session); }, Bound), "no piece");
    session.Type(" ");
    Expect(session, session.WaitFor([&] { return session.Text(57, 9, 6) != "     0" || !Playing(session); }, Bound),
           "the drop scored nothing");
    session.WaitFor([] { return false; }, 0.5);
    session.Type("\x1b");
    Expect(session, session.WaitFor([&] { return GameOverShown(session); }, Bound), "Esc did not end the game");
    session.Type("x");
    Expect(session, session.WaitForText(27, 4, "ENTER YOUR NAME.", Bound), "no name entry for the points");
    session.Type("BENCH\r");
    Expect(session, session.WaitFor([&] { return TitleShown(session) && session.Text(31, 22, 5) == "1...K"; }, Bound),
           "the title offers no level 20");
    session.Type("k");
    Expect(session, session.WaitForText(57, 10, "    20", Bound), "the game did not start at level 20");
    Falling levelTwenty;
    MeasureFalling(session, "k", &levelTwenty);

    const long peakKiB = StatusValue("/proc/" + std::to_string(session.Pid()) + "/status", "VmHWM");

    // Out through the title's exit dialog.
    if (Playing(session)) {
        session.Type("\x1b");
        ReturnToTitle(session);
    }
    Expect(session, session.WaitFor([&] { return TitleShown(session); }, Bound), "no title at the end");
    session.Type("\x1b");
    Expect(session, session.WaitForAnywhere("Do you want to exit", Bound), "no exit dialog");
    session.Type("y\r");
    const int status = session.WaitForExit(Bound);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    if (status != 0)
        Fail(session, "the game did not end normally: " + std::to_string(status));

    const Falling bareSlow = MeasureBareLoop(self, 510);
    const Falling bareFast = MeasureBareLoop(self, 30);

    const double levelOneCpu = 100 * levelOne.cpu / levelOne.seconds;
    const double levelTwentyCpu = 100 * levelTwenty.cpu / levelTwenty.seconds;
    const double levelOneWakes = static_cast<double>(levelOne.wakeUps) / levelOne.seconds;
    const double levelTwentyWakes = static_cast<double>(levelTwenty.wakeUps) / levelTwenty.seconds;
    const double latencyMedian = Percentile(latencies, 0.5);
    const double latency90 = Percentile(latencies, 0.9);
    const double bytesMedian = Percentile(moveBytes, 0.5);

    rows.push_back({"CPU, a piece falling untouched, level 1", "<= 0.02 %", Format("%.4f %%", levelOneCpu), levelOneCpu <= 0.02});
    rows.push_back({"CPU, a piece falling untouched, level 20", "<= 0.2 %", Format("%.4f %%", levelTwentyCpu), levelTwentyCpu <= 0.2});
    rows.push_back({"wake-ups per second, level 1", "<= 2.5", Format("%.2f", levelOneWakes), levelOneWakes <= 2.5});
    rows.push_back({"  of which the game's own (voluntary)", "-",
                    Format("%.2f", static_cast<double>(levelOne.voluntaryWakeUps) / levelOne.seconds), true});
    rows.push_back({"wake-ups per second, level 20", "-", Format("%.2f", levelTwentyWakes), true});
    rows.push_back({"  of which the game's own (voluntary)", "-",
                    Format("%.2f", static_cast<double>(levelTwenty.voluntaryWakeUps) / levelTwenty.seconds), true});
    rows.push_back({"wake-ups per second, paused", "-", Format("%.2f", idleWakeUps), true});
    rows.push_back({"bytes to the terminal per idle second (paused)", "0", Format("%.1f", idleBytes), idleBytes == 0});
    rows.push_back({"bytes per sideways move (median)", "<= 60", Format("%.0f", bytesMedian), bytesMedian <= 60});
    rows.push_back({"key to output, median", "-", Format("%.3f ms", latencyMedian), true});
    rows.push_back({"key to output, 90th percentile", "<= 0.5 ms", Format("%.3f ms", latency90), latency90 <= 0.5});
    rows.push_back({"start to first output", "<= 5 ms", Format("%.2f ms", start.firstOutput), start.firstOutput <= 5});
    rows.push_back({"start to first complete title frame", "<= 20 ms", Format("%.2f ms", start.complete), start.complete <= 20});
    rows.push_back({"peak resident memory (VmHWM)", "<= 3 MiB", Format("%.2f MiB", peakKiB / 1024.0), peakKiB <= 3 * 1024});
    rows.push_back({"machine: /bin/echo, start to first output", "-", Format("%.2f ms", echoStart.firstOutput), true});
    rows.push_back({"machine: bare loop, 1 write per 0.51 s, CPU", "-", Format("%.4f %%", 100 * bareSlow.cpu / bareSlow.seconds), true});
    rows.push_back({"machine: bare loop, 1 write per 0.51 s, wake-ups", "-",
                    Format("%.2f", static_cast<double>(bareSlow.wakeUps) / bareSlow.seconds), true});
    rows.push_back({"machine: bare loop, 1 write per 0.03 s, CPU", "-", Format("%.4f %%", 100 * bareFast.cpu / bareFast.seconds), true});

    std::printf("xbrikko on one pseudo-terminal of 80x25, muted; %.0f s of falling per level, %d moves\n\n",
                FallSeconds, Moves);
    std::printf("| %-48s | %-10s | %-12s | %-4s |\n", "measure", "target", "result", "met");
    std::printf("|%s|%s|%s|%s|\n", std::string(50, '-').c_str(), std::string(12, '-').c_str(),
                std::string(14, '-').c_str(), std::string(6, '-').c_str());
    for (const Row& row : rows)
        std::printf("| %-48s | %-10s | %-12s | %-4s |\n", row.what.c_str(), row.target.c_str(), row.result.c_str(),
                    row.target == "-" ? "" : row.met ? "yes" : "NO");
    if (!levelOne.threadsSteady || !levelTwenty.threadsSteady)
        std::printf("\nnote: threads came or went during untouched falling; their switches are counted only while they ran\n");
    return 0;
}
