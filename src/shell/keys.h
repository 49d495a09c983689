// The key reader: the one way the game reads a key. Everything outside the shell
// that waits for a key includes only this header.
#pragma once

// The one-byte key codes of the game; every other key is its character code, or
// the scan code of an extended key that is not translated. 0 means no key.
constexpr int KeyUp = 1;
constexpr int KeyLeft = 2;
constexpr int KeyDown = 3;
constexpr int KeyRight = 4;
constexpr int KeyF10 = 5;
constexpr int KeyF3 = 6;

// The flag arguments of ReadKey and TakeKey, and of the high-score table's display.
constexpr int WaitForKey = 1;       // ReadKey waits for a key; the table waits for one
constexpr int DontWait = 0;         // ReadKey returns 0 at once when none waits
constexpr int FlushKeysFirst = 1;   // TakeKey throws away the waiting keys first
constexpr int KeepWaitingKeys = 0;  // TakeKey takes a key that already waits

// Reads one key (blocking non-zero) or returns 0 at once when none waits; clicks
// for every key read while sound is on and no background tune plays.
int ReadKey(int blocking);
// Throws away every waiting key without a click.
void FlushKeys();

// The key-taking rule, for everyone outside the falling phase who needs one key
// (the pause, the level-up panel, the game over, the text entry field): while the
// input thread reads (InputBusy), no second reader competes with it; the call
// waits for that thread to post its key and returns it (the thread then sleeps
// until the next AskForNextKey). Otherwise it reads one key itself, first throwing
// away the keys already waiting when flushFirst is non-zero. Main thread only.
int TakeKey(int flushFirst);
