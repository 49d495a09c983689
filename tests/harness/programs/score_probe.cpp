// A small program on the score code for the score-file tests that need a process
// of its own: run as another user, under a file size limit, or with a bound on its
// time. It works on the score file of its current directory (or XBRIKKO_SCORES).
//
//   score_probe                      loads the table as the title's F3 key does
//   score_probe NAME SCORE LEVEL     then saves this result as after its name entry
//   score_probe NAME SCORE LEVEL hold  the same, but the save stops before it
//                                    writes: it prints "holding" and goes on when a
//                                    line arrives on its standard input
//
// It prints what the player would see, one item a line:
//   load message: <the line under the table after loading>
//   save: <what SaveHighScores returned>
//   save message: <the line under the table after saving>
//   table: <count> name/score/level;...
//   row 23: <the screen's row 23, trailing blanks dropped>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rules/rules.h"
#include "scores/scores.h"
#include "sound/sound.h"
#include "system/files.h"
#include "system/system.h"

namespace {

void HoldTheSave()
{
    std::printf("holding\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        std::printf("no line to go on\n");
}

void PrintTable()
{
    std::printf("table: %d ", HighScores.count);
    for (int i = 0; i < HighScores.count; ++i) {
        const HighScoreEntry& entry = HighScores.entries[i];
        std::printf("%s/%ld/%d;", entry.name, static_cast<long>(entry.score), static_cast<int>(entry.level));
    }
    std::printf("\n");
}

void PrintRow23()
{
    std::string row;
    for (int column = 1; column <= ScreenWidth; ++column)
        row += static_cast<char>(ScreenChar(column, 23));
    row.erase(row.find_last_not_of(' ') + 1);
    std::printf("row 23: %s\n", row.c_str());
}

}  // namespace

int main(int argumentCount, char** arguments)
{
    UseVirtualTime(1);
    MusicEnabled = 0;
    SetTextMode(3);
    ClearScreen();

    LoadHighScores(0);
    std::printf("load message: %s\n", ScoreFileMessage);
    if (argumentCount == 5 && std::string(arguments[4]) == "hold")
        BeforeSharedFileWritten = HoldTheSave;
    if (argumentCount >= 4) {
        std::snprintf(PlayerName, sizeof PlayerName, "%s", arguments[1]);
        Score = std::atoi(arguments[2]);
        Level = std::atoi(arguments[3]);
        int saved = SaveHighScores(1);
        std::printf("save: %d\n", saved);
        std::printf("save message: %s\n", ScoreFileMessage);
        ShowHighScores(0);
    }
    PrintTable();
    PrintRow23();
    return 0;
}
