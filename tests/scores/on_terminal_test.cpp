// The score file as real games on pseudo-terminals use it: two games ending in one
// folder, a score file named by XBRIKKO_SCORES, and a save that the file size
// limit makes fail.
#include <algorithm>

#include "harness/harness.h"
#include "score_test_support.h"

namespace {

// A fresh folder, removed again at the end.
class Folder {
public:
    Folder()
    {
        char pattern[] = "/tmp/xbrikko-scores-terminal-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

void WaitForTitle(TerminalSession& session)
{
    ASSERT_TRUE(session.WaitForText(37, 19, "to see top scores.")) << session.Screen();
}

// Plays a short game that scores (one piece dropped), ends it with Esc and goes on
// from the GAME OVER banner to the name entry.
void PlayToTheNameEntry(TerminalSession& session)
{
    session.Type(" ");
    ASSERT_TRUE(session.WaitFor([&] { return session.Text(50, 9, 7) == " Score:"; })) << session.Screen();
    session.Type(" ");
    ASSERT_TRUE(session.WaitFor([&] { return session.Text(57, 9, 6) != "     0"; })) << session.Screen();
    session.Type("\x1b");
    // The GAME OVER banner's full row of red blocks.
    ASSERT_TRUE(session.WaitFor([&] {
        const ShownCell left = session.Cell(5, 19);
        const ShownCell right = session.Cell(73, 19);
        return left.text == "\u2588" && left.background == 4 && right.text == "\u2588" &&
               right.background == 4;
    })) << session.Screen();
    session.Type("k");
    ASSERT_TRUE(session.WaitForText(27, 4, "ENTER YOUR NAME.")) << session.Screen();
    // The field shows its cursor once it has dropped keys typed before it appeared.
    ASSERT_TRUE(session.WaitFor([&] { return session.CursorVisible(); })) << session.Screen();
}

// The entries of a score file: names of the used entries with their scores.
std::vector<std::pair<std::string, long>> FileEntries(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    std::vector<std::pair<std::string, long>> entries;
    for (std::size_t i = 0; i < 8 && lines.size() == 24 && !lines[i].empty(); ++i)
        entries.emplace_back(lines[i], std::stol(lines[8 + i]));
    return entries;
}

TEST(ScoresOnTerminal, TwoGamesInOneFolderBothKeepTheirResult)
{
    struct Ending {
        const char* what;
        bool together;  // both names entered at once, or the second long after
    };
    for (const Ending& ending : {Ending{"one saves while the other waits at its name", false},
                                 Ending{"both press Enter together", true}}) {
        SCOPED_TRACE(ending.what);
        Folder folder;
        TerminalSession first;
        TerminalSession second;
        first.Start({XBRIKKO_BINARY, "-m"}, folder.path);
        second.Start({XBRIKKO_BINARY, "-m"}, folder.path);
        WaitForTitle(first);
        WaitForTitle(second);
        PlayToTheNameEntry(first);
        PlayToTheNameEntry(second);

        first.Type("ann\r");
        if (!ending.together) {
            ASSERT_TRUE(first.WaitForText(30, 12, " Press any key. ")) << first.Screen();
        }
        second.Type("bob\r");
        ASSERT_TRUE(first.WaitForText(30, 12, " Press any key. ")) << first.Screen();
        ASSERT_TRUE(second.WaitForText(30, 12, " Press any key. ")) << second.Screen();

        std::vector<std::pair<std::string, long>> entries =
            FileEntries(ReadBytes(folder.File(ScoreFileName)));
        ASSERT_EQ(entries.size(), 2u) << ReadBytes(folder.File(ScoreFileName));
        std::vector<std::string> names = {entries[0].first, entries[1].first};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"ann", "bob"}));
        EXPECT_GT(entries[1].second, 0);
        EXPECT_GE(entries[0].second, entries[1].second);
        // The game that saved last shows the file's table, both results in it.
        if (!ending.together) {
            EXPECT_EQ(second.Text(27, 13, 3) + second.Text(27, 14, 3), entries[0].first + entries[1].first)
                << second.Screen();
        }
        EXPECT_EQ(second.Screen().find("not saved"), std::string::npos) << second.Screen();
    }
}

TEST(ScoresOnTerminal, XbrikkoScoresNamesTheFileForLoadAndSave)
{
    Folder playing;
    Folder elsewhere;
    const std::string chosen = elsewhere.File("my.scr");
    const std::string table = ScoreFileText({{"Zed", 1000000, 9}});
    WriteBytes(chosen, table);

    TerminalSession session;
    session.Start({XBRIKKO_BINARY, "-m"}, playing.path, {"XBRIKKO_SCORES=" + chosen});
    WaitForTitle(session);
    session.Type("\x1bOR");
    ASSERT_TRUE(session.WaitForText(27, 13, "Zed")) << session.Screen();
    session.Type("k");
    ASSERT_TRUE(session.WaitFor([&] { return session.Text(27, 13, 3) != "Zed"; })) << session.Screen();

    PlayToTheNameEntry(session);
    session.Type("amy\r");
    ASSERT_TRUE(session.WaitForText(30, 12, " Press any key. ")) << session.Screen();
    std::vector<std::pair<std::string, long>> entries = FileEntries(ReadBytes(chosen));
    ASSERT_EQ(entries.size(), 2u) << ReadBytes(chosen);
    EXPECT_EQ(entries[0].first, "Zed");
    EXPECT_EQ(entries[1].first, "amy");
    EXPECT_FALSE(std::filesystem::exists(playing.File(ScoreFileName)));
}

TEST(ScoresOnTerminal, AFileSizeLimitFailsTheSaveAndTheGameGoesOn)
{
    Folder folder;
    const std::string table = ScoreFileText({{"Zed", 1000000, 9}});
    WriteBytes(folder.File(ScoreFileName), table);

    // Started with SIGXFSZ ignored, as the game itself ignores it: a write beyond the
    // limit then fails instead of ending the process.
    TerminalSession session;
    session.Start({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" -m", XBRIKKO_BINARY},
                  folder.path);
    WaitForTitle(session);
    PlayToTheNameEntry(session);
    session.Type("amy\r");
    ASSERT_TRUE(session.WaitForText(30, 12, " Press any key. ")) << session.Screen();
    const std::string message = "This result was not saved: xbrikko.scr: File too large.";
    EXPECT_EQ(
        session.Text(2 + (78 - static_cast<int>(message.size())) / 2, 23, static_cast<int>(message.size())),
        message)
        << session.Screen();
    EXPECT_EQ(session.Cell(2, 23).background, 4);
    EXPECT_EQ(session.Text(27, 14, 3), "amy");
    EXPECT_EQ(ReadBytes(folder.File(ScoreFileName)), table);

    session.Type("k");
    WaitForTitle(session);
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder.path))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{ScoreFileName, std::string(ScoreFileName) + ".lock"}));
}

}  // namespace
