// The score file: reading it back exactly, surviving any content, and never losing
// the table when a save goes wrong.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "rules/rules.h"
#include "score_test_support.h"
#include "system/files.h"

namespace {

using ScoreFile = ScoreFolder;

// Names, scores and levels of all eight entries plus the count, for comparisons.
std::vector<Entry> TableEntries()
{
    std::vector<Entry> entries;
    // Goes through the whole array rather than stopping at the count, so that names behind a free
    // entry and numbers without a name are compared too.
    for (const HighScoreEntry& entry : HighScores.entries)
        entries.push_back({entry.name, entry.score, entry.level});
    return entries;
}

// Fills a short expected list up to eight with empty entries, so it can be compared directly with
// TableEntries(). A longer list would be cut to eight.
std::vector<Entry> Padded(std::vector<Entry> entries)
{
    entries.resize(8, Entry{"", 0, 0});
    return entries;
}

// Loads a table of one entry through the score file's name, then saves Ann's 40
// points at level 2 into it: the save must succeed and say nothing.
void SaveAnnAfterOneEntry()
{
    LoadHighScores(0);
    // A missing file loads as an empty table with count 0, so a count of 1 shows that the load
    // really reached the file behind the name.
    EXPECT_EQ(HighScores.count, 1);
    std::snprintf(PlayerName, sizeof PlayerName, "Ann");
    Score = 40;
    Level = 2;
    EXPECT_EQ(SaveHighScores(1), 1);
    EXPECT_STREQ(ScoreFileMessage, "");
}

// The entries include blanks around a name, a gap before "ghost", and the largest score and level
// that the reader lets through, 2147483647 and 200.
TEST_F(ScoreFile, LoadAndSaveGiveBackTheSameBytes)
{
    // Names behind the first free entry are not counted but are kept.
    std::vector<Entry> entries = {
        {"Ann", 9000, 7}, {"  Bob the Great  ", 850, 3}, {"", 0, 0}, {"ghost", 12, 1}, {"", 0, 0}, {"", 0, 0},
        {"", 0, 0},       {"x", 2147483647, 200}};
    std::string original = ScoreFileText(entries);
    WriteBytes(ScoreFileName, original);

    LoadHighScores(0);
    // Ann and Bob come before the first free entry; "ghost" and "x" come after it.
    EXPECT_EQ(HighScores.count, 2);
    EXPECT_EQ(TableEntries(), entries);

    // With 0 the loaded table is expected to go back without a new result, so the file must match
    // byte for byte, CRLF line ends included.
    SaveHighScores(0);
    EXPECT_EQ(ReadBytes(ScoreFileName), original);
}

struct LoadCase {
    const char* what;
    std::string bytes;  // the file; "missing" when absent
    int count;
    // May stop after the last entry that matters; Padded() supplies the empty rest.
    std::vector<Entry> entries;
};

TEST_F(ScoreFile, LoadsEveryKindOfFileIntoEightEntries)
{
    // Longer than the 97 characters a name may keep, so the reader has to cut it and still find
    // the next name on the next line.
    std::string longName(150, 'L');
    // Eight lines of names come first, then eight scores, then eight levels, split at any white
    // space. With 1 to 16 on one line, the first entry gets score 1 and level 9. Numbers too large
    // are capped at 2147483647 and 200; -5 and "12abc" give 0, and "12abc" uses up one place, so
    // the following +7 belongs to the fourth entry.
    const std::vector<LoadCase> cases = {
        {"missing file is the empty table", "missing", 0, {}},
        {"empty table as written", ScoreFileText({}), 0, {}},
        {"line feeds alone",
         ScoreFileText({{"Ann", 30, 2}, {"Bob", 20, 1}}, "\n"),
         2,
         {{"Ann", 30, 2}, {"Bob", 20, 1}}},
        {"all names used",
         ScoreFileText({{"a", 8, 1},
                        {"b", 7, 1},
                        {"c", 6, 1},
                        {"d", 5, 1},
                        {"e", 4, 1},
                        {"f", 3, 1},
                        {"g", 2, 1},
                        {"h", 1, 1}}),
         8,
         {{"a", 8, 1},
          {"b", 7, 1},
          {"c", 6, 1},
          {"d", 5, 1},
          {"e", 4, 1},
          {"f", 3, 1},
          {"g", 2, 1},
          {"h", 1, 1}}},
        {"short file", "Ann\r\nBob\r\n", 2, {{"Ann", 0, 0}, {"Bob", 0, 0}}},
        {"last line without its end", "Ann\n\n\n\n\n\n\n\n5\n0\n0\n0\n0\n0\n0\n0\n4", 1, {{"Ann", 5, 4}}},
        {"long name line is cut and the rest skipped",
         longName + "\r\nBob\r\n\r\n\r\n\r\n\r\n\r\n\r\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\r\n",
         2,
         {{std::string(97, 'L'), 1, 9},
          {"Bob", 2, 10},
          {"", 3, 11},
          {"", 4, 12},
          {"", 5, 13},
          {"", 6, 14},
          {"", 7, 15},
          {"", 8, 16}}},
        {"numbers out of range, signed or unreadable",
         "Ann\nBob\nCid\nDee\n\n\n\n\n99999999999999999999999 -5 12abc +7 0 0 0 0\n1000 -1 x 35 0 0 0 0\n",
         4,
         {{"Ann", 2147483647, 200}, {"Bob", 0, 0}, {"Cid", 0, 0}, {"Dee", 7, 35}}},
        {"numbers need not be one per line",
         "A\n\n\n\n\n\n\n\n 10\t20 30 40 50 60 70 80 1 2 3 4 5 6 7 8",
         1,
         {{"A", 10, 1},
          {"", 20, 2},
          {"", 30, 3},
          {"", 40, 4},
          {"", 50, 5},
          {"", 60, 6},
          {"", 70, 7},
          {"", 80, 8}}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(ScoreFileName);
        if (c.bytes != "missing")
            WriteBytes(ScoreFileName, c.bytes);
        // Fills the table with non-zero junk first, so a field that the load fails to set shows up
        // instead of passing as a zero or as a value from the previous case.
        std::memset(&HighScores, 0x55, sizeof HighScores);
        LoadHighScores(0);
        EXPECT_EQ(HighScores.count, c.count);
        EXPECT_EQ(TableEntries(), Padded(c.entries));
    }
}

TEST_F(ScoreFile, GarbageLoadsIntoAValidTable)
{
    // The fixed seed gives the same 200 files on every run, so a failing round can be repeated.
    std::mt19937 generator(20240611);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 599, so an empty file is possible as well.
        std::string bytes(generator() % 600, '\0');
        for (char& byte : bytes) {
            // Line ends, blanks and digits often enough to reach every part of the reader.
            switch (generator() % 6) {
            case 0:
                byte = '\n';
                break;
            case 1:
                byte = static_cast<char>('0' + generator() % 10);
                break;
            default:
                // Any byte value at all, including zero bytes and carriage returns; four of the
                // six choices end here.
                byte = static_cast<char>(generator() % 256);
                break;
            }
        }
        WriteBytes(ScoreFileName, bytes);
        LoadHighScores(0);
        // Asserted rather than expected, because the count is used as an array index further down.
        ASSERT_GE(HighScores.count, 0);
        ASSERT_LE(HighScores.count, 8);
        for (int i = 0; i < 8; ++i) {
            const HighScoreEntry& entry = HighScores.entries[i];
            ASSERT_LE(std::strlen(entry.name), 97u);
            // The count and the names must agree: no free entry among the counted ones, and, as
            // checked below, a free one directly after them.
            if (i < HighScores.count) {
                ASSERT_NE(entry.name[0], '\0');
            }
            ASSERT_GE(entry.score, 0);
            ASSERT_GE(entry.level, 0);
            ASSERT_LE(entry.level, 200);
        }
        // With a count of 8 there is no entry after the last counted one, and the index would run
        // past the array.
        if (HighScores.count < 8) {
            ASSERT_EQ(HighScores.entries[HighScores.count].name[0], '\0');
        }
    }
}

TEST_F(ScoreFile, TheUsersOwnLinkIsFollowedAndItsTargetReplaced)
{
    std::filesystem::create_directory("shared");
    WriteBytes("shared/table", ScoreFileText({{"Bob", 70, 2}}));
    // Set with chmod because the umask does not affect it. Group write access is usually missing
    // from newly created files, so finding it later shows that the mode was carried over.
    ASSERT_EQ(chmod("shared/table", 0660), 0);
    // The relative target is resolved from the folder holding the link, which is the current
    // folder here.
    std::filesystem::create_symlink("shared/table", ScoreFileName);

    SaveAnnAfterOneEntry();

    // A save that renamed its new file onto the link itself would leave a plain file here and the
    // shared table unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(ScoreFileName));
    EXPECT_EQ(ReadBytes("shared/table"), ScoreFileText({{"Bob", 70, 2}, {"Ann", 40, 2}}));
    struct stat status;
    ASSERT_EQ(stat("shared/table", &status), 0);
    // The mask removes the file type bits and leaves the permissions with the set-id and sticky
    // bits.
    EXPECT_EQ(status.st_mode & 07777, 0660u);
    // The lock lies beside the target, not beside the link, so games that reach one table through
    // different links meet at the same lock.
    EXPECT_TRUE(std::filesystem::exists("shared/table.lock"));
}

TEST_F(ScoreFile, ALinkWithALongTargetIsFollowedWhole)
{
    // A target of over 256 characters is read whole, not cut.
    const std::string targetFolder = std::string(150, 'a') + "/" + std::string(150, 'b');
    // Two nested folders are needed because a single name is commonly limited to 255 bytes. The
    // target comes to 150 + 1 + 150 + 6 = 307 characters.
    std::filesystem::create_directories(targetFolder);
    WriteBytes(targetFolder + "/table", ScoreFileText({{"Bob", 70, 2}}));
    std::filesystem::create_symlink(targetFolder + "/table", ScoreFileName);

    // A shortened target would name a file that does not exist, so the load inside would already
    // report count 0 instead of 1.
    SaveAnnAfterOneEntry();
    EXPECT_EQ(ReadBytes(targetFolder + "/table"), ScoreFileText({{"Bob", 70, 2}, {"Ann", 40, 2}}));
}

TEST_F(ScoreFile, SaveKeepsThePermissionsOfTheOldFile)
{
    WriteBytes(ScoreFileName, ScoreFileText({}));
    // A save that puts a new file in place of the old one has to copy the mode, or the file would
    // end up with the default permissions.
    ASSERT_EQ(chmod(ScoreFileName, 0640), 0);
    SaveHighScores(0);
    struct stat status;
    ASSERT_EQ(stat(ScoreFileName, &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// Sets an environment variable for one scope, and puts back what was there.
class ScopedVariable {
public:
    // Keeps the name as a pointer without copying it, so the name must outlive the object; the
    // callers pass string literals.
    ScopedVariable(const char* name, const std::string& value) : variable(name)
    {
        const char* before = std::getenv(name);
        // Tells an unset variable from an empty one, so the destructor can remove it again rather
        // than leave it set to nothing.
        had = before != nullptr;
        // Copied before setenv, which may invalidate the text that getenv returned.
        if (had)
            previous = before;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (had)
            setenv(variable, previous.c_str(), 1);
        else
            unsetenv(variable);
    }

private:
    const char* variable;
    bool had;
    std::string previous;
};

TEST_F(ScoreFile, TheLineUnderTheTableNamesTheFileAsThePlayerKnowsIt)
{
    const std::string home = folder.string();
    struct Naming {
        std::string scores;  // XBRIKKO_SCORES, in a folder that is not there
        std::string message;
    };
    // The third path has 9 + 70 + 12 = 91 characters. The opening words take 27 columns and the
    // reason with its punctuation 28, leaving 23 of the 78: three dots and the last 20 characters
    // of the path, which are eight d's and "/xbrikko.scr".
    for (const Naming& c : {
             Naming{"none/xbrikko.scr",
                    "This result was not saved: none/xbrikko.scr: No such file or directory."},
             Naming{home + "/none/xbrikko.scr",
                    "This result was not saved: ~/none/xbrikko.scr: No such file or directory."},
             // Cut from the left to fill the 78 columns of the line exactly.
             Naming{"/nowhere-" + std::string(70, 'd') + "/xbrikko.scr",
                    "This result was not saved: ..." + std::string(8, 'd') +
                        "/xbrikko.scr: No such file or directory."},
         }) {
        SCOPED_TRACE(c.scores);
        // Makes the test folder the home folder, so the second path lies inside it and must be
        // shown with "~".
        ScopedVariable homeVariable("HOME", home);
        ScopedVariable scoresVariable("XBRIKKO_SCORES", c.scores);
        std::snprintf(PlayerName, sizeof PlayerName, "Ann");
        Score = 40;
        Level = 2;
        SaveHighScores(1);
        EXPECT_STREQ(ScoreFileMessage, c.message.c_str());
        EXPECT_LE(std::strlen(ScoreFileMessage), ScoreMessageWidth);
    }
}

// Lets no file grow beyond a few bytes, as a full disk would, for one scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process. When it is ignored, a write beyond the limit fails
        // with EFBIG, whose text is "File too large".
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        // Starts from the old limits so that just the soft one is lowered. The hard limit stays,
        // and a process without privileges may raise its soft limit back up to it.
        struct rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        // The limit goes back first, so no write can exceed it once the old signal handling is in
        // force again.
        setrlimit(RLIMIT_FSIZE, &previous);
        signal(SIGXFSZ, previousHandler);
    }

private:
    struct rlimit previous;
    sighandler_t previousHandler;
};

TEST_F(ScoreFile, AFailedSaveLeavesTheOldFileAndSaysWhy)
{
    const std::string old = ScoreFileText({{"Ann", 90, 4}, {"Bob", 80, 3}});
    struct Failure {
        const char* what;
        bool fileSizeLimit;
        const char* message;
        // The names expected in the folder afterwards, in sorted order; a temporary file left by
        // the failed save would be one too many.
        std::vector<std::string> folder;
    };
    const std::string lockName = std::string(ScoreFileName) + ".lock";
    for (const Failure& failure : {Failure{"file size limit",
                                           true,
                                           "This result was not saved: xbrikko.scr: File too large.",
                                           {ScoreFileName, lockName}},
                                   Failure{"name taken by a folder",
                                           false,
                                           "Scores cannot be read or saved: xbrikko.scr: Is a directory.",
                                           {ScoreFileName}}}) {
        SCOPED_TRACE(failure.what);
        // The name may be a file or a folder from the case before, and remove_all deals with both,
        // or with neither.
        std::filesystem::remove_all(ScoreFileName);
        // The first case leaves a lock file behind, which would show up in the second case's
        // folder listing.
        std::filesystem::remove_all(lockName);
        if (failure.fileSizeLimit)
            WriteBytes(ScoreFileName, old);
        else
            std::filesystem::create_directory(ScoreFileName);
        std::snprintf(PlayerName, sizeof PlayerName, "%s", std::string(16, 'N').c_str());
        Score = 123456;
        Level = 9;

        if (failure.fileSizeLimit) {
            // The new table cannot fit into 64 bytes: 24 CRLF line ends take 48, and the names
            // Ann, Bob and sixteen N's take 22, which makes 70 before any number. The limit holds
            // for the whole process, so it ends with this block, before the checks.
            FileSizeLimit limit(64);
            SaveHighScores(1);
        } else {
            SaveHighScores(1);
        }

        EXPECT_STREQ(ScoreFileMessage, failure.message);
        if (failure.fileSizeLimit) {
            EXPECT_EQ(ReadBytes(ScoreFileName), old);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(ScoreFileName));
        }
        std::vector<std::string> contents = FolderContents();
        // The listing has no order to rely on, so it is sorted to match the expected names.
        std::sort(contents.begin(), contents.end());
        EXPECT_EQ(contents, failure.folder);
    }
}

}  // namespace

// A termination signal that arrives while a save writes and renames waits for the
// rename: the new table is whole, no temporary file stays behind, and the program
// then ends by that signal.
TEST_F(ScoreFile, AnEndingSignalDuringASaveWaitsForTheRename)
{
    const std::string table = ScoreFileText({{"Ann", 90, 4}});
    // The block runs in a child process, so the signal ends the child and not the test program.
    // SIGTERM is sent while ending signals are held and must take effect at the release; if it
    // were lost, the child would reach _exit and the check for death by SIGTERM would fail.
    EXPECT_EXIT(
        {
            HoldEndingSignals();
            kill(getpid(), SIGTERM);
            SharedFile file;
            int error = OpenSharedFile(ScoreFileName, 0, &file);
            if (error == 0)
                error = WriteSharedFile(file, table.data(), table.size());
            CloseSharedFile(&file);
            ReleaseEndingSignals();
            _exit(error == 0 ? 0 : 1);
        },
        testing::KilledBySignal(SIGTERM), "");
    // The test writes no score file itself, so this content must come from the child, which
    // finished its save although the signal had been sent before it began.
    EXPECT_EQ(ReadBytes(ScoreFileName), table);
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
}
