// The program shell: start-up and end, the main loop with its per-piece cycle, the
// falling phase with its input thread and the pause. The key reader and the
// key-taking rule have their own header, shell/keys.h.
#pragma once

#include <atomic>

#include "shell/keys.h"
#include "system/system.h"

// ---- Start-up and end --------------------------------------------------------

extern TextInfo StartupTextInfo;  // the console as the program found it
extern EventSem KeyEvent;         // posted by the input thread for each key
extern EventSem KeyWanted;        // posted when the input thread is to read the next key
extern int QuitRequested;         // set by Esc during the falling phase

// Start-up: saves the console state, sets text mode 3, clears the screen, hides the
// cursor, applies the command line and creates KeyEvent and KeyWanted.
void InitProgram(int argumentCount, char** arguments);
// Mutes the game when the first argument is exactly "/m", "/M", "-m" or "-M".
void ApplyCommandLine(int argumentCount, char** arguments);
// Title screen, one game, game over, for ever.
[[noreturn]] void RunMainLoop();
// The normal end after the exit dialog: normal cursor, KeyEvent and KeyWanted closed
// (which ends the input thread), the saved text mode and the normal attribute back,
// screen cleared, exit status 0.
[[noreturn]] void EndProgram();

// ---- Falling phase and the key-taking rule ----------------------------------

extern float DropDelay;  // seconds per fall step; 0 = fast drop

// The input thread's state. Only the falling phase and TakeKey touch it (tests
// ask the input thread for keys through AskForNextKey); everyone else who needs a
// key calls TakeKey.
extern std::atomic<int> LastKey;             // the key the input thread read last
extern std::atomic<int> InputBusy;           // set from asking for a key until it is read
extern std::atomic<ThreadId> InputThreadId;  // the input thread; 0 until it first starts
extern int KeyPosted;                        // result of the last timed wait

// Lets the current piece fall until it lands (PieceBlocked) or Esc is pressed.
void RunFallingPhase();
// The input thread, started once and kept for the whole program: reads one key,
// stores it in LastKey, clears InputBusy, posts KeyEvent, then sleeps until
// KeyWanted is posted and reads the next; ends when KeyWanted is closed.
void InputThreadMain(void* argument);
// Has the input thread read the next key: raises InputBusy, then wakes the thread,
// or starts it the first time (a failed start lowers InputBusy again, so the next
// call tries again). Call only while InputBusy is clear. Main thread only.
void AskForNextKey();
// "%2d:%02d" of the local time of day, newly allocated; the caller frees it.
char* ClockText();

// ---- Pause ---------------------------------------------------------------------

// Shows the blinking PAUSE panel, waits for a key and restores what it covered.
void Pause();
