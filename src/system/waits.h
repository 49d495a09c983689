// Private to the system layer's services: the waits that KillThread can break,
// the two locks the services share, and the virtual clock behind UseVirtualTime.
#pragma once

#include <chrono>
#include <functional>

using SteadyTime = std::chrono::steady_clock::time_point;

// The locks a thread may wait for: the critical section is the game's one lock.
constexpr int CritSecLock = 0;
constexpr int LockCount = 1;

// Waits until the lock is free and takes it. Returns false, without the lock,
// when the calling thread has been killed (the caller then cleans up and calls
// LeaveKilledThread).
bool TakeLock(int lock);
void DropLock(int lock);

// Sleeps until the deadline. Returns false at once when the calling thread has
// been killed.
bool PauseUntil(SteadyTime deadline);
// Sleeps until the deadline or until done() holds, whichever comes first. done()
// is looked at when the pause begins and at every WakePausedThreads, so whatever
// it reads must be set before that call. Returns false at once when the calling
// thread has been killed.
bool PauseUntil(SteadyTime deadline, const std::function<bool()>& done);
// Has every pause look at its done() again.
void WakePausedThreads();

// True when the calling thread has been killed and must leave.
bool KillRequested();

// Ends the calling thread, which has been killed: tells the killer that it has
// left its wait, gives up any lock it still holds and unwinds to the thread's
// start without running further game code.
[[noreturn]] void LeaveKilledThread();

// The virtual clock. While it runs, the waiting services record themselves and
// move this clock on instead of waiting.
bool VirtualTimeActive();
// Records a call of Beep (frequency > 0) or SleepMs (frequency 0) and moves the
// clock on by its length.
void SpendVirtualTime(int frequency, int milliseconds);
// Moves the clock on without recording anything (a timed-out semaphore wait).
void AdvanceVirtualClock(int milliseconds);
// Milliseconds from the virtual clock to its next hundredth of a second.
int VirtualMsToNextStep();
