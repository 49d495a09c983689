// The real sound path: ALSA's default device is sent to a WAV file through a
// private HOME and .asoundrc, and what the tones left there is measured. Each
// case runs in a child process, because ALSA reads its configuration once per
// process and finishes the file when the device is closed at exit.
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

namespace {

struct Recording {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<std::int16_t> samples;
};

// One stretch of square wave at a steady frequency.
struct Segment {
    double hertz;
    double milliseconds;
};

std::uint32_t Little(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// Reads a RIFF WAV file chunk by chunk.
Recording ReadWav(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    Recording recording;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return recording;
    }
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(reinterpret_cast<const char*>(bytes.data() + at), 4);
        std::size_t size = Little(bytes.data() + at + 4, 4);
        const unsigned char* body = bytes.data() + at + 8;
        // The file device may leave the data size open until it is closed.
        if (at + 8 + size > bytes.size() || (id == "data" && size == 0)) size = bytes.size() - at - 8;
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

// Splits the samples into stretches of steady frequency, measured by the sign
// changes: a square wave keeps its sign for half a period, rounded one way or the
// other to whole samples, so the runs of one tone differ by one sample at most.
// Runs that belong to no tone (where one tone meets the next) are left out.
std::vector<Segment> Segments(const Recording& recording) {
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < recording.samples.size();) {
        std::size_t j = i;
        while (j < recording.samples.size() && (recording.samples[j] > 0) == (recording.samples[i] > 0)) ++j;
        runs.push_back(j - i);
        i = j;
    }
    constexpr std::size_t FewestRuns = 4;
    std::vector<Segment> segments;
    for (std::size_t first = 0; first < runs.size();) {
        std::size_t shortest = runs[first];
        std::size_t longest = runs[first];
        std::size_t samples = 0;
        std::size_t last = first;
        for (; last < runs.size(); ++last) {
            const std::size_t low = std::min(shortest, runs[last]);
            const std::size_t high = std::max(longest, runs[last]);
            if (high - low > 1) break;
            shortest = low;
            longest = high;
            samples += runs[last];
        }
        if (last - first >= FewestRuns) {
            const double seconds = static_cast<double>(samples) / recording.rate;
            segments.push_back({static_cast<double>(last - first) / 2 / seconds, seconds * 1000});
        }
        first = last;
    }
    return segments;
}

// What a child process left: the WAV file of its sound device and what it wrote
// to standard error.
struct ChildResult {
    Recording recording;
    std::string errors;
};

// Runs body() in a child process whose ALSA configuration is the given
// .asoundrc ("@WAV@" stands for the file to record into).
ChildResult RunChild(std::string asoundrc, const std::function<void()>& body) {
    char directory[] = "/tmp/xbrikko-wav-XXXXXX";
    EXPECT_NE(mkdtemp(directory), nullptr);
    const std::string home = directory;
    const std::string wav = home + "/out.wav";
    const std::string errors = home + "/errors.txt";
    const std::size_t placeholder = asoundrc.find("@WAV@");
    if (placeholder != std::string::npos) asoundrc.replace(placeholder, 5, wav);
    std::ofstream(home + "/.asoundrc") << asoundrc;
    const pid_t child = fork();
    if (child == 0) {
        setenv("HOME", home.c_str(), 1);
        unsetenv("ALSA_CONFIG_PATH");
        unsetenv("ALSA_CONFIG_DIR");
        if (!std::freopen(errors.c_str(), "w", stderr)) std::_Exit(2);
        body();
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

// The default device writes into a WAV file.
Recording RecordChild(const std::function<void()>& body) {
    const ChildResult result =
        RunChild("pcm.!default { type file; slave.pcm \"null\"; file \"@WAV@\"; format \"wav\" }\n", body);
    EXPECT_EQ(result.errors, "");
    return result.recording;
}

TEST(SoundCard, BeepLeavesItsSquareWaveInTheDevice) {
    const Recording recording = RecordChild([] { Beep(440, 100); });
    ASSERT_GT(recording.rate, 0) << "no WAV file was written";
    EXPECT_EQ(recording.channels, 1);
    EXPECT_EQ(recording.bits, 16);
    const std::vector<Segment> segments = Segments(recording);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].hertz, 440, 440 * 0.02);
    EXPECT_NEAR(segments[0].milliseconds, 100, 10);
    // Two levels, one each side of zero.
    for (std::int16_t sample : recording.samples) ASSERT_EQ(std::abs(sample), std::abs(recording.samples[0]));
}

TEST(SoundCard, ATuneLeavesItsNotesInOrder) {
    // Pauses send nothing to the device; the notes follow one another in the file.
    const Recording recording = RecordChild([] {
        PlayTune("mbl16o4cp16eg");
        while (TuneRunning) SleepMs(10);
    });
    const std::vector<Segment> segments = Segments(recording);
    const double expected[][2] = {{2093, 117}, {2637, 117}, {3135, 117}};
    ASSERT_EQ(segments.size(), std::size(expected));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_NEAR(segments[i].hertz, expected[i][0], expected[i][0] * 0.02) << i;
        EXPECT_NEAR(segments[i].milliseconds, expected[i][1], 10) << i;
    }
}

// A key click, shorter than one period of the device, reaches it whole.
TEST(SoundCard, AKeyClickReachesTheDevice) {
    const Recording recording = RecordChild([] { PlayTone(300, 0.05); });
    ASSERT_GT(recording.rate, 0);
    EXPECT_EQ(recording.samples.size(), static_cast<std::size_t>(recording.rate * 2 / 1000));
    ASSERT_FALSE(recording.samples.empty());
    EXPECT_GT(recording.samples[0], 0);
}

TEST(SoundCard, AToneBeyondHearingIsSilenceOfItsLength) {
    const Recording recording = RecordChild([] { Beep(56319, 50); });
    ASSERT_GT(recording.rate, 0);
    EXPECT_NEAR(recording.samples.size() * 1000.0 / recording.rate, 50, 10);
    for (std::int16_t sample : recording.samples) ASSERT_EQ(sample, 0);
}

}  // namespace

namespace {

// A machine without a sound card: ALSA fails to open the device and would say so
// on standard error, which is the game's screen. Tones are then silent.
TEST(SoundCard, WithoutADeviceTonesAreSilentAndAlsaSaysNothing) {
    const ChildResult result = RunChild("pcm.!default { type hw; card \"NoSuchCard\" }\n", [] {
        Beep(440, 20);
        PlayTune("mfl64cde");
    });
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.recording.rate, 0);
}

}  // namespace
