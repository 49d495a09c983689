// Every screen in a window of 80x24, one row short of the game's 80x25: the picture
// is the 80x25 one without a row that holds nothing, or with the top row's texts
// moved into blank cells below it. And in a locale without UTF-8, the same screens
// in plain ASCII with the box lines drawn by the terminal's line-drawing set.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {

using Picture = std::vector<std::vector<ShownCell>>;

Picture Take(TerminalSession& session, int rows)
{
    Picture picture(static_cast<std::size_t>(rows));
    for (int row = 1; row <= rows; ++row)
        for (int column = 1; column <= 80; ++column)
            picture[static_cast<std::size_t>(row - 1)].push_back(session.Cell(column, row));
    return picture;
}

bool Same(const ShownCell& a, const ShownCell& b)
{
    // A blank shows no ink: its foreground may be any.
    const bool blank = a.text == " " || a.text == "\u00A0";
    return a.text == b.text && (blank || a.foreground == b.foreground) && a.background == b.background &&
           a.blink == b.blink;
}

bool Empty(const ShownCell& cell)
{
    return (cell.text == " " || cell.text == "\u00A0") && cell.background == 0 && !cell.blink;
}

std::string RowText(const std::vector<ShownCell>& row)
{
    std::string text;
    for (const ShownCell& cell : row)
        text += cell.text;
    return text;
}

// What the window showed: the picture and the cursor.
struct Shot {
    Picture picture;
    bool cursorVisible;
    int cursorColumn;
    int cursorRow;

    // Row and column count from 0 here.
    const std::vector<ShownCell>& Row(int row) const { return picture[static_cast<std::size_t>(row)]; }
    const ShownCell& Cell(int row, int column) const { return Row(row)[static_cast<std::size_t>(column)]; }
};

// Resizes the window and waits for the program to paint it anew.
Shot ResizeAndTake(TerminalSession& session, int rows)
{
    const std::size_t before = session.Output().size();
    session.Resize(80, rows);
    EXPECT_TRUE(
        session.WaitFor([&] { return session.Output().find("\x1b[2J", before) != std::string::npos; }));
    return {Take(session, rows), session.CursorVisible(), session.CursorColumn(), session.CursorRow()};
}

// Why the 24-row picture is not the 25-row one less row leftOut (1-based); empty
// when it is. Cells that changed between the two 25-row pictures (a clock, an
// animation) are not looked at. The left-out row must hold nothing, or be the top
// row, whose texts must then show in cells that were blank.
std::string Difference(const Shot& full, const Shot& folded, const Shot& fullAgain, int leftOut)
{
    const auto stable = [&](int row, int column) {
        return Same(full.Cell(row, column), fullAgain.Cell(row, column));
    };
    for (int column = 0; column < 80; ++column)
        if (leftOut > 1 && stable(leftOut - 1, column) && !Empty(full.Cell(leftOut - 1, column)))
            return "row " + std::to_string(leftOut) + " holds something";
    std::ostringstream shown;
    for (int row = 0; row < 24; ++row)
        shown << RowText(folded.Row(row)) << '\n';
    for (int row = 0; row < 25; ++row) {
        if (row == leftOut - 1)
            continue;
        const int foldedRow = row < leftOut - 1 ? row : row - 1;
        for (int column = 0; column < 80; ++column) {
            const ShownCell& was = full.Cell(row, column);
            const ShownCell& now = folded.Cell(foldedRow, column);
            if (stable(row, column) && !Same(was, now) && !(leftOut == 1 && Empty(was)))
                return "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) +
                       " shows '" + now.text + "' for '" + was.text + "'\n" + shown.str();
        }
    }
    if (leftOut == 1) {
        std::istringstream words(RowText(full.picture[0]));
        for (std::string word; words >> word;)
            if (RowText(full.picture[0]) == RowText(fullAgain.picture[0]) &&
                shown.str().find(word) == std::string::npos)
                return "the top row's \"" + word + "\" is gone\n" + shown.str();
    }
    if (full.cursorVisible != folded.cursorVisible)
        return "the cursor is shown or hidden against the full picture";
    const int cursorRow = full.cursorRow > leftOut ? full.cursorRow - 1 : full.cursorRow;
    if (full.cursorVisible && (folded.cursorColumn != full.cursorColumn || folded.cursorRow != cursorRow))
        return "the cursor stands at " + std::to_string(folded.cursorColumn) + "," +
               std::to_string(folded.cursorRow);
    return "";
}

// Grows the window from 80x24 to 80x25 and back, and finds the 24-row picture to be
// the 80x25 one less one row, tried again where an animation moved meanwhile.
void ExpectFoldedPicture(TerminalSession& session, const char* screen)
{
    SCOPED_TRACE(screen);
    std::string why;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const Shot full = ResizeAndTake(session, 25);
        const Shot folded = ResizeAndTake(session, 24);
        const Shot fullAgain = ResizeAndTake(session, 25);
        ResizeAndTake(session, 24);
        why = "no row is left out";
        for (int leftOut = 25; leftOut >= 1 && !why.empty(); --leftOut) {
            const std::string difference = Difference(full, folded, fullAgain, leftOut);
            if (difference.empty() || difference.find("holds something") == std::string::npos)
                why = difference;
        }
        if (why.empty())
            return;
    }
    ADD_FAILURE() << why;
}

bool GameScreenShown(TerminalSession& session)
{
    return session.Screen().find(" Score:") != std::string::npos;
}

