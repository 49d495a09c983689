// Measures what the real game costs on one pseudo-terminal of 80x25 (the test
// harness, read back through libvterm) beside the terminal games Debian ships and a
// bare C loop, and prints one table of the same figures for all of them, then the
// game's own table against its targets.
//
// Everything is read from outside the process, with public interfaces only: the
// process's CPU clock (clock_getcpuclockid, which counts every thread, ended ones
// too), the context switches of its threads in /proc/PID/task/*/status, its peak
// resident memory (VmHWM in /proc/PID/status), and the bytes it writes to the
// terminal with the time they arrive. The game runs muted, so no tone or click
// takes part, except in the sound's rounds at the end. In each of three rounds
// the game's key click is timed from its call to its first sample played through
// three private sound servers in turn (support/sound_server.h, click_latency.cpp),
// and the title tune is played through the private PulseAudio server, where the
// wake-ups of each thread are counted while the tune plays, while the stream is
// corked after it and once the connection has closed. The sound's verdicts are
// the medians of the rounds; "xbrikko_bench --sound" runs the rounds alone.
//
// The bare loop (bare_loop.c) draws one frame, then sleeps one fall step and writes
// 8 bytes, for ever: the least any program showing a falling piece can cost on the
// machine at hand. It runs at the same time as the game falls, at the same step
// rate, so that both meet the same load; their starts alternate for the same reason.
//
// The peers run in fresh home folders, each started into a game with the keys it
// needs; one that cannot be started is shown as such. Each makes its sideways
// moves right after its game starts, a few with each of its first pieces, and then
// lets pieces fall untouched. All the programs' moves are made in turns, a tenth of
// each one's at a time, and the peers' pieces fall at the same time, so that every
// program meets the machine in the same states.
//
// Level 20 is reached as a player reaches it: a prepared score file holds an entry of a
// player at level 20; after one short game that player's name is typed, and the
// title then offers the levels up to 20.
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "click_latency.h"
#include "harness/harness.h"
#include "support/game_flow.h"
#include "support/sound_server.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string Left = "\x1b[D";
const std::string Right = "\x1b[C";

constexpr double Bound = 20;           // seconds any single step may take
constexpr double FallSeconds = 20;     // untouched falling measured at each level, and for each peer
constexpr double IdleSeconds = 10;     // the pause measured
constexpr int Moves = 300;             // the game's alternating sideways moves
constexpr int PeerMoves = 100;         // each peer's,
constexpr int MovesPerPeerPiece = 20;  // made with five pieces
constexpr int Turns = 10;              // the programs take turns to make their moves
constexpr int StartRuns = 5;           // starts measured, the median reported
constexpr int LevelOneStepMs = 510;    // a fall step at level 1, and at level 20
constexpr int LevelTwentyStepMs = 30;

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

long PeakKiB(pid_t pid)
{
    return StatusValue("/proc/" + std::to_string(pid) + "/status", "VmHWM");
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

// A thread's name and its context switches so far.
struct ThreadSwitches {
    std::string name;
    long switches;
};

// Every thread of the process by its id: the game's first thread named "main",
// the others by the name the kernel shows for them (the game's own threads keep
// the program's name, but for the audio thread).
std::map<std::string, ThreadSwitches> SwitchesByThread(pid_t pid)
{
    std::map<std::string, ThreadSwitches> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, gone)) {
        const std::string id = entry.path().filename().string();
        std::string name = id == std::to_string(pid) ? "main" : "";
        if (name.empty()) {
            std::ifstream comm(entry.path().string() + "/comm");
            std::getline(comm, name);
        }
        const std::string status = entry.path().string() + "/status";
        const long voluntary = StatusValue(status, "voluntary_ctxt_switches");
        const long involuntary = StatusValue(status, "nonvoluntary_ctxt_switches");
        if (!name.empty() && voluntary >= 0 && involuntary >= 0)  // else it ended while being read
            threads[id] = {name, voluntary + involuntary};
    }
    return threads;
}

// Whether a library whose file name starts with library is mapped into the process.
bool Mapped(pid_t pid, const std::string& library)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/" + library) != std::string::npos)
            return true;
    return false;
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

    double CpuPercent() const { return 100 * cpu / seconds; }
    double WakeUpsPerSecond() const { return static_cast<double>(wakeUps) / seconds; }
    double VoluntaryPerSecond() const { return static_cast<double>(voluntaryWakeUps) / seconds; }
};

// The figures of one program in the side-by-side table; negative where a figure
// does not apply to it.
struct Figures {
    std::string name;
    std::string absent;        // why the program could not be measured; empty if it was
    double cpu = -1;           // % of one core while a piece falls untouched, at the slowest level
    double wakeUps = -1;       // per second, meanwhile
    double bytesPerMove = -1;  // median
    double latency50 = -1;     // key to output, ms
    double latency90 = -1;
    double peakKiB = -1;
    double firstOutput = -1;  // ms, median of StartRuns
};

// Sideways moves, timed from the key to the first byte of output it brings, and
// the bytes of that frame.
struct MoveTimes {
    std::vector<double> latencies;
    std::vector<double> bytes;
    int unanswered = 0;
};

// Types one move key a moment after the previous frame, as a player's keys come,
// and notes the time to the first output and the frame's size; false if nothing
// came within answerSeconds.
bool TimeMove(TerminalSession& session, const std::string& key, double answerSeconds, MoveTimes* moves)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    session.Pump();
    const std::size_t before = session.Output().size();
    const Clock::time_point typed = Clock::now();
    session.Type(key);
    Clock::time_point arrived;
    if (!session.WaitFor(
            [&] {
                arrived = Clock::now();
                return session.Output().size() > before;
            },
            answerSeconds)) {
        ++moves->unanswered;
        return false;
    }
    // The frame is one write; what else arrives within a few milliseconds is taken
    // as part of it (a fall step that happens to follow at once only adds to the
    // rare high figures, not to the median).
    session.WaitFor([] { return false; }, 0.005);
    moves->latencies.push_back(Seconds(arrived - typed) * 1000);
    moves->bytes.push_back(static_cast<double>(session.Output().size() - before));
    return true;
}

