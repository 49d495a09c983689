// Where each part of the game's screens sits on the 80x25 console, in the columns
// 1..80 and rows 1..25 that GotoXY takes. Every part of the game that draws
// includes this header, so it sits beside the console.
#pragma once

// ---- The game screen -------------------------------------------------------------

// The top line: the level's name from the left, the time of day at the right.
constexpr int LevelNameColumn = 1;
constexpr int LevelNameRow = 1;
constexpr int LevelNameWidth = 34;  // the longest name; shorter ones are padded with blanks
constexpr int ClockColumn = 75;
constexpr int ClockRow = 1;

// The well's playing cells start at this column and row, two columns to a cell; the
// walls stand in the columns either side of them and the floor on the row below.
constexpr int WellScreenLeft = 28;
constexpr int WellScreenTop = 2;

// Left of the well: the emblem, the mode's title with the version under it, and the
// help box.
constexpr int GameEmblemLeft = 5;
constexpr int GameEmblemTop = 4;
constexpr int ModeTitleColumn = 6;
constexpr int ModeTitleRow = 11;
constexpr int VersionColumn = 7;
constexpr int VersionRow = 12;
constexpr int HelpLeft = 1;
constexpr int HelpTop = 14;

// The side panel right of the well. The preview box's frame, and inside it where
// the next piece shows: a standard piece's cell (dx, dy) at column PreviewLeft +
// 2 dx, row PreviewTop + dy; a special piece at (PreviewSpecialColumn,
// PreviewSpecialRow).
constexpr int PreviewBoxLeft = 51;
constexpr int PreviewBoxTop = 2;
constexpr int PreviewBoxInnerWidth = 10;
constexpr int PreviewBoxInnerRows = 5;
constexpr int PreviewLeft = 53;
constexpr int PreviewTop = 4;
constexpr int PreviewSpecialColumn = 56;
constexpr int PreviewSpecialRow = 6;

// The counters: a label from CounterLeft, the value six columns wide and
// right-aligned from CounterValueColumn.
constexpr int CounterLeft = 50;
constexpr int CounterValueColumn = 57;
constexpr int ScoreRow = 9;
constexpr int LevelRow = 10;
constexpr int LinesRow = 11;

// The player's name under its label, and the music status under them.
constexpr int PlayerColumn = 64;
constexpr int PlayerLabelRow = 3;
constexpr int PlayerNameRow = 4;
constexpr int MusicStatusColumn = 64;
constexpr int MusicStatusRow = 6;

// The credits: a line of text over a picture.
constexpr int CreditsLineColumn = 56;
constexpr int CreditsLineRow = 13;
constexpr int CreditsLeft = 50;
constexpr int CreditsTop = 14;

// ---- Panels over the game screen -------------------------------------------------

// The level-up panel: a double frame as wide as the well, its top on this row.
constexpr int LevelUpTop = 12;

// The pause panel: columns 34..42 of rows 12..14, over the middle of the well.
constexpr int PauseLeft = 34;
constexpr int PauseTop = 12;
constexpr int PauseRight = 42;
constexpr int PauseBottom = 14;

// The GAME OVER banner's top-left cell.
constexpr int GameOverLeft = 5;
constexpr int GameOverTop = 12;

// ---- Panels of the title and the high-score table --------------------------------

// The exit dialog: a panel one row high, and the answer's one-character field.
constexpr int ExitDialogLeft = 22;
constexpr int ExitDialogTop = 11;
constexpr int ExitDialogInnerWidth = 31;
constexpr int ExitAnswerColumn = 53;
constexpr int ExitAnswerRow = 12;

// The high-score table: a panel with one row per entry (one row when empty).
constexpr int TableLeft = 21;
constexpr int TableTop = 12;
constexpr int TableInnerWidth = 33;

// The congratulation that asks a player in the table for a name, and the name's field.
constexpr int CongratulationLeft = 14;
constexpr int CongratulationTop = 2;
constexpr int CongratulationInnerWidth = 44;
constexpr int CongratulationInnerRows = 3;
constexpr int NameFieldColumn = 30;
constexpr int NameFieldRow = 5;

// The line that says why the scores could not be read or saved.
constexpr int ScoreMessageColumn = 2;
constexpr int ScoreMessageRow = 23;

// ---- The title screen ------------------------------------------------------------

// Four emblems along the top, TitleEmblemStep columns apart.
constexpr int TitleEmblemCount = 4;
constexpr int TitleEmblemLeft = 3;
constexpr int TitleEmblemTop = 1;
constexpr int TitleEmblemStep = 19;
// The name banner, with the slogan typed out above it and below it.
constexpr int NameBannerLeft = 15;
constexpr int NameBannerTop = 10;
constexpr int SloganColumn = 11;
constexpr int SloganAboveRow = 9;
constexpr int SloganBelowRow = 15;
// The credits notice, then the menu: one line per key from MenuTop, the key's name
// from MenuKeyColumn, its text from MenuTextColumn; "PRESS" stands before the third
// line.
constexpr int CreditsNoticeColumn = 18;
constexpr int CreditsNoticeRow = 18;
constexpr int MenuTop = 19;
constexpr int MenuKeyColumn = 31;
constexpr int MenuTextColumn = 37;
constexpr int MenuPressColumn = 24;
