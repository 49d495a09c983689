// The score file "xbrikko.scr": eight names, eight scores, eight levels, one per
// line, in the current working directory.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

// The whole file as bytes; an absent or unreadable file reads as nothing, which is
// the empty table.
static std::string ReadScoreFile()
{
    std::ifstream file(ScoreFileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Takes the next line from text at *position into name: its end (LF or CRLF) is
// removed, and a line longer than a name can hold is cut, the rest of it skipped.
static void TakeNameLine(const std::string& text, std::size_t* position, char* name)
{
    std::size_t end = text.find('\n', *position);
    std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos)
        end = text.size();
    if (end > *position && text[end - 1] == '\r')
        --end;
    std::size_t length = end - *position;
    if (length > LongestName)
        length = LongestName;
    std::memcpy(name, text.data() + *position, length);
    name[length] = '\0';
    *position = next;
}

// Takes the next white-space separated word from text as a decimal number kept
// within low..high. A missing word, or one that is not a whole number, counts as 0.
static std::int32_t TakeNumber(const std::string& text, std::size_t* position, long long low, long long high)
{
    while (*position < text.size() && std::isspace(static_cast<unsigned char>(text[*position])))
        ++*position;
    std::size_t start = *position;
    while (*position < text.size() && !std::isspace(static_cast<unsigned char>(text[*position])))
        ++*position;
    std::string word = text.substr(start, *position - start);
    if (word.empty())
        return 0;
    char* stop = nullptr;
    long long value = std::strtoll(word.c_str(), &stop, 10);
    if (*stop != '\0')
        return 0;
    if (value < low)
        value = low;
    if (value > high)
        value = high;
    return static_cast<std::int32_t>(value);
}

void LoadHighScores(int wait)
{
    std::string text = ReadScoreFile();
    std::size_t position = 0;
    HighScores.count = -1;
    for (int n = 1; n <= 8; ++n) {
        TakeNameLine(text, &position, HighScores.entries[n - 1].name);
        if (HighScores.entries[n - 1].name[0] == '\0' && HighScores.count < 0)
            HighScores.count = n - 1;
    }
    if (HighScores.count < 0)
        HighScores.count = 8;
    for (HighScoreEntry& entry : HighScores.entries)
        entry.score = TakeNumber(text, &position, 0, HighestScore);
    for (HighScoreEntry& entry : HighScores.entries)
        entry.level = TakeNumber(text, &position, 0, HighestLevel);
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
