// The game rules: the well and its pieces, movement and drawing, generation with the
// preview and the swap, landing, row clearing and scoring, levels.
#pragma once

#include "system/layout.h"

// ---- Well and pieces -------------------------------------------------------------

constexpr int WallMarker = 2;
constexpr int SpawnX = 5;
constexpr int WellWidth = 12;   // columns 0 and 11 are the walls
constexpr int WellHeight = 24;  // row 23 is the floor

// The playing cells: columns LeftColumn..RightColumn, rows 0..BottomRow.
constexpr int LeftColumn = 1;
constexpr int RightColumn = WellWidth - 2;
constexpr int BottomRow = WellHeight - 2;

// Where the well shows on the screen: cell (x, y) is two characters wide, from
// column WellScreenColumn(x) on row WellScreenRow(y).
constexpr int WellScreenColumn(int x)
{
    return WellScreenLeft + 2 * (x - LeftColumn);
}
constexpr int WellScreenRow(int y)
{
    return WellScreenTop + y;
}
// The last screen column and row of the playing cells.
constexpr int WellScreenRight = WellScreenColumn(RightColumn) + 1;
constexpr int WellScreenBottom = WellScreenRow(BottomRow);

// Indexed [x][y]: 0 empty, WallMarker for walls and floor, otherwise the cell's
// glyph byte as a signed char widened to int (0xDB is -37).
extern int WellGlyph[WellWidth][WellHeight];
// Colours of the playing cells (x 1..10, y 0..22), indexed [x][y] like WellGlyph.
extern int WellForeground[WellWidth][WellHeight];
extern int WellBackground[WellWidth][WellHeight];

// A piece id: NoPiece, 0..18 a standard piece in one of its orientations, or one of
// the special pieces Bomb..MysteryPiece, whose effects are the special pieces' own.
constexpr int NoPiece = -1;
constexpr int Bomb = 100;
constexpr int Compactor = 101;
constexpr int Drill = 102;
constexpr int RowFiller = 103;
constexpr int ColumnFiller = 104;
constexpr int MysteryPiece = 105;

struct PieceRecord {
    int id;
    int x, y;        // position; unused for the next piece
    char glyph[4];   // two characters and a terminating zero
    int foreground;  // a colour, plus Blinking for a blinking piece
    int background;  // 0..7
};
extern PieceRecord CurrentPiece;
extern PieceRecord NextPiece;

extern const int ShapeDx[76];  // orientation * 4 + cell
extern const int ShapeDy[76];
extern const int RotateNext[19];

void ClearWell();
// The three arrays of one well cell, written together.
void SetCell(int x, int y, int glyph, int foreground, int background);
void EmptyCell(int x, int y);              // no glyph, colours 0
void CopyCell(int x, int fromY, int toY);  // glyph and colours of (x, fromY) into (x, toY)
void PutCell(int x, int y, char glyph);    // stores the glyph in the current piece's colours

// Writes text (normally the two characters of one cell) at well cell (x, y) in the
// given colours.
void DrawCellText(int x, int y, const char* text, int foreground, int background);
// Draws well cell (x, y) as the well holds it: its glyph twice in its stored colours
// (an empty cell writes character 0, which shows blank).
void DrawWellCell(int x, int y);
// Blanks well cell (x, y) in light grey on black, where a piece has left it.
void BlankCell(int x, int y);

// ---- Movement and drawing ----------------------------------------------------------

extern int PieceBlocked;  // result of the latest collision test

void PieceCollides(int dx, int dy);
void MovePiece(int dx, int dy);
void RotatePiece();
void ErasePiece();
void DrawPiece();

// ---- Generation, preview, swap -----------------------------------------------------

extern int PreviewOn;    // 1 while the preview box is shown
extern int ClassicMode;  // set by the title screen; no names and no odd pieces

// Looks of the special pieces Bomb..MysteryPiece, indexed by id - Bomb.
extern const char SpecialStyleGlyph[6][3];
extern const int SpecialStyleForeground[6];
extern const int SpecialStyleBackground[6];

void SpawnPiece();
void DrawNextPiece();
void DrawNextBox(int on);
void SwapWithNext();

// ---- Landing, rows, score ------------------------------------------------------------

extern int Score;
extern int Lines;
extern int ScoreAtLevelStart;
extern int LinesAtLevelStart;
extern int LevelUpDue;

// A new game's counters at zero and no level-up pending, and an empty well. The
// level, the mode and the preview switch are the title screen's choices and stay.
// Called by the main loop before each game and by the tests.
void ResetNewGame();

void LandPiece();
void ClearFullRows();
void ShiftRows(int top, int bottom, int shift);
void AddScore(int points);

// Writes value into the counter on row (ScoreRow, LevelRow or LinesRow; six columns
// wide, right-aligned, from CounterValueColumn) in foreground on blue.
void ShowCounter(int row, int value, int foreground);

// ---- Levels ------------------------------------------------------------------------

extern int Level;

void ShowLevelName();
void AdvanceLevel();