// The game-over banner's shaded band, wider than any piece in the preview that
// draws with the same shade.
bool GameOverShown(TerminalSession& session, const std::string& shade)
{
    std::string band;
    for (int cell = 0; cell < 24; ++cell)
        band += shade;
    return session.Screen().find(band) != std::string::npos;
}

TEST(SmallWindow, EveryScreenShowsInEightyByTwentyFour)
{
    TerminalSession session(80, 24);
    session.Start({XBRIKKO_BINARY, "-m"});
    ASSERT_TRUE(session.WaitForAnywhere("to see top scores.")) << session.Screen();
    ExpectFoldedPicture(session, "title");

    session.Type("\x1b");
    ASSERT_TRUE(session.WaitForAnywhere("Do you want to exit (Y/N) ?")) << session.Screen();
    ExpectFoldedPicture(session, "exit question");
    session.Type("n\r");
    ASSERT_TRUE(session.WaitFor([&] { return session.Screen().find("(Y/N)") == std::string::npos; }));

    session.Type("\x1bOR");
    ASSERT_TRUE(session.WaitForAnywhere(" Press any key. ")) << session.Screen();
    ExpectFoldedPicture(session, "high scores");
    session.Type("k");
    ASSERT_TRUE(
        session.WaitFor([&] { return session.Screen().find(" Press any key. ") == std::string::npos; }));

    session.Type(" ");
    ASSERT_TRUE(session.WaitFor([&] { return GameScreenShown(session); })) << session.Screen();
    ExpectFoldedPicture(session, "game");

    // Smaller still during play: the message, then the game again as the window grows.
    session.Resize(80, 23);
    ASSERT_TRUE(session.WaitForAnywhere("1 more row,")) << session.Screen();
    session.Resize(80, 24);
    ASSERT_TRUE(session.WaitFor([&] { return GameScreenShown(session); })) << session.Screen();
    EXPECT_TRUE(session.WaitForAnywhere("A beginning...")) << "the level name, folded below";

    session.Type("p");
    ASSERT_TRUE(session.WaitForAnywhere(" PAUSE ")) << session.Screen();
    ExpectFoldedPicture(session, "pause");
    session.Type("p");

    session.Type(" ");
    ASSERT_TRUE(session.WaitFor([&] { return session.Screen().find("Score:     0 ") == std::string::npos; }))
        << session.Screen();
    session.Type("\x1b");
    ASSERT_TRUE(session.WaitFor([&] { return GameOverShown(session, "\u2593"); })) << session.Screen();
    ExpectFoldedPicture(session, "game over");

    session.Type("k");
    ASSERT_TRUE(session.WaitForAnywhere("ENTER YOUR NAME.")) << session.Screen();
    ASSERT_TRUE(session.WaitFor([&] { return session.CursorVisible(); }));
    ExpectFoldedPicture(session, "name prompt");
    session.Type("Ann");
    ASSERT_TRUE(session.WaitForAnywhere("Ann")) << session.Screen();
    const int column = session.CursorColumn();
    const int row = session.CursorRow();
    EXPECT_EQ(session.Text(column - 3, row, 3), "Ann") << "the cursor stands after the name typed";
    session.Type("\r");

    ASSERT_TRUE(session.WaitForAnywhere(" Press any key. ")) << session.Screen();
    ExpectFoldedPicture(session, "high scores after the game");
}

// In a locale without UTF-8 the game writes ASCII alone, and its frames and the
// well still show as lines.
TEST(SmallWindow, WithoutUtf8EveryByteIsAscii)
{
    TerminalSession session(80, 24);
    session.Start({XBRIKKO_BINARY, "-m"}, "", {"LC_ALL=C"});
    ASSERT_TRUE(session.WaitForAnywhere("to see top scores.")) << session.Screen();
    session.Type("\x1b");
    ASSERT_TRUE(session.WaitForAnywhere("Do you want to exit (Y/N) ?")) << session.Screen();
    // The double frame in single lines of the line-drawing set, its shadow in dots.
    std::string top = " \u250c", bottom = " \u2514";
    for (int column = 0; column < 31; ++column) {
        top += "\u2500";
        bottom += "\u2500";
    }
    top += "\u2510 ";
    bottom += "\u2518 ";
    EXPECT_NE(session.Screen().find(top), std::string::npos) << session.Screen();
    EXPECT_NE(session.Screen().find(bottom + ".."), std::string::npos) << session.Screen();
    session.Type("n\r");
    ASSERT_TRUE(session.WaitFor([&] { return session.Screen().find("(Y/N)") == std::string::npos; }));

    session.Type(" ");
    ASSERT_TRUE(session.WaitFor([&] { return GameScreenShown(session); })) << session.Screen();
    // The well's walls and floor.
    std::string floor = "\u2514";
    for (int column = 0; column < 20; ++column)
        floor += "\u2500";
    floor += "\u2518";
    EXPECT_EQ(session.Text(27, 24, 22), floor) << session.Screen();
    EXPECT_EQ(session.Text(27, 10, 1), "\u2502");
    EXPECT_EQ(session.Text(48, 10, 1), "\u2502");
    session.Type("\x1b");
    ASSERT_TRUE(session.WaitFor([&] { return GameOverShown(session, "#"); })) << session.Screen();
    session.Type("k");
    ASSERT_TRUE(session.WaitForAnywhere(" Press any key. ")) << session.Screen();
    session.Signal(SIGTERM);
    session.WaitForExit();

    const std::string& output = session.Output();
    for (std::size_t at = 0; at < output.size(); ++at)
        ASSERT_LT(static_cast<unsigned char>(output[at]), 0x80)
            << "byte " << at << ": " << output.substr(at > 20 ? at - 20 : 0, 40);
}

}  // namespace
