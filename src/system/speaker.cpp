// The speaker and sleeping.
//
// One audio thread owns the sound device (ALSA's default PCM, which on most
// desktops leads to a sound server). Beep hands its tone to that thread and waits
// until the stream has passed the tone's last frame: tones are timed by the frames
// the device takes, not by a guess. Consecutive tones, from one thread or several,
// form one continuous stream, started once and kept running with silence for
// LingerMilliseconds after the last tone, then stopped; so a sound server never
// loses the start of a tone, notes join without gaps, and while nothing sounds
// nothing wakes up for sound.
//
// There is one voice, as on the PC speaker: a tone handed over while another sounds
// takes over at once, and every caller still returns when its own tone's length
// has passed in the stream.
//
// Faults never hold the game. The device is opened on the audio thread; one that
// fails or stalls is closed and opened again for a later tone, after a pause that
// doubles up to RetryMillisecondsMost; without one the audio thread counts the
// tones' time by the clock. A device call that never returns holds only the audio
// thread: Beep then returns after its tone's time. libasound itself is loaded at
// the first tone, so a muted game never maps it, and the audio thread has a file
// table of its own whose standard streams lead to /dev/null: nothing the sound
// libraries print reaches the game's screen, and the game's own standard error is
// never taken away.
#include <alsa/asoundlib.h>  // types only: the functions are looked up in the loaded library
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "system/system.h"
#include "system/waits.h"

