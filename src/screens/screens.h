// The screens: the game screen, the title screen and menu, the game-over banner and
// the one-line text entry field.
#pragma once

// Clears the console and paints every fixed element of the game screen.
void DrawGameScreen();
// The six-row, sixteen-column emblem with its top-left corner at (left, top), in the
// colour bands red, green and blue.
void DrawEmblem(int left, int top);

// Shows the title screen until a game is to start (sets Level and ClassicMode);
// its exit dialog ends the program.
void RunTitleScreen();

// The game-over tune and banner, a key, then the high-score handling.
void ShowGameOver();

// Edits a field of width characters at (column, row) starting from defaultText;
// returns a new text the caller frees.
char* EditField(int column, int row, const char* defaultText, int width);
char* TrimLeading(char* text);
char* TrimTrailing(char* text);
char* UpperInPlace(char* text);
char* UpperCopy(const char* text);  // new text; the caller frees it
