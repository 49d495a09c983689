// A long run of the real game on a pseudo-terminal, driven by random but plausible
// play: the title and its menu, games in both modes (pieces steered towards the
// lowest columns and dropped), pauses, swaps, the preview and the sound switched on
// and off, level-ups, games lost or ended with Esc, names typed, the high-score
// table, the exit dialog, and at last the way out.
//
// Every step waits for the screen it expects, with a generous bound, so a hang
// fails the test; so does a crash. After every game the score file must be well
// formed and, once the first games have warmed the game up, its resident memory
// must stay where it was. At the end the terminal must be as it was found.
//
// XBRIKKO_SOAK_SECONDS sets the length (120 s by default), XBRIKKO_SOAK_SEED replays
// the run of a printed seed. Longer runs by hand: run test_soak itself, e.g.
//   XBRIKKO_SOAK_SECONDS=3600 build/tests/test_soak
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "rules/rules.h"

namespace {

const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";
const std::string Right = "\x1b[C";
const std::string Left = "\x1b[D";
const std::string F3 = "\x1bOR";
const std::string F10 = "\x1b[21~";
const std::string Escape = "\x1b";
const std::string Enter = "\r";

// A bound for anything the game does on its own; far beyond what any step takes.
constexpr double StepBound = 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators hold freed memory back on purpose: resident memory
// says nothing there.
constexpr bool MemoryMeaningful = false;
#else
constexpr bool MemoryMeaningful = true;
#endif
// Games played before resident memory counts as settled, and what it may grow by.
constexpr int WarmUpGames = 2;
constexpr long MemorySlackKiB = 512;

double SoakSeconds()
{
    const char* text = std::getenv("XBRIKKO_SOAK_SECONDS");
    return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 120;
}

unsigned SoakSeed()
{
    const char* text = std::getenv("XBRIKKO_SOAK_SEED");
    if (text != nullptr && *text != '\0')
        return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    return std::random_device{}();
}

// What the game shows, from its own texts at their own places.
enum class Shown { Title, ExitDialog, Table, NameEntry, GameOver, LevelUp, Paused, Playing, Unknown };

const char* NameOf(Shown shown)
{
    switch (shown) {
    case Shown::Title:
        return "the title";
    case Shown::ExitDialog:
        return "the exit dialog";
    case Shown::Table:
        return "the high-score table";
    case Shown::NameEntry:
        return "the name entry";
    case Shown::GameOver:
        return "the game-over banner";
    case Shown::LevelUp:
        return "the level-up panel";
    case Shown::Paused:
        return "the pause";
    case Shown::Playing:
        return "a game";
    default:
        return "nothing known";
    }
}

// The score file: 24 lines ending in CR LF, names of at most 97 characters, plain
// numbers, scores and levels in range, and the used entries best first. Returns
// what is wrong, or nothing.
std::string ScoreFileFault(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        if (end == start || text[end - 1] != '\r')
            return "line " + std::to_string(lines.size() + 1) + " does not end in CR LF";
        lines.push_back(text.substr(start, end - 1 - start));
        start = end + 1;
    }
    if (lines.size() != 24 || start != text.size())
        return "it has " + std::to_string(lines.size()) + " whole lines, not 24";
    long previous = 2147483647;
    bool used = true;
    for (std::size_t n = 0; n < 8; ++n) {
        if (lines[n].size() > 97)
            return "name " + std::to_string(n + 1) + " is too long";
        for (const std::size_t column : {8u, 16u}) {
            const std::string& number = lines[n + column];
            if (number.empty() || number.size() > 10 ||
                number.find_first_not_of("0123456789") != std::string::npos)
                return "line " + std::to_string(n + column + 1) + " is no plain number";
        }
        const long score = std::stol(lines[n + 8]);
        if (score > 2147483647 || std::stol(lines[n + 16]) > 200)
            return "entry " + std::to_string(n + 1) + " is out of range";
        used = used && !lines[n].empty();
        if (used && score > previous)
            return "entry " + std::to_string(n + 1) + " scores more than the one above it";
        if (used)
            previous = score;
    }
    return "";
}

long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

