// The score file "xbrikko.scr": eight names, eight scores, eight levels, one per
// line, in the current working directory or the player's own state folder (or
// where XBRIKKO_SCORES says).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scores/scores.h"
#include "system/files.h"

HighScoreTable HighScores;
char ScoreFileMessage[81];

// A name keeps at most this many characters of its line.
constexpr std::size_t LongestName = 97;
// Levels read from the file stay within what the title's level key line can show
// as one character (level + 55 must remain a byte).
constexpr long long HighestLevel = 200;
constexpr long long HighestScore = 2147483647;
constexpr long long TooLarge = 1LL << 40;
// The most of the file that is read: the game writes at most about 1 KiB, so
// anything beyond this is not a table and is ignored like lines beyond the table.
constexpr std::size_t LargestScoreFile = 64 * 1024;
// How long a save waits for another game to finish its own save.
constexpr int LockWaitMilliseconds = 3000;
// The beginnings of the line under the table when the file cannot be used.
constexpr const char* CannotBeRead = "Scores cannot be read or saved";
constexpr const char* NotSaved = "This result was not saved";

// The file's bytes being read, and how far.
struct ScoreText {
    const std::string& bytes;
    std::size_t at;
};

// The next byte, or EOF at the end.
static int NextByte(ScoreText* text)
{
    if (text->at >= text->bytes.size())
        return EOF;
    return static_cast<unsigned char>(text->bytes[text->at++]);
}

// Reads the next line into name: its end (LF or CRLF) is removed, and a line longer
// than a name can hold is cut, the rest of it skipped. The end of the file ends the
// line; past it every line is empty.
static void TakeNameLine(ScoreText* text, char* name)
{
    char kept[LongestName + 1];
    std::size_t length = 0;
    int last = 0;
    for (int c = NextByte(text); c != EOF && c != '\n'; c = NextByte(text)) {
        if (length <= LongestName)
            kept[length] = static_cast<char>(c);
        ++length;
        last = c;
    }
    if (last == '\r')
        --length;
    if (length > LongestName)
        length = LongestName;
    std::memcpy(name, kept, length);
    name[length] = '\0';
}

// Reads the next white-space separated word as a decimal number kept within
// low..high. A missing word, or one that is not a whole number, counts as 0.
static std::int32_t TakeNumber(ScoreText* text, long long low, long long high)
{
    int c = NextByte(text);
    while (c != EOF && std::isspace(c))
        c = NextByte(text);
    int negative = 0;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = NextByte(text);
    }
    int digits = 0;
    int readable = 1;
    long long value = 0;
    for (; c != EOF && !std::isspace(c); c = NextByte(text)) {
        if (c < '0' || c > '9') {
            readable = 0;
            continue;
        }
        digits = 1;
        // Far beyond any limit the value stops growing; the clamp below settles it.
        if (value < TooLarge)
            value = value * 10 + (c - '0');
    }
    if (!readable || !digits)
        return 0;
    if (negative)
        value = -value;
    if (value < low)
        value = low;
    if (value > high)
        value = high;
    return static_cast<std::int32_t>(value);
}

// Takes the table from the file's bytes into HighScores, as far as they go.
static void TakeTable(const std::string& bytes)
{
    ScoreText text = {bytes, 0};
    HighScores.count = -1;
    for (int n = 1; n <= 8; ++n) {
        TakeNameLine(&text, HighScores.entries[n - 1].name);
        if (HighScores.entries[n - 1].name[0] == '\0' && HighScores.count < 0)
            HighScores.count = n - 1;
    }
    if (HighScores.count < 0)
        HighScores.count = 8;
    for (HighScoreEntry& entry : HighScores.entries)
        entry.score = TakeNumber(&text, 0, HighestScore);
    for (HighScoreEntry& entry : HighScores.entries)
        entry.level = TakeNumber(&text, 0, HighestLevel);
}

// The player's own table: under XDG_STATE_HOME when it is absolute, else under
// ~/.local/state; empty when there is no home to keep it in.
static std::string PlayersOwnTable()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/xbrikko/" + ScoreFileName;
    const std::string home = PlayersHomeFolder();
    return home.empty() ? "" : home + "/.local/state/xbrikko/" + ScoreFileName;
}

std::string ScoreFilePath(int* playersOwn)
{
    *playersOwn = 0;
    const char* chosen = std::getenv("XBRIKKO_SCORES");
    if (chosen != nullptr && chosen[0] != '\0')
        return chosen;
    const std::string own = PlayerScoreTables ? PlayersOwnTable() : "";
    if (own.empty())
        return ScoreFileName;
    *playersOwn = 1;
    return own;
}

