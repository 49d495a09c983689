// High scores: the score file and the table's display, qualification and name entry.
#pragma once

#include <cstdint>

constexpr const char* ScoreFileName = "xbrikko.scr";

struct HighScoreEntry {
    char name[100];  // at most 97 characters; empty marks a free entry
    std::int32_t score;
    std::int32_t level;
};

struct HighScoreTable {
    HighScoreEntry entries[8];  // best first
    int count;                  // used entries, 1..count
};

extern HighScoreTable HighScores;
extern char PlayerName[17];  // "(unknown)" until a name is entered
extern int MaxStartLevel;    // highest starting level the title offers

// Reads the score file into HighScores, then shows it (wait: with " Press any key. ").
void LoadHighScores(int wait);
// Writes HighScores to the score file.
void SaveHighScores();
// Moves whole entries one place (positions 1..8); count is not touched.
void ShiftEntries(int from, int to, int step);

void ShowHighScores(int wait);
// After a game: qualification, name entry, the table updated, saved and shown.
void RecordResult();
