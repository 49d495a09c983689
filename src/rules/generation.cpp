// Making pieces one step ahead, the preview box that shows the next one, and the swap.
#include <cmath>
#include <cstring>

#include "rules/rules.h"
#include "system/box_characters.h"
#include "system/layout.h"
#include "system/panels.h"
#include "system/system.h"

int PreviewOn = 1;
int ClassicMode;

const char SpecialStyleGlyph[6][3] = {"<>", "\xDC\xDC", "XX", "\x11\x10", "\x19\x19", "\xA8?"};
const int SpecialStyleForeground[6] = {LightRed, Red, LightRed, Brown, Brown, Brown};
const int SpecialStyleBackground[6] = {Black, Black, Black, Black, Black, Red};

// Space, light, medium and dark shade, full block.
static const char GlyphSet[5] = {' ', LightShade, MediumShade, DarkShade, FullBlock};
static const int Level1Foreground[4] = {Black, LightGrey, White, White};
static const int Level1Background[4] = {LightGrey, Black, LightGrey, Black};
static const double OddPieceChance = 0.2;

// Makes NextPiece. The random numbers are drawn in a fixed order, so one generator
// state always gives the same piece: the colours first, then the odd-piece roll,
// then orientation and glyph.
static void MakeNextPiece()
{
    int foreground;
    int background;
    if (Level == 1) {
        const int pair = RandomBelow(4);
        foreground = Level1Foreground[pair];
        background = Level1Background[pair];
    } else {
        foreground = RandomBelow(16);
        background = RandomBelow(8);
        if (foreground == Black && background == Black)
            foreground = LightGrey;
        if (!ClassicMode && Level > 2 && RandomUnit() < OddPieceChance) {
            // Higher levels spread the roll over more kinds: k = 0 blinks, 1..6 are
            // the special pieces, anything larger leaves the piece ordinary.
            const int kind = static_cast<int>((Level - 2) * std::sqrt(RandomUnit()));
            if (kind == 0) {
                foreground += Blinking;
            } else if (kind <= 6) {
                const int style = kind - 1;
                NextPiece.id = Bomb + style;
                std::memcpy(NextPiece.glyph, SpecialStyleGlyph[style], 3);
                NextPiece.foreground = SpecialStyleForeground[style];
                NextPiece.background = SpecialStyleBackground[style];
                return;
            }
        }
    }
    NextPiece.id = RandomBelow(19);
    const char glyph = GlyphSet[RandomBelow(5)];
    // A space shows only its background and a full block only its foreground, so
    // neither may be black.
    if (glyph == ' ' && background == Black)
        background = LightGrey;
    if (glyph == '\xDB' && foreground == Black)
        foreground = LightGrey;
    NextPiece.glyph[0] = glyph;
    NextPiece.glyph[1] = glyph;
    NextPiece.glyph[2] = 0;
    NextPiece.foreground = foreground;
    NextPiece.background = background;
}

void SpawnPiece()
{
    // Right after ClearWell there is no next piece yet: go round twice.
    do {
        CurrentPiece.id = NextPiece.id;
        CurrentPiece.background = NextPiece.background;
        CurrentPiece.foreground = NextPiece.foreground;
        std::memcpy(CurrentPiece.glyph, NextPiece.glyph, sizeof CurrentPiece.glyph);
        MakeNextPiece();
    } while (CurrentPiece.id == NoPiece);
    if (PreviewOn)
        DrawNextPiece();
    CurrentPiece.x = SpawnX;
    CurrentPiece.y = 0;
}

void DrawNextPiece()
{
    SetTextColor(LightGrey);
    SetTextBackground(Black);
    for (int row = PreviewTop; row < PreviewTop + 4; ++row) {
        GotoXY(PreviewLeft, row);
        WriteString("        ");
    }
    const int id = NextPiece.id;
    SetTextColor(NextPiece.foreground);
    SetTextBackground(NextPiece.background);
    if (id >= 0 && id < Bomb) {
        for (int cell = 0; cell < 4; ++cell) {
            GotoXY(PreviewLeft + 2 * ShapeDx[id * 4 + cell], PreviewTop + ShapeDy[id * 4 + cell]);
            WriteString(NextPiece.glyph);
        }
    } else if (id >= Bomb && id <= ColumnFiller) {
        GotoXY(PreviewSpecialColumn, PreviewSpecialRow);
        WriteString(NextPiece.glyph);
    } else if (id == MysteryPiece) {
        GotoXY(PreviewSpecialColumn, PreviewSpecialRow);
        SetTextColor(NextPiece.foreground + Blinking);
        WriteChar(NextPiece.glyph[0]);
        SetTextColor(NextPiece.background + Blinking);
        SetTextBackground(NextPiece.foreground);
        WriteChar(NextPiece.glyph[1]);
    }
}

void DrawNextBox(int on)
{
    SetTextBackground(Black);
    SetTextColor(on ? Blue : Black);
    DrawFrame(PreviewBoxLeft, PreviewBoxTop, PreviewBoxInnerWidth, PreviewBoxInnerRows);
}

// The next piece comes in at the falling piece's position if it fits there; a second
// swap brings the first piece back.
void SwapWithNext()
{
    ErasePiece();
    int id = CurrentPiece.id;
    CurrentPiece.id = NextPiece.id;
    NextPiece.id = id;
    PieceCollides(0, 0);
    if (PieceBlocked) {
        NextPiece.id = CurrentPiece.id;
        CurrentPiece.id = id;
    } else {
        const PieceRecord falling = CurrentPiece;
        CurrentPiece.background = NextPiece.background;
        CurrentPiece.foreground = NextPiece.foreground;
        std::memcpy(CurrentPiece.glyph, NextPiece.glyph, sizeof CurrentPiece.glyph);
        NextPiece.background = falling.background;
        NextPiece.foreground = falling.foreground;
        std::memcpy(NextPiece.glyph, falling.glyph, sizeof NextPiece.glyph);
        DrawNextPiece();
    }
    DrawPiece();
}
