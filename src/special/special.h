// The special pieces: what each single-cell piece does when it lands.
#pragma once

#include "rules/rules.h"  // the ids Bomb..MysteryPiece

// Runs the effect of the landed special piece (CurrentPiece); a mystery piece is
// revealed first. Any other id does nothing.
void LandSpecialPiece();

void RevealMystery();
void ExplodeBomb();
void DrillColumn();
void CompactColumn();
void FillRow();
void FillColumn();
