// Private to the system layer: the terminal session's parts that the signal
// handlers use. Everything here is async-signal-safe.
#pragma once

#include <signal.h>

#include <atomic>

// Non-zero while the game has the terminal open.
extern std::atomic<int> TerminalOpen;

// The signals whose handlers give the terminal back; blocked on a thread while it
// writes to the terminal, so that no handler cuts its frame off half-way.
extern sigset_t TerminalSignals;

// Raw keys and the alternate screen with the cursor hidden, unless the terminal has
// been given back for good.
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

// Installs the handlers, once; the terminal's opening calls it.
void InstallSignalHandlers();
