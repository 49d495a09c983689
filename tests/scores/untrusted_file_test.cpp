// Score files a player or a hostile neighbour can leave behind: unreadable files,
// FIFOs, devices, huge files, other users' links, read-only folders, a full disk,
// a file size limit, a locked table, a killed save's leftovers. Each case runs the
// score code in a process of its own (tests/harness/programs/score_probe), as an
// unprivileged user where permissions matter, with a bound on its time and CPU,
// and looks at what the player is told and what the files hold afterwards.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "score_test_support.h"

namespace {

constexpr uid_t Player = 65534;     // nobody: the unprivileged player
constexpr uid_t Neighbour = 65533;  // another user, who plants links
// The time limit catches a probe that sleeps or blocks, the CPU limit one that spins or reads far
// too much yet still ends in time.
constexpr double SecondsAllowed = 10;
constexpr double CpuSecondsAllowed = 2;

// The child changes into the case's folder before it starts this program, so a relative path would
// be looked up there and not found.
const std::string ProbeProgram = std::string(XBRIKKO_TEST_HELPERS_DIR) + "/score_probe";

// The outcome of one probe. Looking up a key in said that the probe never printed gives the empty
// text.
struct ProbeRun {
    std::map<std::string, std::string> said;  // "load message", "save", "table", ...
    // False when the time limit ran out and the probe was killed.
    bool finished;
    double seconds;
    double cpuSeconds;
};

// Runs the probe in folder, saving the result "Zoe" 500 at level 3; as the player
// (nobody) when unprivileged, under a file size limit of 0 with SIGXFSZ ignored
// when limited. Kills it after SecondsAllowed.
ProbeRun RunProbe(const std::string& folder, bool unprivileged, bool limited)
{
    // The command is built as a chain in which each program replaces itself with the next:
    // setpriv, then sh, then the probe. The process id stays the same throughout, so the kill and
    // the CPU usage below concern the probe itself.
    std::vector<std::string> arguments;
    if (unprivileged)
        arguments = {"setpriv", "--reuid=" + std::to_string(Player), "--regid=" + std::to_string(Player),
                     "--clear-groups"};
    // The first argument after the script becomes $0, here the probe's path, and "Zoe", "500" and
    // "3" become "$@". An ignored signal stays ignored across exec, so a write beyond the limit
    // returns an error instead of ending the process. The limit applies to regular files, so the
    // probe can still report through the pipe.
    if (limited)
        arguments.insert(arguments.end(), {"sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\""});
    arguments.insert(arguments.end(), {ProbeProgram, "Zoe", "500", "3"});

    // The pipe is drained only after the child has ended, so the probe's whole output has to fit
    // in the pipe's buffer; otherwise the child would block on writing until the time limit.
    int output[2];
    EXPECT_EQ(pipe(output), 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        dup2(output[1], 1);
        close(output[0]);
        // Fixes the permissions of new files whatever umask the tests were started with; the cases
        // compare exact modes.
        umask(022);
        // Exit status 126 means the folder could not be entered, 127 that the program could not be
        // started. _exit keeps the forked copy from running the test program's exit handlers or
        // flushing its buffers a second time.
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        // execvp wants a null-terminated array of writable strings. The pointers lead into
        // arguments, which must not change from here on.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // While the parent holds a write end open, the reading loop below would never see the end of
    // the output.
    close(output[1]);

    ProbeRun run{{}, true, 0, 0};
    int status = 0;
    struct rusage usage {};
    // With WNOHANG, wait4 returns 0 as long as the child runs, which leaves room to check the
    // clock every 5 ms. The call that reaps the child also fills in its CPU usage.
    while (wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(SecondsAllowed)) {
            kill(child, SIGKILL);
            // Waits without WNOHANG, as SIGKILL cannot be ignored. The status then shows a signal,
            // so the exit check below fails as well.
            wait4(child, &status, 0, &usage);
            run.finished = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;

    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(output[0]);
    std::size_t startOfLine = 0;
    for (std::size_t end; (end = text.find('\n', startOfLine)) != std::string::npos; startOfLine = end + 1) {
        const std::string line = text.substr(startOfLine, end - startOfLine);
        // Splits at the first ": " only, since messages hold colons of their own: "save message:
        // This result was not saved: xbrikko.scr: File too large." gives the key "save message"
        // and keeps the rest whole.
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos)
            run.said[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return run;
}

// A directory is listed in no particular order, so the names are sorted by byte value and expected
// lists must be written that way: the table, then ".lock", then ".new-".
std::vector<std::string> SortedContents(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Looks at the link itself rather than its target. The result includes the file type, so callers
// mask it with 0777 or use a macro such as S_ISFIFO.
mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// The table before each case, and after Zoe's 500 at level 3 entered it.
const std::string Before = ScoreFileText({{"Ann", 900, 4}, {"Bob", 100, 2}});
const std::string After = ScoreFileText({{"Ann", 900, 4}, {"Zoe", 500, 3}, {"Bob", 100, 2}});
const std::string Scr = ScoreFileName;
const std::string Lock = Scr + ".lock";

// A process id that no process has: a child that has ended and been reaped.
pid_t EndedProcess()
{
    // The id is free only once waitpid has returned; until then the ended child is a zombie and
    // still counts as a process.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// One row of the case table. prepare runs as root in the test process before the probe starts,
// check after it has ended.
struct UntrustedCase {
    const char* what;
    bool unprivileged;  // the player is nobody, not root
    bool limited;       // file size limit 0, SIGXFSZ ignored
    std::function<void(const std::string& folder)> prepare;
    std::string loadMessage;
    std::string saveMessage;
    // Written as the number of entries and then name/score/level for each, as in "1 Zoe/500/3;".
    // It is the table in memory, which holds Zoe even when the file could not be written.
    std::string table;                                     // what the table shows after the save
    std::function<void(const std::string& folder)> check;  // the files afterwards
};

const std::string Unreadable = "Scores cannot be read or saved: xbrikko.scr: %s.";

// Puts reason in place of the first "%s". The pattern must contain one, because replace throws
// when find comes back empty-handed.
std::string Say(const std::string& pattern, const std::string& reason)
{
    std::string text = pattern;
    return text.replace(text.find("%s"), 2, reason);
}

class UntrustedFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/xbrikko-untrusted-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = pattern;
        // mkdtemp creates the folder for its owner alone; without this the unprivileged player
        // could not reach the case folders inside.
        ASSERT_EQ(chmod(top.c_str(), 0755), 0);
    }
    // remove_all deletes links without following them, so the devices that some cases link to are
    // untouched.
    void TearDown() override { std::filesystem::remove_all(top); }

    // A fresh folder for one case, owned by the player when unprivileged.
    std::string NewFolder(const std::string& name, bool unprivileged)
    {
        const std::string folder = top + "/" + name;
        EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
        // With mode 0755 only the owner may create files, and a save creates a lock file and a new
        // table here.
        if (unprivileged) {
            EXPECT_EQ(chown(folder.c_str(), Player, Player), 0);
        }
        return folder;
    }

    std::string top;
};

TEST_F(UntrustedFile, NothingIsLostLeakedOrHungOn)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to play an unprivileged player and a neighbour (setpriv, chown)";
    }

    // What the table shows when nothing could be loaded: Zoe's result on its own. The other text
    // is the outcome when Ann and Bob were read first.
    const std::string zoeAlone = "1 Zoe/500/3;";
    const std::string merged = "3 Ann/900/4;Zoe/500/3;Bob/100/2;";
    // Names of unfinished saves carry a process id. One belongs to a process that is gone, the
    // other to this test process, which is alive for as long as the probe runs.
    const pid_t ended = EndedProcess();
    const std::string leftover = Scr + ".new-" + std::to_string(ended) + "-1";
    const std::string living = Scr + ".new-" + std::to_string(getpid()) + "-7";
    // Shared by the prepare and check steps of the lock case, which is why those capture by
    // reference.
    int heldLock = -1;

    std::vector<UntrustedCase> cases = {
        {"a missing file is the empty table, and the save creates it", false, false,
         [](const std::string&) {}, "", "", zoeAlone,
         [](const std::string& folder) {
             EXPECT_EQ(ReadBytes(folder + "/" + Scr), ScoreFileText({{"Zoe", 500, 3}}));
             EXPECT_EQ(ModeOf(folder + "/" + Scr) & 0777, 0644u);
             // No ".new-" file may remain after a successful save, while the lock file stays.
             EXPECT_EQ(SortedContents(folder), (std::vector<std::string>{Scr, Lock}));
         }},
        {"a file the player cannot read is never written over", true, false,
         [](const std::string& folder) {
             // The file belongs to root but the folder to the player, so the system would allow
             // renaming a new file over it. Only the score code's own restraint keeps the old
             // bytes.
             WriteBytes(folder + "/" + Scr, Before);
             chmod((folder + "/" + Scr).c_str(), 0);
         },
         Say(Unreadable, "Permission denied"), Say(Unreadable, "Permission denied"), zoeAlone,
         [](const std::string& folder) {
             EXPECT_EQ(ReadBytes(folder + "/" + Scr), Before);
             EXPECT_EQ(ModeOf(folder + "/" + Scr) & 0777, 0u);
         }},
        {"a FIFO is neither waited on nor replaced", false, false,
         [](const std::string& folder) { mkfifo((folder + "/" + Scr).c_str(), 0644); },
         Say(Unreadable, "not a plain file"), Say(Unreadable, "not a plain file"), zoeAlone,
         [](const std::string& folder) {
             // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
             // The missing lock file shows that the save gave up before creating anything.
             EXPECT_TRUE(S_ISFIFO(ModeOf(folder + "/" + Scr)));
             EXPECT_EQ(SortedContents(folder), std::vector<std::string>{Scr});
         }},
        {"a link to /dev/zero is not read without end", false, false,
         [](const std::string& folder) { symlink("/dev/zero", (folder + "/" + Scr).c_str()); },
         Say(Unreadable, "not a plain file"), Say(Unreadable, "not a plain file"), zoeAlone,
         [](const std::string& folder) {
             EXPECT_EQ(std::filesystem::read_symlink(folder + "/" + Scr), "/dev/zero");
             // For a link that is followed, the lock goes beside the target, as the shared table
             // case shows. This probe runs as root and could create one in /dev, so the refusal
             // has to come before the locking.
             EXPECT_FALSE(std::filesystem::exists("/dev/zero.lock"));
         }},
        {"a link to /dev/tty takes no keys", false, false,
         [](const std::string& folder) { symlink("/dev/tty", (folder + "/" + Scr).c_str()); },
         Say(Unreadable, "not a plain file"), Say(Unreadable, "not a plain file"), zoeAlone,
         [](const std::string& folder) {
             EXPECT_EQ(std::filesystem::read_symlink(folder + "/" + Scr), "/dev/tty");
         }},
        {"a folder of that name stays", false, false,
         [](const std::string& folder) { mkdir((folder + "/" + Scr).c_str(), 0755); },
         Say(Unreadable, "Is a directory"), Say(Unreadable, "Is a directory"), zoeAlone,
         [](const std::string& folder) {
             EXPECT_TRUE(std::filesystem::is_directory(folder + "/" + Scr));
             EXPECT_EQ(SortedContents(folder), std::vector<std::string>{Scr});
         }},
        {"a 10 GiB sparse file is read only as far as a table goes", false, false,
         [](const std::string& folder) {
             WriteBytes(folder + "/" + Scr, Before);
             // Extends the file with a hole of zero bytes that takes up no disk space. 10LL << 30
             // is 10,737,418,240, which does not fit in a 32-bit int.
             EXPECT_EQ(truncate((folder + "/" + Scr).c_str(), 10LL << 30), 0);
         },
         "", "", merged, [](const std::string& folder) { EXPECT_EQ(ReadBytes(folder + "/" + Scr), After); }},
        {"another user's link to the player's private file is not followed", true, false,
         [](const std::string& folder) {
             // Sets the folder up like /tmp: anybody may create files, but the sticky bit stops
             // the player from removing the neighbour's link.
             chmod(folder.c_str(), 01777);
             chown(folder.c_str(), 0, 0);
             WriteBytes(folder + "/mine", Before);
             chown((folder + "/mine").c_str(), Player, Player);
             chmod((folder + "/mine").c_str(), 0600);
             symlink("mine", (folder + "/" + Scr).c_str());
             // lchown changes the owner of the link; chown would follow it and give away the
             // private file.
             lchown((folder + "/" + Scr).c_str(), Neighbour, Neighbour);
         },
         Say(Unreadable, "a link owned by another user"), Say(Unreadable, "a link owned by another user"),
         zoeAlone,
         [](const std::string& folder) {
             EXPECT_EQ(std::filesystem::read_symlink(folder + "/" + Scr), "mine");
             EXPECT_EQ(ReadBytes(folder + "/mine"), Before);
             EXPECT_EQ(ModeOf(folder + "/mine") & 0777, 0600u);
             EXPECT_EQ(SortedContents(folder), (std::vector<std::string>{"mine", Scr}));
         }},
        {"the player's own link to a shared table is followed and its target replaced", true, false,
         [](const std::string& folder) {
             mkdir((folder + "/shared").c_str(), 0755);
             chown((folder + "/shared").c_str(), Player, Player);
             WriteBytes(folder + "/shared/table", Before);
             chown((folder + "/shared/table").c_str(), Player, Player);
             // Differs from the 0644 of a newly created table, so the check can tell that the
             // replacement took over the old file's mode.
             chmod((folder + "/shared/table").c_str(), 0640);
             symlink("shared/table", (folder + "/" + Scr).c_str());
             lchown((folder + "/" + Scr).c_str(), Player, Player);
         },
         "", "", merged,
         [](const std::string& folder) {
             // The link must survive and the new table must land in the target's folder. With the
             // lock beside the target, players who link to the same table from different folders
             // meet at one lock.
             EXPECT_EQ(std::filesystem::read_symlink(folder + "/" + Scr), "shared/table");
             EXPECT_EQ(ReadBytes(folder + "/shared/table"), After);
             EXPECT_EQ(ModeOf(folder + "/shared/table") & 0777, 0640u);
             EXPECT_EQ(SortedContents(folder + "/shared"), (std::vector<std::string>{"table", "table.lock"}));
         }},
        {"a read-only folder: the table shows, the save says it failed", true, false,
         [](const std::string& folder) {
             // Takes the folder back from the player, who can then read the table but create
             // neither a lock file nor a new one.
             chown(folder.c_str(), 0, 0);
             WriteBytes(folder + "/" + Scr, Before);
         },
         "", "This result was not saved: xbrikko.scr: Permission denied.", merged,
         [](const std::string& folder) {
             EXPECT_EQ(ReadBytes(folder + "/" + Scr), Before);
             EXPECT_EQ(SortedContents(folder), std::vector<std::string>{Scr});
         }},
        {"a file size limit fails the save instead of killing the game", false, true,
         [](const std::string& folder) { WriteBytes(folder + "/" + Scr, Before); }, "",
         "This result was not saved: xbrikko.scr: File too large.", merged,
         [](const std::string& folder) {
             EXPECT_EQ(ReadBytes(folder + "/" + Scr), Before);
             // Creating an empty file writes no bytes, so the lock file appears even under a limit
             // of 0. The new table fails at its first byte and must be cleaned up.
             EXPECT_EQ(SortedContents(folder), (std::vector<std::string>{Scr, Lock}));
         }},
        {"a killed save's leftover is removed, a living one's is not", false, false,
         [&](const std::string& folder) {
             WriteBytes(folder + "/" + Scr, Before);
             WriteBytes(folder + "/" + leftover, "half");
             WriteBytes(folder + "/" + living, "busy");
         },
         "", "", merged,
         [&](const std::string& folder) {
             EXPECT_EQ(ReadBytes(folder + "/" + Scr), After);
             EXPECT_EQ(SortedContents(folder), (std::vector<std::string>{Scr, Lock, living}));
         }},
        {"a lock that stays taken ends the wait with a message", false, false,
         [&](const std::string& folder) {
             WriteBytes(folder + "/" + Scr, Before);
             // The lock lasts as long as this descriptor is open in the test process, so the probe
             // cannot get it before check closes it.
             heldLock = open((folder + "/" + Lock).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
             EXPECT_EQ(flock(heldLock, LOCK_EX), 0);
         },
         "", "This result was not saved: xbrikko.scr: another game kept the file locked.", merged,
         [&](const std::string& folder) {
             close(heldLock);
             EXPECT_EQ(ReadBytes(folder + "/" + Scr), Before);
         }},
    };

    // A link to a device that this machine lacks would lead nowhere (and root could
    // create a file there): such a case is left out, and said so.
    std::erase_if(cases, [](const UntrustedCase& c) {
        // A case is tied to its device by the path in its description, so a new device case has to
        // name the path there.
        const std::string what = c.what;
        for (const char* device : {"/dev/zero", "/dev/tty"}) {
            struct stat status;
            if (what.find(device) != std::string::npos &&
                (lstat(device, &status) != 0 || !S_ISCHR(status.st_mode))) {
                std::printf("left out, as %s is not a device here: %s\n", device, c.what);
                return true;
            }
        }
        return false;
    });

    int number = 0;
    for (const UntrustedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = NewFolder("case-" + std::to_string(++number), c.unprivileged);
        // Runs after NewFolder has set the owner, so a case can still change it.
        c.prepare(folder);
        ProbeRun run = RunProbe(folder, c.unprivileged, c.limited);
        EXPECT_TRUE(run.finished);
        EXPECT_LT(run.cpuSeconds, CpuSecondsAllowed);
        EXPECT_EQ(run.said["load message"], c.loadMessage);
        // Expected to be 1 in failing cases too; whether the file was written shows in the message
        // and in check.
        EXPECT_EQ(run.said["save"], "1");
        EXPECT_EQ(run.said["save message"], c.saveMessage);
        EXPECT_EQ(run.said["table"], c.table);
        // The message is the one line under the table, centred.
        if (!c.saveMessage.empty()) {
            const std::string row = run.said["row 23"];
            // On a blank row find_first_not_of gives npos, which substr would reject with an
            // exception; min turns it into the row's length and the result is empty.
            EXPECT_EQ(row.substr(std::min(row.size(), row.find_first_not_of(' '))), c.saveMessage);
        }
        c.check(folder);
    }
}

TEST_F(UntrustedFile, AFullDiskKeepsTheOldTable)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    }
    const std::string disk = NewFolder("disk", false);
    // Mounting can be forbidden even to root, for instance in a container, so a failure skips the
    // test.
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    // Written after the mount, so that it lies on the small disk, and before the filler takes the
    // remaining space.
    WriteBytes(disk + "/" + Scr, Before);
    // Fill the rest of the disk.
    {
        std::ofstream filler(disk + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        // 64 blocks of 4096 bytes are 256 KiB, four times the disk's size. The flush makes a
        // failed write show in the stream at once, which ends the loop.
        for (int i = 0; i < 64 && filler; ++i)
            filler << block << std::flush;
    }
    ProbeRun run = RunProbe(disk, false, false);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.said["save message"], "This result was not saved: xbrikko.scr: No space left on device.");
    EXPECT_EQ(run.said["table"], "3 Ann/900/4;Zoe/500/3;Bob/100/2;");
    EXPECT_EQ(ReadBytes(disk + "/" + Scr), Before);
    EXPECT_EQ(SortedContents(disk), (std::vector<std::string>{"filler", Scr, Lock}));
    // A mounted folder cannot be removed, so this has to happen before TearDown clears the top
    // folder.
    EXPECT_EQ(umount(disk.c_str()), 0);
}

}  // namespace
