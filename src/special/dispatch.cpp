// What a landed special piece does: the dispatch to its effect and the mystery
// piece's reveal.
#include <cstring>

#include "rules/rules.h"
#include "sound/sound.h"
#include "special/cells.h"
#include "special/special.h"
#include "system/system.h"

void LandSpecialPiece()
{
    if (CurrentPiece.id == MysteryPiece)
        RevealMystery();
    switch (CurrentPiece.id) {
    case Bomb:
        ExplodeBomb();
        break;
    case Compactor:
        CompactColumn();
        break;
    case Drill:
        DrillColumn();
        break;
    case RowFiller:
        FillRow();
        break;
    case ColumnFiller:
        FillColumn();
        break;
    default:
        break;
    }
}

// The mystery piece turns into one of the five other kinds at random, shows its new
// look for a second, and the caller then runs that kind's effect.
void RevealMystery()
{
    const int kind = RandomBelow(5);
    CurrentPiece.id = Bomb + kind;
    std::memcpy(CurrentPiece.glyph, SpecialStyleGlyph[kind], sizeof SpecialStyleGlyph[kind]);
    CurrentPiece.foreground = SpecialStyleForeground[kind];
    CurrentPiece.background = SpecialStyleBackground[kind];
    DrawPieceGlyph(CurrentPiece.x, CurrentPiece.y);
    if (MusicEnabled)
        PlayTune("mbl64o1abcdaccfo3cddf");
    SleepMs(1000);
}
