// Threads, the critical section and the killable waits.
//
// Thread stacks belong to this layer and are used again and again: a thread's stack
// goes back to a pool when the thread ends, and whoever takes it next first joins
// the thread before (by then out of the game's code). Starting a thread thus maps no
// memory, and ending one gives none back to the kernel, which would interrupt the
// other threads to flush their address translations: a tune's thread ends while the
// main thread draws.
//
// The game kills a thread only when it has ended or while it waits inside Beep,
// SleepMs or EnterCritSec (the music thread between notes). So a kill is
// cooperative: every thread started here has a slot with a kill flag, those waits
// watch the flag, and a killed thread leaves its wait at once by unwinding to its
// start wrapper, running no further game code. KillThread returns once the target
// has left its wait, so the caller may free what the thread was using.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "system/system.h"
#include "system/waits.h"

namespace {

constexpr int SlotCount = 64;
// Game threads ask for 8192 bytes; the C++ runtime, ALSA and sanitizers need more.
// A stack also holds its thread's thread-local storage, of which ThreadSanitizer
// keeps almost a mebibyte per thread.
#if defined(__SANITIZE_THREAD__)
constexpr unsigned MinimumStack = 2048 * 1024;
#else
constexpr unsigned MinimumStack = 256 * 1024;
#endif
// The owner code of a lock taken by a thread that StartThread did not start.
constexpr int OutsideOwner = -1;

struct ThreadSlot {
    bool inUse;    // a thread runs (or is about to) under this id
    bool killed;   // KillThread has asked it to leave
    bool leaving;  // it has left its wait and is unwinding
    unsigned generation;
    ThreadEntry entry;
    void* argument;
    int stack;  // the stack it runs on
};

struct ThreadStack {
    char* base;  // lowest usable byte, above a guard page
    std::size_t size;
    pthread_t lastThread;
    bool joinPending;  // lastThread has run on it and is not joined yet
};

// The unwinding token of a killed thread; only the start wrapper catches it.
struct ThreadKilled {};

// One mutex guards the slots, the locks and every killable wait.
std::mutex ServiceMutex;
struct Wakeups {
    std::condition_variable slotChanged;  // a thread ended or left its wait
    std::condition_variable lockFreed[LockCount];
    std::condition_variable killSent;  // wakes killable sleeps and pauses that wait for a condition
};
// Never destroyed: a thread may still wait on them while the process exits.
Wakeups& Wake = *new Wakeups;
ThreadSlot Slots[SlotCount];
int NextSlot = 0;
ThreadStack Stacks[SlotCount];  // never more than one per running thread
int StackCount = 0;
int FreeStacks[SlotCount];  // the most recently freed last, so it is taken first
int FreeStackCount = 0;
int LockOwner[LockCount];  // 0 free, else the owner code

thread_local int CurrentSlot = -1;  // the slot of the calling thread, -1 if not ours

int OwnerCode()
{
    return CurrentSlot >= 0 ? CurrentSlot + 1 : OutsideOwner;
}

bool KilledLocked()
{
    return CurrentSlot >= 0 && Slots[CurrentSlot].killed;
}

// Frees every lock the owner still holds. The caller holds ServiceMutex.
void ReleaseLocksOf(int owner)
{
    for (int lock = 0; lock < LockCount; ++lock) {
        if (LockOwner[lock] == owner) {
            LockOwner[lock] = 0;
            Wake.lockFreed[lock].notify_all();
        }
    }
}

// Gives the calling thread's stack back to the pool; the next taker joins the thread.
// The caller holds ServiceMutex.
void FreeStackOfCaller(int stack)
{
    Stacks[stack].lastThread = pthread_self();
    Stacks[stack].joinPending = true;
    FreeStacks[FreeStackCount++] = stack;
}

void EndSlot(int slot)
{
    std::lock_guard<std::mutex> guard(ServiceMutex);
    ReleaseLocksOf(slot + 1);
    FreeStackOfCaller(Slots[slot].stack);
    Slots[slot].inUse = false;
    Wake.slotChanged.notify_all();
}

// At the program's end: joins the threads that have ended, so that none is left
// behind unjoined.
void JoinEndedThreads()
{
    std::lock_guard<std::mutex> guard(ServiceMutex);
    for (int index = 0; index < FreeStackCount; ++index) {
        ThreadStack& stack = Stacks[FreeStacks[index]];
        if (stack.joinPending) {
            pthread_join(stack.lastThread, nullptr);
            stack.joinPending = false;
        }
    }
}

// Puts back a stack that no thread has started on.
void ReturnUnusedStack(int stack)
{
    std::lock_guard<std::mutex> guard(ServiceMutex);
    FreeStacks[FreeStackCount++] = stack;
}

// A stack of at least size bytes (a multiple of the page size), ready for a new
// thread, or -1 when no memory is left for one.
int TakeStack(std::size_t size)
{
    int stack = -1;
    {
        std::lock_guard<std::mutex> guard(ServiceMutex);
        for (int index = FreeStackCount - 1; index >= 0 && stack < 0; --index) {
            const ThreadStack& candidate = Stacks[FreeStacks[index]];
            if (candidate.base == nullptr || candidate.size >= size) {
                stack = FreeStacks[index];
                std::copy(FreeStacks + index + 1, FreeStacks + FreeStackCount, FreeStacks + index);
                --FreeStackCount;
            }
        }
        if (stack < 0) {
            if (StackCount == SlotCount)
                return -1;
            if (StackCount == 0)
                std::atexit(JoinEndedThreads);
            stack = StackCount++;
            Stacks[stack] = ThreadStack{};
        }
    }
    ThreadStack& taken = Stacks[stack];
    if (taken.joinPending) {
        pthread_join(taken.lastThread, nullptr);
        taken.joinPending = false;
    }
    if (taken.base == nullptr) {
        const std::size_t guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* mapped = mmap(nullptr, guard + size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapped == MAP_FAILED) {
            ReturnUnusedStack(stack);
            return -1;
        }
        mprotect(mapped, guard, PROT_NONE);
        taken.base = static_cast<char*>(mapped) + guard;
        taken.size = size;
    }
    return stack;
}

void* RunThread(void* slotNumber)
{
    const int slot = static_cast<int>(reinterpret_cast<std::intptr_t>(slotNumber));
    CurrentSlot = slot;
    ThreadEntry entry;
    void* argument;
    {
        std::lock_guard<std::mutex> guard(ServiceMutex);
        entry = Slots[slot].entry;
        argument = Slots[slot].argument;
    }
    try {
        if (KillRequested())
            LeaveKilledThread();
        entry(argument);
    } catch (const ThreadKilled&) {
        // Killed: the thread ends here without touching the game's state.
    }
    EndSlot(slot);
    return nullptr;
}

// The slot named by a thread id, or -1.
int SlotOf(ThreadId id)
{
    return id >= 1 && id <= SlotCount ? id - 1 : -1;
}

}  // namespace

