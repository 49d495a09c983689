// Reading recorded sound: the game's tones are square waves, so they are measured
// by counting samples and sign changes, never by the clock.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// One stretch of square wave at a steady frequency.
struct Segment {
    double hertz;
    double milliseconds;
};

// A stretch of samples that are not silence, between two silences.
struct Sound {
    std::size_t first;  // its first sample's place in the recording
    std::vector<std::int16_t> samples;
};

// The sounds of a recording: runs of non-zero samples, split where at least
// gapSamples zero samples stand between two of them.
inline std::vector<Sound> Sounds(const std::vector<std::int16_t>& samples, std::size_t gapSamples)
{
    std::vector<Sound> sounds;
    std::size_t i = 0;
    while (i < samples.size()) {
        if (samples[i] == 0) {
            ++i;
            continue;
        }
        std::size_t last = i;
        std::size_t j = i;
        while (j < samples.size() && (samples[j] != 0 || j - last < gapSamples)) {
            if (samples[j] != 0)
                last = j;
            ++j;
        }
        const auto first = samples.begin() + static_cast<std::ptrdiff_t>(i);
        sounds.push_back(
            {i, std::vector<std::int16_t>(first, first + static_cast<std::ptrdiff_t>(last - i + 1))});
        i = last + 1;
    }
    return sounds;
}

// Splits one sound into stretches of steady frequency, measured by the sign
// changes: a square wave keeps its sign for half a period, rounded one way or the
// other to whole samples, so the runs of one tone differ by one sample at most.
// Runs that belong to no tone (where one tone meets the next) are left out.
inline std::vector<Segment> Segments(const std::vector<std::int16_t>& samples, int rate)
{
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < samples.size();) {
        std::size_t j = i;
        while (j < samples.size() && (samples[j] > 0) == (samples[i] > 0))
            ++j;
        runs.push_back(j - i);
        i = j;
    }
    constexpr std::size_t FewestRuns = 4;
    std::vector<Segment> segments;
    for (std::size_t first = 0; first < runs.size();) {
        std::size_t shortest = runs[first];
        std::size_t longest = runs[first];
        std::size_t count = 0;
        std::size_t last = first;
        for (; last < runs.size(); ++last) {
            const std::size_t low = std::min(shortest, runs[last]);
            const std::size_t high = std::max(longest, runs[last]);
            if (high - low > 1)
                break;
            shortest = low;
            longest = high;
            count += runs[last];
        }
        if (last - first >= FewestRuns) {
            const double seconds = static_cast<double>(count) / rate;
            segments.push_back({static_cast<double>(last - first) / 2 / seconds, seconds * 1000});
        }
        first = last;
    }
    return segments;
}

// The signs (+1, -1) of a square wave of the given frequency, as long as the
// tone, starting on its positive half: what the speaker makes of one tone.
inline std::vector<int> SquareSigns(int hertz, int milliseconds, int rate)
{
    std::vector<int> signs(static_cast<std::size_t>(milliseconds) * static_cast<std::size_t>(rate) / 1000);
    long long phase = 0;
    for (int& sign : signs) {
        sign = phase * 2 < rate ? 1 : -1;
        phase = (phase + hertz) % rate;
    }
    return signs;
}
