// Whole games of the real binary on a pseudo-terminal, read back through libvterm:
// the game screen, a falling piece under the arrow keys, the fast drop, a full row
// played out and removed, the pause and Esc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "rules/rules.h"

namespace {

const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";
const std::string Right = "\x1b[C";
const std::string Left = "\x1b[D";

using Cell = std::pair<int, int>;  // well column x 1..10, row y 0..22
using Cells = std::set<Cell>;

// Starts the game muted from the title screen with Space.
void StartGame(TerminalSession& session)
{
    session.Start({XBRIKKO_BINARY, "-m"});
    ASSERT_TRUE(session.WaitForText(37, 20, "to start xbrikko.")) << session.Screen();
    session.Type(" ");
    // The first picture of a game may reach the terminal in more than one piece.
    ASSERT_TRUE(session.WaitFor([&] {
        return session.Text(7, 12, 13) == "Version 1.1b4" && session.Text(77, 1, 1) == ":" &&
               session.Text(48, 25, 1) == "┘" && session.Text(80, 24, 1) == "█";
    })) << session.Screen();
}

// A cell shows something when it has a character or a background colour.
bool Shows(const ShownCell& cell)
{
    return cell.text != " " || cell.background != 0;
}

bool Occupied(TerminalSession& session, int x, int y)
{
    return Shows(session.Cell(2 * x + 26, y + 2));
}

Cells WellCells(TerminalSession& session, int fromRow = 0, int toRow = 22)
{
    Cells cells;
    for (int y = fromRow; y <= toRow; ++y)
        for (int x = 1; x <= 10; ++x)
            if (Occupied(session, x, y))
                cells.insert({x, y});
    return cells;
}

// Characters in a UTF-8 text.
int Glyphs(const std::string& text)
{
    int count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string Repeat(const std::string& glyph, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += glyph;
    return text;
}

int Score(TerminalSession& session)
{
    const std::string shown = session.Text(57, 9, 6);
    return std::stoi(shown);
}

// The orientation whose shape the four cells have, and the piece's position.
struct Placement {
    int id = -1, x = 0, y = 0;
};

Cells ShapeAt(int id, int x, int y)
{
    Cells cells;
    for (int i = 0; i < 4; ++i)
        cells.insert({x + ShapeDx[id * 4 + i], y + ShapeDy[id * 4 + i]});
    return cells;
}

Placement Identify(const Cells& cells)
{
    if (cells.size() != 4)
        return {};
    for (int id = 0; id < 19; ++id) {
        int minDx = 3, minDy = 3, minX = 99, minY = 99;
        for (int i = 0; i < 4; ++i)
            minDx = std::min(minDx, ShapeDx[id * 4 + i]), minDy = std::min(minDy, ShapeDy[id * 4 + i]);
        for (auto [x, y] : cells)
            minX = std::min(minX, x), minY = std::min(minY, y);
        const Placement placement{id, minX - minDx, minY - minDy};
        if (ShapeAt(id, placement.x, placement.y) == cells)
            return placement;
    }
    return {};
}

// The screen with its colours, for comparisons of whole pictures.
using Picture = std::vector<std::string>;

// How a cell looks: its text, foreground ("-" for a blank, where no ink shows it),
// background, and "b" when it blinks.
std::string Look(const ShownCell& cell)
{
    const std::string foreground = cell.text == " " ? "-" : std::to_string(cell.foreground);
    return cell.text + "/" + foreground + "/" + std::to_string(cell.background) + (cell.blink ? "b" : "");
}

Picture TakePicture(TerminalSession& session)
{
    Picture picture;
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            picture.push_back(Look(session.Cell(column, row)));
    return picture;
}

std::string& At(Picture& picture, int column, int row)
{
    return picture[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
}

TEST(GameOnTerminal, GameScreenShowsItsFixedPartsInTheirColours)
{
    TerminalSession session;
    StartGame(session);
    struct Text {
        int column, row;
        std::string text;
        int foreground, background;
    };
    const Text texts[] = {
        {1, 1, "A beginning...", 14, 0},
        {10, 11, "xBRIKKO", 6, 0},
        {7, 12, "Version 1.1b4", 6, 0},
        {1, 14, " ╔═══════════════════╗ ", 0, 3},
        {1, 15, " ║        Help       ║ ", 0, 3},
        {1, 16, " ╟───────────────────╢ ", 0, 3},
        {3, 17, "Arrows", 15, 3},
        {9, 17, " Move        ║ ", 0, 3},
        {3, 18, "M", 15, 3},
        {10, 18, "Music On/Off║ ", 0, 3},
        {3, 20, "Space", 15, 3},
        {3, 21, "Esc", 15, 3},
        {10, 21, "End game", 0, 3},
        {3, 23, "N", 15, 3},
        {1, 24, " ╚═══════════════════╝ ", 0, 3},
        {24, 15, "░░", 7, 0},
        {24, 24, "░░", 7, 0},
        {3, 25, Repeat("░", 23), 7, 0},
        {50, 9, " Score:     0 ", 14, 1},
        {50, 10, " Level:     1 ", 14, 1},
        {50, 11, " Lines:     0 ", 14, 1},
        {64, 3, "Player:", 6, 0},
        {64, 4, "(unknown)", 14, 0},
        {64, 6, " (mute) ", -1, -1},
        {56, 13, "crafted brick by brick", 6, 0},
        {51, 2, "╔══════════╗", 1, 0},
        {51, 8, "╚══════════╝", 1, 0},
        {27, 25, "└────────────────────┘", 15, 0},
    };
    for (const Text& t : texts) {
        EXPECT_EQ(session.Text(t.column, t.row, Glyphs(t.text)), t.text) << t.column << "," << t.row;
        if (t.foreground >= 0) {
            // The colours of the first cell with ink: a blank's foreground does not show.
            int inked = t.column;
            while (session.Text(inked, t.row, 1) == " ")
                ++inked;
            const ShownCell cell = session.Cell(inked, t.row);
            EXPECT_EQ(cell.foreground, t.foreground) << t.column << "," << t.row;
            EXPECT_EQ(cell.background, t.background) << t.column << "," << t.row;
        }
    }
    // The help box casts no shadow beside its first row.
    EXPECT_EQ(session.Text(24, 14, 2), "  ");
    // The well's walls, and the emblem's colour bands.
    for (int row = 2; row <= 24; ++row) {
        EXPECT_EQ(session.Text(27, row, 1), "│") << row;
        EXPECT_EQ(session.Text(48, row, 1), "│") << row;
        EXPECT_EQ(session.Cell(48, row).foreground, 15) << row;
    }
    EXPECT_EQ(session.Cell(5, 4).foreground, 4);
    EXPECT_EQ(session.Cell(6, 6).foreground, 2);
    EXPECT_EQ(session.Cell(5, 9).foreground, 1);
    // The time of day, black on cyan.
    const std::string clock = session.Text(75, 1, 5);
    int hour = -1, minute = -1;
    EXPECT_EQ(std::sscanf(clock.c_str(), "%2d:%2d", &hour, &minute), 2) << clock;
    EXPECT_TRUE(hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59) << clock;
    EXPECT_EQ(clock[2], ':') << clock;
    // Colours from the last digit: before ten o'clock the first cell is a blank.
    EXPECT_EQ(session.Cell(79, 1).foreground, 0);
    EXPECT_EQ(session.Cell(79, 1).background, 3);
}

TEST(GameOnTerminal, APieceFallsAndTheArrowsMoveIt)
{
    TerminalSession session;
    StartGame(session);
    Placement piece;
    ASSERT_TRUE(session.WaitFor([&] { return (piece = Identify(WellCells(session))).id >= 0; }))
        << session.Screen();
    EXPECT_EQ(piece.x, SpawnX);
    const int startY = piece.y;
    ASSERT_TRUE(session.WaitFor([&] { return (piece = Identify(WellCells(session))).y > startY; }))
        << session.Screen();

    const std::pair<std::string, int> moves[] = {{Left, -1}, {Left, -1}, {Right, 1}, {"6", 1}, {"4", -1}};
    int x = piece.x;
    for (const auto& [key, step] : moves) {
        session.Type(key);
        x += step;
        EXPECT_TRUE(session.WaitFor([&] { return (piece = Identify(WellCells(session))).x == x; }))
            << "after a move to " << x << "\n"
            << session.Screen();
    }
    // Keys that do nothing during play leave the piece where it is, and the game on.
    session.Type("\x1bOR\x1b[21~");
    ASSERT_TRUE(session.WaitFor([&] { return (piece = Identify(WellCells(session))).y > startY + 1; }));
    EXPECT_EQ(piece.x, x);
}

// Starts a game and waits for the first piece's first fall step, so that the next
// one is half a second of play away; the piece as it then stands.
void StartGameAtAFallStep(TerminalSession& session, Placement& piece)
{
    StartGame(session);
    ASSERT_TRUE(session.WaitFor([&] { return (piece = Identify(WellCells(session))).id >= 0; }))
        << session.Screen();
    const int startY = piece.y;
    ASSERT_TRUE(session.WaitFor([&] { return (piece = Identify(WellCells(session))).y > startY; }));
}

TEST(GameOnTerminal, AGameTheWindowCannotShowHoldsStillAndItsKeysWait)
{
    TerminalSession session;
    Placement piece;
    ASSERT_NO_FATAL_FAILURE(StartGameAtAFallStep(session, piece));
    const Placement hidden = piece;
    session.Resize(70, 20);
    ASSERT_TRUE(session.WaitFor([&] { return session.Screen().find("Version 1.1b4") == std::string::npos; }))
        << session.Screen();
    session.Type(Left);
    // Three seconds would be six fall steps at the first level.
    EXPECT_FALSE(session.WaitFor([] { return false; }, 3));
    session.Resize(80, 25);
    // The piece stands where it was hidden; the key that waited moves it now.
    ASSERT_TRUE(session.WaitFor([&] { return (piece = Identify(WellCells(session))).x == hidden.x - 1; }))
        << session.Screen();
    EXPECT_EQ(piece.y, hidden.y);
    EXPECT_EQ(piece.id, hidden.id);
    ASSERT_TRUE(session.WaitFor([&] { return (piece = Identify(WellCells(session))).y > hidden.y; }))
        << "and falls on\n"
        << session.Screen();
}

TEST(GameOnTerminal, SpaceDropsThePieceForAPointPerRow)
{
    TerminalSession session;
    Placement piece;
    // Drop right after a fall step, so that the next one is half a second away.
    ASSERT_NO_FATAL_FAILURE(StartGameAtAFallStep(session, piece));
    int bottom = 0;
    for (auto [x, y] : ShapeAt(piece.id, piece.x, piece.y))
        bottom = std::max(bottom, y);
    session.Type(" ");
    // Landed on the floor with the next piece in play.
    const Cells landed = ShapeAt(piece.id, piece.x, piece.y + 22 - bottom);
    ASSERT_TRUE(session.WaitFor([&] {
        const Cells cells = WellCells(session);
        return std::includes(cells.begin(), cells.end(), landed.begin(), landed.end()) && cells.size() == 8;
    })) << session.Screen();
    // One point for each row fallen after Space; a fall step may have slipped in
    // between reading the screen and the key arriving.
    const int points = Score(session);
    EXPECT_TRUE(points == 22 - bottom || points == 21 - bottom)
        << points << " for a drop from row " << bottom;
    EXPECT_EQ(session.Cell(62, 9).foreground, 14);
    EXPECT_TRUE(session.Cell(62, 9).blink);
    EXPECT_EQ(session.Cell(62, 9).background, 1);
}

// Plays pieces with the arrow keys (no fast drop, so rows are the only points) until a
// row is full, and checks that it goes, the stack comes down and the row is scored.
class RowPlayer {
public:
    explicit RowPlayer(TerminalSession& s) : session(s) {}

    // Plays one piece; returns false when the screen did not follow.
    bool PlayPiece()
    {
        Placement piece;
        if (!session.WaitFor([&] { return (piece = Identify(WellCells(session, 0, StackTop - 1))).id >= 0; }))
            return false;
        const Target target = Choose(piece);
        for (int turn = 0; turn < target.turns; ++turn) {
            const int wanted = RotateNext[piece.id];
            session.Type(Up);
            if (!session.WaitFor(
                    [&] { return (piece = Identify(WellCells(session, 0, StackTop - 1))).id == wanted; }))
                return false;
        }
        while (piece.x != target.x) {
            const int wanted = piece.x + (target.x > piece.x ? 1 : -1);
            session.Type(target.x > piece.x ? Right : Left);
            if (!session.WaitFor(
                    [&] { return (piece = Identify(WellCells(session, 0, StackTop - 1))).x == wanted; }))
                return false;
        }
        std::string downs;
        for (int y = piece.y; y < target.y; ++y)
            downs += Down;
        session.Type(downs);
        // The piece lands at the next fall step, full rows go, and only then does the
        // next piece come in above the stack.
        Place(ShapeAt(piece.id, target.x, target.y));
        lines += ClearRows();
        return session.WaitFor([&] {
            return WellCells(session, StackTop, 22) == stack &&
                   Identify(WellCells(session, 0, StackTop - 1)).id >= 0;
        });
    }

    int lines = 0;
    Cells stack;

private:
    // The stack is kept below this row; above it only the falling piece shows.
    static constexpr int StackTop = 12;

    struct Target {
        int turns, x, y;
        double value;
    };

    bool Fits(const Cells& cells) const
    {
        for (auto [x, y] : cells)
            if (x < 1 || x > 10 || y < 0 || y > 22 || stack.count({x, y}))
                return false;
        return true;
    }

    void Place(const Cells& cells) { stack.insert(cells.begin(), cells.end()); }

    int ClearRows()
    {
        int cleared = 0;
        for (int y = 0; y <= 22; ++y) {
            int filled = 0;
            for (int x = 1; x <= 10; ++x)
                filled += static_cast<int>(stack.count({x, y}));
            if (filled < 10)
                continue;
            ++cleared;
            Cells moved;
            for (auto [cx, cy] : stack)
                if (cy < y)
                    moved.insert({cx, cy + 1});
                else if (cy > y)
                    moved.insert({cx, cy});
            stack = moved;
        }
        return cleared;
    }

    // The usual measures of a stack: full rows are good; height, holes and bumps are bad.
    double Value(const Cells& cells) const
    {
        Cells after = stack;
        after.insert(cells.begin(), cells.end());
        int full = 0;
        for (int y = 0; y <= 22; ++y) {
            int filled = 0;
            for (int x = 1; x <= 10; ++x)
                filled += static_cast<int>(after.count({x, y}));
            full += filled == 10;
        }
        int heights[11] = {};
        int holes = 0;
        for (int x = 1; x <= 10; ++x) {
            int top = 23;
            for (int y = 0; y <= 22; ++y)
                if (after.count({x, y})) {
                    top = y;
                    break;
                }
            heights[x] = 23 - top;
            for (int y = top; y <= 22; ++y)
                holes += !after.count({x, y});
        }
        int total = 0, bumps = 0;
        for (int x = 1; x <= 10; ++x)
            total += heights[x];
        for (int x = 1; x < 10; ++x)
            bumps += std::abs(heights[x] - heights[x + 1]);
        return -0.51 * total + 3.0 * full - 0.36 * holes - 0.18 * bumps;
    }

    Target Choose(const Placement& piece) const
    {
        Target best{0, piece.x, piece.y, -1e9};
        int id = piece.id;
        for (int turns = 0; turns < 4; ++turns, id = RotateNext[id]) {
            if (turns > 0 && id == piece.id)
                break;
            for (int x = -1; x <= 10; ++x) {
                // Turned where it stands, moved across above the stack, then down.
                if (!Fits(ShapeAt(id, x, piece.y)))
                    continue;
                int y = piece.y;
                while (Fits(ShapeAt(id, x, y + 1)))
                    ++y;
                const double value = Value(ShapeAt(id, x, y));
                if (value > best.value)
                    best = {turns, x, y, value};
            }
        }
        return best;
    }

    TerminalSession& session;
};

TEST(GameOnTerminal, AFullRowIsRemovedAndScored)
{
    TerminalSession session;
    StartGame(session);
    RowPlayer player(session);
    for (int piece = 0; piece < 40 && player.lines == 0; ++piece)
        ASSERT_TRUE(player.PlayPiece()) << "piece " << piece << "\n" << session.Screen();
    ASSERT_GT(player.lines, 0) << session.Screen();
    // Rows of one landing score 10, 30, 60 or 100.
    const int rowPoints[] = {0, 10, 30, 60, 100};
    EXPECT_TRUE(session.WaitFor([&] { return Score(session) == rowPoints[player.lines]; }))
        << session.Screen();
    char lines[8];
    std::snprintf(lines, sizeof lines, "%6d", player.lines);
    EXPECT_EQ(session.Text(57, 11, 6), lines);
    EXPECT_EQ(session.Cell(62, 11).foreground, 14);
    EXPECT_FALSE(session.Cell(62, 11).blink);
}

TEST(GameOnTerminal, PauseShowsItsPanelAndPutsBackWhatItCovered)
{
    TerminalSession session;
    StartGame(session);
    Placement piece;
    // Let the piece come down under the panel (rows 12 to 14 of the screen).
    ASSERT_TRUE(
        session.WaitFor([&] { return (piece = Identify(WellCells(session))).id >= 0 && piece.y >= 9; }, 30))
        << session.Screen();
    for (int attempt = 0; attempt < 5; ++attempt) {
        Picture before = TakePicture(session);
        piece = Identify(WellCells(session));
        session.Type("p");
        ASSERT_TRUE(session.WaitForText(36, 13, "PAUSE")) << session.Screen();
        EXPECT_EQ(session.Text(34, 12, 9), "·········");
        EXPECT_EQ(session.Text(34, 13, 9), "· PAUSE ·");
        EXPECT_EQ(session.Text(34, 14, 9), "·········");
        EXPECT_EQ(session.Cell(34, 12).foreground, 7);
        EXPECT_FALSE(session.Cell(34, 12).blink);
        EXPECT_EQ(session.Cell(36, 13).foreground, 14);
        EXPECT_TRUE(session.Cell(36, 13).blink);
        EXPECT_EQ(session.Cell(37, 13).foreground, 15);
        EXPECT_TRUE(session.Cell(37, 13).blink);
        EXPECT_EQ(session.Cell(40, 13).background, 0);
        // Everything outside the panel is as it was when P was pressed, unless a fall
        // step came first; then try again.
        Picture paused = TakePicture(session);
        Picture expectedPaused = before;
        for (int row = 12; row <= 14; ++row)
            for (int column = 34; column <= 42; ++column)
                At(expectedPaused, column, row) = At(paused, column, row);
        session.Type("x");
        if (paused != expectedPaused) {
            ASSERT_TRUE(session.WaitFor([&] { return session.Text(36, 13, 5) != "PAUSE"; }));
            continue;
        }
        // Back exactly as before; the piece goes on falling (at once if the pause
        // outlasted the rest of its interval).
        const std::string look =
            At(before, 2 * piece.x + 26 + 2 * ShapeDx[piece.id * 4], piece.y + 2 + ShapeDy[piece.id * 4]);
        Picture fallen = before;
        for (auto [x, y] : ShapeAt(piece.id, piece.x, piece.y))
            At(fallen, 2 * x + 26, y + 2) = At(fallen, 2 * x + 27, y + 2) = " /-/0";
        for (auto [x, y] : ShapeAt(piece.id, piece.x, piece.y + 1))
            At(fallen, 2 * x + 26, y + 2) = At(fallen, 2 * x + 27, y + 2) = look;
        EXPECT_TRUE(session.WaitFor([&] {
            const Picture now = TakePicture(session);
            return now == before || now == fallen;
        })) << session.Screen();
        return;
    }
    FAIL() << "the piece kept falling between the picture and the pause";
}

// The falling piece and the next one, each as its orientation and its look.
struct Pair {
    std::string falling, next;
};

Pair Pieces(TerminalSession& session)
{
    Pair pair;
    const Placement piece = Identify(WellCells(session));
    if (piece.id >= 0) {
        const int x = piece.x + ShapeDx[piece.id * 4], y = piece.y + ShapeDy[piece.id * 4];
        pair.falling = std::to_string(piece.id) + " " + Look(session.Cell(2 * x + 26, y + 2));
    }
    Cells cells;
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx)
            if (Shows(session.Cell(53 + 2 * dx, 4 + dy)))
                cells.insert({dx, dy});
    for (int id = 0; id < 19; ++id)
        if (ShapeAt(id, 0, 0) == cells)
            pair.next =
                std::to_string(id) + " " + Look(session.Cell(53 + 2 * ShapeDx[id * 4], 4 + ShapeDy[id * 4]));
    return pair;
}

TEST(GameOnTerminal, SwapPreviewAndMusicKeys)
{
    TerminalSession session;
    StartGame(session);
    Pair start;
    ASSERT_TRUE(session.WaitFor([&] {
        start = Pieces(session);
        return !start.falling.empty() && !start.next.empty();
    })) << session.Screen();
    // S brings the next piece in where the falling one is; Delete swaps back.
    session.Type("s");
    EXPECT_TRUE(session.WaitFor([&] {
        const Pair now = Pieces(session);
        return now.falling == start.next && now.next == start.falling;
    })) << session.Screen();
    session.Type("\x1b[3~");
    EXPECT_TRUE(session.WaitFor([&] {
        const Pair now = Pieces(session);
        return now.falling == start.falling && now.next == start.next;
    })) << session.Screen();
    // N hides the box: its frame turns black on black and the piece in it goes.
    session.Type("n");
    ASSERT_TRUE(session.WaitFor([&] { return session.Cell(51, 2).foreground == 0; })) << session.Screen();
    EXPECT_EQ(Pieces(session).next, "");
    // With the box hidden S does nothing; the move typed after it shows it was read.
    const int x = Identify(WellCells(session)).x;
    session.Type("s" + Left);
    ASSERT_TRUE(session.WaitFor([&] { return Identify(WellCells(session)).x == x - 1; })) << session.Screen();
    EXPECT_EQ(Pieces(session).falling, start.falling);
    // A second N shows the box again with the next piece in it.
    session.Type("n");
    EXPECT_TRUE(session.WaitFor([&] {
        return session.Cell(51, 2).foreground == 1 && Pieces(session).next == start.next;
    })) << session.Screen();
    // M turns the sound on and off again.
    session.Type("m");
    EXPECT_TRUE(session.WaitForText(64, 6, "Music ON")) << session.Screen();
    session.Type("m");
    EXPECT_TRUE(session.WaitForText(64, 6, " (mute) ")) << session.Screen();
}

TEST(GameOnTerminal, EscEndsTheGameWithTheGameOverBanner)
{
    TerminalSession session;
    StartGame(session);
    Placement piece;
    ASSERT_TRUE(session.WaitFor([&] { return (piece = Identify(WellCells(session))).id >= 0; }))
        << session.Screen();
    session.Type("\x1b");
    ASSERT_TRUE(session.WaitFor([&] {
        const ShownCell cell = session.Cell(6, 12);
        return cell.text == "█" && cell.foreground == 12 && cell.background == 4;
    })) << session.Screen();
    EXPECT_EQ(Score(session), 0);
}

}  // namespace