void AddMoves(const MoveTimes& moves, Figures* figures)
{
    if (moves.latencies.empty())
        return;
    figures->latency50 = Percentile(moves.latencies, 0.5);
    figures->latency90 = Percentile(moves.latencies, 0.9);
    figures->bytesPerMove = Percentile(moves.bytes, 0.5);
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

// Every fixed part of the title: the four emblems, the name in block letters, the
// credits and the whole menu.
bool TitleComplete(TerminalSession& session)
{
    return session.Text(3, 1, 2) == "██" && session.Text(22, 1, 2) == "██" &&
           session.Text(41, 1, 2) == "██" && session.Text(60, 1, 2) == "██" &&
           session.Text(23, 10, 1) == "█" && session.Text(15, 14, 1) == "▄" &&
           session.Text(64, 14, 1) == "▀" && session.Text(18, 18, 7) == "xBRIKKO" &&
           session.Text(32, 19, 2) == "F3" && session.Text(31, 20, 5) == "Space" &&
           session.Text(24, 21, 5) == "PRESS" && session.Text(32, 21, 3) == "F10" &&
           session.Text(37, 21 + (session.Text(31, 22, 4) == "1..." ? 2 : 1), 12) == "to end game.";
}

// Whether the first frame the game wrote, alone, shows the complete title: its
// bytes up to the end of the first synchronized frame are shown again, as they
// came, by cat on a fresh terminal and read back.
bool FirstFrameCompletesTitle(const std::string& output, const std::string& directory)
{
    static const std::string FrameEnd = "\x1b[?2026l";
    const std::size_t end = output.find(FrameEnd);
    const std::string path = directory + "/first-frame";
    {
        std::ofstream frame(path, std::ios::binary);
        frame << output.substr(0, end == std::string::npos ? std::string::npos : end + FrameEnd.size());
    }
    TerminalSession replay(80, 25);
    replay.Start({"/bin/sh", "-c", "stty -opost && exec cat \"$0\"", path}, directory);
    const bool complete = replay.WaitFor([&] { return TitleComplete(replay); }, 2);
    replay.WaitForExit(Bound);
    std::filesystem::remove(path);
    return complete;
}

// The bare loop at one step rate, running beside the game while it falls; its
// output is read as it comes so that it never waits for the terminal.
class BareLoop {
public:
    explicit BareLoop(int stepMs) : session(80, 25)
    {
        session.Start({BARE_LOOP_BINARY, std::to_string(stepMs)});
        Expect(session, session.WaitFor([&] { return !session.Output().empty(); }, Bound),
               "the bare loop wrote nothing");
        from = TakeSample(session.Pid());
    }

    void Pump() { session.Pump(); }

    // CPU and wake-ups from its first frame until now, and its peak memory.
    Falling Measured()
    {
        Falling falling;
        falling.Add(from, TakeSample(session.Pid()));
        peakKiB = PeakKiB(session.Pid());
        return falling;
    }

    long peakKiB = -1;

private:
    TerminalSession session;
    Sample from;
};

// Lets pieces fall untouched until falling has lasted FallSeconds in all, starting new
// games at the level the title key chooses whenever one is lost. The bare loop at
// the same step rate runs meanwhile.
void MeasureFalling(TerminalSession& session, const std::string& levelKey, BareLoop& bare, Falling* falling)
{
    while (falling->seconds < FallSeconds) {
        Expect(session, session.WaitFor([&] { return Playing(session) && PieceInSight(session); }, Bound),
               "no piece fell");
        Sample from = TakeSample(session.Pid());
        Sample last = from;
        while (falling->seconds + Seconds(last.when - from.when) < FallSeconds) {
            // Looks every 100 ms whether the game is lost; the stretch ends at the last
            // look that still found it going.
            bare.Pump();
            if (session.WaitFor([&] { return !Playing(session); }, 0.1))
                break;
            last = TakeSample(session.Pid());
        }
        falling->Add(from, last);
        if (falling->seconds >= FallSeconds)
            return;
        // Lost: back to the title, and a new game.
        ReturnToTitle(session, Bound);
        session.Type(levelKey);
    }
}

// Start-up of programs, their runs alternating so that each meets the same load:
// milliseconds to the first byte and, with a condition, to the first frame that
// makes it hold; medians of StartRuns each.
struct Starter {
    std::vector<std::string> arguments;
    std::string directory;  // empty: a fresh one each run
    std::function<bool(TerminalSession&)> complete;
    std::vector<double> first;
    std::vector<double> whole;
    std::string lastOutput;
    std::string failure;  // why it did not start; empty if it did
};

void MeasureStarts(std::vector<Starter*> starters)
{
    for (int run = 0; run < StartRuns; ++run)
        for (Starter* starter : starters) {
            if (!starter->failure.empty())
                continue;
            TerminalSession session(80, 25);
            const Clock::time_point start = Clock::now();
            try {
                session.Start(starter->arguments, starter->directory);
            } catch (const std::exception& failed) {
                starter->failure = failed.what();
                continue;
            }
            // The first bytes, looked for without waiting for a whole frame.
            while (session.Output().empty() && Seconds(Clock::now() - start) < Bound) {
                session.Pump();
                std::this_thread::yield();
            }
            if (session.Output().empty()) {
                starter->failure = "no output at all";
                continue;
            }
            starter->first.push_back(Seconds(Clock::now() - start) * 1000);
            if (starter->complete) {
                Expect(session, session.WaitFor([&] { return starter->complete(session); }, Bound),
                       "the first screen never completed");
                starter->whole.push_back(Seconds(Clock::now() - start) * 1000);
            }
            starter->lastOutput = session.Output();
        }
}

[[noreturn]] void FailPeer(const std::string& why)
{
    throw std::runtime_error(why);
}

// A terminal game run beside xbrikko: how to start it into a game, and its keys.
struct Peer {
    std::string name;
    std::string program;
    std::vector<std::pair<std::string, std::string>> start;  // text to wait for, then the keys to type
    std::string left;  // empty: the terminal's Left and Right cursor keys
    std::string right;
    std::string drop;  // drops the piece at once; empty: Down, once for each row
};

const std::vector<Peer> Peers = {
    {"bastet", "/usr/games/bastet", {{"Play! (normal version)", "\r"}}, "", "", " "},
    {"vitetris",
     "/usr/games/vitetris",
     {{"1-Player Game", "\r"}, {"Softdrop Speed", "\r"}, {"PRESS KEY", "\r"}},
     "",
     "",
     " "},
    {"tint", "/usr/games/tint", {{"Choose a level", "1\r"}}, "j", "l", " "},
    {"petris", "/usr/games/petris", {{"Choose level", " "}}, "", "", ""},
};

// A cursor key as the terminal sends it: in application mode ("ESC O") once the
// program asked for it, as curses programs do, else "ESC [".
std::string CursorKey(TerminalSession& session, char final)
{
    const std::string& output = session.Output();
    const std::size_t on = output.rfind("\x1b[?1h");
    const std::size_t off = output.rfind("\x1b[?1l");
    const bool application = on != std::string::npos && (off == std::string::npos || on > off);
    return std::string(application ? "\x1bO" : "\x1b[") + final;
}

// The installed version of a Debian package, or "" if it is not installed.
std::string PackageVersion(const std::string& package)
{
    const std::string command = "dpkg-query -W -f='${Version}' " + package + " 2>/dev/null";
    std::string version;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char text[128];
        while (std::fgets(text, sizeof text, pipe) != nullptr)
            version += text;
        pclose(pipe);
    }
    return version;
}

