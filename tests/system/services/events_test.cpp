// Event semaphores: the post count, resets and the timeout rules of waiting.
#include <gtest/gtest.h>

#include <thread>

#include "system/system.h"

namespace {

TEST(EventSem, WaitLooksAtThePostCountAndResetReportsIt)
{
    const EventSem event = CreateEventSem(nullptr, 0, 0);
    ASSERT_NE(event, 0u);
    // A timeout of 0 or less only looks.
    EXPECT_EQ(WaitEventSem(event, 0, 0), 0);
    EXPECT_EQ(WaitEventSem(event, -5, 0), 0);
    EXPECT_EQ(PostEventSem(event), 0);
    EXPECT_EQ(PostEventSem(event), 0);
    // Waiting does not use the posts up.
    EXPECT_EQ(WaitEventSem(event, 0, 0), 1);
    EXPECT_EQ(WaitEventSem(event, 50, 0), 1);
    EXPECT_EQ(WaitEventSem(event, 0, 1), 1);
    EXPECT_EQ(ResetEventSem(event), 2);
    EXPECT_EQ(ResetEventSem(event), 0);
    EXPECT_EQ(WaitEventSem(event, 0, 0), 0);
    // A short timed wait with nothing posted times out.
    EXPECT_EQ(WaitEventSem(event, 20, 0), 0);
    EXPECT_EQ(CloseEventSem(event), 0);

    const EventSem posted = CreateEventSem(nullptr, 0, 1);
    EXPECT_EQ(WaitEventSem(posted, 0, 0), 1);
    EXPECT_EQ(ResetEventSem(posted), 1);
    CloseEventSem(posted);
}

TEST(EventSem, InvalidAndClosedHandlesFailAtOnce)
{
    const EventSem closed = CreateEventSem(nullptr, 0, 1);
    CloseEventSem(closed);
    for (EventSem handle : {EventSem{0}, closed, EventSem{9999}}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(WaitEventSem(handle, 0, 1), 0);
        EXPECT_EQ(WaitEventSem(handle, 60000, 0), 0);
        EXPECT_NE(PostEventSem(handle), 0);
        EXPECT_EQ(ResetEventSem(handle), 0);
        EXPECT_NE(CloseEventSem(handle), 0);
    }
}

TEST(EventSem, APostFromAnotherThreadEndsAWait)
{
    const EventSem event = CreateEventSem(nullptr, 0, 0);
    std::thread poster([event] { PostEventSem(event); });
    EXPECT_EQ(WaitEventSem(event, 0, 1), 1);
    poster.join();
    ResetEventSem(event);
    std::thread laterPoster([event] { PostEventSem(event); });
    EXPECT_EQ(WaitEventSem(event, 60000, 0), 1);
    laterPoster.join();
    CloseEventSem(event);
}

TEST(EventSem, ClosingReleasesAWaiter)
{
    const EventSem event = CreateEventSem(nullptr, 0, 0);
    std::thread waiter([event] { EXPECT_EQ(WaitEventSem(event, 0, 1), 0); });
    CloseEventSem(event);
    waiter.join();
}

// Under virtual time a timed-out wait moves the clock on by its timeout, so a
// loop that waits for a moment computed from the clock gets there.
TEST(EventSem, ATimedOutWaitMovesTheVirtualClock)
{
    UseVirtualTime(1);
    const EventSem event = CreateEventSem(nullptr, 0, 0);
    const double start = NowSeconds();
    EXPECT_EQ(WaitEventSem(event, 30, 0), 0);
    EXPECT_NEAR(NowSeconds() - start, 0.03, 1e-9);
    EXPECT_TRUE(TakeServiceCalls().empty());
    CloseEventSem(event);
    UseVirtualTime(0);
}

}  // namespace
