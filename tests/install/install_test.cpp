// Getting the game to players: make install and make uninstall into a scratch root,
// the manual page as man renders it, the Debian package built, checked by lintian
// and the other tools a distribution checks a package with, unpacked and run,
// installed and purged, and the pictures of make screenshots read back as text and
// drawn again the same.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

namespace fs = std::filesystem;

// Asks the shell whether it can find name, looking at the status alone. The name goes in unquoted,
// so it has to be a plain word. Tests call this first and skip themselves when a tool is absent.
bool HaveCommand(const std::string& name)
{
    return Shell("command -v " + name + " >/dev/null").status == 0;
}

// Strips newlines and spaces from the end only. Blanks inside the text stay, which the Description
// check needs, since the later lines of that field begin with a space.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string FirstLine(const std::string& text)
{
    // Without a newline find gives npos, and substr then returns the whole text; an empty text
    // stays empty.
    return text.substr(0, text.find('\n'));
}

// The version the game that was built reports on the first line of --version.
std::string BuiltVersion()
{
    return FirstLine(Shell(Quoted(XBRIKKO_BINARY) + " --version").output);
}

// What make install and make deb ship comes from the normal build; a build that
// carries a sanitizer is not one to install.
bool SanitizedBuild()
{
    // The macro has to be a string literal, because the skip messages below join it to their own
    // text at compile time.
    return !std::string(XBRIKKO_SANITIZER).empty();
}

