// The high-score panel, and after each game the qualification, the name entry and
// the starting level the title offers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rules/rules.h"
#include "scores/scores.h"
#include "screens/screens.h"
#include "shell/keys.h"
#include "system/layout.h"
#include "system/panels.h"
#include "system/system.h"

char PlayerName[17] = "(unknown)";
int MaxStartLevel = 1;

// The foreground of a table row by rank: yellow, light blue, light green, light red,
// then light grey.
static int RankColour(int rank)
{
    switch (rank) {
    case 1:
        return Yellow;
    case 2:
        return LightBlue;
    case 3:
        return LightGreen;
    case 4:
        return LightRed;
    default:
        return LightGrey;
    }
}

// A name from the score file may hold any byte; the four that the console takes as
// controls (bell, backspace, line feed, carriage return) would break the panel, so
// they show as question marks.
static void WriteTableName(const char* name)
{
    char shown[32];
    std::snprintf(shown, sizeof shown, " %.17s", name);
    for (char* c = shown; *c != '\0'; ++c) {
        switch (*c) {
        case '\a':
        case '\b':
        case '\n':
        case '\r':
            *c = '?';
            break;
        default:
            break;
        }
    }
    WriteString(shown);
}

// The line under the table that says why the scores could not be read or saved:
// white on red, centred in a bar across row 23 (below the shadow of a full table)
// that covers any earlier message whole.
static void ShowScoreFileMessage()
{
    constexpr int BarWidth = ScreenWidth - 2;
    char bar[BarWidth + 1];
    std::memset(bar, ' ', BarWidth);
    bar[BarWidth] = '\0';
    int length = static_cast<int>(std::strlen(ScoreFileMessage));
    if (length > BarWidth)
        length = BarWidth;
    std::memcpy(bar + (BarWidth - length) / 2, ScoreFileMessage, static_cast<std::size_t>(length));
    SetTextColor(White);
    SetTextBackground(Red);
    GotoXY(ScoreMessageColumn, ScoreMessageRow);
    WriteString(bar);
}

// The columns of an entry's rank, name, score and level, from the table's left edge.
constexpr int RankOffset = 2;
constexpr int NameOffset = 5;
constexpr int ScoreOffset = 22;
constexpr int LevelOffset = 30;

void ShowHighScores(int wait)
{
    int count = HighScores.count;
    const int rows = count == 0 ? 1 : count;
    DrawDropShadow(TableLeft, TableTop, TableLeft + TableInnerWidth + 3, TableTop + rows + 1);

    SetTextColor(LightGrey);
    SetTextBackground(Blue);
    DrawPanel(TableLeft, TableTop, TableInnerWidth, rows);
    if (count == 0) {
        GotoXY(TableLeft + 9, TableTop + 1);
        WriteString("The table is empty.");
    }

    for (int i = 1; i <= count; ++i) {
        const HighScoreEntry& entry = HighScores.entries[i - 1];
        SetTextColor(RankColour(i));
        SetTextBackground(Blue);
        GotoXY(TableLeft + RankOffset, TableTop + i);
        WriteFormatted("%2d", i);
        GotoXY(TableLeft + NameOffset, TableTop + i);
        WriteTableName(entry.name);
        GotoXY(TableLeft + ScoreOffset, TableTop + i);
        WriteFormatted("%8ld", static_cast<long>(entry.score));
        GotoXY(TableLeft + LevelOffset, TableTop + i);
        WriteFormatted("%4d", static_cast<int>(entry.level));
    }

    if (ScoreFileMessage[0] != '\0')
        ShowScoreFileMessage();

    if (wait) {
        SetTextColor(LightGrey);
        SetTextBackground(Blue);
        GotoXY(TableLeft + 9, TableTop);
        WriteString(" Press any key. ");
        ReadKey(WaitForKey);
    }
}