namespace {

constexpr unsigned SampleRate = 48000;
// How far ahead of the sound the device is kept filled while a tone plays: the
// longest a tone that takes over waits to be heard.
constexpr unsigned BufferMicroseconds = 40000;
// Silence kept queued while no tone sounds: a tone asked for then is heard about
// this much later (the sound server's own share included).
constexpr int QuietLeadMilliseconds = 30;
// When a tone ends, its caller has this long to hand over the next one before
// silence follows it, so that the tones of a tune or a sweep join.
constexpr int HandOverGraceMilliseconds = 2;
// The stream runs on with silence this long after the last tone, so the next
// tone of a tune or a sweep finds it running; then it stops.
constexpr int LingerMilliseconds = 200;
// The device stays open this long after its stream stops, for the next tone to
// find it ready; then it is closed, so that nothing wakes up for sound.
constexpr int IdleCloseMilliseconds = 2000;
// A device that takes no samples for this long is closed.
constexpr int StallMilliseconds = 400;
// After a failed or stalled device the next try waits this long, doubling up to the most.
constexpr int RetryMillisecondsFirst = 250;
constexpr int RetryMillisecondsMost = 2000;
// An audio thread inside one device call for this long is stuck: Beep then
// returns when its tone's time has passed by the clock.
constexpr int StuckMilliseconds = 250;
// The longest a working stream may run behind the clock with a tone's end.
constexpr int LateMillisecondsMost = 500;
constexpr std::int16_t Amplitude = 6000;
// Below this a square wave is no tone; above half the sample rate it cannot be made.
constexpr int LowestFrequency = 20;

using Clock = std::chrono::steady_clock;

std::int64_t FramesIn(std::chrono::nanoseconds span)
{
    return span.count() * SampleRate / 1000000000;
}

Clock::duration TimeOf(std::int64_t frames)
{
    return std::chrono::nanoseconds(frames * 1000000000 / SampleRate);
}

// A tone handed over by Beep, on the caller's stack while it waits.
struct ToneRequest {
    int frequency;
    std::int64_t frames;
    std::int64_t start = -1;         // its first frame's place in the stream, once begun
    std::atomic<bool> ended{false};  // the stream has passed its last frame
    ToneRequest* next = nullptr;
};

// The voice: the tone begun last. It sounds from start until end, or until it is cut.
struct Voice {
    int frequency = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    const ToneRequest* owner = nullptr;  // only compared, never followed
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
    std::int64_t lastEnd = 0;  // the stream position where the last tone begun ends
    bool ending = false;       // the program ends: the audio thread closes the device and stops
    bool stopped = false;      // the audio thread has done so
    std::condition_variable stoppedChanged;
};
// Never destroyed: the audio thread may be inside a device call while the process exits.
Speaker& Shared = *new Speaker;

// Frames of the stream the audio thread has passed: handed to the device, or
// counted by the clock while there is none.
std::atomic<std::int64_t> StreamPosition{0};
// Nanoseconds on the steady clock at which the audio thread entered a device call; 0 outside.
std::atomic<std::int64_t> DeviceCallSince{0};

// ---------------------------------------------------------------------------
// libasound, loaded at the first tone
// ---------------------------------------------------------------------------

// One function a line; the formatter would reflow the list differently each time.
// clang-format off
#define ALSA_FUNCTIONS(X)         \
    X(snd_lib_error_set_handler) \
    X(snd_pcm_open)              \
    X(snd_pcm_nonblock)          \
    X(snd_pcm_close)             \
    X(snd_pcm_set_params)        \
    X(snd_pcm_get_params)        \
    X(snd_pcm_prepare)           \
    X(snd_pcm_drop)              \
    X(snd_pcm_recover)           \
    X(snd_pcm_state)             \
    X(snd_pcm_avail_delay)       \
    X(snd_pcm_writei)
// clang-format on

struct AlsaLibrary {
// A member's name cannot be put in parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define ALSA_FUNCTION_POINTER(name) decltype(&::name) name;
    ALSA_FUNCTIONS(ALSA_FUNCTION_POINTER)
#undef ALSA_FUNCTION_POINTER
};

// ALSA writes its complaints (no card, no configuration) to standard error.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The library, or null when it is not installed. Only the audio thread calls it.
const AlsaLibrary* LoadAlsa()
{
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    auto* alsa = new AlsaLibrary;
    bool complete = true;
#define ALSA_LOOK_UP(name)                                                   \
    alsa->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    complete = complete && alsa->name != nullptr;
    ALSA_FUNCTIONS(ALSA_LOOK_UP)
#undef ALSA_LOOK_UP
    if (!complete) {
        delete alsa;
        dlclose(library);
        return nullptr;
    }
    alsa->snd_lib_error_set_handler(IgnoreAlsaError);
    return alsa;
}

// ---------------------------------------------------------------------------
// The audio thread
// ---------------------------------------------------------------------------

const AlsaLibrary* Alsa = nullptr;
snd_pcm_t* Device = nullptr;
snd_pcm_uframes_t BufferFrames = 0;
snd_pcm_uframes_t PeriodFrames = 0;
Clock::time_point RetryAt;
int RetryMilliseconds = RetryMillisecondsFirst;

// Marks the span of a device call that might never return (a wait has its own
// time limit).
struct DeviceCall {
    DeviceCall() { DeviceCallSince = Clock::now().time_since_epoch().count() | 1; }
    ~DeviceCall() { DeviceCallSince = 0; }
};

bool AudioThreadStuck()
{
    const std::int64_t since = DeviceCallSince;
    return since != 0 && Clock::now().time_since_epoch().count() - since >
                             std::chrono::nanoseconds(std::chrono::milliseconds(StuckMilliseconds)).count();
}

// Gives the audio thread its own file table, whose standard input, output and
// error lead to /dev/null. Descriptors it opens later (the device's) are its own.
// The descriptors are closed and opened by plain system calls: they belong to this
// table alone, and tools that follow descriptors process-wide (ThreadSanitizer)
// would take them for the game's own 0, 1 and 2.
void UsePrivateStandardStreams()
{
    if (unshare(CLONE_FILES) != 0)
        return;
    // The copied table holds the game's files (terminal, pipes); holding them here
    // would keep them open after the game closes them.
    syscall(SYS_close_range, 0U, ~0U, 0U);
    for (long stream = 0; stream < 3; ++stream) {
        if (syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR) != stream)
            return;
    }
}

