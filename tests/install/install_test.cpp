// Getting the game to players: make install and make uninstall into a scratch root,
// the manual page as man renders it, the Debian package built, checked by lintian,
// unpacked and run, and the pictures of make screenshots read back as text.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct CommandResult {
    int status = -1;     // the exit status, or -1 when the command did not end normally
    std::string output;  // standard output and standard error together
};

// Runs a shell command and collects what it prints. A make started here must not
// take the jobserver of the make that may be running the tests.
CommandResult Shell(const std::string& command)
{
    const std::string line = "unset MAKEFLAGS MFLAGS MAKELEVEL; { " + command + "; } 2>&1";
    CommandResult result;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, count);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveCommand(const std::string& name)
{
    return Shell("command -v " + name + " >/dev/null").status == 0;
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

std::string Make(const std::string& arguments)
{
    return "make -C " + Quoted(XBRIKKO_SOURCE_DIR) + " BUILD_DIR=" + Quoted(XBRIKKO_BUILD_DIR) + " " +
           arguments;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The version the game that was built reports.
std::string BuiltVersion()
{
    return Trimmed(Shell(Quoted(XBRIKKO_BINARY) + " --version").output);
}

// What make install and make deb ship comes from the normal build; a build that
// carries a sanitizer is not one to install.
bool SanitizedBuild()
{
    return !std::string(XBRIKKO_SANITIZER).empty();
}

class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/xbrikko-install-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

std::vector<std::string> FilesUnder(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.push_back(entry.path().string().substr(root.size()));
    return files;
}

TEST(Install, PutsTheGameItsManualPageAndTheReadmeUnderThePrefixAndUninstallTakesThemAway)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "this build carries the " XBRIKKO_SANITIZER
                        " sanitizer; make install is tried on the normal build";
    ScratchFolder root;
    const CommandResult install = Shell(Make("install DESTDIR=" + Quoted(root.path) + " PREFIX=/usr/local"));
    ASSERT_EQ(install.status, 0) << install.output;
    std::vector<std::string> installed = FilesUnder(root.path);
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, (std::vector<std::string>{
                             "/usr/local/games/xbrikko",
                             "/usr/local/share/doc/xbrikko/README.md",
                             "/usr/local/share/man/man6/xbrikko.6",
                         }));
    const CommandResult version = Shell(Quoted(root.path + "/usr/local/games/xbrikko") + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(Trimmed(version.output), BuiltVersion());
    EXPECT_FALSE(BuiltVersion().empty());

    const CommandResult uninstall =
        Shell(Make("uninstall DESTDIR=" + Quoted(root.path) + " PREFIX=/usr/local"));
    ASSERT_EQ(uninstall.status, 0) << uninstall.output;
    EXPECT_EQ(FilesUnder(root.path), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root.path + "/usr/local/share/doc/xbrikko"));
}

TEST(ManualPage, RendersWithoutWarningsAndNamesTheGame)
{
    if (!HaveCommand("man") || !HaveCommand("lexgrog"))
        GTEST_SKIP() << "man-db is not installed (scripts/setup.sh test installs it)";
    const std::string page = Quoted(std::string(XBRIKKO_SOURCE_DIR) + "/docs/xbrikko.6");
    // Warnings go to standard error, the page to standard output.
    const CommandResult warnings =
        Shell("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l " + page + " 2>&1 >/dev/null");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.output, "");
    const CommandResult rendered = Shell("MANWIDTH=80 LC_ALL=C.UTF-8 man -E UTF-8 -l " + page);
    for (const char* section :
         {"SYNOPSIS", "KEYS", "SCORING", "SPECIAL PIECES", "LEVELS", "SOUND", "TERMINAL", "EXIT STATUS",
          "ENVIRONMENT", "FILES", "XBRIKKO_SCORES", "xbrikko.scr"})
        EXPECT_NE(rendered.output.find(section), std::string::npos) << section;
    const CommandResult name = Shell("lexgrog " + page);
    EXPECT_EQ(name.status, 0);
    EXPECT_NE(name.output.find("\"xbrikko - falling-block puzzle game for the text terminal\""),
              std::string::npos)
        << name.output;
}

