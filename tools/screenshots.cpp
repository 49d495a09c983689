// Draws pictures of the real game for the README: runs the game on the test
// harness's pseudo-terminal, plays it to the moments shown, and writes what the
// terminal shows as SVG files, one text cell at a time in its colours (blinking
// text in its shown phase).
//   xbrikko_screenshots FOLDER
// writes FOLDER/title.svg (the title screen), FOLDER/game.svg (a game in progress
// in the game's own mode at level 5) and FOLDER/scores.svg (the best results).
//
// Level 5 is earned as a player earns it: a prepared score file holds an entry of
// a player who reached level 5; after one short game that player's name is typed,
// and the title then offers the levels up to 5.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "harness/harness.h"
#include "support/game_flow.h"

namespace {

constexpr int Columns = 80;
constexpr int Rows = 25;
constexpr int CellWidth = 9;
constexpr int CellHeight = 18;
constexpr int FontSize = 15;
constexpr int Baseline = 14;  // from a cell's top edge
constexpr double Bound = 20;  // seconds any step may take

// The sixteen text colours by the game's numbers (0 black, 1 blue, ... 15 white).
const char* const Palette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

// The player of the prepared table, whose entry reached level 5.
const std::string Player = "Ann";

const std::string Up = "\x1b[A";
const std::string Left = "\x1b[D";
const std::string Right = "\x1b[C";

std::string EscapeXml(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The screen as SVG: a black page, a rectangle for each run of cells of one
// background colour, and a text element for each run of characters of one
// foreground colour, every character placed at its own cell's left edge.
std::string ScreenSvg(TerminalSession& session, const std::string& title)
{
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Columns * CellWidth << "\" height=\""
        << Rows * CellHeight << "\" viewBox=\"0 0 " << Columns * CellWidth << ' ' << Rows * CellHeight
        << "\" font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" font-size=\"" << FontSize
        << "\">\n"
        << "<title>" << EscapeXml(title) << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"" << Palette[0] << "\"/>\n";
    for (int row = 1; row <= Rows; ++row) {
        const int top = (row - 1) * CellHeight;
        for (int column = 1; column <= Columns;) {
            const int background = session.Cell(column, row).background;
            int end = column + 1;
            while (end <= Columns && session.Cell(end, row).background == background)
                ++end;
            if (background != 0)
                svg << "<rect x=\"" << (column - 1) * CellWidth << "\" y=\"" << top << "\" width=\""
                    << (end - column) * CellWidth << "\" height=\"" << CellHeight << "\" fill=\""
                    << Palette[background] << "\"/>\n";
            column = end;
        }
        for (int column = 1; column <= Columns;) {
            const ShownCell first = session.Cell(column, row);
            if (first.text == " ") {
                ++column;
                continue;
            }
            std::string text;
            std::string positions;
            int end = column;
            for (; end <= Columns; ++end) {
                const ShownCell cell = session.Cell(end, row);
                if (cell.text == " " || cell.foreground != first.foreground)
                    break;
                text += cell.text;
                positions += (positions.empty() ? "" : " ") + std::to_string((end - 1) * CellWidth);
            }
            svg << "<text x=\"" << positions << "\" y=\"" << top + Baseline << "\" fill=\""
                << Palette[first.foreground] << "\">" << EscapeXml(text) << "</text>\n";
            column = end;
        }
    }
    svg << "</svg>\n";
    return svg.str();
}

void WritePicture(TerminalSession& session, const std::string& path, const std::string& title)
{
    std::ofstream file(path, std::ios::binary);
    file << ScreenSvg(session, title);
    if (!file)
        Fail(session, "cannot write " + path);
    std::printf("%s\n", path.c_str());
}

// A table of six players, the score file's 24 lines: names, scores, levels.
void WriteScoreFile(const std::string& directory)
{
    const char* const names[8] = {"Cleo", "Dmitri", "Ann", "Farid", "Eva", "Bo", "", ""};
    const int scores[8] = {14630, 9250, 6120, 3585, 1740, 620, 0, 0};
    const int levels[8] = {9, 7, 5, 4, 2, 1, 0, 0};
    std::ofstream file(directory + "/xbrikko.scr", std::ios::binary);
    for (const char* name : names)
        file << name << "\r\n";
    for (const int score : scores)
        file << score << "\r\n";
    for (const int level : levels)
        file << level << "\r\n";
}

// What the preview box shows: a new piece coming into play makes a new one there.
std::string Preview(TerminalSession& session)
{
    std::string shown;
    for (int row = 4; row <= 7; ++row)
        for (int column = 53; column <= 60; ++column) {
            const ShownCell cell = session.Cell(column, row);
            shown += cell.text + char('a' + cell.foreground) + char('a' + cell.background);
        }
    return shown;
}

// Places pieces at spread-out columns with fast drops, a fixed series of moves,
// until the well holds a stack worth showing; false if the game was lost first.
bool PlayPieces(TerminalSession& session, int pieces)
{
    std::mt19937 moves(7);
    for (int piece = 0; piece < pieces; ++piece) {
        const std::string before = Preview(session);
        std::string keys;
        for (int turn = static_cast<int>(moves() % 3); turn > 0; --turn)
            keys += Up;
        const int shift = static_cast<int>(moves() % 9) - 4;
        for (int step = 0; step < (shift < 0 ? -shift : shift); ++step)
            keys += shift < 0 ? Left : Right;
        session.Type(keys + " ");
        // The next piece is in play when the preview shows another one (or, in the
        // rare case of an identical next piece, when the bound has passed).
        session.WaitFor([&] { return Preview(session) != before || GameOverShown(session); }, 3);
        if (GameOverShown(session))
            return false;
    }
    return true;
}

}  // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount != 2) {
        std::fprintf(stderr, "usage: xbrikko_screenshots FOLDER\n");
        return 2;
    }
    const std::string folder = arguments[1];
    std::filesystem::create_directories(folder);
    char pattern[] = "/tmp/xbrikko-screenshots-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string directory = pattern;
    WriteScoreFile(directory);

    TerminalSession session(Columns, Rows);
    session.Start({XBRIKKO_BINARY, "-m"}, directory);
    const std::string slogan = "Congratulations!!!  You have the best Brikko in the world.";
    Expect(session,
           session.WaitFor([&] { return TitleShown(session) && session.Text(11, 15, 58) == slogan; }, Bound),
           "no title with the whole slogan");
    WritePicture(session, folder + "/title.svg", "xbrikko: the title screen");

    // One short game for points, ended with Esc, and the name of the player
    // whose entry reached level 5.
    session.Type(" ");
    Expect(session, session.WaitForText(51, 9, "Score:", Bound), "no game screen");
    session.Type(" ");
    Expect(session, session.WaitFor([&] { return session.Text(57, 9, 6) != "     0"; }, Bound),
           "the drop scored nothing");
    session.Type("\x1b");
    Expect(session, session.WaitFor([&] { return GameOverShown(session); }, Bound),
           "Esc did not end the game");
    session.Type("x");
    Expect(session, session.WaitForText(27, 4, "ENTER YOUR NAME.", Bound), "no name entry");
    session.Type(Player + "\r");
    Expect(session,
           session.WaitFor([&] { return TitleShown(session) && session.Text(31, 22, 4) == "1..."; }, Bound),
           "the title offers no starting level");

    session.Type("\x1bOR");  // F3: the best results
    Expect(session, session.WaitForText(30, 12, " Press any key. ", Bound), "no table of the best results");
    WritePicture(session, folder + "/scores.svg", "xbrikko: the best results");
    session.Type("x");
    Expect(session, session.WaitFor([&] { return TitleShown(session); }, Bound), "no title after the table");

    // A stack of pieces at level 5; a game lost on the way (pieces come at random)
    // is played again.
    for (int game = 1;; ++game) {
        session.Type("5");
        Expect(session, session.WaitForText(1, 1, "Under Pressure", Bound), "level 5 did not start");
        if (PlayPieces(session, 14))
            break;
        if (game == 3)
            Fail(session, "three games lost while placing pieces");
        ReturnToTitle(session, Bound);
    }
    WritePicture(session, folder + "/game.svg", "xbrikko: a game in progress at level 5");

    session.Type("\x1b");
    Expect(session, session.WaitFor([&] { return GameOverShown(session); }, Bound),
           "Esc did not end the game");
    session.Signal(SIGTERM);
    session.WaitForExit(Bound);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return 0;
}