// Begins every tone handed over since the last look at stream position `at`; the
// newest takes over the voice. Then marks the tones whose length the stream has
// passed and wakes their callers; true if there were any. The caller holds
// Shared.lock.
bool BeginAndEndTones(std::int64_t at)
{
    if (Shared.pendingHeld) {
        const std::int64_t frames = Shared.pending.end - Shared.pending.start;
        Shared.voice = Voice{Shared.pending.frequency, at, at + frames, Shared.pending.owner};
        Shared.pendingHeld = false;
    }
    bool anyEnded = false;
    for (ToneRequest* tone = Shared.waiting; tone; tone = tone->next) {
        if (tone->start < 0) {
            tone->start = at;
            Shared.lastEnd = std::max(Shared.lastEnd, at + tone->frames);
        }
        if (!tone->ended && at >= tone->start + tone->frames) {
            tone->ended = true;
            anyEnded = true;
        }
    }
    Shared.lastEnd = std::max(Shared.lastEnd, Shared.voice.end);
    Shared.arrived = false;
    if (anyEnded)
        WakePausedThreads();
    return anyEnded;
}

// True while a tone is still to begin, a caller still waits for its tone's end, or
// the linger after the last tone runs.
bool StreamWanted(std::int64_t at)
{
    if (Shared.waiting || Shared.pendingHeld)
        return true;
    return at < Shared.lastEnd + FramesIn(std::chrono::milliseconds(LingerMilliseconds));
}

// Keeps the tones' time by the clock, without a device, until no caller waits.
void PlaySilently()
{
    std::unique_lock<std::mutex> guard(Shared.lock);
    Clock::time_point since = Clock::now();
    std::int64_t base = StreamPosition;
    for (;;) {
        const std::int64_t at = base + FramesIn(Clock::now() - since);
        StreamPosition = at;
        BeginAndEndTones(at);
        if (!Shared.waiting || Shared.ending)
            return;
        std::int64_t nextEnd = INT64_MAX;
        for (const ToneRequest* tone = Shared.waiting; tone; tone = tone->next) {
            if (!tone->ended)
                nextEnd = std::min(nextEnd, tone->start + tone->frames);
        }
        if (nextEnd == INT64_MAX) {
            Shared.handedOver.wait(guard, [] { return Shared.arrived || !Shared.waiting || Shared.ending; });
        } else {
            Shared.handedOver.wait_until(guard, since + TimeOf(nextEnd - base),
                                         [] { return Shared.arrived || Shared.ending; });
        }
    }
}

void CloseDevice()
{
    DeviceCall call;
    Alsa->snd_pcm_close(Device);
    Device = nullptr;
}

// Gives up the device after an error or a stall; the next try waits, longer each time.
void LoseDevice()
{
    CloseDevice();
    RetryAt = Clock::now() + std::chrono::milliseconds(RetryMilliseconds);
    RetryMilliseconds = std::min(RetryMilliseconds * 2, RetryMillisecondsMost);
}

// Opens the default device for mono 16-bit samples, unless the last try is too recent.
bool OpenDevice()
{
    if (Device)
        return true;
    if (!Alsa || Clock::now() < RetryAt)
        return false;
    DeviceCall call;
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking, so that a busy device fails at once.
    if (Alsa->snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        RetryAt = Clock::now() + std::chrono::milliseconds(RetryMilliseconds);
        RetryMilliseconds = std::min(RetryMilliseconds * 2, RetryMillisecondsMost);
        return false;
    }
    Device = pcm;
    // The stream itself is written in blocking mode, a period at most at a time,
    // so a write waits for room about a period at most while the device plays.
    // Without blocking, the PulseAudio plugin loses track of the room its server
    // gives back in the first stream after opening: it refuses every sample while
    // the server runs dry, and the stream stalls.
    if (Alsa->snd_pcm_nonblock(pcm, 0) < 0 ||
        Alsa->snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, SampleRate, 1,
                                 BufferMicroseconds) < 0 ||
        Alsa->snd_pcm_get_params(pcm, &BufferFrames, &PeriodFrames) < 0) {
        LoseDevice();
        return false;
    }
    return true;
}