// The panel over the top of the screen that asks a player in the table for a name.
static void DrawCongratulation()
{
    DrawDropShadow(CongratulationLeft, CongratulationTop, CongratulationLeft + CongratulationInnerWidth + 3,
                   CongratulationTop + CongratulationInnerRows + 1);
    SetTextColor(LightGrey);
    SetTextBackground(Blue);
    DrawPanel(CongratulationLeft, CongratulationTop, CongratulationInnerWidth, CongratulationInnerRows);
    SetTextColor(Yellow);
    GotoXY(CongratulationLeft + 2, CongratulationTop + 1);
    WriteString("CONGRATULATIONS! YOU GOT A           SCORES.");
    SetTextColor(Blinking + Yellow);
    GotoXY(CongratulationLeft + 29, CongratulationTop + 1);
    WriteString("TOP EIGHT");
    SetTextColor(Yellow);
    GotoXY(CongratulationLeft + 13, CongratulationTop + 2);
    WriteString("ENTER YOUR NAME.");
}

// Whether two names are the same player: equal once both are in capitals.
static int SamePlayer(const char* first, const char* second)
{
    char* a = UpperCopy(first);
    char* b = UpperCopy(second);
    int same = std::strcmp(a, b) == 0;
    std::free(a);
    std::free(b);
    return same;
}

// Takes the typed name: a new player starts again from the level just reached, the
// same player keeps the best starting level earned so far.
static void TakePlayerName(const char* answer)
{
    if (SamePlayer(PlayerName, answer)) {
        if (Level > MaxStartLevel)
            MaxStartLevel = Level;
    } else {
        MaxStartLevel = Level;
    }
    std::snprintf(PlayerName, sizeof PlayerName, "%s", answer);
}

// Drops the player's weaker entries and raises the starting level to the best of
// them; returns 0 when the player already holds an entry at least as good, which
// leaves the table as it is.
static int RemoveWeakerEntries()
{
    for (int j = 1; j <= 8; ++j) {
        HighScoreEntry& entry = HighScores.entries[j - 1];
        if (!SamePlayer(entry.name, PlayerName))
            continue;
        if (entry.level > MaxStartLevel)
            MaxStartLevel = entry.level;
        if (entry.score >= Score)
            return 0;
        // An entry behind the counted ones (only in a file edited by hand) does not
        // change the count.
        int counted = j <= HighScores.count;
        if (j <= 7)
            ShiftEntries(j, 7, +1);
        if (HighScores.count <= 7 && counted)
            --HighScores.count;
    }
    return 1;
}

// The place the game's score takes in the table: the first entry it beats, free
// entries included; 0 when it beats none.
static int QualifyingPosition()
{
    for (int i = 1; i <= 8; ++i)
        if (Score > HighScores.entries[i - 1].score)
            return i;
    return 0;
}

int EnterResult()
{
    int position = QualifyingPosition();
    if (position == 0)
        return 1;
    if (!RemoveWeakerEntries())
        return 0;
    ShiftEntries(8, position, -1);
    HighScoreEntry& entry = HighScores.entries[position - 1];
    std::snprintf(entry.name, sizeof entry.name, "%s", PlayerName);
    entry.score = Score;
    entry.level = Level;
    if (HighScores.count < 8)
        ++HighScores.count;
    return 1;
}

void RecordResult()
{
    LoadHighScores(DontWait);

    int qualified = QualifyingPosition() != 0;
    if (qualified) {
        DrawCongratulation();
        SetTextColor(Yellow);
        SetTextBackground(Blue);
        char* answer = EditField(NameFieldColumn, NameFieldRow, PlayerName, 16);
        TrimLeading(answer);
        TrimTrailing(answer);
        if (answer[0] == '\0') {
            std::free(answer);
            return;
        }
        TakePlayerName(answer);
        std::free(answer);
    }

    // The result goes into the table as the file holds it now, which may already
    // have a result that another game saved while this one asked for the name.
    if (!SaveHighScores(qualified))
        return;
    ShowHighScores(WaitForKey);
}
