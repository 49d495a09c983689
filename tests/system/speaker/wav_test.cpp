// The real sound path: ALSA's default device is sent to a WAV file through a
// private HOME and .asoundrc, and what the tones left there is measured. Each
// case runs in a child process, because ALSA reads its configuration once per
// process and finishes the file when the device is closed at exit. The stream
// also carries the silence before and after its tones.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sound/sound.h"
#include "sound_analysis.h"
#include "support/sound_server.h"

namespace {

struct Recording {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<std::int16_t> samples;
};

std::uint32_t Little(const unsigned char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// Reads a RIFF WAV file chunk by chunk.
Recording ReadWav(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    Recording recording;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return recording;
    }
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(reinterpret_cast<const char*>(bytes.data() + at), 4);
        std::size_t size = Little(bytes.data() + at + 4, 4);
        const unsigned char* body = bytes.data() + at + 8;
        // The file device may leave the data size open until it is closed.
        if (at + 8 + size > bytes.size() || (id == "data" && size == 0))
            size = bytes.size() - at - 8;
        if (id == "fmt ") {
            recording.channels = static_cast<int>(Little(body + 2, 2));
            recording.rate = static_cast<int>(Little(body + 4, 4));
            recording.bits = static_cast<int>(Little(body + 14, 2));
        } else if (id == "data") {
            for (std::size_t i = 0; i + 1 < size; i += 2) {
                recording.samples.push_back(static_cast<std::int16_t>(Little(body + i, 2)));
            }
        }
        at += 8 + size + (size & 1);
    }
    return recording;
}

// What a child process left: the WAV file of its sound device and what it wrote
// to standard error.
struct ChildResult {
    Recording recording;
    std::string errors;
};

// Runs body() in a child process whose ALSA configuration is the given
// .asoundrc ("@WAV@" stands for the file to record into). No sound server
// answers there, unless runtimeDirectory leads to one; settings are extra
// "NAME=value" environment settings.
ChildResult RunChild(std::string asoundrc, const std::function<void()>& body,
                     const std::string& runtimeDirectory = "", const std::vector<std::string>& settings = {})
{
    char directory[] = "/tmp/xbrikko-wav-XXXXXX";
    EXPECT_NE(mkdtemp(directory), nullptr);
    const std::string home = directory;
    const std::string wav = home + "/out.wav";
    const std::string errors = home + "/errors.txt";
    const std::size_t placeholder = asoundrc.find("@WAV@");
    if (placeholder != std::string::npos)
        asoundrc.replace(placeholder, 5, wav);
    std::ofstream(home + "/.asoundrc") << asoundrc;
    const pid_t child = fork();
    if (child == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtimeDirectory.empty() ? home.c_str() : runtimeDirectory.c_str(), 1);
        unsetenv("PULSE_SERVER");
        unsetenv("XBRIKKO_AUDIO");
        for (const std::string& setting : settings)
            putenv(const_cast<char*>(setting.c_str()));
        unsetenv("ALSA_CONFIG_PATH");
        unsetenv("ALSA_CONFIG_DIR");
        if (!std::freopen(errors.c_str(), "w", stderr))
            std::_Exit(2);
        body();
        // The program lives on for a moment, as the game does, so the stream plays out.
        SleepMs(500);
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ChildResult result;
    result.recording = ReadWav(wav);
    std::ifstream errorFile(errors);
    result.errors.assign(std::istreambuf_iterator<char>(errorFile), {});
    std::filesystem::remove_all(home);
    return result;
}

constexpr const char* WavDevice =
    "pcm.!default { type file; slave.pcm \"null\"; file \"@WAV@\"; format \"wav\" }\n";

// The default device writes into a WAV file.
Recording RecordChild(const std::function<void()>& body)
{
    const ChildResult result = RunChild(WavDevice, body);
    EXPECT_EQ(result.errors, "");
    return result.recording;
}

// The sounds of a recording, each split where a millisecond of silence stands.
std::vector<Sound> SoundsOf(const Recording& recording)
{
    return Sounds(recording.samples, static_cast<std::size_t>(recording.rate / 1000));
}

TEST(SoundCard, BeepLeavesItsSquareWaveInTheDevice)
{
    const Recording recording = RecordChild([] { Beep(440, 100); });
    ASSERT_GT(recording.rate, 0) << "no WAV file was written";
    EXPECT_EQ(recording.channels, 1);
    EXPECT_EQ(recording.bits, 16);
    const std::vector<Sound> sounds = SoundsOf(recording);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].samples.size(), static_cast<std::size_t>(recording.rate / 10));
    const std::vector<Segment> segments = Segments(sounds[0].samples, recording.rate);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].hertz, 440, 440 * 0.02);
    // Two levels, one each side of zero.
    for (std::int16_t sample : sounds[0].samples)
        ASSERT_EQ(std::abs(sample), std::abs(sounds[0].samples[0]));
}

TEST(SoundCard, ATuneLeavesItsNotesInOrder)
{
    // Pauses are silence in the stream; the notes follow one another in the file.
    const Recording recording = RecordChild([] {
        PlayTune("mbl16o4cp16eg");
        while (TuneRunning)
            SleepMs(10);
    });
    std::vector<Segment> segments;
    for (const Sound& sound : SoundsOf(recording)) {
        for (const Segment& segment : Segments(sound.samples, recording.rate))
            segments.push_back(segment);
    }
    const double expected[][2] = {{2093, 117}, {2637, 117}, {3135, 117}};
    ASSERT_EQ(segments.size(), std::size(expected));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_NEAR(segments[i].hertz, expected[i][0], expected[i][0] * 0.02) << i;
        EXPECT_NEAR(segments[i].milliseconds, expected[i][1], 2) << i;
    }
}

// A key click, shorter than one period of the device, reaches it whole.
TEST(SoundCard, AKeyClickReachesTheDevice)
{
    const Recording recording = RecordChild([] { PlayTone(300, 0.05); });
    ASSERT_GT(recording.rate, 0);
    const std::vector<Sound> sounds = SoundsOf(recording);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].samples.size(), static_cast<std::size_t>(recording.rate * 2 / 1000));
    EXPECT_GT(sounds[0].samples[0], 0);
}

TEST(SoundCard, AToneBeyondHearingIsSilence)
{
    const Recording recording = RecordChild([] { Beep(56319, 50); });
    ASSERT_GT(recording.rate, 0);
    EXPECT_GE(static_cast<double>(recording.samples.size()) * 1000.0 / recording.rate, 50);
    for (std::int16_t sample : recording.samples)
        ASSERT_EQ(sample, 0);
}

}  // namespace

namespace {

// A machine without a sound card: ALSA fails to open the device and would say so
// on standard error, which is the game's screen. Tones are then silent.
TEST(SoundCard, WithoutADeviceTonesAreSilentAndAlsaSaysNothing)
{
    const ChildResult result = RunChild("pcm.!default { type hw; card \"NoSuchCard\" }\n", [] {
        Beep(440, 20);
        PlayTune("mfl64cde");
    });
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.recording.rate, 0);
}

}  // namespace

namespace {

// Where a sound server answers, the game plays through it and ALSA's device
// stays unused.
TEST(SoundCard, AServerThatAnswersIsPreferred)
{
    SoundServer server = StartRealTimePulseAudio();
    if (!server.unavailable.empty())
        GTEST_SKIP() << server.unavailable;
    const ChildResult result = RunChild(
        WavDevice, [] { Beep(440, 100); }, server.directory);
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(SoundsOf(result.recording).empty());
    StopSoundServer(server);
}

}  // namespace