class SoakRun {
public:
    SoakRun(unsigned seed, double seconds)
        : random(seed),
          deadline(Clock::now() +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)))
    {
        char pattern[] = "/tmp/xbrikko-soak-XXXXXX";
        directory = mkdtemp(pattern) != nullptr ? pattern : "";
        // The game's tones go to ALSA's null device: the real sound path, in silence.
        std::ofstream(directory + "/.asoundrc") << "pcm.!default { type null }\n";
    }

    ~SoakRun()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    void Run()
    {
        ASSERT_FALSE(directory.empty());
        session.Start({XBRIKKO_BINARY}, directory);
        ASSERT_TRUE(session.WaitFor([&] { return Now() == Shown::Title; }, StepBound))
            << Report("no title at the start");
        while (!finished && !::testing::Test::HasFatalFailure())
            Step();
    }

    int games = 0;
    int levelUps = 0;
    int pieces = 0;
    long settledKiB = -1;
    long highestKiB = -1;

private:
    using Clock = std::chrono::steady_clock;

    TerminalSession session;
    std::mt19937 random;
    Clock::time_point deadline;
    std::string directory;
    bool finished = false;
    bool inGame = false;

    bool Overtime() const { return Clock::now() >= deadline; }

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    bool Chance(int percent) { return Below(100) < percent; }

    std::string Report(const std::string& what)
    {
        const int status = session.WaitForExit(0);
        std::ostringstream text;
        text << what << " (" << games << " games, " << pieces << " pieces";
        if (status >= 0)
            text << "; the game ended with status " << status;
        text << ")\n" << session.Screen();
        return text.str();
    }

    Shown Now()
    {
        if (session.Text(25, 12, 19) == "Do you want to exit")
            return Shown::ExitDialog;
        // The table shows over the name entry's panel once a name is taken.
        if (session.Text(30, 12, 16) == " Press any key. ")
            return Shown::Table;
        if (session.Text(27, 4, 16) == "ENTER YOUR NAME.")
            return Shown::NameEntry;
        if (session.Text(30, 13, 16) == "Congratulations!" && session.Text(31, 14, 8) == "Entering")
            return Shown::LevelUp;
        if (session.Text(36, 13, 5) == "PAUSE")
            return Shown::Paused;
        const ShownCell banner = session.Cell(6, 12);
        if (banner.text == "█" && banner.foreground == 12 && banner.background == 4)
            return Shown::GameOver;
        if (session.Text(51, 9, 6) == "Score:")
            return Shown::Playing;
        if (session.Text(37, 20, 17) == "to start xbrikko.")
            return Shown::Title;
        return Shown::Unknown;
    }

    // Waits until the game shows something other than it did; a hang fails.
    void WaitToLeave(Shown shown, const std::string& after)
    {
        ASSERT_TRUE(session.WaitFor([&] { return Now() != shown && Now() != Shown::Unknown; }, StepBound))
            << Report("still " + std::string(NameOf(shown)) + " after " + after);
    }

    void Step()
    {
        switch (Now()) {
        case Shown::Title:
            OnTitle();
            break;
        case Shown::ExitDialog:
            OnExitDialog();
            break;
        case Shown::Table:
            session.Type(AnyKey());
            WaitToLeave(Shown::Table, "a key");
            break;
        case Shown::NameEntry:
            session.Type(SomeName());
            WaitToLeave(Shown::NameEntry, "a name");
            break;
        case Shown::GameOver:
            session.Type(AnyKey());
            WaitToLeave(Shown::GameOver, "a key");
            break;
        case Shown::LevelUp:
            ++levelUps;
            session.Type(AnyKey());
            WaitToLeave(Shown::LevelUp, "a key");
            break;
        case Shown::Paused:
            session.Type(AnyKey());
            WaitToLeave(Shown::Paused, "a key");
            break;
        case Shown::Playing:
            inGame = true;
            PlayPiece();
            break;
        default:
            ASSERT_TRUE(session.WaitFor([&] { return Now() != Shown::Unknown; }, StepBound))
                << Report("a screen the soak does not know");
            break;
        }
    }

    std::string AnyKey()
    {
        const std::string keys[] = {" ", "x", Enter, Left, "7", F3};
        return keys[Below(6)];
    }

    // A handful of players, so that some come back and find their own entries.
    std::string SomeName()
    {
        if (!Overtime() && Chance(10))
            return Escape;  // no name this time
        const std::string names[] = {"Anna", "BERT", "  cleo  ", "Dmitri Ivanovich", "anna", "Zed"};
        std::string typed = names[Below(6)];
        if (Chance(20))
            typed += "xy\b\b";
        return typed + Enter;
    }

    void OnTitle()
    {
        if (inGame) {
            inGame = false;
            AfterGame();
        }
        if (Overtime()) {
            session.Type(Escape);
            WaitToLeave(Shown::Title, "Esc");
            return;
        }
        const int choice = Below(100);
        if (choice < 8) {
            session.Type(F3);
        } else if (choice < 12) {
            session.Type(Escape);
        } else if (choice < 30) {
            session.Type(F10);
        } else if (choice < 50 && session.Text(31, 22, 4) == "1...") {
            // A starting level the table has earned: 1..9, then A for 10 and on.
            const char highest = session.Text(35, 22, 1)[0];
            const int top = highest <= '9' ? highest - '0' : highest - 'A' + 10;
            const int level = 1 + Below(std::max(1, top));
            session.Type(std::string(1, static_cast<char>(level <= 9 ? '0' + level : 'A' + level - 10)));
        } else {
            session.Type(" ");
        }
        WaitToLeave(Shown::Title, "a menu key");
    }

    void OnExitDialog()
    {
        if (!Overtime()) {
            session.Type("n");
            session.Type(Enter);
            WaitToLeave(Shown::ExitDialog, "no");
            return;
        }
        session.Type("y");
        session.Type(Enter);
        const int status = session.WaitForExit(StepBound);
        ASSERT_EQ(status, 0) << Report("the exit dialog did not end the game");
        finished = true;
    }

    // After each game: the score file well formed, resident memory where it settled.
    void AfterGame()
    {
        ++games;
        std::ifstream file(directory + "/xbrikko.scr", std::ios::binary);
        if (file) {
            const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            const std::string fault = ScoreFileFault(text);
            EXPECT_EQ(fault, "") << "the score file after game " << games << ":\n" << text;
        }
        const long resident = ResidentKiB(session.Pid());
        ASSERT_GT(resident, 0);
        if (games == WarmUpGames)
            settledKiB = resident;
        if (games > WarmUpGames) {
            highestKiB = std::max(highestKiB, resident);
            if (MemoryMeaningful) {
                EXPECT_LE(resident, settledKiB + MemorySlackKiB)
                    << "resident memory grew from " << settledKiB << " KiB after game " << WarmUpGames
                    << " to " << resident << " KiB after game " << games;
            }
        }
    }

    // The well's cells that show something, as (column 1..10, row 0..22).
    bool Occupied(int x, int y)
    {
        const ShownCell cell = session.Cell(2 * x + 26, y + 2);
        return cell.text != " " || cell.background != 0;
    }

    std::string WellPicture()
    {
        std::string picture;
        for (int y = 0; y <= 22; ++y)
            for (int x = 1; x <= 10; ++x)
                picture += Occupied(x, y) ? '#' : '.';
        return picture;
    }

    std::string ScoreText() { return session.Text(57, 9, 6); }

    // The falling piece while it is still near the top, above the stack: its
    // orientation and place, found from its four cells among the top rows.
    struct Piece {
        int id = -1;  // -1 unknown, 100 a one-cell special piece
        int x = 0, y = 0;
    };

    Piece FindPiece()
    {
        std::vector<std::array<int, 2>> cells;
        for (int y = 0; y <= 4; ++y)
            for (int x = 1; x <= 10; ++x)
                if (Occupied(x, y))
                    cells.push_back({x, y});
        if (cells.size() == 1)
            return {100, cells[0][0], cells[0][1]};
        if (cells.size() != 4)
            return {};
        std::sort(cells.begin(), cells.end());
        for (int id = 0; id < 19; ++id) {
            // Anchor the shape's first cell on each found cell and compare.
            for (const auto& anchor : cells) {
                const int x = anchor[0] - ShapeDx[id * 4];
                const int y = anchor[1] - ShapeDy[id * 4];
                std::vector<std::array<int, 2>> shape;
                for (int i = 0; i < 4; ++i)
                    shape.push_back({x + ShapeDx[id * 4 + i], y + ShapeDy[id * 4 + i]});
                std::sort(shape.begin(), shape.end());
                if (shape == cells)
                    return {id, x, y};
            }
        }
        return {};
    }

    struct Stack {
        bool cell[11][23];  // [x][y], x 1..10
    };

    // Where a piece of orientation id comes to rest when dropped at column x from
    // row y; false when it does not fit there at all.
    static bool Rest(const Stack& stack, int id, int x, int y, Stack* result)
    {
        const auto fits = [&](int row) {
            for (int i = 0; i < 4; ++i) {
                const int cx = x + ShapeDx[id * 4 + i];
                const int cy = row + ShapeDy[id * 4 + i];
                if (cx < 1 || cx > 10 || cy > 22 || (cy >= 0 && stack.cell[cx][cy]))
                    return false;
            }
            return true;
        };
        if (!fits(y))
            return false;
        while (fits(y + 1))
            ++y;
        *result = stack;
        for (int i = 0; i < 4; ++i)
            if (y + ShapeDy[id * 4 + i] >= 0)
                result->cell[x + ShapeDx[id * 4 + i]][y + ShapeDy[id * 4 + i]] = true;
        return true;
    }

    // A plain player's judgement of a stack: rows completed, then low, level and
    // without holes.
    static double Judge(const Stack& stack)
    {
        int complete = 0;
        for (int y = 0; y <= 22; ++y) {
            bool full = true;
            for (int x = 1; x <= 10; ++x)
                full = full && stack.cell[x][y];
            complete += full;
        }
        int heights[11] = {};
        int holes = 0;
        for (int x = 1; x <= 10; ++x) {
            bool covered = false;
            for (int y = 0; y <= 22; ++y) {
                if (stack.cell[x][y] && !covered) {
                    covered = true;
                    heights[x] = 23 - y;
                } else if (!stack.cell[x][y] && covered) {
                    ++holes;
                }
            }
        }
        int total = 0;
        int bumps = 0;
        for (int x = 1; x <= 10; ++x) {
            total += heights[x];
            if (x > 1)
                bumps += std::abs(heights[x] - heights[x - 1]);
        }
        return 0.76 * complete - 0.51 * total - 0.36 * holes - 0.18 * bumps;
    }

    // Turns and the column to move the piece's place to; the best of every turn and
    // column, or now and then any of them.
    std::string PlanMoves(const Piece& piece)
    {
        Stack stack{};
        for (int x = 1; x <= 10; ++x)
            for (int y = 0; y <= 22; ++y)
                stack.cell[x][y] = Occupied(x, y);
        if (piece.id == 100) {
            stack.cell[piece.x][piece.y] = false;
            return Shift(piece.x, 1 + Below(10));
        }
        for (int i = 0; i < 4; ++i)
            stack.cell[piece.x + ShapeDx[piece.id * 4 + i]][piece.y + ShapeDy[piece.id * 4 + i]] = false;
        double best = -1e9;
        int bestTurns = 0;
        int bestX = piece.x;
        const bool careless = Chance(5);
        int id = piece.id;
        for (int turns = 0; turns < 4; ++turns, id = RotateNext[id]) {
            for (int x = -2; x <= 12; ++x) {
                Stack result;
                if (!Rest(stack, id, x, piece.y, &result))
                    continue;
                const double value = careless ? Below(1000) : Judge(result);
                if (value > best) {
                    best = value;
                    bestTurns = turns;
                    bestX = x;
                }
            }
        }
        const std::string turnKeys[] = {Up, "5", "8"};
        std::string keys;
        for (int turn = 0; turn < bestTurns; ++turn)
            keys += turnKeys[Below(3)];
        return keys + Shift(piece.x, bestX);
    }

    // The arrows or keypad digits that move a piece from one column to another.
    std::string Shift(int from, int to)
    {
        std::string keys;
        for (int x = from; x != to; x += to > from ? 1 : -1)
            keys += to > from ? (Chance(80) ? Right : "6") : (Chance(80) ? Left : "4");
        return keys;
    }

    // One piece: now and then a pause, the preview, a swap or the sound switched;
    // then a turn or two, the piece moved over the lowest column (or anywhere) and
    // dropped, and the drop seen through to its end.
    void PlayPiece()
    {
        if (Overtime() || Chance(1)) {
            session.Type(Escape);
            WaitToLeave(Shown::Playing, "Esc");
            return;
        }
        if (Chance(4)) {
            session.Type("p");
            ASSERT_TRUE(session.WaitFor([&] { return Now() != Shown::Playing; }, StepBound))
                << Report("no pause after P");
            return;
        }
        Piece piece;
        session.WaitFor([&] { return (piece = FindPiece()).id >= 0 || Now() != Shown::Playing; }, 2);
        if (Now() != Shown::Playing)
            return;
        std::string keys;
        const std::string extras[] = {"n", "s", "S", "m", "\x1b[3~"};
        if (Chance(6))
            keys += extras[Below(5)];
        if (piece.id >= 0) {
            keys += PlanMoves(piece);
        } else {
            // Too high up to tell the piece from the stack: anything goes.
            keys += Shift(5, 1 + Below(10));
        }
        if (Chance(5))
            keys += Chance(50) ? Down : "2";
        session.Type(keys);
        std::string settled = WellPicture();
        auto lastChange = Clock::now();
        // The moves are shown once the well rests for a moment (the fall steps are slower).
        session.WaitFor(
            [&] {
                if (Now() != Shown::Playing)
                    return true;
                if (WellPicture() != settled) {
                    settled = WellPicture();
                    lastChange = Clock::now();
                }
                return Clock::now() - lastChange > std::chrono::milliseconds(40);
            },
            1);

        const std::string scoreBefore = ScoreText();
        const std::string wellBefore = WellPicture();
        session.Type(" ");
        ++pieces;
        ASSERT_TRUE(session.WaitFor(
            [&] {
                return Now() != Shown::Playing || ScoreText() != scoreBefore || WellPicture() != wellBefore;
            },
            StepBound))
            << Report("nothing moved after a drop");
        // The fast drop moves one row per clock step; it has ended when the score rests.
        std::string lastScore = ScoreText();
        lastChange = Clock::now();
        session.WaitFor(
            [&] {
                if (Now() != Shown::Playing)
                    return true;
                if (ScoreText() != lastScore) {
                    lastScore = ScoreText();
                    lastChange = Clock::now();
                }
                return Clock::now() - lastChange > std::chrono::milliseconds(80);
            },
            StepBound);
    }