TEST(DebianPackage, BuildsPassesLintianAndTheUnpackedGameRuns)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "this build carries the " XBRIKKO_SANITIZER
                        " sanitizer; the package is tried on the normal build";
    if (!HaveCommand("dpkg-shlibdeps"))
        GTEST_SKIP() << "dpkg-dev is not installed (scripts/setup.sh package installs it)";
    ScratchFolder folder;
    const CommandResult build = Shell(Make("deb DEB_DIR=" + Quoted(folder.path)));
    ASSERT_EQ(build.status, 0) << build.output;
    const std::string architecture = Trimmed(Shell("dpkg --print-architecture").output);
    std::string version = BuiltVersion();
    const std::size_t letter = version.find_first_of("abcdefghijklmnopqrstuvwxyz");
    const std::string debianVersion =
        letter == std::string::npos ? version : version.substr(0, letter) + "~" + version.substr(letter);
    const std::string package = folder.path + "/xbrikko_" + debianVersion + "_" + architecture + ".deb";
    ASSERT_TRUE(fs::exists(package)) << build.output;

    std::map<std::string, std::string> control;
    for (const char* field :
         {"Package", "Version", "Architecture", "Section", "Depends", "Maintainer", "Description"})
        control[field] = Trimmed(Shell("dpkg-deb -f " + Quoted(package) + " " + field).output);
    EXPECT_EQ(control["Package"], "xbrikko");
    EXPECT_EQ(control["Version"], debianVersion);
    EXPECT_EQ(control["Architecture"], architecture);
    EXPECT_EQ(control["Section"], "games");
    EXPECT_NE(control["Depends"].find("libc6 (>= "), std::string::npos) << control["Depends"];
    EXPECT_NE(control["Maintainer"], "");
    EXPECT_EQ(control["Description"].rfind("falling-block puzzle game for the text terminal\n", 0), 0u);

    const std::string contents = Shell("dpkg-deb -c " + Quoted(package)).output;
    for (const char* path :
         {"./usr/games/xbrikko", "./usr/share/man/man6/xbrikko.6.gz", "./usr/share/doc/xbrikko/README.md",
          "./usr/share/doc/xbrikko/copyright", "./usr/share/doc/xbrikko/changelog.gz"})
        EXPECT_NE(contents.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << contents;
    EXPECT_NE(contents.find("-rwxr-xr-x root/root"), std::string::npos) << contents;

    const std::string root = folder.path + "/root";
    ASSERT_EQ(Shell("dpkg -x " + Quoted(package) + " " + Quoted(root)).status, 0);
    const CommandResult unpackedVersion = Shell(Quoted(root + "/usr/games/xbrikko") + " --version");
    EXPECT_EQ(unpackedVersion.status, 0);
    EXPECT_EQ(Trimmed(unpackedVersion.output), version);
    const CommandResult help = Shell(Quoted(root + "/usr/games/xbrikko") + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: xbrikko", 0), 0u) << help.output;

    if (!HaveCommand("lintian"))
        GTEST_SKIP() << "lintian is not installed (scripts/setup.sh test installs it); the rest passed";
    const CommandResult lint = Shell("lintian --tag-display-limit 0 " + Quoted(package));
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(lint.output.find("E: "), std::string::npos) << lint.output;
}

// ---- The pictures of make screenshots ----------------------------------------------

constexpr int CellWidth = 9;
constexpr int CellHeight = 18;
constexpr int Baseline = 14;

std::string XmlText(std::string text)
{
    for (const auto& [entity, character] :
         std::vector<std::pair<std::string, std::string>>{{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, entity.size(), character);
    }
    return text;
}

std::vector<std::string> Utf8Characters(const std::string& text)
{
    std::vector<std::string> characters;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            characters.emplace_back();
        characters.back() += c;
    }
    return characters;
}

std::string Attribute(const std::string& element, const std::string& name)
{
    const std::string key = " " + name + "=\"";
    const std::size_t start = element.find(key);
    if (start == std::string::npos)
        return "";
    const std::size_t from = start + key.size();
    return element.substr(from, element.find('"', from) - from);
}

// The text of a picture as 25 rows of 80 cells, each text element's characters put
// back in the cells their x positions name.
std::vector<std::vector<std::string>> PictureText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream read;
    read << file.rdbuf();
    const std::string svg = read.str();
    std::vector<std::vector<std::string>> cells(25, std::vector<std::string>(80, " "));
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u) << path;
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos) << path;
    for (std::size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
        const std::size_t close = svg.find('>', at);
        const std::string element = svg.substr(at, close - at);
        const std::size_t end = svg.find("</text>", close);
        const std::vector<std::string> characters =
            Utf8Characters(XmlText(svg.substr(close + 1, end - close - 1)));
        std::istringstream positions(Attribute(element, "x"));
        const int row = (std::stoi(Attribute(element, "y")) - Baseline) / CellHeight;
        for (const std::string& character : characters) {
            int x = -1;
            positions >> x;
            EXPECT_GE(x, 0) << "a character without a cell in " << element;
            EXPECT_EQ(x % CellWidth, 0) << element;
            if (x >= 0 && x / CellWidth < 80 && row >= 0 && row < 25)
                cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(x / CellWidth)] = character;
        }
    }
    return cells;
}