// A temporary folder that lives as long as its object and is removed with everything in it. Keep
// it to one object per folder: a copy would hold the same path, and whichever ended first would
// delete the folder under the other.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp writes the name it chose over the X's, so the pattern must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/xbrikko-install-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchFolder()
    {
        // With an error code remove_all reports a failure instead of throwing it; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

// Lists what is under root as paths that start after it: with root "/tmp/a", the file
// "/tmp/a/usr/x" becomes "/usr/x". That needs a root without a slash at its end. Folders are left
// out, so empty ones go unseen, and the order is whatever the file system gives.
std::vector<std::string> FilesUnder(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.push_back(entry.path().string().substr(root.size()));
    return files;
}

TEST(Version, TheGameTheNewsAndTheBuildShowTheOneVersion)
{
    EXPECT_EQ(BuiltVersion(), XBRIKKO_VERSION);
    const std::string news = FileText(std::string(XBRIKKO_SOURCE_DIR) + "/NEWS.md");
    const std::size_t entry = news.find("\n## ");
    ASSERT_NE(entry, std::string::npos) << news;
    // The version runs from behind the four characters "\n## " to the next space. With the match
    // at 10 and a heading "## 1.2 ...", it starts at 14, the space is at 17, and 17 - 10 - 4 gives
    // the 3 characters "1.2".
    EXPECT_EQ(news.substr(entry + 4, news.find(' ', entry + 4) - entry - 4), XBRIKKO_VERSION);
    const std::string version = Shell(Quoted(XBRIKKO_BINARY) + " --version").output;
    EXPECT_NE(version.find("Copyright (c) 2026 the xbrikko developers\n"), std::string::npos) << version;
    EXPECT_NE(version.find("MIT licence"), std::string::npos) << version;
}

TEST(Install, PutsTheGameItsManualPageAndItsDesktopFilesUnderThePrefixAndUninstallTakesThemAway)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "this build carries the " XBRIKKO_SANITIZER
                        " sanitizer; make install is tried on the normal build";
    ScratchFolder root;
    // The files land under DESTDIR followed by PREFIX, so the scratch folder stands in for the
    // root of the file system and nothing outside it is installed to.
    const CommandResult install = Shell(Make("install DESTDIR=" + Quoted(root.path) + " PREFIX=/usr/local"));
    ASSERT_EQ(install.status, 0) << install.output;
    std::vector<std::string> installed = FilesUnder(root.path);
    std::sort(installed.begin(), installed.end());
    // The whole list is compared, so a file too many fails as well as one missing. The installed
    // paths were sorted by byte, capitals before small letters, and a new entry here must go in at
    // its place in that order.
    EXPECT_EQ(installed, (std::vector<std::string>{
                             "/usr/local/games/xbrikko",
                             "/usr/local/share/applications/xbrikko.desktop",
                             "/usr/local/share/doc/xbrikko/LICENSE",
                             "/usr/local/share/doc/xbrikko/NEWS.md",
                             "/usr/local/share/doc/xbrikko/README.md",
                             "/usr/local/share/doc/xbrikko/docs/game.svg",
                             "/usr/local/share/doc/xbrikko/docs/scores.svg",
                             "/usr/local/share/doc/xbrikko/docs/title.svg",
                             "/usr/local/share/icons/hicolor/48x48/apps/xbrikko.png",
                             "/usr/local/share/icons/hicolor/scalable/apps/xbrikko.svg",
                             "/usr/local/share/man/man6/xbrikko.6",
                             "/usr/local/share/metainfo/io.github.xbrikko.xbrikko.metainfo.xml",
                         }));
    const CommandResult version = Shell(Quoted(root.path + "/usr/local/games/xbrikko") + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(FirstLine(version.output), BuiltVersion());
    // Had both programs printed nothing, the comparison above would hold for two empty strings;
    // this rules that out.
    EXPECT_FALSE(BuiltVersion().empty());
    // Every picture the README shows is installed beside it.
    const std::string readme = FileText(root.path + "/usr/local/share/doc/xbrikko/README.md");
    for (std::size_t at = readme.find("](docs/"); at != std::string::npos;
         at = readme.find("](docs/", at + 1)) {
        // The link is what stands between "](" and ")". For "](docs/game.svg)" found at 100 the
        // bracket closes at 115, and 115 - 100 - 2 gives the 13 characters "docs/game.svg".
        const std::string link = readme.substr(at + 2, readme.find(')', at) - at - 2);
        // The size is tested first because size() - 4 is unsigned and would wrap round for a
        // shorter link. Links to other kinds of files under docs/ are passed over.
        if (link.size() > 4 && link.substr(link.size() - 4) == ".svg") {
            EXPECT_TRUE(fs::exists(root.path + "/usr/local/share/doc/xbrikko/" + link)) << link;
        }
    }

    // make uninstall builds nothing: with no release folder at all it still
    // removes every file, and leaves no folder of its own behind.
    ScratchFolder unbuilt;
    // Only the parent folder exists. Make() already passes a RELEASE_DIR, but this one comes later
    // on the command line, and make takes the last setting of a variable.
    const std::string noRelease = unbuilt.path + "/never-built";
    const CommandResult uninstall = Shell(Make("uninstall DESTDIR=" + Quoted(root.path) +
                                               " PREFIX=/usr/local RELEASE_DIR=" + Quoted(noRelease)));
    ASSERT_EQ(uninstall.status, 0) << uninstall.output;
    EXPECT_EQ(FilesUnder(root.path), std::vector<std::string>{});
    // FilesUnder does not list folders, so the empty list above says nothing about a folder left
    // behind; it has to be looked for by name.
    EXPECT_FALSE(fs::exists(root.path + "/usr/local/share/doc/xbrikko"));
    EXPECT_FALSE(fs::exists(noRelease));
}

TEST(ManualPage, RendersWithoutWarningsAndNamesTheGame)
{
    if (!HaveCommand("man") || !HaveCommand("lexgrog"))
        GTEST_SKIP() << "man-db is not installed (scripts/setup.sh test installs it)";
    // The page as the build fills in the version and its date.
    const std::string page = Quoted(std::string(XBRIKKO_BUILD_DIR) + "/xbrikko.6");
    // Warnings go to standard error, the page to standard output.
    const CommandResult warnings =
        Shell("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l " + page + " 2>&1 >/dev/null");
    EXPECT_EQ(warnings.status, 0);
    // The command points standard error at the pipe before it sends standard output to /dev/null,
    // so only warnings are collected here. The other order would throw both away.
    EXPECT_EQ(warnings.output, "");
    // The fixed width keeps the line breaks the same on every machine. The searches below need
    // that, as a phrase of two words broken over two lines would not be found.
    const CommandResult rendered = Shell("MANWIDTH=80 LC_ALL=C.UTF-8 man -E UTF-8 -l " + page);
    const std::string versionLine = std::string("xbrikko ") + XBRIKKO_VERSION;
    for (const std::string& section :
         {std::string("SYNOPSIS"), std::string("KEYS"), std::string("SCORING"), std::string("SPECIAL PIECES"),
          std::string("LEVELS"), std::string("SOUND"), std::string("TERMINAL"), std::string("EXIT STATUS"),
          std::string("ENVIRONMENT"), std::string("FILES"), std::string("XBRIKKO_SCORES"),
          std::string("xbrikko.scr"), std::string("COPYRIGHT"), std::string("MIT licence"), versionLine})
        EXPECT_NE(rendered.output.find(section), std::string::npos) << section;
    // An "@" in the page would point to a placeholder the build had not filled in, so the page's
    // own text cannot use that character.
    EXPECT_EQ(rendered.output.find('@'), std::string::npos) << rendered.output;
    // lexgrog reads the name and the short description out of the page as man-db does for its
    // index, so this checks that the NAME section has the form that index can take.
    const CommandResult name = Shell("lexgrog " + page);
    EXPECT_EQ(name.status, 0);
    EXPECT_NE(name.output.find("\"xbrikko - falling-block puzzle game for the text terminal\""),
              std::string::npos)
        << name.output;
}

// The Debian package of this source, built once by make deb for all the tests
// that need it; empty, with the reason in Output, when it could not be built.
struct BuiltPackage {
    std::string path;
    // Everything make deb printed, kept on success too; SetUp shows it when path is empty.
    std::string output;
};

// Puts a "~" before the first small letter, because Debian sorts "~" before even the end of a
// version: "1.0rc1" becomes "1.0~rc1" and so counts as older than "1.0". A version without a small
// letter comes back unchanged.
std::string DebianVersion(const std::string& version)
{
    const std::size_t letter = version.find_first_of("abcdefghijklmnopqrstuvwxyz");
    return letter == std::string::npos ? version : version.substr(0, letter) + "~" + version.substr(letter);
}

// Builds on the first call and hands out the same result afterwards, a failed build included,
// which is not tried again. The folder is static as well, since the package file must outlast the
// test that happened to ask first; it is removed when the program ends.
const BuiltPackage& Package()
{
    static ScratchFolder folder;
    static const BuiltPackage package = [] {
        const CommandResult build = Shell(Make("deb DEB_DIR=" + Quoted(folder.path)));
        const std::string architecture = Trimmed(Shell("dpkg --print-architecture").output);
        // dpkg's usual file name of package, version and architecture: "1.0rc1" on amd64 gives
        // "xbrikko_1.0~rc1_amd64.deb". If make deb names its file otherwise, the exists check
        // below leaves the path empty.
        const std::string path =
            folder.path + "/xbrikko_" + DebianVersion(BuiltVersion()) + "_" + architecture + ".deb";
        return BuiltPackage{build.status == 0 && fs::exists(path) ? path : "", build.output};
    }();
    return package;
}

// The package tests run on the normal build, once make deb has built the package.
class DebianPackage : public ::testing::Test {
protected:
    // A skip or a failed ASSERT in SetUp keeps the test's body from running, so the bodies can
    // rely on a path that is not empty. The skips come before Package(), so no build is started
    // where the tests could not use it.
    void SetUp() override
    {
        if (SanitizedBuild())
            GTEST_SKIP() << "this build carries the " XBRIKKO_SANITIZER
                            " sanitizer; the package is tried on the normal build";
        if (!HaveCommand("dpkg-shlibdeps") || !HaveCommand("dpkg-buildflags"))
            GTEST_SKIP() << "dpkg-dev is not installed (scripts/setup.sh package installs it)";
        ASSERT_NE(Package().path, "") << Package().output;
    }
};

TEST_F(DebianPackage, HoldsTheGameItsDocumentationAndDesktopFilesAndTheUnpackedGameRuns)
{
    const std::string package = Package().path;
    const std::string version = BuiltVersion();
    std::map<std::string, std::string> control;
    for (const char* field :
         {"Package", "Version", "Architecture", "Section", "Depends", "Maintainer", "Description"})
        control[field] = Trimmed(Shell("dpkg-deb -f " + Quoted(package) + " " + field).output);
    EXPECT_EQ(control["Package"], "xbrikko");
    EXPECT_EQ(control["Version"], DebianVersion(version));
    EXPECT_EQ(control["Architecture"], Trimmed(Shell("dpkg --print-architecture").output));
    EXPECT_EQ(control["Section"], "games");
    EXPECT_NE(control["Depends"].find("libc6 (>= "), std::string::npos) << control["Depends"];
    EXPECT_NE(control["Maintainer"], "");
    // rfind with position 0 can match only at the very start, which makes it a test for a prefix;
    // the checks below use it the same way. The newline at the end shows that the short
    // description stops there.
    EXPECT_EQ(control["Description"].rfind("falling-block puzzle game for the text terminal\n", 0), 0u);
    // The description is stored already wrapped, each further line starting with a space, so the
    // phrase is searched for with its break in it. Wrapping the text anew means changing this
    // string.
    EXPECT_NE(control["Description"].find("80 columns and 24\n rows"), std::string::npos)
        << control["Description"];

    const std::string contents = Shell("dpkg-deb -c " + Quoted(package)).output;
    // The newline added to each path makes it match only at the end of a listing line, so
    // "./usr/games/xbrikko" cannot be satisfied by a longer name that begins the same.
    for (const char* path :
         {"./usr/games/xbrikko", "./usr/share/man/man6/xbrikko.6.gz", "./usr/share/doc/xbrikko/README.md",
          "./usr/share/doc/xbrikko/NEWS.md", "./usr/share/doc/xbrikko/docs/title.svg",
          "./usr/share/doc/xbrikko/copyright", "./usr/share/doc/xbrikko/changelog.gz",
          "./usr/share/applications/xbrikko.desktop", "./usr/share/icons/hicolor/scalable/apps/xbrikko.svg",
          "./usr/share/icons/hicolor/48x48/apps/xbrikko.png",
          "./usr/share/metainfo/io.github.xbrikko.xbrikko.metainfo.xml"})
        EXPECT_NE(contents.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << contents;
    // The licence is the copyright file's, as in every Debian package.
    EXPECT_EQ(contents.find("LICENSE"), std::string::npos) << contents;
    // The leading "-" limits the match to ordinary files. The owner must read root/root whichever
    // user ran the build.
    EXPECT_NE(contents.find("-rwxr-xr-x root/root"), std::string::npos) << contents;

    ScratchFolder unpacked;
    const std::string root = unpacked.path;
    // dpkg -x only unpacks the files. It registers nothing and runs no package scripts, so it
    // needs no root and leaves the machine's own packages alone.
    ASSERT_EQ(Shell("dpkg -x " + Quoted(package) + " " + Quoted(root)).status, 0);
    const CommandResult unpackedVersion = Shell(Quoted(root + "/usr/games/xbrikko") + " --version");
    EXPECT_EQ(unpackedVersion.status, 0);
    EXPECT_EQ(FirstLine(unpackedVersion.output), version);
    const CommandResult help = Shell(Quoted(root + "/usr/games/xbrikko") + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: xbrikko", 0), 0u) << help.output;

    const std::string copyright = FileText(root + "/usr/share/doc/xbrikko/copyright");
    EXPECT_EQ(
        copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
        0u);
    EXPECT_NE(copyright.find("License: Expat\n Permission is hereby granted"), std::string::npos)
        << copyright;
    const CommandResult changelog = Shell("zcat " + Quoted(root + "/usr/share/doc/xbrikko/changelog.gz"));
    EXPECT_EQ(
        changelog.output.rfind("xbrikko (" + DebianVersion(version) + ") unstable; urgency=medium\n", 0), 0u)
        << changelog.output;
    EXPECT_NE(changelog.output.find("  * Released under the MIT licence.\n"), std::string::npos)
        << changelog.output;
    const CommandResult metainfo =
        Shell("cat " + Quoted(root + "/usr/share/metainfo/io.github.xbrikko.xbrikko.metainfo.xml"));
    // The metainfo carries the game's own version, without the "~" that the package and its
    // changelog use. Searching up to the closing quote keeps "1.0" from matching "1.01" and leaves
    // room for further attributes.
    EXPECT_NE(metainfo.output.find("<release version=\"" + version + "\""), std::string::npos)
        << metainfo.output;
    EXPECT_NE(metainfo.output.find("<project_license>MIT</project_license>"), std::string::npos);
    EXPECT_EQ(
        Trimmed(Shell("file -b " + Quoted(root + "/usr/share/icons/hicolor/48x48/apps/xbrikko.png")).output)
            .rfind("PNG image data, 48 x 48", 0),
        0u);
}

TEST_F(DebianPackage, PassesLintianAndTheDesktopChecks)
{
    if (!HaveCommand("lintian") || !HaveCommand("desktop-file-validate") || !HaveCommand("appstreamcli"))
        GTEST_SKIP() << "lintian, desktop-file-utils or appstream is not installed (scripts/setup.sh test "
                        "installs them)";
    // Every tag lintian knows, down to the pedantic and informational ones; its
    // note about running as root goes to standard error.
    const CommandResult lint =
        Shell("lintian --pedantic -I --tag-display-limit 0 " + Quoted(Package().path) + " 2>/dev/null");
    EXPECT_EQ(lint.status, 0) << lint.output;
    // lintian prints a line for each tag it raises, so empty output demands that there are none,
    // even those too mild to change its exit status.
    EXPECT_EQ(lint.output, "");

    ScratchFolder unpacked;
    ASSERT_EQ(Shell("dpkg -x " + Quoted(Package().path) + " " + Quoted(unpacked.path)).status, 0);
    const CommandResult desktop =
        Shell("desktop-file-validate " + Quoted(unpacked.path + "/usr/share/applications/xbrikko.desktop"));
    EXPECT_EQ(desktop.status, 0);
    EXPECT_EQ(desktop.output, "");
    const CommandResult appstream =
        Shell("appstreamcli validate --no-net --pedantic " +
              Quoted(unpacked.path + "/usr/share/metainfo/io.github.xbrikko.xbrikko.metainfo.xml"));
    EXPECT_EQ(appstream.status, 0) << appstream.output;
    EXPECT_NE(appstream.output.find("Validation was successful"), std::string::npos) << appstream.output;
    // Remarks marked "I:" do not stop the validation from succeeding, so they are looked for
    // separately, at the start of a line.
    EXPECT_EQ(appstream.output.find("\nI:"), std::string::npos) << appstream.output;
}

TEST_F(DebianPackage, TheGameIsHardenedAsEveryDebianPackageIs)
{
    if (!HaveCommand("hardening-check"))
        GTEST_SKIP() << "devscripts is not installed (scripts/setup.sh test installs it)";
    ScratchFolder unpacked;
    ASSERT_EQ(Shell("dpkg -x " + Quoted(Package().path) + " " + Quoted(unpacked.path)).status, 0);
    const std::string game = Quoted(unpacked.path + "/usr/games/xbrikko");
    // The linker marks a program as built for control-flow protection only when
    // every object in it is; the C library's start-up objects of this Debian
    // release are not, so no program here carries the mark. The game's own
    // objects carry it, which is all the compiler can give: checked below.
    const CommandResult hardening = Shell("hardening-check --nocfprotection " + game);
    EXPECT_EQ(hardening.status, 0) << hardening.output;
    // Each protection is looked for by name, so a failure says which one is missing. Only the
    // beginning of the answer is compared, as the tool may add details after "yes".
    for (const char* line :
         {"Position Independent Executable: yes", "Stack protected: yes", "Fortify Source functions: yes",
          "Read-only relocations: yes", "Immediate binding: yes"})
        EXPECT_NE(hardening.output.find(line), std::string::npos) << line << "\n" << hardening.output;
    // The object file comes from the release folder that make deb compiled in, so this relies on
    // SetUp having had the package built.
    const CommandResult notes =
        Shell("readelf -n " + Quoted(ReleaseFolder() + "/CMakeFiles/xbrikko.dir/src/shell/main.cpp.o"));
    EXPECT_NE(notes.output.find("x86 feature: IBT, SHSTK"), std::string::npos) << notes.output;
    const CommandResult sections = Shell("readelf -S " + game);
    // Had readelf failed, its output would lack ".comment" too, and the next check would pass
    // without having seen the program.
    EXPECT_EQ(sections.status, 0);
    EXPECT_EQ(sections.output.find(".comment"), std::string::npos) << sections.output;
}

TEST_F(DebianPackage, InstallsWithDpkgRunsAndPurgesWithoutATrace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installing a package with dpkg takes root";
    // An installed package reports "install ok installed"; one removed with its settings kept
    // reports "deinstall ok config-files", which lacks the word. This must come before the
    // install, because the purge at the end would otherwise take away the machine's own copy.
    if (Shell("dpkg-query -W -f='${Status}' xbrikko 2>/dev/null").output.find("installed") !=
        std::string::npos)
        GTEST_SKIP() << "a package xbrikko is installed on this machine already; it is left as it is";
    // dpkg -i waits while another package manager holds dpkg's lock.
    const std::string waitForLock =
        "for attempt in $(seq 120); do output=$(dpkg %s 2>&1); status=$?; "
        "[ $status -eq 0 ] && break; "
        "case \"$output\" in *lock*) sleep 5 ;; *) break ;; esac; done; "
        "echo \"$output\"; exit $status";
    // Runs dpkg with the arguments put in place of "%s". Success, or a failure whose output does
    // not mention a lock, ends the loop at once; otherwise it sleeps 5 seconds and tries again, up
    // to 120 times, so about ten minutes of sleep at most.
    auto dpkg = [&](const std::string& arguments) {
        std::string command = waitForLock;
        command.replace(command.find("%s"), 2, arguments);
        // The parentheses make a subshell, so the script's exit leaves only that and passes dpkg's
        // status on to Shell.
        return Shell("(" + command + ")");
    };
    const CommandResult install = dpkg("-i " + Quoted(Package().path));
    ASSERT_EQ(install.status, 0) << install.output;
    const CommandResult version = Shell("/usr/games/xbrikko --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(FirstLine(version.output), BuiltVersion());
    // The checks between install and purge are EXPECTs on purpose of order: they let the test go
    // on to this line when they fail, where an ASSERT would return and leave the package
    // installed.
    const CommandResult purge = dpkg("--purge xbrikko");
    EXPECT_EQ(purge.status, 0) << purge.output;
    EXPECT_FALSE(fs::exists("/usr/games/xbrikko"));
    EXPECT_FALSE(fs::exists("/usr/share/doc/xbrikko"));
    EXPECT_EQ(Shell("dpkg-query -W -f='${Status}' xbrikko 2>/dev/null").output.find("installed"),
              std::string::npos);
}

// ---- The pictures of make screenshots ----------------------------------------------

constexpr int CellWidth = 9;
constexpr int CellHeight = 18;
// How far below the top of its row a text's y lies: row 0 has y 14, row 1 has 32, row 2 has 50.
// The three sizes must agree with those the pictures are drawn with, or PictureText puts
// characters in the wrong cells.
constexpr int Baseline = 14;

std::string XmlText(std::string text)
{
    // "&amp;" must come last. "&amp;lt;" stands for the text "&lt;", and undoing the ampersand
    // first would turn it into "<".
    for (const auto& [entity, character] :
         std::vector<std::pair<std::string, std::string>>{{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        // The search goes on behind the character just put in, so an ampersand that has been
        // restored is not read as the start of another entity.
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, entity.size(), character);
    }
    return text;
}

std::vector<std::string> Utf8Characters(const std::string& text)
{
    std::vector<std::string> characters;
    for (const char c : text) {
        // Bytes of the form 10xxxxxx continue a character and any other byte starts one. "█" is E2
        // 96 88: E2 opens a new entry, 96 and 88 are added to it. The text must not begin with a
        // continuation byte, as there would be no entry to add it to.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            characters.emplace_back();
        characters.back() += c;
    }
    return characters;
}

std::string Attribute(const std::string& element, const std::string& name)
{
    // The space before the name keeps a search for "y" from matching the end of a longer name such
    // as "ry".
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
    // Cells that no text element names keep this blank, so gaps read back as spaces.
    std::vector<std::vector<std::string>> cells(25, std::vector<std::string>(80, " "));
    // EXPECT is used throughout because a fatal ASSERT can only stand in a function that returns
    // void.
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u) << path;
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos) << path;
    for (std::size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
        const std::size_t close = svg.find('>', at);
        const std::string element = svg.substr(at, close - at);
        const std::size_t end = svg.find("</text>", close);
        const std::vector<std::string> characters =
            Utf8Characters(XmlText(svg.substr(close + 1, end - close - 1)));
        // The x attribute is a list with one position for each character, read below in step with
        // the characters.
        std::istringstream positions(Attribute(element, "x"));
        // A y of 176 gives (176 - 14) / 18 = 9, the tenth row, which TextAt calls row 10.
        const int row = (std::stoi(Attribute(element, "y")) - Baseline) / CellHeight;
        for (const std::string& character : characters) {
            // When the list has run out, the read leaves x at -1, and the check below reports a
            // character without a position.
            int x = -1;
            positions >> x;
            EXPECT_GE(x, 0) << "a character without a cell in " << element;
            EXPECT_EQ(x % CellWidth, 0) << element;
            // The EXPECTs above only report, so the range is tested again before anything is
            // written into the grid.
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
    // Nothing checks the range here: row must be 1..25 and column + length - 1 at most 80. The
    // length counts cells, not bytes, so two "█" are a length of 2 though they take six bytes.
    const std::vector<std::string>& line = cells[static_cast<std::size_t>(row - 1)];
    for (int index = 0; index < length; ++index)
        text += line[static_cast<std::size_t>(column - 1 + index)];
    return text;
}

TEST(Screenshots, ShowTheTextsOfTheTitleTheGameAndTheTable)
{
    ScratchFolder folder;
    // Runs the drawing program directly rather than through make, so this test needs neither
    // faketime nor a release build.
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
    // The entry of rank n stands in row 12 + n, so ranks 1, 3 and 6 are read from rows 13, 15 and
    // 18.
    EXPECT_EQ(TextAt(scores, 23, 13, 33), " 1  Cleo               14630   9 ");
    EXPECT_EQ(TextAt(scores, 23, 15, 33), " 3  Ann                 6120   5 ");
    EXPECT_EQ(TextAt(scores, 23, 18, 33), " 6  Bo                   620   1 ");
}

// make screenshots stops the game's clock, and the game deals the same pieces on
// every run, so two runs draw the same pictures and leave no change behind.
TEST(Screenshots, MakeScreenshotsDrawsTheSamePicturesOnEveryRun)
{
    if (SanitizedBuild())
        GTEST_SKIP()
            << "this build carries the " XBRIKKO_SANITIZER
               " sanitizer, which does not run under faketime; the pictures come from the normal build";
    if (!HaveCommand("faketime"))
        GTEST_SKIP() << "faketime is not installed (scripts/setup.sh test installs it)";
    ScratchFolder first;
    ScratchFolder second;
    for (const std::string& folder : {first.path, second.path}) {
        const CommandResult run = Shell(Make("screenshots SCREENSHOTS_DIR=" + Quoted(folder)));
        ASSERT_EQ(run.status, 0) << run.output;
    }
    for (const char* picture : {"title.svg", "game.svg", "scores.svg"}) {
        const std::string drawn = FileText(first.path + "/" + picture);
        // FileText gives an empty string for a file that is not there, so without this check two
        // missing pictures would count as equal.
        EXPECT_NE(drawn, "") << picture;
        EXPECT_EQ(drawn, FileText(second.path + "/" + picture)) << picture;
    }
    // Two runs within the same minute could agree even with a running clock; the fixed time on the
    // picture shows that the clock really was stopped.
    EXPECT_NE(FileText(first.path + "/game.svg").find(">21:19</text>"), std::string::npos);
}

}  // namespace
