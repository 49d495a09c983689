// The text entry field driven by keys from a pipe, and the text operations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "screens/screens.h"
#include "shell/shell.h"
#include "sound/sound.h"
#include "support/input_thread.h"
#include "support/keyboard_pipe.h"
#include "support/screen_text.h"
#include "system/system.h"

namespace {

// One run of the field. Where shown is one cell longer than the field, its last dot proves that
// the cell beyond was left alone.
struct FieldCase {
    const char* what;
    const char* defaultText;
    int width;
    std::string firstKey;  // the key the input thread reads, as a terminal sends it
    std::string typed;     // the keys after it
    const char* result;
    std::string shown;  // the field's cells afterwards
    int cursorColumn;   // where the last key left the cursor; 0: not checked
};

TEST(EditField, KeySequences)
{
    MusicEnabled = 0;
    KeyboardWriteEnd();
    const int column = 30;
    const int row = 5;
    // In the first case the text is not padded: " a b " covers 5 of the 16 cells and 11 dots
    // remain. Once a key edits the field, the rest is blanked, so the other width 16 cases end in
    // spaces. In the case with 19 letters, q, r and s are dropped and the cursor rests on column
    // 46, just past the field. Home and F1 have scan codes 71 and 59, which are the characters "G"
    // and ";".
    const std::vector<FieldCase> cases = {
        {"Enter first returns the default exactly and leaves it shown", " a b ", 16, "\r", "", " a b ",
         " a b " + std::string(11, '.'), 0},
        {"a printable first key replaces the default", "(unknown)", 16, "x", "\r", "x",
         "x" + std::string(15, ' '), 0},
        {"Backspace first erases the default", "(unknown)", 16, "\x7f", "\r", "", std::string(16, ' '), 0},
        {"only blanks give the empty text", "(unknown)", 16, " ", "  \r", "", std::string(16, ' '), 0},
        {"blanks around the text are trimmed", "(unknown)", 16, " ", " a b \r", "a b",
         "  a b " + std::string(10, ' '), 0},
        {"letters keep their case", "(unknown)", 16, "A", "nn\r", "Ann", "Ann" + std::string(13, ' '), 0},
        {"Backspace removes the last character", "(unknown)", 16, "a",
         "bc\x7f\x08"
         "d\r",
         "ad", "ad" + std::string(14, ' '), 0},
        {"Backspace on an empty text does nothing", "(unknown)", 16, "\x7f", "\x7fz\r", "z",
         "z" + std::string(15, ' '), 0},
        {"Esc erases what was typed and gives the empty text", "(unknown)", 16, "a", "bc\x1b", "",
         std::string(16, ' '), 0},
        {"Esc first gives the empty text", "(unknown)", 16, "\x1b", "", "", std::string(16, ' '), 0},
        {"a width 1 field drops a second character", "n", 1, "y", "z\r", "y", "y.", 0},
        {"Backspace frees a width 1 field again", "n", 1, "y", "\x7fz\r", "z", "z.", 0},
        {"a width 16 field takes exactly 16 characters", "(unknown)", 16, "a", "bcdefghijklmnopqrs\r",
         "abcdefghijklmnop", "abcdefghijklmnop.", column + 16},
        {"arrows, function keys and control codes are ignored", "(unknown)", 16, "\x1b[A",
         "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOR\x1b[21~\t\x01k\r", "k", "k" + std::string(15, ' '), 0},
        {"keys known by their scan code type that character", "(unknown)", 16, "a", "\x1b[H\x1bOP\r", "aG;",
         "aG;" + std::string(13, ' '), 0},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetTextColor(7);
        SetTextBackground(0);
        ClearScreen();
        GotoXY(column, row);
        // Lays one dot more than the field is wide, so both unpadded cells and writing past the
        // end become visible.
        WriteString(
            std::string(static_cast<std::size_t>(c.width) + 1, '.').c_str());  // shows what the field touches

        char* result;
        {
            // The inner braces end this object before the results are checked.
            KeysThroughInputThread typing(c.firstKey, c.typed);
            result = EditField(column, row, c.defaultText, c.width);
        }
        EXPECT_EQ(InputBusy, 0);
        if (c.cursorColumn != 0) {
            EXPECT_EQ(WhereX(), c.cursorColumn);
        }
        EXPECT_STREQ(result, c.result);
        EXPECT_EQ(ScreenText(column, row, static_cast<int>(c.shown.size())), c.shown);
        // The field must have used up every key; one left over would reach whatever reads the
        // keyboard next.
        EXPECT_EQ(KeyWaiting(), 0);
        // EditField hands over allocated memory, even when it returns the default text.
        std::free(result);
    }
}

struct TextCase {
    const char* text;
    const char* leading;
    const char* trailing;
    const char* upper;
};

TEST(TextOperations, TrimAndUpperCase)
{
    // Only blanks are trimmed, so the tabs around "x" stay. Upper case applies to a to z alone:
    // "{", which follows "z" in ASCII, and bytes above 0x7F come through unchanged.
    const std::vector<TextCase> cases = {
        {"", "", "", ""},
        {"   ", "", "", "   "},
        {"  a b  ", "a b  ", "  a b", "  A B  "},
        {"abc", "abc", "abc", "ABC"},
        {"y", "y", "y", "Y"},
        {"\tx\t", "\tx\t", "\tx\t", "\tX\t"},
        {"z9 \xE9\x84{", "z9 \xE9\x84{", "z9 \xE9\x84{", "Z9 \xE9\x84{"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[32];
        std::strcpy(buffer, c.text);
        // The result must be the buffer's own start, so the text is moved down rather than a
        // pointer into its middle returned. Each operation changes the buffer, hence the fresh
        // copy before the next one.
        EXPECT_EQ(TrimLeading(buffer), buffer);
        EXPECT_STREQ(buffer, c.leading);
        std::strcpy(buffer, c.text);
        EXPECT_EQ(TrimTrailing(buffer), buffer);
        EXPECT_STREQ(buffer, c.trailing);
        std::strcpy(buffer, c.text);
        EXPECT_EQ(UpperInPlace(buffer), buffer);
        EXPECT_STREQ(buffer, c.upper);
        // Unlike the others, this one leaves its argument alone and returns memory that the caller
        // frees.
        char* copy = UpperCopy(c.text);
        EXPECT_NE(copy, c.text);
        EXPECT_STREQ(copy, c.upper);
        std::free(copy);
    }
}

}  // namespace