// path as the player knows it: the home folder as "~", and cut from the left to at
// most width characters, "..." marking the cut.
static std::string ShownPath(const std::string& path, std::size_t width)
{
    std::string shown = path;
    const std::string home = PlayersHomeFolder();
    if (home.size() > 1 && shown.size() > home.size() && shown.compare(0, home.size(), home) == 0 &&
        shown[home.size()] == '/')
        shown = "~" + shown.substr(home.size());
    if (shown.size() > width)
        shown = "..." + shown.substr(shown.size() - (width - 3));
    return shown;
}

// Puts "<what>: <file>: <reason>." into ScoreFileMessage, the file's path cut
// from the left so that the whole line fits under the table.
static void Tell(const char* what, const std::string& path, int error)
{
    // A path is never cut shorter than this, however long the reason.
    constexpr std::size_t ShortestPath = 12;
    const char* reason = FileErrorText(error);
    const std::size_t fixed = std::strlen(what) + std::strlen(": : .") + std::strlen(reason);
    const std::size_t width =
        ScoreMessageWidth > fixed + ShortestPath ? ScoreMessageWidth - fixed : ShortestPath;
    std::snprintf(ScoreFileMessage, sizeof ScoreFileMessage, "%s: %s: %s.", what,
                  ShownPath(path, width).c_str(), reason);
}

// Reads the score file into HighScores. Returns 0 (a missing file, or a missing
// folder, reads as the empty table), or why it could not be read, openError when
// the file could not even be opened; HighScores then holds what was read.
static int ReadScoreFile(const SharedFile& file, int openError)
{
    std::string bytes;
    const int error = openError != 0 ? openError : ReadSharedFile(file, LargestScoreFile, &bytes);
    TakeTable(bytes);
    return error == ENOENT ? 0 : error;
}

// The table as the file holds it: 24 lines ended by CR LF.
static std::string ScoreFileText()
{
    std::string text;
    char line[128];
    for (const HighScoreEntry& entry : HighScores.entries) {
        text += entry.name;
        text += "\r\n";
    }
    for (const HighScoreEntry& entry : HighScores.entries) {
        std::snprintf(line, sizeof line, "%ld\r\n", static_cast<long>(entry.score));
        text += line;
    }
    for (const HighScoreEntry& entry : HighScores.entries) {
        std::snprintf(line, sizeof line, "%d\r\n", static_cast<int>(entry.level));
        text += line;
    }
    return text;
}

void LoadHighScores(int wait)
{
    ScoreFileMessage[0] = '\0';
    int playersOwn;
    const std::string path = ScoreFilePath(&playersOwn);
    SharedFile file;
    const int error = ReadScoreFile(file, OpenSharedFile(path.c_str(), 0, &file));
    CloseSharedFile(&file);
    if (error != 0)
        Tell(CannotBeRead, path, error);
    ShowHighScores(wait);
}

int SaveHighScores(int enterResult)
{
    ScoreFileMessage[0] = '\0';
    int playersOwn;
    const std::string path = ScoreFilePath(&playersOwn);
    // The player's own table gets its folders at its first save.
    SharedFile file;
    const int openError = OpenSharedFile(path.c_str(), playersOwn, &file);
    const int lockError = openError != 0 ? openError : LockSharedFile(&file, LockWaitMilliseconds);
    // Read under the lock; without it, read all the same to tell a file that
    // cannot be read from a lock that cannot be had.
    int error = ReadScoreFile(file, openError);
    if (lockError != 0 || error != 0) {
        if (error != 0)
            Tell(CannotBeRead, path, error);
        else
            Tell(NotSaved, path, lockError);
        CloseSharedFile(&file);
        return enterResult ? EnterResult() : 1;
    }
    int changed = enterResult ? EnterResult() : 1;
    if (changed) {
        const std::string text = ScoreFileText();
        error = WriteSharedFile(file, text.data(), text.size());
        if (error != 0)
            Tell(NotSaved, path, error);
    }
    CloseSharedFile(&file);
    return changed;
}

void ShiftEntries(int from, int to, int step)
{
    if (step > 0) {
        for (int p = from; p <= to; ++p)
            HighScores.entries[p - 1] = HighScores.entries[p];
    } else {
        for (int p = from; p >= to + 1; --p)
            HighScores.entries[p - 1] = HighScores.entries[p - 2];
    }
}
