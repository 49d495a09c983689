// The clock, the pacing step, the virtual clock of the tests, the random generator
// and ToUpper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "system/system.h"

namespace {

// Calls must match in order as well as in value. Comparing the sizes first keeps the indexing of
// expected in bounds.
bool SameCalls(const std::vector<ServiceCall>& calls, const std::vector<ServiceCall>& expected)
{
    if (calls.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].frequency != expected[i].frequency || calls[i].milliseconds != expected[i].milliseconds)
            return false;
    }
    return true;
}

TEST(Clock, CountsWholeHundredthsAndWaitsForTheNextOne)
{
    for (int i = 0; i < 3; ++i) {
        const double before = NowSeconds();
        const double hundredths = before * 100;
        // A double cannot hold most hundredths exactly, so the check allows a thousandth of a step
        // instead of asking for a whole number.
        EXPECT_NEAR(hundredths, std::round(hundredths), 1e-3);
        WaitForClockStep();
        EXPECT_GT(NowSeconds(), before);
    }
}

TEST(Clock, VirtualTimeRecordsWhatWouldWaitAndMovesItsClock)
{
    UseVirtualTime(1);
    const double start = NowSeconds();
    SleepMs(250);
    SleepMs(0);
    SleepMs(-5);
    Beep(440, 30);
    Beep(440, 0);
    // 250 ms of sleep and 30 ms of beep make 0.28 s; the zero and negative lengths add neither
    // time nor a record.
    EXPECT_NEAR(NowSeconds() - start, 0.28, 1e-9);
    SleepMs(3);
    // Still in the same hundredth: the clock shows whole hundredths.
    EXPECT_NEAR(NowSeconds() - start, 0.28, 1e-9);
    WaitForClockStep();
    EXPECT_NEAR(NowSeconds() - start, 0.29, 1e-9);
    // Frequency 0 marks a sleep. The last entry is the clock step: from 283 ms it takes 7 ms to
    // reach 290.
    EXPECT_TRUE(SameCalls(TakeServiceCalls(), {{0, 250}, {440, 30}, {0, 3}, {0, 7}}));
    EXPECT_TRUE(TakeServiceCalls().empty());
    // Turning it on again starts the clock and the record afresh.
    SleepMs(40);
    UseVirtualTime(1);
    EXPECT_EQ(NowSeconds(), start);
    EXPECT_TRUE(TakeServiceCalls().empty());
    // The mode outlasts a test, so each test that turns it on turns it off at its end.
    UseVirtualTime(0);
}

struct PacingCase {
    int elapsed;  // milliseconds spent since the mark
    int target;
    int expected;  // the sleep asked for; 0 for none
};

TEST(Clock, PacedSleepMakesUpTheRestOfTheFrame)
{
    UseVirtualTime(1);
    // 20 ms into a 50 ms frame leaves 30 to sleep; a frame already used up or overrun asks for no
    // sleep at all.
    const PacingCase cases[] = {{0, 10, 10}, {20, 50, 30}, {50, 50, 0}, {120, 10, 0}};
    for (const PacingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elapsed << " ms into a " << c.target << " ms frame");
        double mark = NowSeconds();
        SleepMs(c.elapsed);
        // Drops the record of the sleep that stood for the elapsed time, leaving only what
        // PacedSleep asks for.
        TakeServiceCalls();
        PacedSleep(c.target, &mark);
        const std::vector<ServiceCall> calls = TakeServiceCalls();
        if (c.expected == 0) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].frequency, 0);
            EXPECT_NEAR(calls[0].milliseconds, c.expected, 1);  // the clock counts hundredths
        }
        // The mark moves to the present even after an overrun, so a late frame is not made up for
        // by shortening the next.
        EXPECT_EQ(mark, NowSeconds());
    }
    UseVirtualTime(0);
}

TEST(Random, DrawsFollowTheGeneratorFromAKnownState)
{
    SetRandomState(1);
    // A limit of 0 returns without drawing, so the state stays 1.
    EXPECT_EQ(RandomBelow(0), 0);
    EXPECT_EQ(RandomState(), 1u);
    // One draw multiplies the state by 22695477 and adds 1, modulo 2^32; the result is the state's
    // low 31 bits modulo the limit.
    EXPECT_EQ(RandomBelow(1000000000), 22695478);
    EXPECT_EQ(RandomState(), 22695478u);
    EXPECT_EQ(RandomBelow(1), 0);  // draws all the same
    EXPECT_EQ(RandomState(), 2156045615u);
    // The top bit of the state takes no part in either draw.
    EXPECT_DOUBLE_EQ(RandomUnit(), 10982 / 32767.0);
    EXPECT_EQ(RandomState(), 2867233980u);

    SetRandomState(0xFFFFFFFFu);
    EXPECT_EQ(RandomBelow(7), 2124788172 % 7);
    SetRandomState(0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(RandomUnit(), 32421 / 32767.0);
}

TEST(Random, UnitReachesBothEnds)
{
    bool sawZero = false;
    bool sawOne = false;
    // The fixed seed makes the run repeatable. Each end needs one value out of 32768, hence the
    // large bound on draws.
    SetRandomState(1);
    for (int i = 0; i < 2000000 && !(sawZero && sawOne); ++i) {
        const double value = RandomUnit();
        ASSERT_GE(value, 0.0);
        ASSERT_LE(value, 1.0);
        sawZero = sawZero || value == 0.0;
        sawOne = sawOne || value == 1.0;
    }
    EXPECT_TRUE(sawZero);
    EXPECT_TRUE(sawOne);
}

TEST(ToUpper, TurnsOnlyLowerCaseLettersOfTheLowByte)
{
    // -1 passes through whole, while other values are cut to their low byte: -2 becomes 0xFE, and
    // 'm' + 0x100 becomes 'M'. The backquote and the brace are the neighbours of 'a' and 'z'.
    const int cases[][2] = {
        {-1, -1},   {'a', 'A'},         {'z', 'Z'},   {'A', 'A'}, {'{', '{'},
        {'`', '`'}, {'m' + 0x100, 'M'}, {0xE0, 0xE0}, {-2, 0xFE}, {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToUpper(c[0]), c[1]) << c[0];
}

}  // namespace