// A peer in the bench: its figures, how it starts, and its game while its moves
// are timed and its pieces then fall untouched.
struct PeerGame {
    const Peer* peer;
    Figures figures;
    Starter start;
    std::unique_ptr<TerminalSession> session;
    MoveTimes moves;
};

// The peer's name and version, and how to time its start; absent when it is not
// installed.
PeerGame PreparePeer(const Peer& peer)
{
    PeerGame game{&peer, {}, {}, nullptr, {}};
    game.start.arguments = {peer.program};
    game.start.complete = [](TerminalSession& shown) { return !shown.Output().empty(); };
    const std::string version = PackageVersion(peer.name);
    game.figures.name = peer.name + (version.empty() ? "" : " " + version);
    if (version.empty())
        game.figures.absent = "not installed (scripts/setup.sh bench)";
    return game;
}

bool Present(const PeerGame& game)
{
    return game.figures.absent.empty();
}

// Into a game, once its start was timed. Throws with the reason when it cannot be
// started or no game starts.
void StartPeerGame(PeerGame& game)
{
    if (!game.start.failure.empty())
        FailPeer("cannot be started: " + game.start.failure);
    game.figures.firstOutput = Percentile(game.start.first, 0.5);
    game.session = std::make_unique<TerminalSession>(80, 25);
    TerminalSession& session = *game.session;
    session.Start({game.peer->program});
    for (const auto& [text, keys] : game.peer->start) {
        if (!session.WaitForAnywhere(text, Bound))
            FailPeer("\"" + text + "\" never showed");
        session.Type(keys);
    }
    // Its first piece appears and falls: output comes without a key.
    session.WaitFor([] { return false; }, 0.5);
    const std::size_t started = session.Output().size();
    if (!session.WaitFor([&] { return session.Output().size() > started; }, Bound))
        FailPeer("no game started");
}

// One timed sideways move of the peer's. The moves are spread over several pieces,
// as the game's are, since a frame's size depends on the piece's shape: each piece
// is dropped after its share.
void MovePeer(PeerGame& game, int move)
{
    TerminalSession& session = *game.session;
    const Peer& peer = *game.peer;
    if (move > 0 && move % MovesPerPeerPiece == 0) {
        if (peer.drop.empty()) {
            for (int row = 0; row < 25; ++row)
                session.Type(CursorKey(session, 'B'));
        } else {
            session.Type(peer.drop);
        }
        session.WaitFor([] { return false; }, 0.3);
    }
    const bool leftward = move % 2 == 0;
    const std::string key = leftward ? (peer.left.empty() ? CursorKey(session, 'D') : peer.left)
                                     : (peer.right.empty() ? CursorKey(session, 'C') : peer.right);
    TimeMove(session, key, 1, &game.moves);
}

// The peers' pieces fall untouched, all of them at once so that each meets the same
// load; then their peak memory. A peer where nothing fell is shown as such.
void MeasurePeersFalling(std::vector<PeerGame>& games)
{
    std::vector<std::pair<Sample, std::size_t>> from(games.size());
    for (std::size_t index = 0; index < games.size(); ++index)
        if (Present(games[index])) {
            games[index].session->Pump();
            from[index] = {TakeSample(games[index].session->Pid()), games[index].session->Output().size()};
        }
    std::this_thread::sleep_for(std::chrono::duration<double>(FallSeconds));
    for (std::size_t index = 0; index < games.size(); ++index) {
        PeerGame& game = games[index];
        if (!Present(game))
            continue;
        Falling falling;
        falling.Add(from[index].first, TakeSample(game.session->Pid()));
        game.session->Pump();
        if (game.session->Output().size() == from[index].second) {
            game.figures.absent = "nothing fell";
            continue;
        }
        game.figures.cpu = falling.CpuPercent();
        game.figures.wakeUps = falling.WakeUpsPerSecond();
        game.figures.peakKiB = static_cast<double>(PeakKiB(game.session->Pid()));
    }
}

// One timed sideways move of the game's, made only while the piece is still high
// above the stack, where nothing can refuse it; lower down the piece is dropped,
// and the next one comes.
void MoveGame(TerminalSession& session, int move, MoveTimes* moves)
{
    while (!(Playing(session) && PieceInSight(session))) {
        if (GameOverShown(session)) {
            ReturnToTitle(session, Bound);
            session.Type(" ");
        } else if (Playing(session)) {
            session.Type(" ");
        }
        session.WaitFor([&] { return Playing(session) && PieceInSight(session); }, 1);
    }
    Expect(session, TimeMove(session, move % 2 == 0 ? Left : Right, Bound, moves), "a move brought no frame");
}

// A program's sideways moves: how many, and how to make and time one of them.
struct MovesInTurns {
    int count;
    std::function<void(int move)> make;
};

// Times the sideways moves of every program in turns, a tenth of each one's at a
// time, so that all of them meet the machine in the same states: its load, and how
// deeply its idle processors sleep, change from minute to minute.
void TimeMovesInTurns(const std::vector<MovesInTurns>& programs)
{
    for (int turn = 0; turn < Turns; ++turn)
        for (const MovesInTurns& program : programs)
            for (int move = turn * program.count / Turns; move < (turn + 1) * program.count / Turns; ++move)
                program.make(move);
}

constexpr double TuneSeconds = 3;    // within the title tune's first 21 notes, which follow without a pause
constexpr double ClosedSeconds = 2;  // on the title once the sound device is closed
// The stream is corked 200 ms after the last tone and the connection closed 2 s
// later: the corked stretch is counted from 300 ms after the tune's end, for 1.5 s.
constexpr double CorkedFromSeconds = 0.3;
constexpr double CorkedSeconds = 1.5;
constexpr int SoundRounds = 3;  // each sound figure is the median of this many rounds
// A figure within this fraction of its target counts as met: the resolution of a
// measurement on a shared machine.
constexpr double Resolution = 0.05;
// Two clicks may lie in the recording closer or further apart than their calls
// by the spread of their latencies, up to two steps of the server (its cycle, or
// the null sink's render step, twice its mean latency), and by this much more
// before the clock mapping is in doubt.
constexpr double SpacingSlackMs = 3;

struct ThreadWakeUps {
    std::map<std::string, double> perSecond;  // by thread name
    std::map<std::string, int> threads;       // how many threads of each name ran
};