// Square wave frames of the voice from stream position `at` on; silence where it is
// out of hearing or over.
void MakeFrames(const Voice& voice, std::int64_t at, std::vector<std::int16_t>& frames)
{
    const bool audible =
        voice.frequency >= LowestFrequency && static_cast<unsigned>(voice.frequency) < SampleRate / 2;
    // The phase runs over one period in steps of frequency per frame, in whole numbers.
    std::int64_t phase = audible ? (at - voice.start) * voice.frequency % SampleRate : 0;
    for (std::size_t i = 0; i < frames.size(); ++i, ++at) {
        if (!audible || at < voice.start || at >= voice.end) {
            frames[i] = 0;
            continue;
        }
        frames[i] = phase * 2 < static_cast<std::int64_t>(SampleRate) ? Amplitude : -Amplitude;
        phase = (phase + voice.frequency) % SampleRate;
    }
}

// Writes the frames, waiting for room while the device plays them; returns how
// many it took, 0 after a failure it recovered from, or -1 when it failed and
// could not be recovered.
snd_pcm_sframes_t WriteFrames(const std::vector<std::int16_t>& frames)
{
    DeviceCall call;
    const snd_pcm_sframes_t written =
        Alsa->snd_pcm_writei(Device, frames.data(), static_cast<snd_pcm_uframes_t>(frames.size()));
    if (written >= 0 || written == -EAGAIN)
        return std::max<snd_pcm_sframes_t>(written, 0);
    return Alsa->snd_pcm_recover(Device, static_cast<int>(written), 1) < 0 ? -1 : 0;
}

