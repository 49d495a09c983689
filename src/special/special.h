// The special pieces: what each single-cell piece does when it lands.
#pragma once

constexpr int Bomb = 100;
constexpr int Compactor = 101;
constexpr int Drill = 102;
constexpr int RowFiller = 103;
constexpr int ColumnFiller = 104;
constexpr int MysteryPiece = 105;

// Runs the effect of the landed special piece (CurrentPiece); a mystery piece is
// revealed first. Any other id does nothing.
void LandSpecialPiece();

void RevealMystery();
void ExplodeBomb();
void DrillColumn();
void CompactColumn();
void FillRow();
void FillColumn();
