// After a game: who enters the table, where, under which name, what the file then
// holds and which starting level the title offers.
#include "rules/rules.h"
#include "score_test_support.h"
#include "support/input_thread.h"

namespace {

using RecordResultTest = ScoreFolder;

// Scores fall by 100 from 800 to 100 and the levels are all 1, so a case can tell from a score
// where it must land: 750 falls between A and B, 100 merely equals the last entry.
const std::vector<Entry> FullTable = {{"A", 800, 1}, {"B", 700, 1}, {"C", 600, 1}, {"D", 500, 1},
                                      {"E", 400, 1}, {"F", 300, 1}, {"G", 200, 1}, {"H", 100, 1}};

// One game's end: the state set up before RecordResult, the keys typed during it, and what must
// hold afterwards.
struct ResultCase {
    const char* what;
    // When false, the table field is ignored and RecordResult starts with no score file; true with
    // an empty table gives a file that lists no names.
    bool fileExists;
    std::vector<Entry> table;  // the file before, written with bare line feeds
    const char* playerBefore;
    int maxLevelBefore;
    int score;
    int level;
    std::string nameKeys;           // empty: no name is asked for
    bool saved;                     // the file is rewritten (with CRLF line ends) ...
    // Left empty when saved is false, because the file is then compared with its old bytes
    // instead.
    std::vector<Entry> tableAfter;  // ... and then holds this
    // Also tells whether the extra "#" key must have been consumed.
    bool waited;                    // the table was shown with " Press any key. "
    const char* playerAfter;
    // In these cases a player who stays the same, compared without regard to case, keeps the
    // highest of the old limit, the level just reached and the level of an earlier entry. A new
    // name drops the old limit: bob after ann's 9 gets 2, or 5 if his own entry holds level 5.
    int maxLevelAfter;
    // Counted up to the first free entry, and checked for unsaved cases too, where it is the count
    // of the table on file.
    int countAfter;
};

// Runs RecordResult once per case against the globals and a real file in the current folder, then
// compares file, screen, leftover keys and globals with the expectations.
TEST_F(RecordResultTest, QualificationReplacementAndStartingLevel)
{
    // Ties go to the older result: 300 against 500, 400, 300, 200 lands fourth, below the equal
    // third. In the last case bob stands behind a free entry, so he is not counted on loading, yet
    // his level 5 still raises the starting level above the 2 just reached.
    const std::vector<ResultCase> cases = {
        {"empty table and score 0: nothing enters, the file is still written",
         false,
         {},
         "(unknown)",
         1,
         0,
         1,
         "",
         true,
         {},
         true,
         "(unknown)",
         1,
         0},
        {"empty table and score 10 enters first",
         false,
         {},
         "(unknown)",
         1,
         10,
         2,
         "ann\r",
         true,
         {{"ann", 10, 2}},
         true,
         "ann",
         2,
         1},
        {"equal to entry 3 goes below it",
         true,
         {{"A", 500, 1}, {"B", 400, 1}, {"C", 300, 1}, {"D", 200, 1}},
         "(unknown)",
         1,
         300,
         1,
         "new\r",
         true,
         {{"A", 500, 1}, {"B", 400, 1}, {"C", 300, 1}, {"new", 300, 1}, {"D", 200, 1}},
         true,
         "new",
         1,
         5},
        {"equal to entry 8 of a full table does not qualify", true, FullTable, "(unknown)", 1, 100, 3, "",
         true, FullTable, true, "(unknown)", 1, 8},
        {"a new best in a full table drops entry 8",
         true,
         FullTable,
         "(unknown)",
         1,
         900,
         4,
         "top\r",
         true,
         {{"top", 900, 4},
          {"A", 800, 1},
          {"B", 700, 1},
          {"C", 600, 1},
          {"D", 500, 1},
          {"E", 400, 1},
          {"F", 300, 1},
          {"G", 200, 1}},
         true,
         "top",
         4,
         8},
        {"the holder of entry 5 moves up to 2",
         true,
         FullTable,
         "(unknown)",
         1,
         750,
         2,
         "E\r",
         true,
         {{"A", 800, 1},
          {"E", 750, 2},
          {"B", 700, 1},
          {"C", 600, 1},
          {"D", 500, 1},
          {"F", 300, 1},
          {"G", 200, 1},
          {"H", 100, 1}},
         true,
         "E",
         2,
         8},
        {"a better earlier entry keeps the table and raises the level",
         true,
         {{"A", 500, 1}, {"eve", 400, 9}, {"C", 100, 1}},
         "(unknown)",
         1,
         300,
         2,
         "EVE\r",
         false,
         {},
         false,
         "EVE",
         9,
         3},
        {"an equal earlier entry keeps the table too",
         true,
         {{"A", 500, 1}, {"eve", 300, 6}, {"C", 100, 1}},
         "(unknown)",
         1,
         300,
         2,
         "eve\r",
         false,
         {},
         false,
         "eve",
         6,
         3},
        {"names match without regard to case",
         true,
         {{"BOB", 50, 3}},
         "(unknown)",
         1,
         80,
         2,
         "bob\r",
         true,
         {{"bob", 80, 2}},
         true,
         "bob",
         3,
         1},
        {"Enter keeps the player's name",
         true,
         {{"A", 500, 1}},
         "(unknown)",
         1,
         20,
         3,
         "\r",
         true,
         {{"A", 500, 1}, {"(unknown)", 20, 3}},
         true,
         "(unknown)",
         3,
         2},
        {"the same player keeps the best level earned",
         true,
         {{"A", 500, 1}},
         "ann",
         9,
         20,
         2,
         "ANN\r",
         true,
         {{"A", 500, 1}, {"ANN", 20, 2}},
         true,
         "ANN",
         9,
         2},
        {"a different player starts again from the level reached",
         true,
         {{"A", 500, 1}},
         "ann",
         9,
         20,
         2,
         "bob\r",
         true,
         {{"A", 500, 1}, {"bob", 20, 2}},
         true,
         "bob",
         2,
         2},
        {"a different player's own earlier entry counts",
         true,
         {{"A", 500, 1}, {"bob", 10, 5}},
         "ann",
         9,
         20,
         2,
         "bob\r",
         true,
         {{"A", 500, 1}, {"bob", 20, 2}},
         true,
         "bob",
         5,
         2},
        {"blanks around the name are dropped",
         true,
         {},
         "(unknown)",
         1,
         20,
         2,
         "  cy  \r",
         true,
         {{"cy", 20, 2}},
         true,
         "cy",
         2,
         1},
        {"Esc at the name changes nothing",
         true,
         {{"A", 500, 1}},
         "ann",
         4,
         20,
         2,
         "\x1b",
         false,
         {},
         false,
         "ann",
         4,
         1},
        {"only blanks as the name change nothing",
         true,
         {{"A", 500, 1}},
         "ann",
         4,
         20,
         2,
         "   \r",
         false,
         {},
         false,
         "ann",
         4,
         1},
        {"an entry behind a free one is dropped without losing a counted one",
         true,
         {{"A", 500, 1}, {"", 0, 0}, {"bob", 10, 5}},
         "(unknown)",
         1,
         20,
         2,
         "bob\r",
         true,
         {{"A", 500, 1}, {"bob", 20, 2}},
         true,
         "bob",
         5,
         2},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so a file left by the previous case would be loaded by a
        // case that expects none. Removing a file that does not exist is no error.
        std::filesystem::remove(ScoreFileName);
        // Bare line feeds make a rewrite visible: a save writes CRLF, so even a table whose
        // entries stay the same, as when 100 points miss the full table, differs in bytes from the
        // untouched file.
        const std::string before = ScoreFileText(c.table, "\n");
        if (c.fileExists)
            WriteBytes(ScoreFileName, before);
        std::snprintf(PlayerName, sizeof PlayerName, "%s", c.playerBefore);
        // The starting level limit, score and level are globals that carry over from case to case,
        // so they are set afresh before the call.
        MaxStartLevel = c.maxLevelBefore;
        Score = c.score;
        Level = c.level;
        // "#" is the key for the table, if it waits for one. The name entry takes its
        // first key from the input thread.
        if (c.nameKeys.empty()) {
            // Queued before the call, because RecordResult waits for the key on this same thread
            // and nothing could type it later.
            TypeKeys("#");
            RecordResult();
        } else {
            // Splits off the first key: "ann\r" becomes "a" for the input thread and "nn\r#" to
            // follow, and a lone "\r" leaves just "#". The object lives until the end of the block
            // and so spans the whole call.
            KeysThroughInputThread typing(c.nameKeys.substr(0, 1), c.nameKeys.substr(1) + "#");
            RecordResult();
        }
        // Whether the name was entered, cancelled or never asked for, RecordResult must leave this
        // flag cleared.
        EXPECT_EQ(InputBusy, 0);

        if (c.saved) {
            EXPECT_EQ(ReadBytes(ScoreFileName), ScoreFileText(c.tableAfter));
        } else if (c.fileExists) {
            EXPECT_EQ(ReadBytes(ScoreFileName), before);
        } else {
            EXPECT_FALSE(std::filesystem::exists(ScoreFileName));
        }
        // Compares two truth values, so the prompt must be absent when no wait is expected, just
        // as it must be present when one is.
        EXPECT_EQ(ScreenText(30, 12, 16) == " Press any key. ", c.waited);
        // The "#" serves as a probe: the wait for a key consumes it, and without a wait it is
        // still in the queue.
        EXPECT_EQ(KeyWaiting() == 0, c.waited);
        // Drops a "#" that was not consumed, which would otherwise answer a prompt in the next
        // case.
        FlushKeys();
        EXPECT_STREQ(PlayerName, c.playerAfter);
        EXPECT_EQ(MaxStartLevel, c.maxLevelAfter);
        EXPECT_EQ(HighScores.count, c.countAfter);
        // The heading of the name entry must still be on the screen after the call, also when Esc
        // or a blank name ended the entry.
        if (!c.nameKeys.empty()) {
            EXPECT_EQ(ScreenText(16, 3, 44), "CONGRATULATIONS! YOU GOT A TOP EIGHT SCORES.");
        }
        // Text left on the screen, above all the key prompt, could otherwise satisfy or spoil the
        // screen checks of the next case.
        ClearScreen();
    }
}

}  // namespace
