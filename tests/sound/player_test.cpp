// The music macro player: what each text plays, observed as the tones and pauses
// it asks for under virtual time, and how background tunes start, stop and end.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sound/sound.h"
#include "support/waits.h"

namespace {

using Calls = std::vector<ServiceCall>;

std::string Show(const Calls& calls)
{
    std::string text;
    for (const ServiceCall& call : calls) {
        text += "{" + std::to_string(call.frequency) + "," + std::to_string(call.milliseconds) + "}";
    }
    return text;
}

// Plays a text under virtual time, waits for a background tune to end, and
// checks that the player let go of everything it held.
Calls Play(const char* text)
{
    UseVirtualTime(1);
    PlayTune(text);
    EXPECT_TRUE(Eventually([] { return TuneRunning == 0; })) << text;
    EXPECT_EQ(TuneText.load(), nullptr) << text;
    EXPECT_EQ(TuneScratch.load(), nullptr) << text;
    Calls calls = TakeServiceCalls();
    UseVirtualTime(0);
    return calls;
}

struct TuneCase {
    const char* text;
    Calls expected;
};

// A pause is SleepMs, recorded with frequency 0.
const TuneCase TuneCases[] = {
    {"mbl64gefbdca", {{1567, 29}, {1318, 29}, {1396, 29}, {987, 29}, {1174, 29}, {1046, 29}, {879, 29}}},
    // Octave 3, length 1 and tempo 128 to begin with.
    {"mfa", {{879, 1875}}},
    {"o0ao1ao1c", {{110, 1875}, {219, 1875}, {261, 1875}}},
    // A sharp raises by one semitone: b# sounds as c, e# as f, in the same octave.
    {"l8c#b#ce#f", {{1108, 234}, {1046, 234}, {1046, 234}, {1396, 234}, {1396, 234}}},
    // "o" consumes the next character even when it is a note; a last "o" is ignored.
    {"l8ocao", {{879, 234}}},
    // "o" reaches 0..9, the signs keep within 0..6 (and ">" never lowers).
    {"l8o7ao6>a>>a<<<<<<<<ao9>a", {{14079, 234}, {7039, 234}, {7039, 234}, {110, 234}, {56319, 234}}},
    {"l8o0<a", {{110, 234}}},
    // "l" and "t" without digits keep their values; digits after a note are skipped.
    {"l8lat64at", {{879, 234}, {879, 468}}},
    {"l16a32b", {{879, 117}, {987, 117}}},
    {"l4", {}},
    // Upper case, spaces, "#" alone and stray digits do nothing.
    {"A 5#Ba", {{879, 1875}}},
    {"mfmbmxl8a", {{879, 234}}},
    {"p4", {{0, 468}}},
    {"l8ap15p25", {{879, 234}, {0, 125}, {0, 75}}},
    // A "p" without digits repeats the last pause; before any count it lasts nothing.
    {"p4p", {{0, 468}, {0, 468}}},
    {"pap", {{879, 1875}}},
    {"p0", {}},
    // Zero length or tempo makes notes of no length; huge numbers count as the largest int.
    {"l0at0b", {}},
    {"l99999999999999999999a", {}},
    {"t99999999999999999999p1", {}},
    // Background texts with no note or pause start and end.
    {"mb", {}},
    {"mbl8t120o4", {}},
};

TEST(Player, EachTextPlaysItsTonesAndPauses)
{
    for (const TuneCase& tune : TuneCases) {
        EXPECT_EQ(Show(Play(tune.text)), Show(tune.expected)) << tune.text;
    }
}

// Every note the player can reach, octaves 0..9 and a..g# in each, sounds at
// 110 Hz times 1.059463094359 to the power of its semitones above the lowest "a",
// truncated: the frequencies as pow gives them.
TEST(Player, EveryReachableNoteSoundsAtItsPowerOfTheSemitone)
{
    const char* const scale[] = {"a", "a#", "b", "c", "c#", "d", "d#", "e", "f", "f#", "g", "g#"};
    std::string text = "l64";
    Calls expected;
    for (int octave = 0; octave <= 9; ++octave) {
        text += "o" + std::to_string(octave);
        for (int semitone = 0; semitone < 12; ++semitone) {
            text += scale[semitone];
            const int frequency = static_cast<int>(110.0 * std::pow(1.059463094359, 12 * octave + semitone));
            expected.push_back({frequency, 29});
        }
    }
    EXPECT_EQ(Show(Play(text.c_str())), Show(expected));
}

TEST(Player, OnlyALeadingLowerCaseMbPlaysInTheBackground)
{
    UseVirtualTime(1);
    // "M" is skipped and a "b" after it is a note.
    const TuneCase foreground[] = {
        {"mfl64c", {{1046, 29}}},
        {"mBl64c", {{1046, 29}}},
        {"l64c", {{1046, 29}}},
        {"Mbl64c", {{987, 1875}, {1046, 29}}},
    };
    for (const TuneCase& tune : foreground) {
        TuneThread = 0;
        PlayTune(tune.text);
        // A foreground tune has played by the time PlayTune returns, on this thread.
        EXPECT_EQ(TuneThread, 0) << tune.text;
        EXPECT_EQ(TuneRunning, 0) << tune.text;
        EXPECT_EQ(TuneText.load(), nullptr) << tune.text;
        EXPECT_EQ(Show(TakeServiceCalls()), Show(tune.expected)) << tune.text;
    }
    TuneThread = 0;
    PlayTune("mbl64c");
    EXPECT_GT(TuneThread, 0);
    EXPECT_TRUE(Eventually([] { return TuneRunning == 0; }));
    EXPECT_EQ(Show(TakeServiceCalls()), "{1046,29}");
    UseVirtualTime(0);
}

// A background tune in a long pause (real time, so nothing sounds) is stopped by
// the next tune: its thread is gone, the globals belong to the new tune, and the
// new tune's natural end clears them.
TEST(Player, ANewTuneStopsTheBackgroundTuneAndItsEndClearsTheGlobals)
{
    const char* const first = "mbl8p1p1p1p1";
    PlayTune(first);
    EXPECT_EQ(TuneRunning, 1);
    // The texts are read under the critical section, as the player itself does.
    EnterCritSec();
    const char* const playing = TuneText;
    EXPECT_STREQ(playing ? playing : "(none)", first);
    EXPECT_NE(TuneScratch.load(), nullptr);
    ExitCritSec();
    const ThreadId firstThread = TuneThread;
    ASSERT_GT(firstThread, 0);

    PlayTune("mbp64");
    // Already stopped: there is nothing left to kill.
    EXPECT_NE(KillThread(firstThread), 0);
    EXPECT_NE(TuneThread, firstThread);
    EnterCritSec();
    if (TuneText.load()) {
        EXPECT_STREQ(TuneText.load(), "mbp64");
    }
    ExitCritSec();
    ASSERT_TRUE(Eventually([] { return TuneRunning == 0; }));
    EXPECT_EQ(TuneText.load(), nullptr);
    EXPECT_EQ(TuneScratch.load(), nullptr);
    WaitThread(&firstThread);

    // A foreground tune stops a background one too.
    PlayTune(first);
    const ThreadId third = TuneThread;
    PlayTune("p64");
    EXPECT_NE(KillThread(third), 0);
    EXPECT_EQ(TuneRunning, 0);
    EXPECT_EQ(TuneText.load(), nullptr);
    EXPECT_EQ(TuneScratch.load(), nullptr);
}

// The time between the mark (the start, or the end of the last note or pause)
// and a pause comes off the pause. The test holds the critical section while the
// clock moves on, so the performance that has taken its mark must wait; which of
// the two came first is up to the scheduler, so it tries until the mark did.
TEST(Player, APauseIsShortenedByTheTimeSinceTheMark)
{
    UseVirtualTime(1);
    bool shortened = false;
    for (int attempt = 0; attempt < 50 && !shortened; ++attempt) {
        TakeServiceCalls();
        EnterCritSec();
        const ThreadId performer = StartThread(PerformTune, 8192, const_cast<char*>("mfp4"));
        ASSERT_GT(performer, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        SleepMs(100);
        ExitCritSec();
        WaitThread(&performer);
        const std::string calls = Show(TakeServiceCalls());
        ASSERT_TRUE(calls == "{0,100}{0,368}" || calls == "{0,100}{0,468}") << calls;
        shortened = calls == "{0,100}{0,368}";
    }
    EXPECT_TRUE(shortened);
    UseVirtualTime(0);
}

TEST(Tones, TicksOfThePcTimerBecomeMilliseconds)
{
    UseVirtualTime(1);
    PlayTone(300, 0.05);
    PlayTone(1000, 0.3);
    PlayTone(500, 1.0);
    PlayTone(500, 0.0);
    EXPECT_EQ(Show(TakeServiceCalls()), "{300,2}{1000,16}{500,54}");
    UseVirtualTime(0);
}

TEST(Tones, SetMusicShowsItsStatusAtColumn64Row6)
{
    const int previous = MusicEnabled;
    for (int on : {0, 1, 0, 7}) {
        SetMusic(on);
        EXPECT_EQ(MusicEnabled, on);
        const std::string expected = on ? "Music ON" : " (mute) ";
        std::string shown;
        for (int column = 64; column < 72; ++column) {
            shown += static_cast<char>(ScreenChar(column, 6));
            EXPECT_EQ(ScreenAttr(column, 6), 0x06) << column;
        }
        EXPECT_EQ(shown, expected);
    }
    MusicEnabled = previous;
}

}  // namespace