// The wake-ups of the game with sound on.
struct SoundWakeUps {
    std::string absent;     // why they could not be measured; empty if they were
    ThreadWakeUps playing;  // while the title tune plays through the sound server
    ThreadWakeUps corked;   // after the tune, the stream corked and the connection still open
    ThreadWakeUps closed;   // once the tune has ended and the device is closed
};

// Wake-ups per second of each thread name over the next seconds, and how many
// threads of each name ran meanwhile. The threads are looked at every 100 ms, so
// that one that ends meanwhile (libpulse's, when the stream is closed) is counted
// up to its last look.
ThreadWakeUps CountWakeUps(TerminalSession& session, double seconds)
{
    const std::map<std::string, ThreadSwitches> start = SwitchesByThread(session.Pid());
    std::map<std::string, ThreadSwitches> last = start;
    const Clock::time_point from = Clock::now();
    while (Seconds(Clock::now() - from) < seconds) {
        session.WaitFor([] { return false; }, 0.1);
        for (const auto& [id, thread] : SwitchesByThread(session.Pid()))
            last[id] = thread;
    }
    const double spent = Seconds(Clock::now() - from);
    ThreadWakeUps counted;
    for (const auto& [id, thread] : last) {
        const auto before = start.find(id);
        const long switches = thread.switches - (before == start.end() ? 0 : before->second.switches);
        counted.perSecond[thread.name] += static_cast<double>(switches) / spent;
        ++counted.threads[thread.name];
    }
    return counted;
}

// The game with sound on, playing through a private PulseAudio server: the
// wake-ups while the title tune plays, after it while the stream is corked, and
// once the speaker has closed its idle connection.
SoundWakeUps MeasureSound()
{
    SoundWakeUps measured;
    SoundServer server = StartPulseAudio();
    if (!server.unavailable.empty()) {
        measured.absent = server.unavailable;
        StopSoundServer(server);
        return measured;
    }
    {
        TerminalSession session(80, 25);
        session.Start({XBRIKKO_BINARY}, "",
                      {"HOME=" + server.clientHome, "XDG_RUNTIME_DIR=" + server.directory});
        const pid_t pid = session.Pid();
        const auto connected = [&] {
            return server.PactlOutput("list clients").find("application.name = \"xbrikko\"") !=
                   std::string::npos;
        };
        if (!session.WaitFor([&] { return TitleShown(session); }, Bound))
            measured.absent = "no title with sound on";
        else if (!session.WaitFor(connected, Bound))
            measured.absent = "the title tune never opened a stream on the sound server";
        // The game's threads while the tune plays: the main thread, the music
        // thread and the audio thread.
        const int gameThreads = static_cast<int>(SwitchesByThread(pid).size());
        if (measured.absent.empty())
            measured.playing = CountWakeUps(session, TuneSeconds);
        // The tune has ended when its music thread has; past the linger the stream
        // is corked, and the connection is closed when the server no longer lists
        // the game.
        const auto tuneOver = [&] { return static_cast<int>(SwitchesByThread(pid).size()) < gameThreads; };
        if (measured.absent.empty() && !session.WaitFor(tuneOver, Bound))
            measured.absent = "the title tune never ended";
        if (measured.absent.empty()) {
            session.WaitFor([] { return false; }, CorkedFromSeconds);
            measured.corked = CountWakeUps(session, CorkedSeconds);
            if (!connected())
                measured.absent = "the connection closed before the corked stretch was over";
        }
        const auto atRest = [&] { return !connected() && tuneOver(); };
        if (measured.absent.empty() && !session.WaitFor(atRest, Bound))
            measured.absent = "the sound server connection stayed open after the title tune";
        if (measured.absent.empty())
            measured.closed = CountWakeUps(session, ClosedSeconds);
        session.Type("\x1b");
        if (session.WaitForAnywhere("Do you want to exit", Bound))
            session.Type("y\r");
        session.WaitForExit(Bound);
    }
    StopSoundServer(server);
    return measured;
}

// A thread name as the table shows it, with how many threads of that name ran
// (a thread that ends and starts again counts once more).
std::string ThreadLabel(const std::string& name, int threads)
{
    if (name == "main")
        return "the main thread";
    const std::string count = std::to_string(threads) + " " + name;
    if (name == "audio")
        return "the speaker's: " + count;
    return "the game's others: " + count;
}

