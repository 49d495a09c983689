// The bomb: marks, then clears, the cells within two steps of where it landed.
#include "rules/rules.h"
#include "sound/sound.h"
#include "special/cells.h"
#include "special/special.h"
#include "system/system.h"

namespace {

struct BlastOffsets {
    int count;
    int offset[16][2];  // (dx, dy), dy downwards
};

// The centre, the four straight neighbours, the four diagonals and the four cells two
// steps away, with a centre entry between the rings where the animation pauses. In
// each straight direction the near cell comes before the far one: the walk stops at
// the first wall or floor cell, so it never reaches beyond them.
constexpr BlastOffsets BlastPattern = {
    16,
    {{0, 0},
     {-1, 0},
     {0, -1},
     {1, 0},
     {0, 1},
     {0, 0},
     {-1, 1},
     {-1, -1},
     {1, -1},
     {1, 1},
     {0, 0},
     {0, 2},
     {-2, 0},
     {0, -2},
     {2, 0},
     {0, 0}},
};

// True where the blast walk ends: above the well, left of it, or on a wall or the floor.
bool StopsBlast(int x, int y)
{
    return x < 0 || y < 0 || x >= WellWidth || y >= WellHeight || WellGlyph[x][y] == WallMarker;
}

}  // namespace

// Two walks over the pattern: the first shows the cells in reach as stars, the second
// empties them. Every block in reach scores in both walks.
void ExplodeBomb()
{
    double mark = NowSeconds();
    for (int pass = 0; pass < 2; ++pass) {
        const bool marking = pass == 0;
        for (int i = 0; i < BlastPattern.count; ++i) {
            const int dx = BlastPattern.offset[i][0];
            const int dy = BlastPattern.offset[i][1];
            const bool centre = dx == 0 && dy == 0;
            if (centre && MusicEnabled)
                PlayTune("mfl64o1gcdco3");
            const int x = CurrentPiece.x + dx;
            const int y = CurrentPiece.y + dy;
            if (StopsBlast(x, y))
                break;
            if (WellGlyph[x][y] != 0)
                AddScore(5);
            if (marking) {
                DrawCellText(x, y, "**", Red, Black);
            } else {
                EmptyCell(x, y);
                BlankCell(x, y);
            }
            if (centre && marking)
                PacedSleep(10, &mark);
        }
    }
}
