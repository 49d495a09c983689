// Threads, the kill that the music player relies on, and the critical section.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "support/waits.h"
#include "system/system.h"

namespace {

struct Worker {
    std::atomic<int> entered{0};
    std::atomic<int> ranOn{0};
    int waitKind = 0;
};

constexpr int InSleep = 0;
constexpr int InTone = 1;
constexpr int InCritSec = 2;

// A thread that announces itself, blocks in one of the waits a kill must break,
// and would record it if it ever got past it.
void BlockThenRecord(void* argument)
{
    auto* worker = static_cast<Worker*>(argument);
    worker->entered = 1;
    switch (worker->waitKind) {
    case InSleep:
        SleepMs(600000);
        break;
    case InTone:
        Beep(440, 600000);
        break;
    default:
        EnterCritSec();
        ExitCritSec();
        break;
    }
    worker->ranOn = 1;
}

void Count(void* argument)
{
    ++*static_cast<std::atomic<int>*>(argument);
}

TEST(Threads, StartRunsTheEntryAndWaitReturnsWhenItEnds)
{
    std::atomic<int> runs{0};
    const ThreadId id = StartThread(Count, 8192, &runs);
    ASSERT_GT(id, 0);
    WaitThread(&id);
    EXPECT_EQ(runs, 1);
    // An ended thread: waiting returns at once, killing changes nothing.
    EXPECT_NE(WaitThread(&id), 0);
    EXPECT_NE(KillThread(id), 0);
    EXPECT_EQ(runs, 1);
    const ThreadId never = 0;
    EXPECT_NE(WaitThread(&never), 0);
    EXPECT_NE(KillThread(0), 0);
    EXPECT_NE(KillThread(-1), 0);
}

TEST(Threads, IdsAreSmallAndComeBackAfterTheirThreadsEnd)
{
    std::atomic<int> runs{0};
    std::set<ThreadId> seen;
    for (int i = 0; i < 200; ++i) {
        const ThreadId id = StartThread(Count, 8192, &runs);
        ASSERT_GT(id, 0);
        ASSERT_LE(id, 64);
        seen.insert(id);
        WaitThread(&id);
    }
    EXPECT_EQ(runs, 200);
    EXPECT_LT(seen.size(), 200u);
}

// The kill breaks each of the waits the music thread can be in; KillThread
// returns once the thread has left it, and the thread runs nothing more.
TEST(Threads, KillStopsAThreadBlockedInSleepToneOrCriticalSection)
{
    for (int kind : {InSleep, InTone, InCritSec}) {
        SCOPED_TRACE(kind);
        Worker worker;
        worker.waitKind = kind;
        if (kind == InCritSec)
            EnterCritSec();
        const ThreadId id = StartThread(BlockThenRecord, 8192, &worker);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(Eventually([&] { return worker.entered == 1; }));
        // The caller may hold the critical section that the target waits for.
        EXPECT_EQ(KillThread(id), 0);
        if (kind == InCritSec)
            ExitCritSec();
        WaitThread(&id);
        EXPECT_EQ(worker.ranOn, 0);
        EXPECT_NE(KillThread(id), 0);
    }
    // Nothing was left holding the critical section.
    EnterCritSec();
    ExitCritSec();
}

TEST(Threads, CriticalSectionExcludesTheOtherThreads)
{
    struct Shared {
        long counter = 0;  // guarded by the critical section only
    } shared;
    auto add = [](void* argument) {
        auto* s = static_cast<Shared*>(argument);
        for (int i = 0; i < 20000; ++i) {
            EnterCritSec();
            ++s->counter;
            ExitCritSec();
        }
    };
    const ThreadId first = StartThread(add, 8192, &shared);
    const ThreadId second = StartThread(add, 8192, &shared);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    WaitThread(&first);
    WaitThread(&second);
    EXPECT_EQ(shared.counter, 40000);
}

}  // namespace
