// Private to the system layer: the terminal session's parts that the signal
// handlers use. Everything here is async-signal-safe.
#pragma once

#include <atomic>

// Non-zero while the game has the terminal open.
extern std::atomic<int> TerminalOpen;

// A thread marks its writes to the terminal: the handler of a signal that gives
// the terminal back or takes it again, arriving on that thread meanwhile, is put
// off until the write is whole and then runs, so that no handler cuts its own
// thread's frame short. (Another thread's handler waits for the frame instead.)
void BeginTerminalWrite();
void EndTerminalWrite();
// True when such a signal arrived on this thread during its write and waits for
// the write's end: the write is then abandoned rather than waited for.
bool TerminalSignalWaiting();

// Raw keys and the alternate screen with the cursor hidden, unless the terminal has
// been restored for good.
void TakeTerminal();
// The terminal as it was found: the cursor shown in its own shape, colours reset,
// the main screen back, the original settings; lent until TakeTerminal (ending
// false) or for good. No byte of a frame follows it.
void GiveTerminalBack(bool ending);
// Raw keys and the alternate screen again after a stop that was not the game's own
// (SIGSTOP), while the game still has the terminal; then a whole repaint.
void RetakeTerminal();
// Asks for a whole repaint and wakes a key read that waits meanwhile.
void RequestRepaint();

// The handlers are installed once, in two steps, so that the terminal can be taken
// in between: first the faults' handlers, while every other signal the game
// handles waits blocked on this thread; then the others, and the signals blocked
// meanwhile are let through to them. The terminal's opening calls both.
void InstallFaultHandlers();
void InstallSignalHandlers();