double Sum(const std::map<std::string, double>& rates)
{
    double sum = 0;
    for (const auto& [name, rate] : rates)
        sum += rate;
    return sum;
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

// A figure in the side-by-side table, or "-" where it does not apply.
std::string Cell(const char* format, double value)
{
    return value < 0 ? "-" : Format(format, value);
}

// The least of one figure among the peers that were measured, with the peer's name.
std::pair<double, std::string> Best(const std::vector<Figures>& peers, double Figures::*figure)
{
    std::pair<double, std::string> best{-1, ""};
    for (const Figures& peer : peers)
        if (peer.absent.empty() && peer.*figure >= 0 && (best.first < 0 || peer.*figure < best.first))
            best = {peer.*figure, peer.name};
    return best;
}

// One row of the side-by-side table: a program's figures, or (ratios) the game's
// figures over the best peer's, all with two decimals.
void PrintFiguresRow(const Figures& figures, bool ratios = false)
{
    if (!figures.absent.empty()) {
        std::printf("| %-20s | %s |\n", figures.name.c_str(), figures.absent.c_str());
        return;
    }
    const char* cpu = ratios ? "%.2f" : "%.4f";
    const char* whole = ratios ? "%.2f" : "%.0f";
    const char* milliseconds = ratios ? "%.2f" : "%.3f";
    const std::string latency = figures.latency50 < 0 ? "-"
                                                      : Format(milliseconds, figures.latency50) + " / " +
                                                            Format(milliseconds, figures.latency90);
    std::printf("| %-20s | %8s | %10s | %10s | %15s | %12s | %13s |\n", figures.name.c_str(),
                Cell(cpu, figures.cpu).c_str(), Cell("%.2f", figures.wakeUps).c_str(),
                Cell(whole, figures.bytesPerMove).c_str(), latency.c_str(),
                Cell(whole, figures.peakKiB).c_str(), Cell("%.2f", figures.firstOutput).c_str());
}

// One target's verdict: the game's figure over the one it is held to, against the
// largest ratio allowed.
void PrintTarget(const std::string& what, double ours, double theirs, double allowed,
                 const std::string& against)
{
    if (theirs <= 0) {
        std::printf("%-5s  %-50s (no figure to compare with: %s)\n", "short", what.c_str(), against.c_str());
        return;
    }
    const double ratio = ours / theirs;
    std::printf("%-5s  %-50s ratio %.2f (at most %.1f; %s)\n", ratio <= allowed ? "ok" : "short",
                what.c_str(), ratio, allowed, against.c_str());
}

// The servers the clicks are timed through, started as the sound tests start them,
// with each one's floor and its target for the 90th percentile. PipeWire's floor
// is its graph cycle at 48000 Hz; PulseAudio's is its sink's latency, as the
// server reports it to the monitor during the run.
struct ClickServer {
    const char* name;
    SoundServer (*start)();
    double cycleMs;   // 0 for PulseAudio
    double targetMs;  // the 90th percentile at most
};

SoundServer StartPipeWireDesktop()
{
    return StartPipeWire();
}

SoundServer StartPipeWireVirtualMachine()
{
    return StartPipeWire(1024);
}

constexpr double CycleMs(int frames)
{
    return frames * 1000.0 / 48000;
}

const ClickServer ClickServers[] = {
    {"PulseAudio", StartPulseAudio, 0, 5},
    {"PipeWire, 256 frames", StartPipeWireDesktop, CycleMs(256), CycleMs(256) + 1.5},
    {"PipeWire, 1024 frames", StartPipeWireVirtualMachine, CycleMs(1024), CycleMs(1024) + 1.5},
};

// Every sound figure, SoundRounds times over: in each round the clicks through
// each server in turn, then the wake-ups with the title tune.
struct SoundFigures {
    std::vector<std::vector<ClickRun>> clicks;  // by server, then by round
    std::vector<SoundWakeUps> wakeUps;          // by round
};

SoundFigures MeasureSoundRounds()
{
    SoundFigures sound;
    sound.clicks.resize(std::size(ClickServers));
    for (int round = 0; round < SoundRounds; ++round) {
        for (std::size_t server = 0; server < std::size(ClickServers); ++server)
            sound.clicks[server].push_back(MeasureClicks(ClickServers[server].start));
        sound.wakeUps.push_back(MeasureSound());
    }
    return sound;
}

double Median(const std::vector<double>& values)
{
    return Percentile(values, 0.5);
}

// A verdict over rounds: ok when the median of the rounds' ratios to the target is
// within the measurement's resolution of 1.
void PrintRoundsVerdict(const std::string& what, const std::vector<double>& ratios, const std::string& absent)
{
    if (!absent.empty()) {
        std::printf("%-5s  %-50s (not measured: %s)\n", "short", what.c_str(), absent.c_str());
        return;
    }
    const double ratio = Median(ratios);
    std::string rounds;
    for (const double each : ratios)
        rounds += Format(" %.2f", each);
    std::printf("%-5s  %-50s ratio %.2f (at most 1.0 + %.0f %%; rounds%s)\n",
                ratio <= 1 + Resolution ? "ok" : "short", what.c_str(), ratio, Resolution * 100,
                rounds.c_str());
}

// The floor of one run: the server's cycle, or the sink's latency it reported.
double FloorMs(const ClickServer& server, const ClickRun& run)
{
    return server.cycleMs > 0 ? server.cycleMs : run.sinkMs;
}

// The table of the clicks' latencies, and the verdicts on them.
void PrintClickLatencies(const SoundFigures& sound)
{
    std::printf(
        "\nxbrikko's key click, Beep(300, 2): from the call to its first sample played, as the sound server\n"
        "counts it, ms; %d clicks a run at gaps of 50 to 300 ms; the servers in turn, %d rounds. Floor:\n"
        "PipeWire's graph cycle; PulseAudio's sink latency as it reports it (median of the rounds)\n\n",
        ClickCalls, SoundRounds);
    std::printf("| %-21s | %8s | %10s |", "server", "floor ms", "target p90");
    for (int round = 1; round <= SoundRounds; ++round)
        std::printf(" round %d p50 / p90 |", round);
    std::printf(" clicks found, whole | p90 / target |\n|%s|%s|%s|", std::string(23, '-').c_str(),
                std::string(10, '-').c_str(), std::string(12, '-').c_str());
    for (int round = 1; round <= SoundRounds; ++round)
        std::printf("%s|", std::string(19, '-').c_str());
    std::printf("%s|%s|\n", std::string(21, '-').c_str(), std::string(14, '-').c_str());
    std::vector<std::string> failures;
    for (std::size_t index = 0; index < std::size(ClickServers); ++index) {
        const ClickServer& server = ClickServers[index];
        std::vector<double> floors;
        std::vector<double> ratios;
        std::string latencies;
        std::string counts;
        for (const ClickRun& run : sound.clicks[index]) {
            if (!run.failure.empty() || run.latencies.empty()) {
                latencies += std::string(17, ' ') + "- |";
                counts += " -";
                failures.push_back(std::string(server.name) + ": " +
                                   (run.failure.empty() ? "no click heard" : run.failure));
                continue;
            }
            floors.push_back(FloorMs(server, run));
            ratios.push_back(Percentile(run.latencies, 0.9) / server.targetMs);
            latencies += Format(" %7.2f", Percentile(run.latencies, 0.5)) +
                         Format(" / %7.2f |", Percentile(run.latencies, 0.9));
            counts += " " + std::to_string(run.found) + "," + std::to_string(run.whole);
        }
        std::printf("| %-21s | %8s | %10.2f |%s %-19s | %12s |\n", server.name,
                    floors.empty() ? "-" : Format("%.2f", Median(floors)).c_str(), server.targetMs,
                    latencies.c_str(), counts.c_str(),
                    ratios.empty() ? "-" : Format("%.2f", Median(ratios)).c_str());
    }
    // How far the clock mapping can be trusted, in each run: how far the offset
    // between the server's clock and the steady clock moved over the run, the
    // largest difference between the spacing of two calls and of their clicks in
    // the recording, and the least latency (below 0, the mapping runs early).
    // Then when Beep returned, from the click's last sample played.
    std::printf(
        "\nclock mapping, each run: offset moved / spacing differed / least latency, ms; sounds that "
        "belong to no call;\nBeep returned after its click ended, p50 / least; Beep(300, 2) took, p50 / "
        "least, "
        "ms\n");
    bool mappingHolds = true;
    for (std::size_t index = 0; index < std::size(ClickServers); ++index) {
        std::printf("  %-21s", ClickServers[index].name);
        for (const ClickRun& run : sound.clicks[index]) {
            if (!run.failure.empty() || run.latencies.empty())
                continue;
            const double earliest = *std::min_element(run.latencies.begin(), run.latencies.end());
            const double cycle = std::max(ClickServers[index].cycleMs, 2 * run.sinkMs);
            mappingHolds = mappingHolds && earliest >= 0 && run.spacingMs <= 2 * cycle + SpacingSlackMs;
            std::printf("   %.2f / %.2f / %.2f; %d; %.2f / %.2f; %.2f / %.2f", run.mappingMs, run.spacingMs,
                        earliest, run.extra, Percentile(run.returnLags, 0.5),
                        *std::min_element(run.returnLags.begin(), run.returnLags.end()),
                        Percentile(run.beepMs, 0.5), *std::min_element(run.beepMs.begin(), run.beepMs.end()));
        }
        std::printf("\n");
    }
    for (const std::string& failure : failures)
        std::printf("  not measured: %s\n", failure.c_str());
    std::printf("\n");
    bool allWhole = true;
    for (std::size_t index = 0; index < std::size(ClickServers); ++index) {
        const ClickServer& server = ClickServers[index];
        std::vector<double> ratios;
        std::string absent;
        for (const ClickRun& run : sound.clicks[index]) {
            if (!run.failure.empty() || run.latencies.empty())
                absent = run.failure.empty() ? "no click heard" : run.failure;
            else
                ratios.push_back(Percentile(run.latencies, 0.9) / server.targetMs);
            allWhole = allWhole && run.failure.empty() && run.found == ClickCalls && run.whole == ClickCalls;
        }
        PrintRoundsVerdict(std::string("click, call to played, p90, ") + server.name +
                               Format(" <= %.2f ms", server.targetMs),
                           ratios, absent);
    }
    std::printf("%-5s  %-50s %s\n", allWhole ? "ok" : "short", "every click heard whole, in every run",
                allWhole ? "yes" : "no");
    std::printf("%-5s  %-50s %s\n", mappingHolds ? "ok" : "short",
                "the clock mapping holds (none early, spacing kept)", mappingHolds ? "yes" : "no");
}

// Each thread name's median wake-ups per second over the rounds measured (0 in a
// round where no thread of that name ran), and the most threads of that name any
// round saw.
ThreadWakeUps MedianWakeUps(const std::vector<SoundWakeUps>& rounds, ThreadWakeUps SoundWakeUps::*stretch)
{
    std::map<std::string, std::vector<double>> rates;
    ThreadWakeUps median;
    for (const SoundWakeUps& round : rounds)
        for (const auto& [name, threads] : (round.*stretch).threads) {
            rates[name];
            median.threads[name] = std::max(median.threads[name], threads);
        }
    for (auto& [name, values] : rates) {
        for (const SoundWakeUps& round : rounds) {
            const auto rate = (round.*stretch).perSecond.find(name);
            values.push_back(rate == (round.*stretch).perSecond.end() ? 0 : rate->second);
        }
        median.perSecond[name] = Median(values);
    }
    return median;
}

// The median over the rounds of all threads' wake-ups per second together.
double MedianSum(const std::vector<SoundWakeUps>& rounds, ThreadWakeUps SoundWakeUps::*stretch)
{
    std::vector<double> sums;
    for (const SoundWakeUps& round : rounds)
        sums.push_back(Sum((round.*stretch).perSecond));
    return Median(sums);
}

// The rows of the wake-ups with sound on: medians of the rounds that could be measured.
void AddSoundRows(const SoundFigures& sound, std::vector<Row>& rows)
{
    std::vector<SoundWakeUps> measured;
    for (const SoundWakeUps& round : sound.wakeUps)
        if (round.absent.empty())
            measured.push_back(round);
    if (measured.empty()) {
        rows.push_back({"wake-ups per second, title tune via PulseAudio", "-", "not measured", true});
        rows.push_back({"wake-ups per second, stream corked (title)", "-", "not measured", true});
        rows.push_back({"wake-ups per second, sound device closed (title)", "-", "not measured", true});
        return;
    }
    const ThreadWakeUps playing = MedianWakeUps(measured, &SoundWakeUps::playing);
    rows.push_back({"wake-ups per second, title tune via PulseAudio", "-",
                    Format("%.2f", MedianSum(measured, &SoundWakeUps::playing)), true});
    for (const auto& [name, rate] : playing.perSecond)
        rows.push_back(
            {"  of which " + ThreadLabel(name, playing.threads.at(name)), "-", Format("%.2f", rate), true});
    const ThreadWakeUps corked = MedianWakeUps(measured, &SoundWakeUps::corked);
    const auto audio = corked.perSecond.find("audio");
    const double corkedAudio = audio == corked.perSecond.end() ? 0 : audio->second;
    rows.push_back({"wake-ups per second, stream corked, audio thread", "0", Format("%.2f", corkedAudio),
                    corkedAudio <= 0});
    const ThreadWakeUps closed = MedianWakeUps(measured, &SoundWakeUps::closed);
    rows.push_back({"wake-ups per second, sound device closed (title)", "-",
                    Format("%.2f", MedianSum(measured, &SoundWakeUps::closed)), true});
    for (const auto& [name, rate] : closed.perSecond)
        if (name != "main")
            rows.push_back({"  of which " + ThreadLabel(name, closed.threads.at(name)), "0",
                            Format("%.2f", rate), rate <= 0});
}

// The game's own table: each measure, its target, the result and whether it is met.
void PrintRows(const std::vector<Row>& rows)
{
    std::printf("| %-48s | %-10s | %-12s | %-4s |\n", "measure", "target", "result", "met");
    std::printf("|%s|%s|%s|%s|\n", std::string(50, '-').c_str(), std::string(12, '-').c_str(),
                std::string(14, '-').c_str(), std::string(6, '-').c_str());
    for (const Row& row : rows)
        std::printf("| %-48s | %-10s | %-12s | %-4s |\n", row.what.c_str(), row.target.c_str(),
                    row.result.c_str(),
                    row.target == "-" ? ""
                    : row.met         ? "yes"
                                      : "NO");
}

// The rounds of the sound that could not be measured, and why.
void PrintSoundNotes(const SoundFigures& sound)
{
    for (std::size_t round = 0; round < sound.wakeUps.size(); ++round)
        if (!sound.wakeUps[round].absent.empty())
            std::printf("\nnote: the wake-ups with sound on could not be measured in round %zu: %s\n",
                        round + 1, sound.wakeUps[round].absent.c_str());
}

// With --sound, only the sound figures: the clicks' latencies and the wake-ups.
int BenchSound()
{
    const SoundFigures sound = MeasureSoundRounds();
    PrintClickLatencies(sound);
    std::vector<Row> rows;
    AddSoundRows(sound, rows);
    std::printf("\nxbrikko's sound, medians of %d rounds\n\n", SoundRounds);
    PrintRows(rows);
    PrintSoundNotes(sound);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--sound")
        return BenchSound();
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

    // Start-up, the runs of the game, the bare loop and the peers alternating: the
    // first byte, and the first frame that completes the title.
    Starter gameStart{{XBRIKKO_BINARY, "-m"}, directory, TitleComplete, {}, {}, {}, {}};
    Starter bareStart{{BARE_LOOP_BINARY, std::to_string(LevelOneStepMs)},
                      "",
                      [](TerminalSession& bare) { return !bare.Output().empty(); },
                      {},
                      {},
                      {},
                      {}};
    std::vector<PeerGame> peerGames;
    for (const Peer& peer : Peers)
        peerGames.push_back(PreparePeer(peer));
    std::vector<Starter*> starters = {&gameStart, &bareStart};
    for (PeerGame& game : peerGames)
        if (Present(game))
            starters.push_back(&game.start);
    MeasureStarts(starters);
    if (!gameStart.failure.empty() || !bareStart.failure.empty()) {
        std::fprintf(stderr, "bench: %s%s\n", gameStart.failure.c_str(), bareStart.failure.c_str());
        return 1;
    }
    const double startFirst = Percentile(gameStart.first, 0.5);
    const double startComplete = Percentile(gameStart.whole, 0.5);
    const bool titleInFirstFrame = FirstFrameCompletesTitle(gameStart.lastOutput, directory);

    session.Start({XBRIKKO_BINARY, "-m"}, directory);
    Expect(session, session.WaitFor([&] { return TitleComplete(session); }, Bound), "no title");
    // Resident memory of the muted game on its title, and whether the sound library
    // was loaded, which a muted game never needs.
    const long mutedRssKiB = StatusValue("/proc/" + std::to_string(session.Pid()) + "/status", "VmRSS");
    const long mutedPeakKiB = PeakKiB(session.Pid());
    const bool mutedAlsa = Mapped(session.Pid(), "libasound");
    const bool mutedPulse = Mapped(session.Pid(), "libpulse");

    // Level 1, untouched, with the bare loop at its step rate beside it.
    session.Type(" ");
    Falling levelOne;
    BareLoop bareSlow(LevelOneStepMs);
    MeasureFalling(session, " ", bareSlow, &levelOne);
    const Falling bareSlowFalling = bareSlow.Measured();

    // Sideways moves, alternating, each timed from the key to the end of the frame it
    // brings, and that frame's size; the peers' in turns with the game's.
    for (PeerGame& game : peerGames) {
        if (!Present(game))
            continue;
        try {
            StartPeerGame(game);
        } catch (const std::exception& failed) {
            game.figures.absent = failed.what();
        }
    }
    // The game takes the last turn, so that it is still playing when it is paused.
    std::vector<MovesInTurns> turns;
    for (PeerGame& game : peerGames)
        if (Present(game))
            turns.push_back({PeerMoves, [&game](int move) { MovePeer(game, move); }});
    MoveTimes moves;
    turns.push_back({Moves, [&](int move) { MoveGame(session, move, &moves); }});
    TimeMovesInTurns(turns);
    for (PeerGame& game : peerGames) {
        if (!Present(game))
            continue;
        if (game.moves.latencies.size() < PeerMoves / 2)
            game.figures.absent = std::to_string(game.moves.unanswered) + " of its moves showed nothing";
        else
            AddMoves(game.moves, &game.figures);
    }

    // Idle: the pause, where nothing changes on the screen. The peers' pieces fall
    // untouched meanwhile, and then their games end.
    Expect(session, session.WaitFor([&] { return Playing(session); }, Bound), "no game to pause");
    session.Type("p");
    Expect(session, session.WaitForText(36, 13, "PAUSE", Bound), "no pause");
    MeasurePeersFalling(peerGames);
    for (PeerGame& game : peerGames)
        game.session.reset();
    session.WaitFor([] { return false; }, 0.5);  // whatever was on its way has arrived
    const std::size_t idleFrom = session.Output().size();
    const Sample idleStart = TakeSample(session.Pid());
    session.WaitFor([] { return false; }, IdleSeconds);
    const Sample idleEnd = TakeSample(session.Pid());
    const double idleBytes = static_cast<double>(session.Output().size() - idleFrom) / IdleSeconds;
    const double idleWakeUps =
        static_cast<double>(idleEnd.switches.total - idleStart.switches.total) / IdleSeconds;
    session.Type("x");

    // The way to level 20: points from one fast drop, Esc, and the name of the
    // player whose entry reached level 20.
    Expect(session, session.WaitFor([&] { return Playing(session) && PieceInSight(session); }, Bound),
           "no piece");
    session.Type(" ");
    Expect(session,
           session.WaitFor([&] { return session.Text(57, 9, 6) != "     0" || !Playing(session); }, Bound),
           "the drop scored nothing");
    session.WaitFor([] { return false; }, 0.5);
    session.Type("\x1b");
    Expect(session, session.WaitFor([&] { return GameOverShown(session); }, Bound),
           "Esc did not end the game");
    session.Type("x");
    Expect(session, session.WaitForText(27, 4, "ENTER YOUR NAME.", Bound), "no name entry for the points");
    session.Type("BENCH\r");
    Expect(session,
           session.WaitFor([&] { return TitleShown(session) && session.Text(31, 22, 5) == "1...K"; }, Bound),
           "the title offers no level 20");
    session.Type("k");
    Expect(session, session.WaitForText(57, 10, "    20", Bound), "the game did not start at level 20");
    Falling levelTwenty;
    BareLoop bareFast(LevelTwentyStepMs);
    MeasureFalling(session, "k", bareFast, &levelTwenty);
    const Falling bareFastFalling = bareFast.Measured();

    const long peakKiB = PeakKiB(session.Pid());

    // Out through the title's exit dialog.
    if (Playing(session)) {
        session.Type("\x1b");
        ReturnToTitle(session, Bound);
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

    Figures game{"xbrikko",
                 "",
                 levelOne.CpuPercent(),
                 levelOne.WakeUpsPerSecond(),
                 -1,
                 -1,
                 -1,
                 static_cast<double>(peakKiB),
                 startFirst};
    AddMoves(moves, &game);
    Figures bare{
        "bare loop", "", bareSlowFalling.CpuPercent(),          bareSlowFalling.WakeUpsPerSecond(), -1,
        -1,          -1, static_cast<double>(bareSlow.peakKiB), Percentile(bareStart.first, 0.5)};
    std::vector<Figures> peers;
    for (const PeerGame& peerGame : peerGames)
        peers.push_back(peerGame.figures);
    const SoundFigures sound = MeasureSoundRounds();

    const double levelOneCpu = levelOne.CpuPercent();
    const double levelTwentyCpu = levelTwenty.CpuPercent();

    std::printf(
        "xbrikko beside the terminal games Debian ships and a bare C loop, each on one pseudo-terminal of\n"
        "80x25; xbrikko muted. CPU and wake-ups while a piece falls untouched for %.0f s at the slowest\n"
        "level (xbrikko 1, the bare loop beside it at the same step rate of %d ms); %d sideways moves\n"
        "(xbrikko %d); first output the median of %d starts\n\n",
        FallSeconds, LevelOneStepMs, PeerMoves, Moves, StartRuns);
    std::printf("| %-20s | %8s | %10s | %10s | %15s | %12s | %13s |\n", "program", "CPU %", "wake-ups/s",
                "bytes/move", "key→out p50/p90", "peak RSS KiB", "1st output ms");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(22, '-').c_str(), std::string(10, '-').c_str(),
                std::string(12, '-').c_str(), std::string(12, '-').c_str(), std::string(17, '-').c_str(),
                std::string(14, '-').c_str(), std::string(15, '-').c_str());
    PrintFiguresRow(game);
    PrintFiguresRow(bare);
    for (const Figures& peer : peers)
        PrintFiguresRow(peer);
    Figures ratios{"xbrikko / best peer", "", -1, -1, -1, -1, -1, -1, -1};
    for (double Figures::*figure :
         {&Figures::cpu, &Figures::wakeUps, &Figures::bytesPerMove, &Figures::latency50, &Figures::latency90,
          &Figures::peakKiB, &Figures::firstOutput}) {
        const double best = Best(peers, figure).first;
        if (best > 0)
            ratios.*figure = game.*figure / best;
    }
    PrintFiguresRow(ratios, true);
    std::printf("\nCPU at level 20: xbrikko %.4f %%, the bare loop beside it at %d ms steps %.4f %%\n\n",
                levelTwentyCpu, LevelTwentyStepMs, bareFastFalling.CpuPercent());

    const auto lightest = Best(peers, &Figures::peakKiB);
    const auto quickest50 = Best(peers, &Figures::latency50);
    const auto quickest90 = Best(peers, &Figures::latency90);
    const auto fewest = Best(peers, &Figures::bytesPerMove);
    PrintTarget("peak resident memory, muted, <= the lightest peer's", game.peakKiB, lightest.first, 1,
                lightest.second);
    PrintTarget("key to output, median, <= the best peer's", game.latency50, quickest50.first, 1,
                quickest50.second);
    PrintTarget("key to output, 90th percentile, <= the best peer's", game.latency90, quickest90.first, 1,
                quickest90.second);
    PrintTarget("CPU at level 1 <= 1.2 x the bare loop's", levelOneCpu, bareSlowFalling.CpuPercent(), 1.2,
                std::to_string(LevelOneStepMs) + " ms steps");
    PrintTarget("CPU at level 20 <= 1.2 x the bare loop's", levelTwentyCpu, bareFastFalling.CpuPercent(), 1.2,
                std::to_string(LevelTwentyStepMs) + " ms steps");
    PrintTarget("start to first output <= 1.5 x the bare loop's", startFirst, bare.firstOutput, 1.5,
                "bare loop");
    std::printf("%-5s  %-50s %s\n", titleInFirstFrame ? "ok" : "short",
                "the complete title in the first frame", titleInFirstFrame ? "yes" : "no");
    PrintTarget("bytes per sideways move the fewest", game.bytesPerMove, fewest.first, 1, fewest.second);
    PrintClickLatencies(sound);

    rows.push_back({"CPU, a piece falling untouched, level 1", "<= 0.02 %", Format("%.4f %%", levelOneCpu),
                    levelOneCpu <= 0.02});
    rows.push_back({"CPU, a piece falling untouched, level 20", "<= 0.2 %", Format("%.4f %%", levelTwentyCpu),
                    levelTwentyCpu <= 0.2});
    rows.push_back({"wake-ups per second, level 1", "<= 2.5", Format("%.2f", levelOne.WakeUpsPerSecond()),
                    levelOne.WakeUpsPerSecond() <= 2.5});
    rows.push_back(
        {"  of which the game's own (voluntary)", "-", Format("%.2f", levelOne.VoluntaryPerSecond()), true});
    rows.push_back(
        {"wake-ups per second, level 20", "-", Format("%.2f", levelTwenty.WakeUpsPerSecond()), true});
    rows.push_back({"  of which the game's own (voluntary)", "-",
                    Format("%.2f", levelTwenty.VoluntaryPerSecond()), true});
    rows.push_back({"wake-ups per second, paused", "-", Format("%.2f", idleWakeUps), true});
    rows.push_back(
        {"bytes to the terminal per idle second (paused)", "0", Format("%.1f", idleBytes), idleBytes == 0});
    rows.push_back({"bytes per sideways move (median)", "<= 60", Format("%.0f", game.bytesPerMove),
                    game.bytesPerMove <= 60});
    rows.push_back({"key to output, median", "-", Format("%.3f ms", game.latency50), true});
    rows.push_back({"key to output, 90th percentile", "<= 0.5 ms", Format("%.3f ms", game.latency90),
                    game.latency90 <= 0.5});
    rows.push_back({"start to first output", "<= 5 ms", Format("%.2f ms", startFirst), startFirst <= 5});
    rows.push_back({"start to first complete title frame", "<= 20 ms", Format("%.2f ms", startComplete),
                    startComplete <= 20});
    rows.push_back({"peak resident memory (VmHWM)", "<= 3 MiB",
                    Format("%.2f MiB", static_cast<double>(peakKiB) / 1024), peakKiB <= 3 * 1024});
    rows.push_back({"resident memory, muted, on the title (VmRSS)", "-",
                    Format("%.2f MiB", static_cast<double>(mutedRssKiB) / 1024), true});
    rows.push_back({"  its peak so far (VmHWM)", "-",
                    Format("%.2f MiB", static_cast<double>(mutedPeakKiB) / 1024), true});
    rows.push_back({"libasound mapped, muted", "no", mutedAlsa ? "yes" : "no", !mutedAlsa});
    rows.push_back({"libpulse mapped, muted", "no", mutedPulse ? "yes" : "no", !mutedPulse});
    AddSoundRows(sound, rows);
    rows.push_back({"machine: bare loop, 1 write per 0.03 s, wake-ups", "-",
                    Format("%.2f", bareFastFalling.WakeUpsPerSecond()), true});

    std::printf("\nxbrikko alone, against its own targets\n\n");
    PrintRows(rows);
    if (!levelOne.threadsSteady || !levelTwenty.threadsSteady)
        std::printf(
            "\nnote: threads came or went during untouched falling; their switches are counted only while "
            "they ran\n");
    PrintSoundNotes(sound);
    return 0;
}
