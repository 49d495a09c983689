// Tables that several players share, and the tricks a neighbour can play on the
// path to one: players of a group saving in turn into a group folder, a lock that
// only those who may write the table can hold, a writable table in a folder the
// player cannot write, and links in a folder part of the path, planted or swapped
// under a save. Each player is a real unprivileged user (setpriv) running the score
// code in a process of its own (tests/harness/programs/score_probe).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "score_test_support.h"

namespace {

// Users and a group that need no entry in /etc/passwd or /etc/group.
constexpr uid_t Ann = 65501;
constexpr uid_t Bob = 65502;
constexpr gid_t Players = 65500;    // the group of a shared table
constexpr uid_t Player = 65534;     // nobody: a player on their own
constexpr uid_t Neighbour = 65533;  // another user, who plants and reads
constexpr int SecondsAllowed = 20;

const std::string ProbeProgram = std::string(XBRIKKO_TEST_HELPERS_DIR) + "/score_probe";
const std::string Scr = ScoreFileName;
const std::string Lock = Scr + ".lock";

// Who runs a probe, and how.
struct User {
    uid_t id;
    std::vector<gid_t> groups;  // supplementary groups
    mode_t umask;
};

// One run of score_probe as a player, talked to through pipes.
class Probe {
public:
    // Starts the probe in folder with XBRIKKO_SCORES set to scores (unless empty),
    // saving name's score at level 1; with hold, the save stops before it writes.
    Probe(const User& player, const std::string& folder, const std::string& scores, const std::string& name,
          long score, bool hold)
    {
        std::vector<std::string> arguments = {"setpriv", "--reuid=" + std::to_string(player.id),
                                              "--regid=" + std::to_string(player.id)};
        if (player.groups.empty()) {
            arguments.push_back("--clear-groups");
        } else {
            std::string groups;
            for (gid_t group : player.groups)
                groups += (groups.empty() ? "" : ",") + std::to_string(group);
            arguments.push_back("--groups=" + groups);
        }
        arguments.insert(arguments.end(), {ProbeProgram, name, std::to_string(score), "1"});
        if (hold)
            arguments.push_back("hold");

        int input[2], output[2];
        EXPECT_EQ(pipe(input), 0);
        EXPECT_EQ(pipe(output), 0);
        child = fork();
        if (child == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            close(input[1]);
            close(output[0]);
            umask(player.umask);
            if (scores.empty())
                unsetenv("XBRIKKO_SCORES");
            else
                setenv("XBRIKKO_SCORES", scores.c_str(), 1);
            if (chdir(folder.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv;
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        toProbe = input[1];
        fromProbe = output[0];
        start = std::chrono::steady_clock::now();
    }

    ~Probe()
    {
        if (toProbe >= 0)
            close(toProbe);
        close(fromProbe);
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }

    // Waits, within the bound, until the probe has printed line; false if it never
    // does.
    bool WaitForLine(const std::string& line)
    {
        while (text.find(line + "\n") == std::string::npos) {
            if (!ReadSome())
                return false;
        }
        return true;
    }

    // Lets a held save go on.
    void GoOn() { EXPECT_EQ(write(toProbe, "\n", 1), 1); }

    // Waits for the probe to end and gives what it said.
    std::map<std::string, std::string> Finish()
    {
        close(toProbe);
        toProbe = -1;
        while (ReadSome()) {
        }
        int status = 0;
        waitpid(child, &status, 0);
        child = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status << "\n"
                                                                   << text;
        std::map<std::string, std::string> said;
        std::size_t lineStart = 0;
        for (std::size_t end; (end = text.find('\n', lineStart)) != std::string::npos; lineStart = end + 1) {
            const std::string line = text.substr(lineStart, end - lineStart);
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos)
                said[line.substr(0, colon)] = line.substr(colon + 2);
        }
        return said;
    }

private:
    // Reads what the probe printed next; false at its end or when the time is up.
    bool ReadSome()
    {
        const auto left = std::chrono::seconds(SecondsAllowed) - (std::chrono::steady_clock::now() - start);
        const int milliseconds =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
        if (milliseconds <= 0) {
            ADD_FAILURE() << "the probe took longer than " << SecondsAllowed << " s:\n" << text;
            return false;
        }
        struct pollfd ready = {fromProbe, POLLIN, 0};
        if (poll(&ready, 1, milliseconds) <= 0)
            return ReadSome();
        char buffer[4096];
        const ssize_t got = read(fromProbe, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        text.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t child = -1;
    int toProbe = -1;
    int fromProbe = -1;
    std::string text;
    std::chrono::steady_clock::time_point start;
};

// Runs one save to its end.
std::map<std::string, std::string> Save(const User& player, const std::string& folder,
                                        const std::string& name, long score, const std::string& scores = "")
{
    Probe probe(player, folder, scores, name, score, false);
    return probe.Finish();
}

struct stat StatusOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

std::vector<std::string> SortedContents(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string Before = ScoreFileText({{"Ann", 900, 4}, {"Bob", 100, 2}});
const std::string AfterZoe = ScoreFileText({{"Ann", 900, 4}, {"Zoe", 500, 1}, {"Bob", 100, 2}});

class SharedTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to play several unprivileged users (setpriv, chown)";
        }
        char pattern[] = "/tmp/xbrikko-shared-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = pattern;
        ASSERT_EQ(chmod(top.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (!top.empty())
            std::filesystem::remove_all(top);
    }

    // A new folder under the top one, with this owner, group and mode.
    std::string NewFolder(const std::string& name, uid_t owner, gid_t group, mode_t mode)
    {
        const std::string folder = top + "/" + name;
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        EXPECT_EQ(chown(folder.c_str(), owner, group), 0);
        EXPECT_EQ(chmod(folder.c_str(), mode), 0);
        return folder;
    }

    // A file with these bytes, owner, group and mode.
    static void NewFile(const std::string& path, const std::string& bytes, uid_t owner, gid_t group,
                        mode_t mode)
    {
        WriteBytes(path, bytes);
        EXPECT_EQ(chown(path.c_str(), owner, group), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
    }

    std::string top;
};

TEST_F(SharedTable, TwoPlayersOfAGroupFolderEachKeepSaving)
{
    const User ann = {Ann, {Players}, 077};
    const User bob = {Bob, {Players}, 022};
    for (const mode_t folderMode : {mode_t{0775}, mode_t{02775}}) {
        SCOPED_TRACE(folderMode == 0775 ? "a group folder" : "a setgid group folder");
        const std::string folder = NewFolder(folderMode == 0775 ? "group" : "setgid", 0, Players, folderMode);
        NewFile(folder + "/" + Scr, ScoreFileText({}), 0, Players, 0660);

        std::vector<Entry> expected;
        for (int round = 1; round <= 3; ++round) {
            for (const User& player : {ann, bob}) {
                const std::string name = (player.id == Ann ? "Ann" : "Bob") + std::to_string(round);
                const long score = 100 * round + (player.id == Ann ? 10 : 20);
                SCOPED_TRACE(name);
                auto said = Save(player, folder, name, score);
                EXPECT_EQ(said["load message"], "");
                EXPECT_EQ(said["save message"], "");
                expected.insert(expected.begin(), Entry{name, score, 1});

                const struct stat table = StatusOf(folder + "/" + Scr);
                EXPECT_EQ(table.st_gid, Players);
                EXPECT_EQ(table.st_mode & 07777, 0660u);
                const struct stat lock = StatusOf(folder + "/" + Lock);
                EXPECT_EQ(lock.st_gid, Players);
                EXPECT_EQ(lock.st_mode & 07777, 0660u);
            }
        }
        EXPECT_EQ(ReadBytes(folder + "/" + Scr), ScoreFileText(expected));
        EXPECT_EQ(SortedContents(folder), (std::vector<std::string>{Scr, Lock}));
    }
}

TEST_F(SharedTable, OnlyThoseWhoMayWriteTheTableCanHoldItsLock)
{
    struct LockCase {
        mode_t table;
        mode_t lock;            // what the save leaves, whatever the player's umask
        bool neighbourMayLock;  // the neighbour shares no group with the player
    };
    const User player = {Player, {}, 077};
    int number = 0;
    for (const LockCase& c :
         {LockCase{0644, 0600, false}, LockCase{0664, 0660, false}, LockCase{0666, 0666, true}}) {
        SCOPED_TRACE("table mode " + std::to_string(c.table));
        const std::string folder = NewFolder("mine-" + std::to_string(++number), Player, Player, 0755);
        NewFile(folder + "/" + Scr, Before, Player, Player, c.table);
        // As an earlier version of the game left it: readable by everyone.
        NewFile(folder + "/" + Lock, "", Player, Player, 0644);

        auto said = Save(player, folder, "Zoe", 500);
        EXPECT_EQ(said["save message"], "");
        EXPECT_EQ(StatusOf(folder + "/" + Lock).st_mode & 07777, c.lock);

        // A reader's shared lock, the way the flock command takes one.
        const std::string neighbourLocks =
            "setpriv --reuid=" + std::to_string(Neighbour) + " --regid=" + std::to_string(Neighbour) +
            " --clear-groups flock -s -n " + folder + "/" + Lock + " true 2>/dev/null";
        const int status = std::system(neighbourLocks.c_str());
        EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, c.neighbourMayLock) << status;

        said = Save(player, folder, "Zed", 400);
        EXPECT_EQ(said["save message"], "");
        EXPECT_EQ(ReadBytes(folder + "/" + Scr),
                  ScoreFileText({{"Ann", 900, 4}, {"Zoe", 500, 1}, {"Zed", 400, 1}, {"Bob", 100, 2}}));
    }
}

TEST_F(SharedTable, AWritableTableInAFolderThePlayerCannotChangeIsSavedInPlace)
{
    struct InPlaceCase {
        const char* what;
        mode_t folder;
        gid_t group;
        mode_t table;
        std::vector<gid_t> playerGroups;
        std::vector<std::string> contents;  // the folder afterwards
    };
    int number = 0;
    for (const InPlaceCase& c : {
             InPlaceCase{"a 0666 table in root's 0755 folder", 0755, 0, 0666, {}, {Scr}},
             InPlaceCase{"a group table in root's 0755 folder", 0755, Players, 0664, {Players}, {Scr}},
             InPlaceCase{"a table whose group the player cannot give a new file",
                         0777,
                         Players,
                         0666,
                         {},
                         {Scr, Lock}},
         }) {
        SCOPED_TRACE(c.what);
        const std::string folder = NewFolder("in-place-" + std::to_string(++number), 0, 0, c.folder);
        NewFile(folder + "/" + Scr, Before, 0, c.group, c.table);
        const ino_t inode = StatusOf(folder + "/" + Scr).st_ino;

        auto said = Save({Player, c.playerGroups, 022}, folder, "Zoe", 500);
        EXPECT_EQ(said["save message"], "");
        EXPECT_EQ(ReadBytes(folder + "/" + Scr), AfterZoe);
        const struct stat table = StatusOf(folder + "/" + Scr);
        EXPECT_EQ(table.st_ino, inode);
        EXPECT_EQ(table.st_uid, 0u);
        EXPECT_EQ(table.st_gid, c.group);
        EXPECT_EQ(table.st_mode & 07777, c.table);
        EXPECT_EQ(SortedContents(folder), c.contents);

        // A shorter table is cut to its length.
        said = Save({Player, c.playerGroups, 022}, folder, "Ann", 950);
        EXPECT_EQ(said["save message"], "");
        EXPECT_EQ(ReadBytes(folder + "/" + Scr),
                  ScoreFileText({{"Ann", 950, 1}, {"Zoe", 500, 1}, {"Bob", 100, 2}}));
    }
}

TEST_F(SharedTable, ASaveInPlaceAndAReplacingSaveNeverOverlap)
{
    // Ann may write the folder and replaces the table; the player may write only
    // the table, in place. Each save is held before its write while the other one
    // starts, in both orders; neither result is lost.
    const User ann = {Ann, {Players}, 022};
    const User player = {Player, {}, 022};
    int number = 0;
    for (const bool annFirst : {false, true}) {
        SCOPED_TRACE(annFirst ? "Ann's save first" : "the save in place first");
        const std::string folder = NewFolder("both-" + std::to_string(++number), 0, Players, 02775);
        NewFile(folder + "/" + Scr, Before, 0, Players, 0666);
        const User& first = annFirst ? ann : player;
        const User& second = annFirst ? player : ann;

        Probe held(first, folder, "", annFirst ? "Ann2" : "Zoe", annFirst ? 700 : 500, true);
        ASSERT_TRUE(held.WaitForLine("holding"));
        Probe waiting(second, folder, "", annFirst ? "Zoe" : "Ann2", annFirst ? 500 : 700, false);
        if (!annFirst) {
            // Ann's save made the lock file and now waits for the save in place.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(SecondsAllowed);
            while (!std::filesystem::exists(folder + "/" + Lock) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        held.GoOn();
        EXPECT_EQ(held.Finish()["save message"], "");
        EXPECT_EQ(waiting.Finish()["save message"], "");
        EXPECT_EQ(ReadBytes(folder + "/" + Scr),
                  ScoreFileText({{"Ann", 900, 4}, {"Ann2", 700, 1}, {"Zoe", 500, 1}, {"Bob", 100, 2}}));
        EXPECT_EQ(SortedContents(folder), (std::vector<std::string>{Scr, Lock}));
    }
}

TEST_F(SharedTable, AnotherUsersLinkInAFolderPartIsRefused)
{
    // A world-writable sticky folder, where the neighbour plants a link to the
    // player's private folder.
    const std::string common = NewFolder("common", 0, 0, 01777);
    const std::string mine = NewFolder("mine", Player, Player, 0700);
    NewFile(mine + "/" + Scr, Before, Player, Player, 0600);
    ASSERT_EQ(symlink(mine.c_str(), (common + "/via").c_str()), 0);
    ASSERT_EQ(lchown((common + "/via").c_str(), Neighbour, Neighbour), 0);

    const std::string scores = common + "/via/" + Scr;
    auto said = Save({Player, {}, 022}, top, "Zoe", 500, scores);
    for (const char* message : {"load message", "save message"}) {
        SCOPED_TRACE(message);
        const std::string text = said[message];
        EXPECT_EQ(text.rfind("Scores cannot be read or saved: ", 0), 0u) << text;
        // The path, longer than the line leaves it, is cut from the left.
        const std::string end = "/xbrikko.scr: a link owned by another user.";
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), end.size())), end) << text;
        EXPECT_NE(text.find(": ..."), std::string::npos) << text;
        EXPECT_EQ(text.size(), ScoreMessageWidth) << text;
    }
    EXPECT_EQ(said["table"], "1 Zoe/500/1;");
    EXPECT_EQ(ReadBytes(mine + "/" + Scr), Before);
    EXPECT_EQ(SortedContents(mine), std::vector<std::string>{Scr});
    EXPECT_EQ(SortedContents(common), std::vector<std::string>{"via"});
}

TEST_F(SharedTable, ALinkSwappedUnderAHeldSaveChangesNothingOutsideThePlayersFolder)
{
    // The player's own link in a sticky folder leads to the player's private folder;
    // while the save is held before its write, the link is swapped to lead into the
    // neighbour's folder instead.
    const std::string common = NewFolder("common", 0, 0, 01777);
    const std::string mine = NewFolder("mine", Player, Player, 0700);
    const std::string theirs = NewFolder("theirs", Neighbour, Neighbour, 0777);
    NewFile(mine + "/" + Scr, Before, Player, Player, 0600);
    const std::string via = common + "/via";
    ASSERT_EQ(symlink(mine.c_str(), via.c_str()), 0);
    ASSERT_EQ(lchown(via.c_str(), Player, Player), 0);

    Probe probe({Player, {}, 022}, top, via + "/" + Scr, "Zoe", 500, true);
    ASSERT_TRUE(probe.WaitForLine("holding"));
    ASSERT_EQ(unlink(via.c_str()), 0);
    ASSERT_EQ(symlink(theirs.c_str(), via.c_str()), 0);
    ASSERT_EQ(lchown(via.c_str(), Player, Player), 0);
    probe.GoOn();
    auto said = probe.Finish();

    EXPECT_EQ(said["save message"], "");
    EXPECT_EQ(ReadBytes(mine + "/" + Scr), AfterZoe);
    EXPECT_EQ(StatusOf(mine + "/" + Scr).st_mode & 07777, 0600u);
    EXPECT_EQ(SortedContents(mine), (std::vector<std::string>{Scr, Lock}));
    EXPECT_TRUE(SortedContents(theirs).empty());
    EXPECT_EQ(SortedContents(common), std::vector<std::string>{"via"});
}

}  // namespace
