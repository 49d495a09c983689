// The score file "xbrikko.scr": eight names, eight scores, eight levels, one per
// line, in the current working directory.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "scores/scores.h"
#include "system/files.h"

HighScoreTable HighScores;

// A name keeps at most this many characters of its line.
constexpr std::size_t LongestName = 97;
// Levels read from the file stay within what the title's level key line can show
// as one character (level + 55 must remain a byte).
constexpr long long HighestLevel = 200;
constexpr long long HighestScore = 2147483647;
constexpr long long TooLarge = 1LL << 40;

// The file's next byte, or EOF; a file that could not be opened (null) is empty.
// Read through C's streams: C++ streams would bring in their locale machinery, half
// a mebibyte of resident memory for one small file.
static int NextByte(std::FILE* file)
{
    return file != nullptr ? std::getc(file) : EOF;
}

// Reads the next line into name: its end (LF or CRLF) is removed, and a line longer
// than a name can hold is cut, the rest of it skipped. The end of the file ends the
// line; past it every line is empty.
static void TakeNameLine(std::FILE* file, char* name)
{
    char kept[LongestName + 1];
    std::size_t length = 0;
    int last = 0;
    for (int c = NextByte(file); c != EOF && c != '\n'; c = NextByte(file)) {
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
static std::int32_t TakeNumber(std::FILE* file, long long low, long long high)
{
    int c = NextByte(file);
    while (c != EOF && std::isspace(c))
        c = NextByte(file);
    int negative = 0;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = NextByte(file);
    }
    int digits = 0;
    int readable = 1;
    long long value = 0;
    for (; c != EOF && !std::isspace(c); c = NextByte(file)) {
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

void LoadHighScores(int wait)
{
    // An absent or unreadable file reads as nothing at all: the empty table.
    std::FILE* file = std::fopen(ScoreFileName, "rb");
    HighScores.count = -1;
    for (int n = 1; n <= 8; ++n) {
        TakeNameLine(file, HighScores.entries[n - 1].name);
        if (HighScores.entries[n - 1].name[0] == '\0' && HighScores.count < 0)
            HighScores.count = n - 1;
    }
    if (HighScores.count < 0)
        HighScores.count = 8;
    for (HighScoreEntry& entry : HighScores.entries)
        entry.score = TakeNumber(file, 0, HighestScore);
    for (HighScoreEntry& entry : HighScores.entries)
        entry.level = TakeNumber(file, 0, HighestLevel);
    if (file != nullptr)
        std::fclose(file);
    ShowHighScores(wait);
}

void SaveHighScores()
{
    std::string text;
    char line[128];
    for (const HighScoreEntry& entry : HighScores.entries) {
        std::snprintf(line, sizeof line, "%s\r\n", entry.name);
        text += line;
    }
    for (const HighScoreEntry& entry : HighScores.entries) {
        std::snprintf(line, sizeof line, "%ld\r\n", static_cast<long>(entry.score));
        text += line;
    }
    for (const HighScoreEntry& entry : HighScores.entries) {
        std::snprintf(line, sizeof line, "%d\r\n", static_cast<int>(entry.level));
        text += line;
    }
    // A table that cannot be written keeps the old file; the game goes on.
    WriteFileSafely(ScoreFileName, text.data(), text.size());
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