// Plays the stream on the open device until it is no longer wanted (then it stops
// and the device idles) or the device fails or stalls (then it returns false).
//
// The stream begins with a buffer of silence less one period and starts when the
// buffer is full, so that a sound server starts it whole. The device's own pace
// moves the stream on, never more than two buffers ahead of the clock (for a
// device that takes samples at once). A tone's frames are written a period at a
// time as the device takes them. Silence only keeps QuietLead queued, so that a
// tone asked for meanwhile is heard soon, and follows a tone only once its caller
// has had HandOverGrace to hand over the next. A server that stops draining the
// stream (PipeWire's waits for a full buffer again after running dry) is given a
// full buffer. A device that takes nothing and plays nothing for
// StallMilliseconds has stalled.
bool PlayStream()
{
    const std::int64_t period = static_cast<std::int64_t>(PeriodFrames);
    const std::int64_t buffer = static_cast<std::int64_t>(BufferFrames);
    const std::int64_t quietLead = FramesIn(std::chrono::milliseconds(QuietLeadMilliseconds));
    const std::int64_t handOverGrace = FramesIn(std::chrono::milliseconds(HandOverGraceMilliseconds));
    const int periodMilliseconds = static_cast<int>(std::max<std::int64_t>(period * 1000 / SampleRate, 1));
    std::vector<std::int16_t> frames;
    {
        DeviceCall call;
        if (Alsa->snd_pcm_prepare(Device) < 0)
            return false;
    }
    std::int64_t prefix = buffer - period;
    const Clock::time_point began = Clock::now();
    const std::int64_t firstPosition = StreamPosition;
    Clock::time_point lastProgress = began;
    Clock::time_point lastDrained = began;
    snd_pcm_sframes_t lastDelay = 0;
    for (;;) {
        Voice voice;
        bool wanted;
        bool toneEnded;
        {
            std::lock_guard<std::mutex> guard(Shared.lock);
            toneEnded = BeginAndEndTones(StreamPosition);
            voice = Shared.voice;
            wanted = StreamWanted(StreamPosition) && !Shared.ending;
        }
        if (!wanted) {
            DeviceCall call;
            Alsa->snd_pcm_drop(Device);
            RetryMilliseconds = RetryMillisecondsFirst;
            return true;
        }
        const std::int64_t at = StreamPosition;
        // What the buffer holds, and what the device holds in all (the buffer and
        // the sound server's own share).
        snd_pcm_sframes_t room = buffer;
        snd_pcm_sframes_t delay = 0;
        {
            DeviceCall call;
            if (Alsa->snd_pcm_avail_delay(Device, &room, &delay) < 0) {
                room = buffer;
                delay = 0;
            }
        }
        const std::int64_t inBuffer = std::clamp<std::int64_t>(buffer - room, 0, buffer);
        if (delay < lastDelay) {
            lastProgress = Clock::now();
            lastDrained = lastProgress;
        }
        lastDelay = delay;
        // Never more than two buffers ahead of the clock, and never in crumbs.
        std::int64_t ahead =
            2 * buffer + FramesIn(Clock::now() - began) - (at - firstPosition) - (buffer - period);
        if (ahead < period)
            ahead = 0;
        std::chrono::milliseconds nap(periodMilliseconds);
        std::int64_t count;
        if (prefix > 0) {
            count = prefix;
        } else if (at < voice.end) {
            count = std::min(voice.end - at, ahead);
        } else {
            // A stream not yet started is filled, which starts it.
            snd_pcm_state_t state;
            {
                DeviceCall call;
                state = Alsa->snd_pcm_state(Device);
            }
            const bool draining =
                Clock::now() - lastDrained < std::chrono::milliseconds(2 * periodMilliseconds);
            if (state == SND_PCM_STATE_PREPARED || !draining) {
                count = buffer - inBuffer;
            } else if (toneEnded && delay > 2 * handOverGrace) {
                count = 0;
                nap = std::chrono::milliseconds(HandOverGraceMilliseconds);
            } else {
                count = delay < quietLead ? quietLead + period - delay : 0;
            }
            count = std::min(count, ahead);
        }
        count = std::min(count, period);
        snd_pcm_sframes_t written = 0;
        if (count > 0) {
            frames.resize(static_cast<std::size_t>(count));
            if (prefix > 0) {
                std::fill(frames.begin(), frames.end(), 0);
            } else {
                MakeFrames(voice, at, frames);
            }
            written = WriteFrames(frames);
            if (written < 0)
                return false;
        }
        if (written > 0) {
            lastProgress = Clock::now();
            if (prefix > 0) {
                prefix -= written;
            } else {
                StreamPosition = at + written;
            }
            if (written == count && at < voice.end)
                continue;
        }
        if (Clock::now() - lastProgress > std::chrono::milliseconds(StallMilliseconds))
            return false;
        // Nothing to write yet: a nap, cut short by a tone handed over.
        std::unique_lock<std::mutex> guard(Shared.lock);
        Shared.handedOver.wait_for(guard, nap, [] { return Shared.arrived || Shared.ending; });
    }
}

void RunAudioThread()
{
    // Named, so that tools listing the game's threads can tell this one apart.
    pthread_setname_np(pthread_self(), "audio");
    UsePrivateStandardStreams();
    Alsa = LoadAlsa();
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(Shared.lock);
            const auto woken = [] { return Shared.arrived || Shared.ending; };
            if (Device &&
                !Shared.handedOver.wait_for(guard, std::chrono::milliseconds(IdleCloseMilliseconds), woken)) {
                // A sound server's client keeps waking up for an open device: close it.
                guard.unlock();
                CloseDevice();
                guard.lock();
            }
            Shared.handedOver.wait(guard, woken);
            if (Shared.ending)
                break;
        }
        if (OpenDevice() && !PlayStream())
            LoseDevice();
        PlaySilently();
    }
    if (Device)
        CloseDevice();
    std::lock_guard<std::mutex> guard(Shared.lock);
    Shared.stopped = true;
    Shared.stoppedChanged.notify_all();
}

