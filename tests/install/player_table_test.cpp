// The installed game keeps each player's own score table: make install into a
// scratch root, then the installed binary plays a game on the harness's terminal
// with a home folder of its own, and the table lands under the player's state
// folder, the folders on the way created for the player alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "install/install_support.h"
#include "support/game_flow.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Plays one short game with the installed game in folder, with the environment
// cleared of the score settings and then given settings, and enters a name; the
// table is saved before it shows.
void PlayOneGame(const std::string& game, const std::string& folder, const std::vector<std::string>& settings)
{
    std::vector<std::string> arguments = {"/usr/bin/env", "-u", "XBRIKKO_SCORES", "-u", "XDG_STATE_HOME"};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    arguments.insert(arguments.end(), {game, "-m"});
    TerminalSession session;
    session.Start(arguments, folder);
    ASSERT_TRUE(session.WaitForText(37, 19, "to see top scores.")) << session.Screen();
    session.Type(" ");
    ASSERT_TRUE(session.WaitFor([&] { return session.Text(50, 9, 7) == " Score:"; })) << session.Screen();
    session.Type(" ");
    ASSERT_TRUE(session.WaitFor([&] { return session.Text(57, 9, 6) != "     0"; })) << session.Screen();
    session.Type("\x1b");
    ASSERT_TRUE(session.WaitFor([&] { return GameOverShown(session); })) << session.Screen();
    session.Type("k");
    ASSERT_TRUE(session.WaitForText(27, 4, "ENTER YOUR NAME.")) << session.Screen();
    ASSERT_TRUE(session.WaitFor([&] { return session.CursorVisible(); })) << session.Screen();
    session.Type("amy\r");
    ASSERT_TRUE(session.WaitForText(30, 12, " Press any key. ")) << session.Screen();
    EXPECT_EQ(session.Row(23).find("not saved"), std::string::npos) << session.Screen();
}

TEST(PlayerTable, TheInstalledGameKeepsEachPlayersOwnTable)
{
    if (!std::string(XBRIKKO_SANITIZER).empty()) {
        GTEST_SKIP() << "this build carries the " XBRIKKO_SANITIZER
                        " sanitizer; make install builds and installs the release build";
    }
    char pattern[] = "/tmp/xbrikko-player-table-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path top = pattern;
    const fs::path root = top / "root";
    const CommandResult install = Shell(Make("install DESTDIR=" + Quoted(root.string()) + " PREFIX=/usr"));
    ASSERT_EQ(install.status, 0) << install.output;
    const std::string game = (root / "usr/games/xbrikko").string();

    const CommandResult help = Shell(Quoted(game) + " --help");
    ASSERT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("~/.local/state/xbrikko/xbrikko.scr"), std::string::npos) << help.output;

    struct Place {
        const char* what;
        std::vector<std::string> settings;  // with HOME added
        std::string state;                  // the state folder, under the home folder
    };
    const fs::path elsewhere = top / "state";
    int number = 0;
    for (const Place& place : {
             Place{"XDG_STATE_HOME unset", {}, ".local/state"},
             Place{"XDG_STATE_HOME not absolute", {"XDG_STATE_HOME=relative/state"}, ".local/state"},
             Place{"XDG_STATE_HOME absolute", {"XDG_STATE_HOME=" + elsewhere.string()}, ""},
         }) {
        SCOPED_TRACE(place.what);
        const fs::path home = top / ("home-" + std::to_string(++number));
        const fs::path started = top / ("started-" + std::to_string(number));
        fs::create_directories(home);
        fs::create_directories(started);
        std::vector<std::string> settings = place.settings;
        settings.push_back("HOME=" + home.string());
        PlayOneGame(game, started.string(), settings);

        const fs::path state = place.state.empty() ? elsewhere : home / place.state;
        const fs::path table = state / "xbrikko" / "xbrikko.scr";
        EXPECT_TRUE(fs::is_regular_file(table)) << table;
        EXPECT_NE(FileText(table.string()).find("amy\r\n"), std::string::npos);
        // Every folder the save created is the player's alone.
        for (fs::path folder = table.parent_path(); folder != home && folder != top;
             folder = folder.parent_path())
            EXPECT_EQ(ModeOf(folder), 0700u) << folder;
        // Nothing lands where the game was started.
        EXPECT_TRUE(fs::is_empty(started));
    }
    fs::remove_all(top);
}

}  // namespace