public:
    // The terminal as it was found: its settings, the main screen, a visible cursor.
    void ExpectTerminalGivenBack()
    {
        const struct termios now = session.Settings();
        const struct termios before = session.InitialSettings();
        EXPECT_EQ(now.c_lflag, before.c_lflag);
        EXPECT_EQ(now.c_iflag, before.c_iflag);
        EXPECT_EQ(now.c_oflag, before.c_oflag);
        EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
        const std::string& output = session.Output();
        EXPECT_GT(output.rfind("\x1b[?1049l"), output.rfind("\x1b[?1049h"))
            << "the alternate screen was not left";
        EXPECT_TRUE(session.CursorVisible());
    }
};

TEST(Soak, RandomPlayNeverCrashesHangsOrGrows)
{
    const unsigned seed = SoakSeed();
    const double seconds = SoakSeconds();
    std::cout << "soak: " << seconds << " s, seed " << seed << " (XBRIKKO_SOAK_SEED=" << seed
              << " replays it)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    SoakRun run(seed, seconds);
    run.Run();
    if (HasFatalFailure())
        return;
    run.ExpectTerminalGivenBack();
    std::cout << "soak: " << run.games << " games, " << run.pieces << " pieces, " << run.levelUps
              << " level-ups; resident memory " << run.settledKiB << " KiB after game " << WarmUpGames
              << ", at most " << run.highestKiB << " KiB later" << std::endl;
    EXPECT_GE(run.games, 1);
}

}  // namespace