// The text shown from (column, row), both 1-based, for length cells.
std::string TextAt(const std::vector<std::vector<std::string>>& cells, int column, int row, int length)
{
    std::string text;
    const std::vector<std::string>& line = cells[static_cast<std::size_t>(row - 1)];
    for (int index = 0; index < length; ++index)
        text += line[static_cast<std::size_t>(column - 1 + index)];
    return text;
}

TEST(Screenshots, ShowTheTextsOfTheTitleTheGameAndTheTable)
{
    ScratchFolder folder;
    const CommandResult screenshots = Shell(Quoted(XBRIKKO_SCREENSHOTS) + " " + Quoted(folder.path));
    ASSERT_EQ(screenshots.status, 0) << screenshots.output;

    const auto title = PictureText(folder.path + "/title.svg");
    const std::string slogan = "Congratulations!!!  You have the best Brikko in the world.";
    EXPECT_EQ(TextAt(title, 11, 9, 58), slogan);
    EXPECT_EQ(TextAt(title, 11, 15, 58), slogan);
    EXPECT_EQ(TextAt(title, 32, 19, 23), "F3   to see top scores.");
    EXPECT_EQ(TextAt(title, 31, 20, 23), "Space to start xbrikko.");
    EXPECT_EQ(TextAt(title, 24, 21, 37), "PRESS   F10  to start classic brikko.");
    EXPECT_EQ(TextAt(title, 32, 22, 17), "Esc  to end game.");
    EXPECT_EQ(TextAt(title, 3, 1, 2), "██");

    const auto game = PictureText(folder.path + "/game.svg");
    EXPECT_EQ(TextAt(game, 1, 1, 15), "Under Pressure ");
    EXPECT_EQ(TextAt(game, 51, 10, 13), "Level:     5 ");
    EXPECT_EQ(TextAt(game, 51, 9, 6), "Score:");
    EXPECT_EQ(TextAt(game, 51, 11, 6), "Lines:");
    EXPECT_EQ(TextAt(game, 64, 3, 7), "Player:");
    EXPECT_EQ(TextAt(game, 64, 4, 3), "Ann");
    EXPECT_EQ(TextAt(game, 64, 6, 8), " (mute) ");

    const auto scores = PictureText(folder.path + "/scores.svg");
    EXPECT_EQ(TextAt(scores, 30, 12, 16), " Press any key. ");
    EXPECT_EQ(TextAt(scores, 23, 13, 33), " 1  Cleo               14630   9 ");
    EXPECT_EQ(TextAt(scores, 23, 15, 33), " 3  Ann                 6120   5 ");
    EXPECT_EQ(TextAt(scores, 23, 18, 33), " 6  Bo                   620   1 ");
}

}  // namespace
