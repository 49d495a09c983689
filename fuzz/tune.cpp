// The music macro interpreter on any text, under virtual time: its tones and pauses
// are recorded instead of played. Every tone is a real note of the octaves the
// language reaches, nothing lasts longer than the slowest note, and the player
// ends with its buffers freed and the critical section released.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sound/sound.h"
#include "system/system.h"

namespace {

// "a" of octave 0 up to "g#" of octave 9, the highest "o" can choose.
const int LowestNote = 110;
const int HighestNote = static_cast<int>(110.0 * std::pow(2.0, 9 + 11 / 12.0)) + 1;
// A whole note at tempo 1: 240 seconds.
const int LongestMs = 240000;

void Fail(const char* what, int frequency, int milliseconds)
{
    std::fprintf(stderr, "tune: %s (frequency %d, %d ms)\n", what, frequency, milliseconds);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    UseVirtualTime(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The interpreter reads up to the text's end; a zero byte ends it early.
    std::string text(reinterpret_cast<const char*>(data), size);
    PerformTune(text.data());

    for (const ServiceCall& call : TakeServiceCalls()) {
        if (call.milliseconds <= 0 || call.milliseconds > LongestMs)
            Fail("a tone or pause of impossible length", call.frequency, call.milliseconds);
        if (call.frequency != 0 && (call.frequency < LowestNote || call.frequency > HighestNote))
            Fail("a tone that is no note", call.frequency, call.milliseconds);
    }
    if (TuneText.load() != nullptr || TuneScratch.load() != nullptr || TuneRunning.load() != 0)
        Fail("the player keeps its buffers after the tune", 0, 0);
    // Left held, the critical section would hang here: the fuzzer reports a timeout.
    EnterCritSec();
    ExitCritSec();
    return 0;
}
