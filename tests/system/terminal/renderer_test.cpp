// The renderer's view of the console in a window of 24 rows, on screens drawn by
// the game's own drawing code: which row is left out, where the top row's texts
// go, and where the cursor stands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "rules/rules.h"
#include "screens/screens.h"
#include "sound/sound.h"
#include "support/keyboard_pipe.h"
#include "system/terminal/renderer.h"

namespace {

std::string ViewText(const ScreenView& view, int column, int row, int length)
{
    std::string text;
    for (int index = 0; index < length; ++index)
        text += static_cast<char>(view.cells[row - 1][column - 1 + index].character);
    return text;
}

// Whether view row viewRow shows console row consoleRow, apart from cells that
// were blank on black in the console (where folded texts may land).
bool ShowsRow(const ScreenView& view, int viewRow, int consoleRow)
{
    for (int column = 1; column <= ScreenWidth; ++column) {
        const ScreenCell was = Console.cells[consoleRow - 1][column - 1];
        const ScreenCell now = view.cells[viewRow - 1][column - 1];
        const bool empty = (was.character == ' ' || was.character == 0) && (was.attribute & 0xF0) == 0;
        if (!empty && (was.character != now.character || was.attribute != now.attribute))
            return false;
    }
    return true;
}

TEST(RendererTest, TheGameScreenFoldsItsTopRowIntoBlankCellsBelow)
{
    struct Case {
        int level;
        const char* firstRow;   // the level name's cells on the view's first row
        const char* secondRow;  // and what is carried to its second row
    };
    const Case cases[] = {
        {1, "A beginning...", ""},
        {9, "The Infinite Improbability", "Drive"},
        {27, "Terra Incognita 7", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.level);
        SetTextMode(3);
        ClassicMode = 0;
        Level = test.level;
        DrawGameScreen();
        ShowLevelName();
        GotoXY(75, 1);
        SetTextColor(0);
        SetTextBackground(3);
        WriteString("12:34");
        const ScreenView view = ViewOf(Console, FoldedScreenHeight);
        ASSERT_EQ(view.rows, 24);
        for (int row = 1; row <= 24; ++row)
            EXPECT_TRUE(ShowsRow(view, row, row + 1)) << "view row " << row;
        const std::string first = test.firstRow;
        EXPECT_EQ(ViewText(view, 1, 1, static_cast<int>(first.size())), first);
        const std::string second = test.secondRow;
        EXPECT_EQ(ViewText(view, 1, 2, static_cast<int>(second.size())), second);
        EXPECT_EQ(ViewText(view, 75, 1, 5), "12:34") << "the clock keeps its columns";
        EXPECT_EQ(view.cells[0][74].attribute, 0x30);
        EXPECT_EQ(ViewText(view, 27, 24, 1), "\xC0") << "the well's floor stays";
    }
}

TEST(RendererTest, TheLevelUpPanelMovesUpWithTheWell)
{
    SetTextMode(3);
    ClassicMode = 0;
    MusicEnabled = 0;
    Level = 4;
    DrawGameScreen();
    ShowLevelName();
    // The panel throws away keys typed before it shows: a key is typed until it answers.
    std::atomic<bool> answered{false};
    const int keyboard = KeyboardWriteEnd();
    std::thread typist([&] {
        while (!answered) {
            if (write(keyboard, "k", 1) != 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    AdvanceLevel();  // the panel stays on the screen until the well is drawn again
    answered = true;
    typist.join();
    const ScreenView view = ViewOf(Console, FoldedScreenHeight);
    for (int row = 1; row <= 24; ++row)
        EXPECT_TRUE(ShowsRow(view, row, row + 1)) << "view row " << row;
    EXPECT_EQ(ViewText(view, 30, 12, 16), "Congratulations!");
    EXPECT_EQ(ViewText(view, 36, 14, 7), "Level 5");
    EXPECT_EQ(ViewText(view, 1, 1, 11), "Bombing Run");
}

TEST(RendererTest, ABlankRowIsLeftOutButNotTheCursorsRow)
{
    struct Case {
        int cursorKind;
        int cursorRow;
        int leftOut;  // the row left out, 1-based
    };
    // Rows 20 and 25 are blank; the bottom one goes unless the cursor stands on it.
    const Case cases[] = {{0, 25, 25}, {2, 10, 25}, {2, 25, 20}};
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.cursorKind) + " at row " + std::to_string(test.cursorRow));
        SetTextMode(3);
        ClearScreen();
        SetTextAttr(0x1F);
        for (int row = 1; row <= ScreenHeight; ++row) {
            if (row == 20 || row == 25)
                continue;
            GotoXY(1, row);
            WriteFormatted("row %d", row);
        }
        SetCursorType(test.cursorKind);
        GotoXY(40, test.cursorRow);
        const ScreenView view = ViewOf(Console, FoldedScreenHeight);
        for (int row = 1; row <= 24; ++row)
            EXPECT_TRUE(ShowsRow(view, row, row < test.leftOut ? row : row + 1)) << "view row " << row;
        EXPECT_EQ(view.cursorX, 40);
        EXPECT_EQ(view.cursorY, test.cursorRow > test.leftOut ? test.cursorRow - 1 : test.cursorRow);
        const ScreenView full = ViewOf(Console, ScreenHeight);
        EXPECT_EQ(full.rows, 25);
        EXPECT_EQ(full.cursorY, test.cursorRow);
    }
}

}  // namespace
