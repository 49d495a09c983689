// The title, the exit dialog, the high-score table and the end of a game, played on
// the real program in a pseudo-terminal and read back from the terminal's screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {

// 58 characters, so from column 11 it ends on column 68.
const std::string Slogan = "Congratulations!!!  You have the best Brikko in the world.";

// Needed for box-drawing characters, which are several bytes long in UTF-8 and cannot be repeated
// with the string constructor that takes a single char.
std::string Repeat(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// Reads in binary mode, so CRLF line ends are compared as they stand. A missing file gives the
// empty text.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The 24 CRLF lines of a score file holding these entries.
struct Entry {
    std::string name;
    long score;
    int level;
};
std::string ScoreFileText(const std::vector<Entry>& entries)
{
    std::string text;
    // Names come first, then scores, then levels, eight lines each. Unused places are an empty
    // name and zeros: for {"Zed", 1, 1} the file is "Zed", seven empty lines, "1", seven zeros,
    // "1" and seven zeros. Entries after the eighth are ignored.
    for (std::size_t i = 0; i < 8; ++i)
        text += (i < entries.size() ? entries[i].name : "") + "\r\n";
    for (std::size_t i = 0; i < 8; ++i)
        text += std::to_string(i < entries.size() ? entries[i].score : 0) + "\r\n";
    for (std::size_t i = 0; i < 8; ++i)
        text += std::to_string(i < entries.size() ? entries[i].level : 0) + "\r\n";
    return text;
}

// A fresh working folder, removed again at the end.
class Folder {
public:
    Folder()
    {
        char pattern[] = "/tmp/xbrikko-screens-XXXXXX";
        // mkdtemp replaces the X characters in place and returns the same array, which is copied
        // into path.
        path = mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string File(const char* name) const { return path + "/" + name; }
    std::string path;
};

// Waits until the menu can be read, so that keys typed afterwards meet a title that is already
// drawn.
void StartMuted(TerminalSession& session, const std::string& folder)
{
    session.Start({XBRIKKO_BINARY, "-m"}, folder);
    ASSERT_TRUE(session.WaitForText(37, 19, "to see top scores.")) << session.Screen();
}

// Asks for two menu lines at once, so a title that is only partly redrawn does not count.
bool TitleMenuShown(TerminalSession& session)
{
    return session.Text(37, 19, 18) == "to see top scores." &&
           session.Text(37, 20, 17) == "to start xbrikko.";
}

TEST(TitleOnTerminal, MenuEmblemsBannerAndSlogan)
{
    // Declared before the session and therefore destroyed after it, so the program's folder
    // outlives the session.
    Folder folder;
    TerminalSession session;
    StartMuted(session, folder.path);

    struct Item {
        int column, row;
        std::string text;
        int colour;
    };
    const std::vector<Item> items = {
        {32, 19, "F3", 14},
        {37, 19, "to see top scores.", 13},
        {31, 20, "Space", 14},
        {37, 20, "to start xbrikko.", 13},
        {24, 21, "PRESS", 13},
        {32, 21, "F10", 14},
        {37, 21, "to start classic brikko.", 13},
        {32, 22, "Esc", 14},
        {37, 22, "to end game.", 13},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(session.Text(item.column, item.row, static_cast<int>(item.text.size())), item.text);
        // Only the first cell of each text is checked for colour: key names are yellow (14),
        // explanations light magenta (13).
        EXPECT_EQ(session.Cell(item.column, item.row).foreground, item.colour);
        EXPECT_EQ(session.Cell(item.column, item.row).background, 0);
    }
    // Once a level is earned, its line takes row 22 and the Esc line moves down to row 23.
    EXPECT_EQ(session.Text(1, 23, 80), std::string(80, ' ')) << "no level line before a level is earned";

    // The credits notice: 46 characters from column 18 of row 18.
    EXPECT_NE(session.Cell(18, 18).text, " ");
    EXPECT_NE(session.Cell(63, 18).text, " ");
    EXPECT_EQ(session.Cell(17, 18).text, " ");
    EXPECT_EQ(session.Cell(64, 18).text, " ");
    EXPECT_EQ(session.Cell(18, 18).foreground, 13);

    // Four equal emblems in their colour bands.
    const int bandColour[6] = {4, 4, 2, 2, 1, 1};
    // Keeps four blank areas from passing as equal emblems.
    bool drawn = false;
    for (int row = 1; row <= 6; ++row) {
        std::string first = session.Text(3, row, 16);
        // The emblems start 19 columns apart and are 16 wide, which leaves gaps of 3.
        for (int left : {22, 41, 60})
            EXPECT_EQ(session.Text(left, row, 16), first) << "row " << row;
        for (int column = 3; column < 3 + 16; ++column) {
            if (session.Cell(column, row).text != " ") {
                drawn = true;
                EXPECT_EQ(session.Cell(column, row).foreground, bandColour[row - 1]) << column << "," << row;
            }
        }
    }
    EXPECT_TRUE(drawn);

    // The slogan types itself out at rows 9 and 15 in light red.
    ASSERT_TRUE(session.WaitFor([&] {
        return session.Text(11, 9, 58) == Slogan && session.Text(11, 15, 58) == Slogan;
    })) << session.Screen();
    EXPECT_EQ(session.Cell(11, 9).foreground, 12);
    // Column 68 holds the slogan's last character, so both ends of the text are covered.
    EXPECT_EQ(session.Cell(68, 15).foreground, 12);

    // The banner: block letters in columns 15 to 64 of rows 10 to 14, one colour
    // that is never light grey.
    auto bannerInOneColour = [&] {
        int colour = -1;
        int cells = 0;
        for (int row = 10; row <= 14; ++row) {
            // The columns on either side must be blank, which pins the banner's width to 50.
            if (session.Cell(14, row).text != " " || session.Cell(65, row).text != " ")
                return false;
            for (int column = 15; column <= 64; ++column) {
                ShownCell cell = session.Cell(column, row);
                if (cell.text == " ")
                    continue;
                // Full, upper half and lower half blocks are the only glyphs allowed.
                if (cell.text != "\u2588" && cell.text != "\u2580" && cell.text != "\u2584")
                    return false;
                // The first filled cell sets the colour, and each later one has to agree with it.
                if (colour != -1 && cell.foreground != colour)
                    return false;
                colour = cell.foreground;
                ++cells;
            }
        }
        // The area has 5 x 50 = 250 cells; asking for more than 100 filled ones rules out a banner
        // that has barely begun.
        return cells > 100 && colour >= 1 && colour <= 14 && colour != 7;
    };
    EXPECT_TRUE(session.WaitFor(bannerInOneColour)) << session.Screen();
    EXPECT_FALSE(session.CursorVisible());
}

struct DialogCase {
    const char* what;
    std::string answer;
    bool ends;
};

TEST(TitleOnTerminal, ExitDialogAnswers)
{
    const std::vector<DialogCase> cases = {
        {"n and Enter stays", "n\r", false}, {"Enter alone stays", "\r", false}, {"Esc stays", "\x1b", false},
        {"y and Enter ends", "y\r", true},   {"Y and Enter ends", "Y\r", true},
    };
    // Each answer gets a program and a folder of its own, since some answers end the program.
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        TerminalSession session;
        StartMuted(session, folder.path);

        session.Type("\x1b");
        ASSERT_TRUE(session.WaitForText(25, 12, "Do you want to exit (Y/N) ?")) << session.Screen();
        // The box is 35 cells wide, columns 22 to 56, blank margins included. Its shadow is
        // shifted by two columns and one row, hence columns 57 and 58 beside it and columns 24 to
        // 58 on row 14.
        EXPECT_EQ(session.Text(22, 11, 35), " \u2554" + Repeat("\u2550", 31) + "\u2557 ");
        EXPECT_EQ(session.Text(22, 13, 35), " \u255a" + Repeat("\u2550", 31) + "\u255d ");
        EXPECT_EQ(session.Cell(25, 12).foreground, 0);
        EXPECT_EQ(session.Cell(25, 12).background, 7);
        EXPECT_EQ(session.Text(57, 12, 2), "\u2591\u2591");
        EXPECT_EQ(session.Text(24, 14, 35), Repeat("\u2591", 35));
        // The answer field already holds "n", which is why Enter alone stays in the program.
        EXPECT_EQ(session.Text(53, 12, 1), "n");
        EXPECT_EQ(session.Cell(53, 12).foreground, 15);
        // The cursor appears when the field takes input, so the answer is typed only after that.
        EXPECT_TRUE(session.WaitFor([&] { return session.CursorVisible(); }));

        session.Type(c.answer);
        if (c.ends) {
            EXPECT_EQ(session.WaitForExit(), 0);
            // The program switches terminal modes while it runs; on exit the local, input and
            // output flags must be back as the shell left them.
            struct termios now = session.Settings();
            struct termios initial = session.InitialSettings();
            EXPECT_EQ(now.c_lflag, initial.c_lflag);
            EXPECT_EQ(now.c_iflag, initial.c_iflag);
            EXPECT_EQ(now.c_oflag, initial.c_oflag);
            EXPECT_TRUE(session.CursorVisible());
        } else {
            // Waits for three things together: the dialog is gone, the menu underneath is restored
            // and the cursor is hidden again.
            ASSERT_TRUE(session.WaitFor([&] {
                return session.Text(25, 12, 27) != "Do you want to exit (Y/N) ?" && TitleMenuShown(session) &&
                       !session.CursorVisible();
            })) << session.Screen();
            // The game is muted, so even Esc gives no bell.
            EXPECT_EQ(session.Output().find('\a'), std::string::npos);
        }
    }
}

TEST(TitleOnTerminal, HighScoreTableFromF3)
{
    Folder folder;
    // A name may hold any byte: an escape sequence in it must not reach the terminal.
    std::ofstream(folder.File("xbrikko.scr"), std::ios::binary) << ScoreFileText({{"Zed", 1000000, 9},
                                                                                  {"\x1b]2;owned\x07"
                                                                                   "x",
                                                                                   5000, 3},
                                                                                  {"Cy", 70, 1}});
    TerminalSession session;
    StartMuted(session, folder.path);

    // Without an earned level, digits and letters do nothing: F3 still finds the title.
    session.Type("19aZ\x1bOR");
    // The prompt sits in the table's upper border, so seeing it means the panel is up.
    ASSERT_TRUE(session.WaitForText(30, 12, " Press any key. ")) << session.Screen();
    EXPECT_EQ(session.Text(21, 13, 37), " \u2551 1  Zed              1000000   9 \u2551 ");
    EXPECT_EQ(session.Text(23, 14, 2), " 2");
    // The escape byte shows as a left arrow, its glyph in the PC character set, and the bell as
    // "?". From column 27 that makes 11 cells.
    EXPECT_EQ(session.Text(27, 14, 11), "\u2190]2;owned?x");
    // Three entries fill rows 13 to 15, so the border follows on row 16.
    EXPECT_EQ(session.Text(21, 16, 37), " \u255a" + Repeat("\u2550", 33) + "\u255d ");
    EXPECT_EQ(session.Cell(24, 13).foreground, 14);
    EXPECT_EQ(session.Cell(24, 14).foreground, 9);
    EXPECT_EQ(session.Cell(24, 15).foreground, 10);
    EXPECT_EQ(session.Cell(24, 15).background, 1);
    // The screen alone could not show this: a terminal would swallow the sequence and change its
    // window title. The raw output has to be searched.
    EXPECT_EQ(session.Output().find("\x1b]2;owned"), std::string::npos);
    EXPECT_EQ(session.Output().find('\a'), std::string::npos);

    session.Type("x");
    EXPECT_TRUE(session.WaitFor([&] {
        return session.Text(30, 12, 16) != " Press any key. " && TitleMenuShown(session);
    })) << session.Screen();
}

// The score label serves as the sign of a running game; its value stands in the six cells from
// column 57.
bool GameScreenShown(TerminalSession& session)
{
    return session.Text(50, 9, 7) == " Score:";
}

// "1" is a solid block in light red, "2" a dark shade in black, both on red. "0" marks a cell
// where the banner draws nothing. The rows differ in length, so each is read up to its terminating
// null.
const char* const GameOverBitmap[9] = {
    "011110001111110110000000110111111000111111101100110111111011111000111",
    "1122110011221121111000111121122222001122211211201121122222112221101112",
    "1120022011201121121101121121111110001120011211201121111110112001121112",
    "1120000011111121120111221121122222001120011211201121122222111110220222",
    "1120111011221121120022201121120000001120011211201121120000112211",
    "011112121120112112000000112111111000111111120111122111111011200110111",
    "0022220202200220220000000220222222000222222200222200222222022000220222",
    "111111111111111111111111111111111111111111111111111111111111111111111",
    "0222222222222222222222222222222222222222222222222222222222222222222222",
};

// Whether the GAME OVER banner shows cell by cell; cells it leaves out are not looked at.
bool BannerShown(TerminalSession& session)
{
    for (int i = 0; i < 9; ++i) {
        for (int k = 0; GameOverBitmap[i][k] != '\0'; ++k) {
            if (GameOverBitmap[i][k] == '0')
                continue;
            // Row i and character k belong to column 5 + k and screen row 12 + i. The fifth string
            // has 64 characters and thus ends at column 68 of row 16.
            ShownCell cell = session.Cell(5 + k, 12 + i);
            bool block = GameOverBitmap[i][k] == '1';
            if (cell.text != (block ? "\u2588" : "\u2593") || cell.foreground != (block ? 12 : 0) ||
                cell.background != 4)
                return false;
        }
    }
    return true;
}

TEST(GameOverOnTerminal, EscEndsTheGameWithTheBannerThenTheTable)
{
    Folder folder;
    TerminalSession session;
    StartMuted(session, folder.path);

    // Space on the title starts a game at level 1; the next Esc ends it before any points are
    // made.
    session.Type(" ");
    ASSERT_TRUE(session.WaitFor([&] { return GameScreenShown(session); })) << session.Screen();
    session.Type("\x1b");
    ASSERT_TRUE(session.WaitFor([&] { return BannerShown(session); })) << session.Screen();
    // The short fifth row leaves the game screen alone from column 69 on.
    for (int column = 69; column <= 74; ++column)
        EXPECT_NE(session.Cell(column, 16).background, 4) << column;

    // A score of 0 does not enter the empty table, but the file is written.
    session.Type("k");
    ASSERT_TRUE(session.WaitForText(30, 12, " Press any key. ")) << session.Screen();
    EXPECT_EQ(session.Text(30, 13, 19), "The table is empty.");
    // With no entries the expected file is eight empty lines followed by sixteen zeros.
    EXPECT_EQ(ReadFile(folder.File("xbrikko.scr")), ScoreFileText({}));

    session.Type("k");
    EXPECT_TRUE(session.WaitFor([&] { return TitleMenuShown(session); })) << session.Screen();
}

TEST(GameOverOnTerminal, QualifyingResultAsksForTheNameAndEarnsTheLevel)
{
    Folder folder;
    // The new result has to land between Bob's 500000 and ALICE's 1, which puts it in third place
    // on row 15.
    std::ofstream(folder.File("xbrikko.scr"), std::ios::binary)
        << ScoreFileText({{"Zed", 1000000, 9}, {"Bob", 500000, 3}, {"ALICE", 1, 12}});
    TerminalSession session;
    StartMuted(session, folder.path);

    session.Type(" ");
    ASSERT_TRUE(session.WaitFor([&] { return GameScreenShown(session); })) << session.Screen();
    session.Type(" ");
    // Waits until the score is no longer 0, as a result of 0 would not qualify and no name would
    // be asked for.
    ASSERT_TRUE(session.WaitFor([&] { return session.Text(57, 9, 6) != "     0"; })) << session.Screen();
    session.Type("\x1b");
    ASSERT_TRUE(session.WaitFor([&] { return BannerShown(session); })) << session.Screen();
    session.Type("k");

    ASSERT_TRUE(session.WaitForText(16, 3, "CONGRATULATIONS! YOU GOT A TOP EIGHT SCORES."))
        << session.Screen();
    // Column 43 is the "T" of "TOP". The words before it must not blink, as column 16 shows.
    EXPECT_TRUE(session.Cell(43, 3).blink);
    EXPECT_EQ(session.Cell(43, 3).foreground, 14);
    EXPECT_FALSE(session.Cell(16, 3).blink);
    EXPECT_EQ(session.Text(27, 4, 16), "ENTER YOUR NAME.");
    EXPECT_EQ(session.Text(30, 5, 9), "(unknown)");
    EXPECT_EQ(session.Cell(30, 5).foreground, 14);
    EXPECT_EQ(session.Cell(30, 5).background, 1);
    EXPECT_TRUE(session.WaitFor([&] { return session.CursorVisible(); }));

    // ALICE's weaker entry gives way to the new one, and her level 12 is earned.
    session.Type("alice\r");
    ASSERT_TRUE(session.WaitForText(30, 12, " Press any key. ")) << session.Screen();
    EXPECT_EQ(session.Text(27, 15, 5), "alice");
    // The points depend on the piece that fell, so the score is read from the table's eight-cell
    // column and then expected in the file. stol skips the blanks in front.
    const long score = std::stol(session.Text(43, 15, 8));
    EXPECT_GT(score, 1);
    EXPECT_EQ(ReadFile(folder.File("xbrikko.scr")),
              ScoreFileText({{"Zed", 1000000, 9}, {"Bob", 500000, 3}, {"alice", score, 1}}));

    session.Type("k");
    ASSERT_TRUE(session.WaitForText(37, 22, "to start this level")) << session.Screen();
    // Levels above 9 are chosen by letter: A is 10, B is 11 and C is 12.
    EXPECT_EQ(session.Text(31, 22, 5), "1...C");
    EXPECT_EQ(session.Text(37, 23, 12), "to end game.");
    EXPECT_EQ(session.Text(32, 23, 3), "Esc");

    // Level 13 is not earned yet, level 12 is.
    session.Type("dc");
    ASSERT_TRUE(session.WaitFor([&] { return GameScreenShown(session); })) << session.Screen();
    EXPECT_TRUE(session.WaitForText(50, 10, " Level:    12 ")) << session.Screen();
}

TEST(GameOverOnTerminal, AltAndModifiedKeysNeitherAskToExitNorEndTheGameNorLoseTheName)
{
    Folder folder;
    std::ofstream(folder.File("xbrikko.scr"), std::ios::binary) << ScoreFileText({{"Zed", 1, 1}});
    TerminalSession session;
    StartMuted(session, folder.path);
    // Alt sends an escape byte before the character, the same byte that Esc sends alone. The "1"
    // is a separate literal because it would otherwise join the hex escape.
    const std::string AltX = "\x1bx", AltQ = "\x1bq",
                      AltOne =
                          "\x1b"
                          "1";
    // The number after the semicolon is the modifier: 2 for Shift, 3 for Alt, 5 for Ctrl.
    const std::string CtrlLeft = "\x1b[1;5D", CtrlRight = "\x1b[1;5C", CtrlUp = "\x1b[1;5A";
    const std::string AltDown = "\x1b[1;3B", ShiftF1 = "\x1b[1;2P", CtrlF1 = "\x1b[1;5P", AltF1 = "\x1b[1;3P";

    // On the title none of them is Esc: Space after them starts a game.
    session.Type(AltX + AltQ + AltOne + CtrlLeft + CtrlRight + ShiftF1 + CtrlF1 + AltF1 + " ");
    ASSERT_TRUE(session.WaitFor([&] { return GameScreenShown(session); })) << session.Screen();
    // Searches all output so far, so even a dialog that opened and closed again would be found.
    EXPECT_EQ(session.Output().find("Do you want to exit"), std::string::npos);

    // In play they leave the game going: Space after them drops the piece for points.
    session.Type(AltX + AltQ + CtrlRight + ShiftF1 + CtrlF1 + AltF1 + " ");
    ASSERT_TRUE(session.WaitFor([&] { return session.Text(57, 9, 6) != "     0"; })) << session.Screen();
    EXPECT_FALSE(BannerShown(session));
    session.Type("\x1b");
    ASSERT_TRUE(session.WaitFor([&] { return BannerShown(session); })) << session.Screen();
    session.Type("k");

    // At the name prompt they keep what was typed.
    ASSERT_TRUE(session.WaitForText(27, 4, "ENTER YOUR NAME.")) << session.Screen();
    // A key taken for Esc would erase "Al" and end the prompt with an empty name.
    session.Type("Al" + AltQ + CtrlUp + AltDown + "ex\r");
    ASSERT_TRUE(session.WaitForText(30, 12, " Press any key. ")) << session.Screen();
    // The blank after "Alex" shows that no letter of the modified keys slipped into the name.
    EXPECT_EQ(session.Text(27, 13, 5), "Alex ") << session.Screen();
}

}  // namespace