ThreadId StartThread(ThreadEntry entry, unsigned stackSize, void* argument)
{
    int slot = -1;
    {
        std::lock_guard<std::mutex> guard(ServiceMutex);
        // Ids go round before they are given out again, so a stale id rarely names a new thread.
        for (int tried = 0; tried < SlotCount; ++tried) {
            const int candidate = (NextSlot + tried) % SlotCount;
            if (!Slots[candidate].inUse) {
                slot = candidate;
                break;
            }
        }
        if (slot < 0)
            return -1;
        NextSlot = (slot + 1) % SlotCount;
        ThreadSlot& s = Slots[slot];
        s.inUse = true;
        s.killed = false;
        s.leaving = false;
        ++s.generation;
        s.entry = entry;
        s.argument = argument;
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = (std::max(stackSize, MinimumStack) + page - 1) / page * page;
    const int stack = TakeStack(size);
    int failed = stack < 0;
    if (!failed) {
        Slots[slot].stack = stack;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, Stacks[stack].base, Stacks[stack].size);
        pthread_t thread;
        failed = pthread_create(&thread, &attributes, RunThread,
                                reinterpret_cast<void*>(static_cast<std::intptr_t>(slot)));
        pthread_attr_destroy(&attributes);
        if (failed)
            ReturnUnusedStack(stack);
    }
    if (failed) {
        std::lock_guard<std::mutex> guard(ServiceMutex);
        Slots[slot].inUse = false;
        return -1;
    }
    return slot + 1;
}

int KillThread(ThreadId id)
{
    const int slot = SlotOf(id);
    if (slot < 0 || slot == CurrentSlot)
        return 1;
    std::unique_lock<std::mutex> lock(ServiceMutex);
    ThreadSlot& s = Slots[slot];
    if (!s.inUse || s.killed)
        return 1;
    s.killed = true;
    Wake.killSent.notify_all();
    for (auto& freed : Wake.lockFreed)
        freed.notify_all();
    const unsigned generation = s.generation;
    Wake.slotChanged.wait(lock, [&] { return !s.inUse || s.leaving || s.generation != generation; });
    return 0;
}

int WaitThread(const ThreadId* id)
{
    const int slot = SlotOf(*id);
    if (slot < 0 || slot == CurrentSlot)
        return 1;
    FlushScreen();
    std::unique_lock<std::mutex> lock(ServiceMutex);
    ThreadSlot& s = Slots[slot];
    if (!s.inUse)
        return 1;
    const unsigned generation = s.generation;
    Wake.slotChanged.wait(lock, [&] { return !s.inUse || s.generation != generation; });
    return 0;
}

void EnterCritSec()
{
    if (!TakeLock(CritSecLock))
        LeaveKilledThread();
}

void ExitCritSec()
{
    DropLock(CritSecLock);
}

bool TakeLock(int lock)
{
    std::unique_lock<std::mutex> guard(ServiceMutex);
    Wake.lockFreed[lock].wait(guard, [&] { return LockOwner[lock] == 0 || KilledLocked(); });
    if (KilledLocked())
        return false;
    LockOwner[lock] = OwnerCode();
    return true;
}

void DropLock(int lock)
{
    std::lock_guard<std::mutex> guard(ServiceMutex);
    LockOwner[lock] = 0;
    Wake.lockFreed[lock].notify_all();
}

bool PauseUntil(SteadyTime deadline)
{
    if (CurrentSlot < 0) {
        // Nobody can kill this thread: a plain sleep, woken by nothing else.
        std::this_thread::sleep_until(deadline);
        return true;
    }
    std::unique_lock<std::mutex> guard(ServiceMutex);
    return !Wake.killSent.wait_until(guard, deadline, [] { return KilledLocked(); });
}

bool PauseUntil(SteadyTime deadline, const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> guard(ServiceMutex);
    Wake.killSent.wait_until(guard, deadline, [&] { return KilledLocked() || done(); });
    return !KilledLocked();
}

void WakePausedThreads()
{
    std::lock_guard<std::mutex> guard(ServiceMutex);
    Wake.killSent.notify_all();
}

bool KillRequested()
{
    std::lock_guard<std::mutex> guard(ServiceMutex);
    return KilledLocked();
}

void LeaveKilledThread()
{
    {
        std::lock_guard<std::mutex> guard(ServiceMutex);
        ReleaseLocksOf(OwnerCode());
        Slots[CurrentSlot].leaving = true;
        Wake.slotChanged.notify_all();
    }
    throw ThreadKilled{};
}