// At the program's end: the audio thread closes the device (a file device then
// completes its file) and stops before the libraries it uses are taken down. A
// thread stuck in a device call is not waited for.
void StopAudioThread()
{
    std::unique_lock<std::mutex> guard(Shared.lock);
    Shared.ending = true;
    Shared.handedOver.notify_all();
    if (AudioThreadStuck())
        return;
    Shared.stoppedChanged.wait_for(guard, std::chrono::milliseconds(LateMillisecondsMost),
                                   [] { return Shared.stopped || AudioThreadStuck(); });
}

// Hands a tone to the audio thread, starting the thread at the first tone.
void HandOver(ToneRequest& tone)
{
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread(RunAudioThread).detach();
        std::atexit(StopAudioThread);
    });
    std::lock_guard<std::mutex> guard(Shared.lock);
    tone.next = Shared.waiting;
    Shared.waiting = &tone;
    Shared.pending = Voice{tone.frequency, 0, tone.frames, &tone};
    Shared.pendingHeld = true;
    Shared.arrived = true;
    Shared.handedOver.notify_one();
}

// Forgets the caller's tone once it stops waiting; the tone itself plays on,
// unless its caller was killed: then it stops sounding.
void TakeBack(ToneRequest& tone, bool cut)
{
    std::lock_guard<std::mutex> guard(Shared.lock);
    for (ToneRequest** link = &Shared.waiting; *link; link = &(*link)->next) {
        if (*link == &tone) {
            *link = tone.next;
            break;
        }
    }
    if (Shared.pending.owner == &tone) {
        if (cut)
            Shared.pendingHeld = false;
        Shared.pending.owner = nullptr;
    }
    if (Shared.voice.owner == &tone) {
        if (cut)
            Shared.voice.end = std::min(Shared.voice.end, StreamPosition.load());
        Shared.voice.owner = nullptr;
    }
    Shared.handedOver.notify_one();
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer sees only the code built with it. The sound server's client
// libraries, loaded by ALSA's plugins on the audio thread, hand memory between
// their own threads in ways it cannot follow; and at the program's end their
// destructors run while an audio thread stuck in a device call still exists.
// Those reports are theirs, not the game's.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libpulse.so\n"
           "race:libpulsecommon\n"
           "race:libX11.so\n"
           "race:libasound_module_pcm_pulse.so\n"
           "race:libasound_module_conf_pulse.so\n";
}
#endif

int Beep(int frequency, int milliseconds)
{
    if (milliseconds <= 0)
        return 0;
    FlushScreen();
    if (VirtualTimeActive()) {
        SpendVirtualTime(frequency, milliseconds);
        return 0;
    }
    const SteadyTime handedOver = Clock::now();
    ToneRequest tone;
    tone.frequency = frequency;
    tone.frames = static_cast<std::int64_t>(milliseconds) * SampleRate / 1000;
    HandOver(tone);
    const auto ended = [&] { return tone.ended.load(); };
    // The stream's pace times the tone, so tones that follow one another join
    // exactly however late their callers wake. A stream a little behind the clock
    // is waited for; a stuck device is not.
    const SteadyTime due = handedOver + std::chrono::milliseconds(milliseconds);
    bool alive = PauseUntil(due, ended);
    if (alive && !ended() && !AudioThreadStuck()) {
        alive = PauseUntil(due + std::chrono::milliseconds(LateMillisecondsMost), ended);
    }
    TakeBack(tone, !alive);
    if (!alive)
        LeaveKilledThread();
    return 0;
}

void SleepMs(int milliseconds)
{
    if (milliseconds < 0)
        return;
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    FlushScreen();
    if (VirtualTimeActive()) {
        SpendVirtualTime(0, milliseconds);
        return;
    }
    if (!PauseUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds)))
        LeaveKilledThread();
}
