// The terminal session end to end: a program on a pseudo-terminal, its output read
// back through libvterm and compared with the console it drew into.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "system/console.h"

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

// The first cell where the terminal differs from the console, as text; empty when
// they agree. The console sits at (left, top) in the terminal.
std::string FirstDifference(TerminalSession& session, const std::vector<unsigned char>& dump, int left = 1,
                            int top = 1)
{
    if (dump.size() != ScreenWidth * ScreenHeight * 2 + 2)
        return "no dump yet";
    for (int row = 1; row <= ScreenHeight; ++row)
        for (int column = 1; column <= ScreenWidth; ++column) {
            const std::size_t index = static_cast<std::size_t>(((row - 1) * ScreenWidth + column - 1) * 2);
            const std::uint8_t character = dump[index];
            const std::uint8_t attribute = dump[index + 1];
            const ShownCell cell = session.Cell(left + column - 1, top + row - 1);
            if (cell.text != LookAlike(character) || cell.foreground != (attribute & 15) ||
                cell.background != ((attribute >> 4) & 7) || cell.blink != ((attribute & 0x80) != 0))
                return "cell " + std::to_string(column) + "," + std::to_string(row) + " shows '" + cell.text +
                       "' " + std::to_string(cell.foreground) + "/" + std::to_string(cell.background) +
                       (cell.blink ? " blinking" : "") + " for byte " + std::to_string(character) +
                       " attribute " + std::to_string(attribute);
        }
    return "";
}

TEST(TerminalTest, TerminalShowsTheConsoleAfterARunOfDrawing)
{
    TerminalSession session;
    session.Start({Probe, "draw"});
    std::string difference;
    EXPECT_TRUE(session.WaitFor([&] { return (difference = FirstDifference(session, ReadDump(session))).empty(); }))
        << difference;
    const std::vector<unsigned char> dump = ReadDump(session);
    ASSERT_EQ(dump.size(), 4002u);
    EXPECT_TRUE(session.CursorVisible());
    session.Type("q");
    EXPECT_EQ(session.WaitForExit(), 0);
}

}  // namespace
