// Event semaphores: a post count that one thread raises and another resets and
// waits on. Handles are small non-zero numbers; an unknown handle fails at once.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "system/system.h"
#include "system/waits.h"

namespace {

constexpr int SemaphoreCount = 32;

struct Semaphore {
    bool open;
    int postCount;
    unsigned generation;  // changes when the handle is closed, to release its waiters
};

std::mutex EventMutex;
struct Wakeups {
    std::condition_variable changed[SemaphoreCount];
};
// Never destroyed: a thread may still wait on them while the process exits.
Wakeups& Wake = *new Wakeups;
Semaphore Semaphores[SemaphoreCount];

// The slot of an open semaphore, or -1. The caller holds EventMutex.
int SlotOf(EventSem handle) {
    if (handle < 1 || handle > SemaphoreCount) return -1;
    return Semaphores[handle - 1].open ? static_cast<int>(handle - 1) : -1;
}

}  // namespace

EventSem CreateEventSem(const char* name, int shared, int initiallyPosted) {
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

int PostEventSem(EventSem handle) {
    std::lock_guard<std::mutex> guard(EventMutex);
    const int slot = SlotOf(handle);
    if (slot < 0) return 1;
    ++Semaphores[slot].postCount;
    Wake.changed[slot].notify_all();
    return 0;
}

int ResetEventSem(EventSem handle) {
    std::lock_guard<std::mutex> guard(EventMutex);
    const int slot = SlotOf(handle);
    if (slot < 0) return 0;
    const int count = Semaphores[slot].postCount;
    Semaphores[slot].postCount = 0;
    return count;
}

int WaitEventSem(EventSem handle, int milliseconds, int forever) {
    const bool waits = forever || milliseconds > 0;
    if (waits) FlushScreen();
    std::unique_lock<std::mutex> lock(EventMutex);
    const int slot = SlotOf(handle);
    if (slot < 0) return 0;
    Semaphore& s = Semaphores[slot];
    const unsigned generation = s.generation;
    auto settled = [&] { return s.generation != generation || s.postCount > 0; };
    if (forever) {
        Wake.changed[slot].wait(lock, settled);
    } else if (milliseconds > 0) {
        if (!Wake.changed[slot].wait_for(lock, std::chrono::milliseconds(milliseconds), settled)) {
            // Under virtual time a timed-out wait also moves the clock, so loops
            // that wait for a moment computed from it get there.
            if (VirtualTimeActive()) AdvanceVirtualClock(milliseconds);
            return 0;
        }
    }
    return s.generation == generation && s.postCount > 0 ? 1 : 0;
}

int CloseEventSem(EventSem handle) {
    std::lock_guard<std::mutex> guard(EventMutex);
    const int slot = SlotOf(handle);
    if (slot < 0) return 1;
    Semaphores[slot].open = false;
    ++Semaphores[slot].generation;
    Wake.changed[slot].notify_all();
    return 0;
}
