// The score file loader on any file. Whatever the file holds, the table read from it
// keeps its limits (at most eight used entries, names of at most 97 characters,
// scores and levels in range) and shows on the console; saved again it makes a
// well-formed file of 24 CRLF lines, which reads back as the same table. Read
// through the player's own link, or through the player's own link to its folder,
// the same bytes give the same table, and the save replaces the link's target, not
// the link. A FIFO in the file's place is neither read nor replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "scores/scores.h"
#include "system/system.h"

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "score file: %s\n", what);
    std::abort();
}

void CheckLimits(const HighScoreTable& table)
{
    if (table.count < 0 || table.count > 8)
        Fail("the count of used entries is out of range");
    for (int n = 0; n < 8; ++n) {
        const HighScoreEntry& entry = table.entries[n];
        if (std::memchr(entry.name, '\0', sizeof entry.name) == nullptr || std::strlen(entry.name) > 97)
            Fail("a name is longer than 97 characters");
        if (std::strchr(entry.name, '\n') != nullptr)
            Fail("a name holds a line end");
        if (n < table.count && entry.name[0] == '\0')
            Fail("a used entry has no name");
        if (entry.score < 0 || entry.level < 0 || entry.level > 200)
            Fail("a score or level is out of range");
    }
}

bool SameTable(const HighScoreTable& a, const HighScoreTable& b)
{
    if (a.count != b.count)
        return false;
    for (int n = 0; n < 8; ++n)
        if (std::strcmp(a.entries[n].name, b.entries[n].name) != 0 ||
            a.entries[n].score != b.entries[n].score || a.entries[n].level != b.entries[n].level)
            return false;
    return true;
}

// Exactly 24 lines, each ending in CR LF; lines 9 to 24 are plain decimal numbers.
void CheckWellFormed(const std::string& text)
{
    int lines = 0;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        if (end == start || text[end - 1] != '\r')
            Fail("a saved line does not end in CR LF");
        ++lines;
        if (lines > 8) {
            const std::string number = text.substr(start, end - 1 - start);
            if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
                Fail("a saved score or level is not a plain number");
        }
        start = end + 1;
    }
    if (lines != 24 || start != text.size())
        Fail("the saved file does not have 24 whole lines");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The loader reads the file in the current directory: a fresh one of our own,
    // in memory where there is a place for it, as every save is flushed to the disk.
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm/xbrikko-fuzz-scores-XXXXXX"
                                                       : "/tmp/xbrikko-fuzz-scores-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0)
        std::abort();
    UseVirtualTime(1);

    if (mkfifo(ScoreFileName, 0644) != 0)
        std::abort();
    LoadHighScores(0);
    if (HighScores.count != 0 || ScoreFileMessage[0] == '\0')
        Fail("a FIFO reads as a table");
    SaveHighScores(0);
    struct stat status;
    if (lstat(ScoreFileName, &status) != 0 || !S_ISFIFO(status.st_mode))
        Fail("a FIFO was replaced");
    unlink(ScoreFileName);

    // A folder reached through the player's own link, for reading through a link in
    // a folder part of the path.
    if (mkdir("folder", 0700) != 0 || symlink("folder", "via") != 0)
        std::abort();
    return 0;
}

namespace {

std::string ReadAll(const char* name)
{
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteAll(const char* name, const std::uint8_t* data, std::size_t size)
{
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    unlink(ScoreFileName);
    WriteAll(ScoreFileName, data, size);
    LoadHighScores(0);
    CheckLimits(HighScores);
    const HighScoreTable loaded = HighScores;

    SaveHighScores(0);
    CheckWellFormed(ReadAll(ScoreFileName));

    LoadHighScores(0);
    if (!SameTable(loaded, HighScores))
        Fail("the saved table reads back differently");

    unlink(ScoreFileName);
    WriteAll("linked", data, size);
    if (symlink("linked", ScoreFileName) != 0)
        std::abort();
    LoadHighScores(0);
    if (!SameTable(loaded, HighScores))
        Fail("the table reads differently through the player's own link");
    SaveHighScores(0);
    struct stat status;
    if (lstat(ScoreFileName, &status) != 0 || !S_ISLNK(status.st_mode))
        Fail("the save replaced the player's own link");
    CheckWellFormed(ReadAll("linked"));

    WriteAll("folder/table", data, size);
    setenv("XBRIKKO_SCORES", "via/table", 1);
    LoadHighScores(0);
    unsetenv("XBRIKKO_SCORES");
    if (!SameTable(loaded, HighScores))
        Fail("the table reads differently through the player's own link to its folder");
    TakeServiceCalls();
    return 0;
}
