// The falling phase's fast drop, the pause and the level-up panel on the real well and
// the in-memory screen, with keys typed into a pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rules/rules.h"
#include "shell/shell.h"
#include "sound/sound.h"
#include "support/new_game.h"
#include "support/screen_text.h"
#include "system/system.h"

namespace {

// The keyboard of this test program: a pipe the tests type into.
int KeyboardPipe[2] = {-1, -1};

// Types a key every few milliseconds until the operation under test has returned,
// so that a wait for a fresh key ends however the keys before it were flushed.
class KeepTyping {
public:
    KeepTyping()
        : typist([this] {
              while (!done) {
                  const char key = 'k';
                  EXPECT_EQ(write(KeyboardPipe[1], &key, 1), 1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {}
    ~KeepTyping()
    {
        done = true;
        typist.join();
        FlushKeys();
    }

private:
    std::atomic<bool> done{false};
    std::thread typist;
};

class Shell : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(pipe(KeyboardPipe), 0);
        UseKeyboardInput(KeyboardPipe[0]);
        KeyEvent = CreateEventSem(nullptr, 0, 0);
        KeyWanted = CreateEventSem(nullptr, 0, 0);
    }

    void SetUp() override
    {
        ResetToNewGame();
        QuitRequested = 0;
    }
};

struct DropCase {
    const char* name;
    int id, foreground;
    int rows;  // how far the piece falls from the spawn point to the floor
    int pointsPerRow;
};

TEST_F(Shell, FastDropFallsToTheFloorScoringEveryRow)
{
    const DropCase cases[] = {
        {"lying I", 0, 7, 20, 1},
        {"blinking lying I", 0, 128 + 7, 20, 5},
        {"bomb", 100, 12, 22, 1},
    };
    for (const DropCase& c : cases) {
        ClearWell();
        ClearScreen();
        Score = 0;
        CurrentPiece = PieceRecord{c.id, SpawnX, 0, {'\xDB', '\xDB', 0, 0}, c.foreground, 0};
        DrawPiece();
        DropDelay = 0;
        RunFallingPhase();
        EXPECT_EQ(PieceBlocked, 1) << c.name;
        EXPECT_EQ(CurrentPiece.y, c.rows) << c.name;
        EXPECT_EQ(Score, c.rows * c.pointsPerRow) << c.name;
        // The piece shows only where it landed, in the bottom row.
        EXPECT_EQ(ScreenText(2 * SpawnX + 26, 24, 2), "\xDB\xDB") << c.name;
        int shown = 0;
        for (int row = 2; row <= 24; ++row)
            for (int column = 28; column <= 47; ++column)
                shown += ScreenChar(column, row) == 0xDB;
        EXPECT_EQ(shown, c.id < 100 ? 8 : 2) << c.name;
    }
}

// Whoever wakes on the post must not take the input thread for one still reading:
// the falling phase would ask for no key for a whole interval, and the pause would end
// at once on a key that is already gone. The same thread then reads every key asked
// of it, and only those: a key typed before it is asked for waits for it.
TEST_F(Shell, TheInputThreadHasLeftItsReadWhenItsKeyIsPostedAndReadsTheNextWhenAsked)
{
    const std::pair<std::string, int> keys[] = {{"q", 'q'}, {"\x1b[D", KeyLeft}, {"z", 'z'}};
    ThreadId reader = 0;
    for (const auto& [typed, key] : keys) {
        ResetEventSem(KeyEvent);
        ASSERT_EQ(write(KeyboardPipe[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        if (reader != 0) {
            EXPECT_NE(KeyWaiting(), 0) << typed << " was read before it was asked for";
        }
        AskForNextKey();
        ASSERT_EQ(WaitEventSem(KeyEvent, 0, 1), 1);
        EXPECT_EQ(InputBusy, 0) << typed;
        EXPECT_EQ(LastKey, key);
        if (reader == 0)
            reader = InputThreadId;
        EXPECT_EQ(InputThreadId, reader) << "a second input thread for " << typed;
    }
    // As at the program's end: closing KeyWanted ends the thread.
    CloseEventSem(KeyWanted);
    WaitThread(&reader);
    KeyWanted = CreateEventSem(nullptr, 0, 0);
    InputThreadId = 0;
}

TEST_F(Shell, PausePutsBackEveryCellAndTheAttribute)
{
    // Varied content under and around the panel.
    for (int row = 11; row <= 15; ++row) {
        for (int column = 33; column <= 43; ++column) {
            SetTextAttr((row * 7 + column * 13) & 0xFF);
            GotoXY(column, row);
            WriteChar(static_cast<char>(0x80 + row + column));
        }
    }
    SetTextAttr(0xAB);
    std::vector<int> before;
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            before.push_back(ScreenChar(column, row) << 8 | ScreenAttr(column, row));
    {
        KeepTyping typing;
        Pause();
    }
    std::vector<int> after;
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            after.push_back(ScreenChar(column, row) << 8 | ScreenAttr(column, row));
    EXPECT_EQ(after, before);
    TextInfo info;
    GetTextInfo(&info);
    EXPECT_EQ(info.attribute, 0xAB);
}

TEST_F(Shell, LevelUpPanelShowsTheNewLevelAndWaitsForAKey)
{
    Level = 4;
    {
        KeepTyping typing;
        AdvanceLevel();
    }
    EXPECT_EQ(Level, 5);
    // Light cyan frame on red (the background 12 keeps only its low bits).
    EXPECT_EQ(ScreenText(28, 12, 20), "\xC9" + std::string(18, '\xCD') + "\xBB");
    EXPECT_EQ(ScreenText(28, 14, 20), "\xBA  Entering        \xBA");
    EXPECT_EQ(ScreenText(28, 16, 20), "\xC8" + std::string(18, '\xCD') + "\xBC");
    EXPECT_EQ(ScreenAttr(28, 12), Attribute(11, 4));
    EXPECT_EQ(ScreenText(30, 13, 16), "Congratulations!");
    EXPECT_EQ(ScreenAttr(30, 13), Attribute(142, 4));
    EXPECT_EQ(ScreenAttr(31, 14), Attribute(1, 4));
    EXPECT_EQ(ScreenText(36, 15, 7), "Level 5");
    EXPECT_EQ(ScreenAttr(36, 15), Attribute(1, 4));
    EXPECT_EQ(ScreenAttr(42, 15), Attribute(14, 4));
    // After the key the side panel's level is yellow on blue again.
    EXPECT_EQ(ScreenText(57, 10, 6), "     5");
    EXPECT_EQ(ScreenAttr(57, 10), Attribute(14, 1));
}

}  // namespace
