// Shared set-up for the special-piece tests: wells described as small pictures, a
// fixture on virtual time, and checks of the well, the screen and the services used.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rules/rules.h"
#include "sound/sound.h"
#include "special/special.h"
#include "system/system.h"

// Rows of the well from row top down: '.' empty, '-' '|' '+' line cells, a lower-case
// letter a block showing that letter, '@' the empty cell where the special piece lands.
// Character i of a row is column i + 1. Rows outside the picture are empty.
struct WellPicture {
    int top;
    std::vector<std::string> rows;
};

inline int Stored(unsigned char glyph)
{
    return static_cast<int>(static_cast<signed char>(glyph));
}

// Colours of a lettered block, different from letter to letter.
inline int LetterForeground(char letter)
{
    return 1 + (letter - 'a') % 15;
}
inline int LetterBackground(char letter)
{
    return (letter - 'a') % 8;
}

using Calls = std::vector<std::pair<int, int>>;  // (frequency, milliseconds); 0 Hz is a sleep

inline Calls Repeat(const Calls& part, int times)
{
    Calls all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Calls Sweep(int from, int to, int step)
{
    Calls tones;
    for (int f = from; step > 0 ? f <= to : f >= to; f += step)
        tones.push_back({f, 16});
    return tones;
}

// The notes of the effects' tunes as the music player sounds them.
inline const Calls BombTune = {{391, 29}, {261, 29}, {293, 29}, {261, 29}};
inline const Calls MysteryTune = {{219, 29}, {246, 29}, {261, 29},  {293, 29},  {219, 29},  {261, 29},
                                  {261, 29}, {349, 29}, {1046, 29}, {1174, 29}, {1174, 29}, {1396, 29}};
inline const Calls RowFillerTune = {{4186, 29}, {4698, 29}, {5587, 29}, {5587, 29}};
inline const Calls ColumnFillerTune = {{1396, 29}, {1396, 29}, {1174, 29}, {1046, 29}};

class SpecialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseVirtualTime(1);
        MusicEnabled = 0;
        ClearWell();
        Score = Lines = ScoreAtLevelStart = LinesAtLevelStart = LevelUpDue = 0;
        SetTextColor(7);
        SetTextBackground(0);
        ClearScreen();
    }

    void TearDown() override
    {
        WaitForTuneEnd();
        TuneRunning = 0;  // a test's own stand-in for a playing tune ends with the test
        MusicEnabled = 0;
    }

    // A background tune plays on the music thread; its notes land in the service
    // record only once it has ended.
    static void WaitForTuneEnd()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (TuneRunning != 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(TuneRunning, 0) << "the background tune did not end";
    }

    // Fills the well from the picture, puts special piece id on its '@' in the piece's
    // own look, and draws both as the game shows them before the landing.
    static void Prepare(const WellPicture& picture, int id)
    {
        ClearWell();
        for (int r = 0; r < static_cast<int>(picture.rows.size()); ++r) {
            const std::string& row = picture.rows[static_cast<std::size_t>(r)];
            for (int i = 0; i < static_cast<int>(row.size()); ++i) {
                const int x = i + 1;
                const int y = picture.top + r;
                const char c = row[static_cast<std::size_t>(i)];
                if (c == '@') {
                    CurrentPiece.x = x;
                    CurrentPiece.y = y;
                } else if (c != '.') {
                    const bool lettered = c >= 'a' && c <= 'z';
                    SetCell(x, y, GlyphOf(c), lettered ? LetterForeground(c) : 6,
                            lettered ? LetterBackground(c) : 0);
                }
            }
        }
        SetPieceKind(id);
        ShiftRows(0, WellHeight - 2, 0);
        DrawPiece();
        TakeServiceCalls();
    }

    static void SetPieceKind(int id)
    {
        CurrentPiece.id = id;
        CurrentPiece.glyph[0] = SpecialStyleGlyph[id - Bomb][0];
        CurrentPiece.glyph[1] = SpecialStyleGlyph[id - Bomb][1];
        CurrentPiece.glyph[2] = 0;
        CurrentPiece.foreground = SpecialStyleForeground[id - Bomb];
        CurrentPiece.background = SpecialStyleBackground[id - Bomb];
    }

    static int GlyphOf(char c)
    {
        switch (c) {
        case '-':
            return Stored(0xC4);
        case '|':
            return Stored(0xB3);
        case '+':
            return Stored(0xC5);
        default:
            return c;
        }
    }

    static char PictureChar(int glyph)
    {
        if (glyph == 0)
            return '.';
        if (glyph == Stored(0xC4))
            return '-';
        if (glyph == Stored(0xB3))
            return '|';
        if (glyph == Stored(0xC5))
            return '+';
        if (glyph >= 'a' && glyph <= 'z')
            return static_cast<char>(glyph);
        return '?';
    }

    // The well holds exactly the picture (glyphs and colours; line cells in colour
    // 6 on 0, the fillers' colours); the walls and the floor are intact.
    static void ExpectWell(const WellPicture& expected)
    {
        std::vector<std::string> shown;
        for (int r = 0; r < static_cast<int>(expected.rows.size()); ++r) {
            std::string row;
            for (int x = 1; x <= 10; ++x)
                row += PictureChar(WellGlyph[x][expected.top + r]);
            shown.push_back(row);
        }
        EXPECT_EQ(shown, expected.rows) << "well rows from row " << expected.top;
        for (int y = 0; y <= 22; ++y) {
            for (int x = 1; x <= 10; ++x) {
                const int r = y - expected.top;
                const bool inside = r >= 0 && r < static_cast<int>(expected.rows.size());
                const char c =
                    inside ? expected.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(x - 1)]
                           : '.';
                if (!inside) {
                    EXPECT_EQ(WellGlyph[x][y], 0) << "cell " << x << "," << y;
                }
                const bool letter = c >= 'a' && c <= 'z';
                const int foreground = c == '.' ? 0 : letter ? LetterForeground(c) : 6;
                const int background = c == '.' || !letter ? 0 : LetterBackground(c);
                EXPECT_EQ(WellForeground[x][y], foreground) << "foreground of " << x << "," << y;
                EXPECT_EQ(WellBackground[x][y], background) << "background of " << x << "," << y;
            }
            EXPECT_EQ(WellGlyph[0][y], WallMarker);
            EXPECT_EQ(WellGlyph[11][y], WallMarker);
        }
        for (int x = 1; x <= 10; ++x)
            EXPECT_EQ(WellGlyph[x][23], WallMarker);
    }

    // The screen shows the well: every occupied cell its glyph twice in its colours,
    // every empty cell blank on black, with no stars, heads or piece left over.
    static void ExpectScreenShowsWell()
    {
        for (int y = 0; y <= 22; ++y) {
            for (int x = 1; x <= 10; ++x) {
                for (int half = 0; half < 2; ++half) {
                    const int column = 2 * x + 26 + half;
                    const int row = y + 2;
                    const int character = ScreenChar(column, row);
                    const int attribute = ScreenAttr(column, row);
                    if (WellGlyph[x][y] == 0) {
                        EXPECT_TRUE(character == 0 || character == ' ')
                            << "cell " << x << "," << y << " shows " << character;
                        EXPECT_EQ(attribute & 0x70, 0) << "background of blank cell " << x << "," << y;
                    } else {
                        EXPECT_EQ(character, static_cast<unsigned char>(WellGlyph[x][y]))
                            << "cell " << x << "," << y;
                        EXPECT_EQ(attribute,
                                  (WellForeground[x][y] & 0x8F) | ((WellBackground[x][y] << 4) & 0x70))
                            << "colours of cell " << x << "," << y;
                    }
                }
            }
        }
    }

    static Calls TakeCalls()
    {
        Calls calls;
        for (const ServiceCall& call : TakeServiceCalls())
            calls.push_back({call.frequency, call.milliseconds});
        return calls;
    }

    // The tones among the calls (the sleeps left out), once every tune has ended.
    static Calls TakeTones()
    {
        WaitForTuneEnd();
        Calls tones;
        for (const auto& call : TakeCalls()) {
            if (call.first > 0)
                tones.push_back(call);
        }
        return tones;
    }

    // How many whole performances of tune the tones are, or -1 if they are not that.
    static int Performances(const Calls& tones, const Calls& tune)
    {
        if (tones.size() % tune.size() != 0)
            return -1;
        const int count = static_cast<int>(tones.size() / tune.size());
        return tones == Repeat(tune, count) ? count : -1;
    }
};
