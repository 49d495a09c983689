// Event semaphores: a post count that one thread raises and another resets and
// waits on. Handles are small non-zero numbers; an unknown handle fails at once.
//
// A waiter sleeps in the kernel on the semaphore's change counter, which every post
// and close moves on. A timed wait that runs out thus costs one system call and
// leaves no contended lock behind to hand back, which matters to the falling phase:
// it waits this way once per fall step.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "system/system.h"
#include "system/waits.h"

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the clock the kernel's wait counts on

constexpr int SemaphoreCount = 32;

struct Semaphore {
    bool open;
    int postCount;
    unsigned generation;                 // changes when the handle is closed, to release its waiters
    std::atomic<std::uint32_t> changes;  // moves on with every post and close; waiters sleep on it
};

std::mutex EventMutex;
Semaphore Semaphores[SemaphoreCount];

// The slot of an open semaphore, or -1. The caller holds EventMutex.
int SlotOf(EventSem handle)
{
    if (handle < 1 || handle > SemaphoreCount)
        return -1;
    return Semaphores[handle - 1].open ? static_cast<int>(handle - 1) : -1;
}

std::uint32_t* ChangesWord(Semaphore& s)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
    return reinterpret_cast<std::uint32_t*>(&s.changes);
}

// Marks a change; the caller holds EventMutex and wakes the waiters once it has let go.
void NoteChange(Semaphore& s)
{
    s.changes.fetch_add(1, std::memory_order_relaxed);
}

void WakeWaiters(Semaphore& s)
{
    syscall(SYS_futex, ChangesWord(s), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while the change counter still reads seen: without limit when timeout is
// null, else at most that long. Returns early on any change, signal or spurious wake.
void SleepWhileUnchanged(Semaphore& s, std::uint32_t seen, const timespec* timeout)
{
    syscall(SYS_futex, ChangesWord(s), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}

}  // namespace

EventSem CreateEventSem(const char* name, int shared, int initiallyPosted)
{
    std::lock_guard<std::mutex> guard(EventMutex);
    for (int slot = 0; slot < SemaphoreCount; ++slot) {
        Semaphore& s = Semaphores[slot];
        if (!s.open) {
            s.open = true;
            s.postCount = initiallyPosted ? 1 : 0;
            return static_cast<EventSem>(slot + 1);
        }
    }
    return 0;
}

int PostEventSem(EventSem handle)
{
    std::unique_lock<std::mutex> lock(EventMutex);
    const int slot = SlotOf(handle);
    if (slot < 0)
        return 1;
    Semaphore& s = Semaphores[slot];
    ++s.postCount;
    NoteChange(s);
    lock.unlock();
    WakeWaiters(s);
    return 0;
}

int ResetEventSem(EventSem handle)
{
    std::lock_guard<std::mutex> guard(EventMutex);
    const int slot = SlotOf(handle);
    if (slot < 0)
        return 0;
    const int count = Semaphores[slot].postCount;
    Semaphores[slot].postCount = 0;
    return count;
}

int WaitEventSem(EventSem handle, int milliseconds, int forever)
{
    const bool waits = forever || milliseconds > 0;
    if (waits)
        FlushScreen();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(EventMutex);
    const int slot = SlotOf(handle);
    if (slot < 0)
        return 0;
    Semaphore& s = Semaphores[slot];
    const unsigned generation = s.generation;
    for (;;) {
        if (s.generation != generation)
            return 0;
        if (s.postCount > 0)
            return 1;
        if (!waits)
            return 0;
        const Clock::duration left = deadline - Clock::now();
        if (!forever && left <= Clock::duration::zero()) {
            // Under virtual time a timed-out wait also moves the clock, so loops
            // that wait for a moment computed from it get there.
            if (VirtualTimeActive())
                AdvanceVirtualClock(milliseconds);
            return 0;
        }
        const std::uint32_t seen = s.changes.load(std::memory_order_relaxed);
        lock.unlock();
        if (forever) {
            SleepWhileUnchanged(s, seen, nullptr);
        } else {
            const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                                   static_cast<long>(nanoseconds % 1000000000)};
            SleepWhileUnchanged(s, seen, &timeout);
        }
        lock.lock();
    }
}

int CloseEventSem(EventSem handle)
{
    std::unique_lock<std::mutex> lock(EventMutex);
    const int slot = SlotOf(handle);
    if (slot < 0)
        return 1;
    Semaphore& s = Semaphores[slot];
    s.open = false;
    ++s.generation;
    NoteChange(s);
    lock.unlock();
    WakeWaiters(s);
    return 0;
}
