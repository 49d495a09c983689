// What the audio engine shares with its backends: the tones Beep hands over, the
// voice, the stream's position, and the calls each backend makes. Private to
// src/system/audio/.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace audio {

constexpr unsigned SampleRate = 48000;
// The stream runs on with silence this long after the last tone, so the next
// tone of a tune or a sweep finds it running; then it stops (or is corked).
constexpr int LingerMilliseconds = 200;
// The device or connection stays open this long after its stream stops, for the
// next tone to find it ready; then it is closed, so that nothing wakes up for sound.
constexpr int IdleCloseMilliseconds = 2000;
// A device or server that takes no samples for this long has stalled.
constexpr int StallMilliseconds = 400;
constexpr std::int16_t Amplitude = 6000;
// A caller's tone or rest handed over at most this long after its previous one
// ended, by the clock, still follows that one in the stream: its caller woke
// late. One handed over later is a sound of its own.
constexpr int JoinLateMillisecondsMost = 10;

using Clock = std::chrono::steady_clock;

inline std::int64_t FramesIn(std::chrono::nanoseconds span)
{
    return span.count() * SampleRate / 1000000000;
}

inline Clock::duration TimeOf(std::int64_t frames)
{
    return std::chrono::nanoseconds(frames * 1000000000 / SampleRate);
}

// A tone handed over by Beep, on the caller's stack while it waits; or a rest,
// the silence a caller keeps after its own tone (see SleepMs).
struct ToneRequest {
    int frequency;
    std::int64_t frames;
    bool rest = false;  // takes its place in the stream, not the voice
    // Where the caller's previous tone or rest ends in the stream, while the
    // caller may still follow it without a gap; -1 otherwise.
    std::int64_t follows = -1;
    std::int64_t start = -1;         // its first frame's place in the stream, once begun
    std::atomic<bool> ended{false};  // its caller may go on: the stream has passed its last frame, or nearly
    Clock::time_point endsAt;        // once ended: when the stream passes its last frame, by the clock
    std::uint64_t number = 0;        // tones are numbered in the order they are handed over
    ToneRequest* next = nullptr;
};

// The voice: the tone begun last. It sounds from start until end, or until it is cut.
// Also a tone or rest handed over and not begun yet, or begun last.
struct Voice {
    int frequency = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    const ToneRequest* owner = nullptr;  // only compared, never followed
    std::uint64_t number = 0;            // the number of the tone it sounds
    bool rest = false;
    std::int64_t follows = -1;
};

// What Beep and the audio thread share, under lock.
struct Speaker {
    std::mutex lock;
    std::condition_variable handedOver;
    ToneRequest* waiting = nullptr;  // every tone whose caller waits, newest first
    bool arrived = false;            // a tone was handed over since the audio thread last looked
    // The tone handed over last and not begun yet, kept here so that it sounds
    // even when its caller has stopped waiting for a stream that fell behind.
    bool pendingHeld = false;
    Voice pending;
    Voice voice;
    std::uint64_t toneCount = 0;  // tones handed over so far
    std::int64_t lastEnd = 0;     // the stream position where the last tone begun ends
    bool ending = false;          // the program ends: the audio thread closes the device and stops
    bool stopped = false;         // the audio thread has done so
    std::condition_variable stoppedChanged;
};
extern Speaker& Shared;

// Frames of the stream the audio thread has passed: handed to the device, heard
// from the server, or counted by the clock while there is none.
extern std::atomic<std::int64_t> StreamPosition;

// An event counter written at each tone handed over and at the program's end,
// open in the game's file table and the audio thread's own alike: the waits of
// the server backend watch it. -1 before the first tone.
extern int WakeUpFile;

// Marks the span of a device call that might never return, so that Beep does
// not wait on a stuck audio thread.
struct DeviceCall {
    DeviceCall();
    ~DeviceCall();
};

// Takes the tone handed over last, if it was not begun yet. The caller holds Shared.lock.
bool TakePending(Voice& tone);
// Begins at stream position `at` every waiting tone not begun yet, up to the
// tone numbered `last`: that one takes over the voice from there, unless it is
// a rest. The caller holds Shared.lock.
void BeginTones(std::int64_t at, const Voice& last);
// The stream position from which a begun tone's caller may go on: `lead` frames
// before the tone's end, but never before the tone has begun, so that a short
// tone's caller hands over its next tone while the stream still has the whole
// tone to play.
std::int64_t CallerGoesOnAt(const ToneRequest& tone, std::int64_t lead);
// Marks the tones whose caller may go on at stream position `at` (see
// CallerGoesOnAt) and wakes those callers; true if there were any. The caller
// holds Shared.lock.
bool EndTones(std::int64_t at, std::int64_t lead = 0);
// True while a tone is still to begin, a caller still waits for its tone's end,
// or the linger after the last tone runs. The caller holds Shared.lock.
bool StreamWanted(std::int64_t at);
// Square wave frames of the voice from stream position `at` on; silence where it
// is out of hearing or over.
void MakeFrames(const Voice& voice, std::int64_t at, std::vector<std::int16_t>& frames);

// The ALSA backend: the default PCM, which may itself lead to a sound server.
bool OpenAlsa();
// Plays until the stream is no longer wanted (true: the device then idles) or
// the device fails or stalls (false).
bool PlayAlsa();
void CloseAlsa();

// The PulseAudio-protocol backend, reaching PulseAudio and PipeWire alike.
enum class Reach { Connected, NoServer, Failed };
Reach ConnectPulse();
// Plays until the linger after the last tone has run out (true: the stream is
// then corked) or the connection fails or stalls (false).
bool PlayPulse();
// Waits, corked, for the next tone: true when one arrived, false after
// IdleCloseMilliseconds or when the connection failed.
bool AwaitToneCorked();
void ClosePulse();

}  // namespace audio
