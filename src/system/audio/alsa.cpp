// The ALSA backend: ALSA's default PCM, for a machine without a sound server
// (a bare sound card) or with XBRIKKO_AUDIO=alsa. On a desktop the default PCM
// may itself lead to a sound server through ALSA's plugins.
//
// The device is opened without blocking, so that a busy device fails at once,
// and its stream is then written in blocking mode, a period at most at a time.
// A device call that never returns holds only the audio thread (DeviceCall).
// libasound is loaded at the first tone that needs it.
#include <alsa/asoundlib.h>  // types only: the functions are looked up in the loaded library
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "system/audio/engine.h"

namespace audio {
namespace {

// How far ahead of the sound the device is kept filled while a tone plays: the
// longest a tone that takes over waits to be heard.
constexpr unsigned BufferMicroseconds = 40000;
// Silence kept queued while no tone sounds: a tone asked for then is heard about
// this much later (the sound server's own share included).
constexpr int QuietLeadMilliseconds = 30;
// When a tone ends, its caller has this long to hand over the next one before
// silence follows it, so that the tones of a tune or a sweep join.
constexpr int HandOverGraceMilliseconds = 2;

// libasound, loaded at the first tone.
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
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument names a member, which parentheses would not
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

const AlsaLibrary* Alsa = nullptr;
bool AlsaLoaded = false;  // the library was looked for
snd_pcm_t* Device = nullptr;
snd_pcm_uframes_t BufferFrames = 0;
snd_pcm_uframes_t PeriodFrames = 0;

// Writes the frames, waiting while the device plays what it holds; returns how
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

// What the device's buffer holds, and what the device holds in all (the buffer
// and the sound server's own share).
struct Fill {
    std::int64_t inBuffer;
    snd_pcm_sframes_t delay;
};

Fill MeasureFill(std::int64_t buffer)
{
    snd_pcm_sframes_t available = buffer;
    snd_pcm_sframes_t delay = 0;
    DeviceCall call;
    if (Alsa->snd_pcm_avail_delay(Device, &available, &delay) < 0) {
        available = buffer;
        delay = 0;
    }
    return Fill{std::clamp<std::int64_t>(buffer - available, 0, buffer), delay};
}

// The frames of silence to write while no tone sounds. A stream not yet started
// (or one the server stopped draining) is filled, which starts it; after a tone
// its caller has HandOverGrace to hand over the next one (then `nap` is that
// long); otherwise QuietLead is kept queued.
std::int64_t SilenceCount(const Fill& fill, std::int64_t buffer, std::int64_t period, bool draining,
                          bool toneEnded, std::chrono::milliseconds& nap)
{
    const std::int64_t quietLead = FramesIn(std::chrono::milliseconds(QuietLeadMilliseconds));
    const std::int64_t handOverGrace = FramesIn(std::chrono::milliseconds(HandOverGraceMilliseconds));
    snd_pcm_state_t state;
    {
        DeviceCall call;
        state = Alsa->snd_pcm_state(Device);
    }
    if (state == SND_PCM_STATE_PREPARED || !draining)
        return buffer - fill.inBuffer;
    if (toneEnded && fill.delay > 2 * handOverGrace) {
        nap = std::chrono::milliseconds(HandOverGraceMilliseconds);
        return 0;
    }
    return fill.delay < quietLead ? quietLead + period - fill.delay : 0;
}

}  // namespace

// Opens the default device for mono 16-bit samples.
bool OpenAlsa()
{
    if (!AlsaLoaded) {
        Alsa = LoadAlsa();
        AlsaLoaded = true;
    }
    if (!Alsa)
        return false;
    DeviceCall call;
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking, so that a busy device fails at once.
    if (Alsa->snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    Device = pcm;
    // The stream itself is written in blocking mode, a period at most at a time,
    // so a write waits for the device about a period at most while it plays.
    // Without blocking, the PulseAudio plugin loses track of what its server has
    // taken in the first stream after opening: it refuses every sample while the
    // server runs dry, and the stream stalls.
    if (Alsa->snd_pcm_nonblock(pcm, 0) < 0 ||
        Alsa->snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, SampleRate, 1,
                                 BufferMicroseconds) < 0 ||
        Alsa->snd_pcm_get_params(pcm, &BufferFrames, &PeriodFrames) < 0) {
        CloseAlsa();
        return false;
    }
    return true;
}

void CloseAlsa()
{
    if (!Device)
        return;
    DeviceCall call;
    Alsa->snd_pcm_close(Device);
    Device = nullptr;
}

// Plays the stream on the open device.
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
bool PlayAlsa()
{
    const std::int64_t period = static_cast<std::int64_t>(PeriodFrames);
    const std::int64_t buffer = static_cast<std::int64_t>(BufferFrames);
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
            Voice tone;
            if (TakePending(tone))
                BeginTones(StreamPosition, tone);
            toneEnded = EndTones(StreamPosition);
            voice = Shared.voice;
            wanted = StreamWanted(StreamPosition) && !Shared.ending;
        }
        if (!wanted) {
            DeviceCall call;
            Alsa->snd_pcm_drop(Device);
            return true;
        }
        const std::int64_t at = StreamPosition;
        const Fill fill = MeasureFill(buffer);
        const snd_pcm_sframes_t delay = fill.delay;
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
            const bool draining =
                Clock::now() - lastDrained < std::chrono::milliseconds(2 * periodMilliseconds);
            count = std::min(SilenceCount(fill, buffer, period, draining, toneEnded, nap), ahead);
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

}  // namespace audio
