// High scores: the score file and the table's display, qualification and name entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The score file's name, in the current directory or the player's own state
// folder, unless XBRIKKO_SCORES names another file.
constexpr const char* ScoreFileName = "xbrikko.scr";
// Where the game keeps its table unless XBRIKKO_SCORES says: 1 when built to keep
// each player's own table (the installed game), 0 for the current directory.
constexpr int PlayerScoreTables = XBRIKKO_PLAYER_SCORES;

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

// The score file used: the path in the environment variable XBRIKKO_SCORES when it
// is set and not empty; else, with PlayerScoreTables, the player's own table
// $XDG_STATE_HOME/xbrikko/xbrikko.scr (~/.local/state/xbrikko/ when that is unset
// or not absolute), *playersOwn then set; else ScoreFileName.
std::string ScoreFilePath(int* playersOwn);

// Why the scores could not be read or saved, as the line the table shows under
// itself, naming the file; empty when all went well. Set by LoadHighScores and
// SaveHighScores.
extern char ScoreFileMessage[81];
// The most characters of that line the table shows.
constexpr std::size_t ScoreMessageWidth = 78;

// Reads the score file into HighScores, then shows it (wait: with " Press any key. ").
// A missing file is the empty table. A file that cannot be read (no permission, a
// read error, not a plain file, another user's link anywhere on its path) leaves
// what could be read and sets ScoreFileMessage.
void LoadHighScores(int wait);
// Saves the table under the score file's lock: reads the file again into
// HighScores, so results other games saved meanwhile are kept; with enterResult
// set, enters this game's result (EnterResult) into it; writes it back. A file that
// cannot be read is never written over. When the save fails, HighScores holds the
// table with the result entered all the same and ScoreFileMessage says why it was
// not saved. The player's own table gets its missing folders, mode 0700, here.
// Returns 0 when the player already holds an entry at least as good,
// which leaves the file untouched, else 1.
int SaveHighScores(int enterResult);
// Moves whole entries one place (positions 1..8); count is not touched.
void ShiftEntries(int from, int to, int step);

void ShowHighScores(int wait);
// After a game: qualification, name entry, the table updated, saved and shown.
void RecordResult();
// Enters the game's result (PlayerName, Score, Level) into HighScores where it
// qualifies: the player's weaker entries give way and MaxStartLevel rises to the
// best level among the player's entries. Returns 0, leaving the table as it is,
// when the player already holds an entry at least as good; else 1.
int EnterResult();
