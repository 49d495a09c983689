// The clock the game times itself by, and the virtual clock that tests run it on.
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "system/system.h"
#include "system/waits.h"

namespace {

// Where the virtual clock starts each time it is turned on: 1000 seconds.
constexpr std::int64_t VirtualStartMs = 1000 * 1000;

std::atomic<bool> VirtualOn{false};
std::mutex VirtualMutex;
std::int64_t VirtualMs = VirtualStartMs;
std::vector<ServiceCall> RecordedCalls;

// The monotonic clock in whole hundredths of a second.
std::int64_t MonotonicHundredths()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 100 + now.tv_nsec / 10'000'000;
}

// Seconds plus hundredths counted as 10 ms each, the way the game's timings expect.
double HundredthsToSeconds(std::int64_t hundredths)
{
    const std::int64_t wholeSeconds = hundredths / 100;
    return static_cast<double>(wholeSeconds) + static_cast<double>(hundredths % 100 * 10) / 1000.0;
}

}  // namespace

double NowSeconds()
{
    if (VirtualOn) {
        std::lock_guard<std::mutex> guard(VirtualMutex);
        return HundredthsToSeconds(VirtualMs / 10);
    }
    return HundredthsToSeconds(MonotonicHundredths());
}

void WaitForClockStep()
{
    FlushScreen();
    if (VirtualOn) {
        SpendVirtualTime(0, VirtualMsToNextStep());
        return;
    }
    // steady_clock is CLOCK_MONOTONIC, so the next hundredth of one is the next of the other.
    const std::int64_t next = MonotonicHundredths() + 1;
    const SteadyTime boundary{
        std::chrono::duration_cast<SteadyTime::duration>(std::chrono::milliseconds(next * 10))};
    if (!PauseUntil(boundary))
        LeaveKilledThread();
}

// A frame that has already run over its target does not sleep at all.
void PacedSleep(int target, double* mark)
{
    const double remaining = target - (NowSeconds() - *mark) * 1000.0;
    if (remaining > 0)
        SleepMs(static_cast<int>(remaining));
    *mark = NowSeconds();
}

void UseVirtualTime(int on)
{
    std::lock_guard<std::mutex> guard(VirtualMutex);
    if (on) {
        VirtualMs = VirtualStartMs;
        RecordedCalls.clear();
    }
    VirtualOn = on != 0;
}

std::vector<ServiceCall> TakeServiceCalls()
{
    std::lock_guard<std::mutex> guard(VirtualMutex);
    std::vector<ServiceCall> calls;
    calls.swap(RecordedCalls);
    return calls;
}

bool VirtualTimeActive()
{
    return VirtualOn;
}

void SpendVirtualTime(int frequency, int milliseconds)
{
    std::lock_guard<std::mutex> guard(VirtualMutex);
    RecordedCalls.push_back({frequency, milliseconds});
    VirtualMs += milliseconds;
}

void AdvanceVirtualClock(int milliseconds)
{
    std::lock_guard<std::mutex> guard(VirtualMutex);
    VirtualMs += milliseconds;
}

int VirtualMsToNextStep()
{
    std::lock_guard<std::mutex> guard(VirtualMutex);
    return static_cast<int>(10 - VirtualMs % 10);
}
