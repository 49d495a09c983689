// The sound server backend: PulseAudio's protocol through libpulse, which
// PulseAudio and PipeWire's PulseAudio server both speak. libpulse is loaded at
// the first tone; the audio thread runs its main loop itself, so libpulse starts
// no thread of its own.
//
// A short playback stream (a 20 ms target, no pre-buffering) runs with about
// QueuedSilenceMilliseconds of silence queued beyond that target, topped up as
// the server plays it. A tone that takes over is written whole, in one write,
// at the server's read pointer (a relative-on-read seek), together with the
// silence that refills the queue behind it: the server plays it next, a few
// milliseconds after the call (within a cycle through PipeWire), without
// rewinding anything. Where exactly it landed is learnt from the next timing
// update (the server's write index less what was written). A tone or rest that
// follows its caller's previous one is written at that one's end while it is
// still queued, so tunes and sweeps join without gap or overlap. The callers of
// a tone return HandOverLeadMilliseconds (and a server read step) before the
// server reads its end, which leaves them the time to hand over the next tone.
//
// After the linger the stream is corked (nothing then wakes up); the next tone
// uncorks it and is written at once, without waiting for the server's timing. A server that stops answering
// for StallMilliseconds, or a connection that fails, is given up; the engine tries again later.
#include <dlfcn.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>  // types only: the functions are looked up in the loaded library

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numeric>
#include <vector>

#include "system/audio/engine.h"

namespace audio {
namespace {

// The stream's target length in the server, and the least it asks for at a time.
constexpr int TargetMilliseconds = 20;
constexpr int MinimumRequestMilliseconds = 5;
// Silence kept queued beyond the target, so that a late audio thread never lets
// the server run dry.
constexpr int QueuedSilenceMilliseconds = 60;
// How often the queue is topped up and the server asked for its timing while the stream runs.
constexpr int TopUpMilliseconds = 10;
// A tone's caller returns this long, and one server read step, before the
// server reads the tone's end, which leaves it the time to hand over the next
// tone while that end is still ahead of the server.
constexpr int HandOverLeadMilliseconds = 20;
// A tone joins the end of its caller's previous one only when that end is at
// least this far ahead of the server's read pointer: a server reads a little
// ahead of where its timing puts it (PipeWire's PulseAudio server by some 6 ms),
// and a tone written where it has read already loses its head.
constexpr int JoinMarginMilliseconds = 6;
// A server that has read to less than this from the end of what was written
// has run dry, or is about to: the silence that follows is written at its read
// pointer. PulseAudio's sink reads ahead of its last timing update by up to its
// own latency, which is added, up to SinkMarginMillisecondsMost.
constexpr int DryMarginMilliseconds = 6;
constexpr int SinkMarginMillisecondsMost = 10;
// The longest the read pointer is taken to move on since the server's last timing update.
constexpr int InterpolateMillisecondsMost = 50;
// The longest a new stream is waited for to start playing before a tone is written.
constexpr int StartMillisecondsMost = 100;
// The longest read step taken for one: PipeWire's longest cycle is 8192 frames.
constexpr std::int64_t ReadStepMost = 8192;
// The longest a server may take to accept the connection and the stream.
constexpr int ConnectMilliseconds = 1000;
// A tone longer than this is written in pieces: the rest follows with the top-ups.
constexpr int WholeToneMillisecondsMost = 10000;

// One function a line; the formatter would reflow the list differently each time.
// clang-format off
#define PULSE_FUNCTIONS(X)          \
    X(pa_mainloop_new)              \
    X(pa_mainloop_get_api)          \
    X(pa_mainloop_prepare)          \
    X(pa_mainloop_poll)             \
    X(pa_mainloop_dispatch)         \
    X(pa_mainloop_set_poll_func)    \
    X(pa_context_new)               \
    X(pa_context_connect)           \
    X(pa_context_get_state)         \
    X(pa_context_disconnect)        \
    X(pa_context_unref)             \
    X(pa_stream_new)                \
    X(pa_stream_connect_playback)   \
    X(pa_stream_get_state)          \
    X(pa_stream_write)              \
    X(pa_stream_cork)               \
    X(pa_stream_update_timing_info) \
    X(pa_stream_get_timing_info)    \
        X(pa_stream_disconnect)         \
    X(pa_stream_unref)              \
    X(pa_operation_get_state)       \
    X(pa_operation_cancel)          \
    X(pa_operation_unref)
// clang-format on

struct PulseLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument names a member, which parentheses would not
#define PULSE_FUNCTION_POINTER(name) decltype(&::name) name;
    PULSE_FUNCTIONS(PULSE_FUNCTION_POINTER)
#undef PULSE_FUNCTION_POINTER
};

// The library, or null when it is not installed.
const PulseLibrary* LoadPulse()
{
    void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    auto* pulse = new PulseLibrary;
    bool complete = true;
#define PULSE_LOOK_UP(name)                                                   \
    pulse->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    complete = complete && pulse->name != nullptr;
    PULSE_FUNCTIONS(PULSE_LOOK_UP)
#undef PULSE_LOOK_UP
    if (!complete) {
        delete pulse;
        dlclose(library);
        return nullptr;
    }
    return pulse;
}

constexpr std::int64_t Frames(int milliseconds)
{
    return static_cast<std::int64_t>(milliseconds) * SampleRate / 1000;
}

constexpr std::uint32_t Bytes(int milliseconds)
{
    return static_cast<std::uint32_t>(Frames(milliseconds) * 2);
}

const PulseLibrary* Pulse = nullptr;
bool PulseLoaded = false;     // the library was looked for
pa_mainloop* Loop = nullptr;  // made once and kept
pa_context* Context = nullptr;
pa_stream* Stream = nullptr;
bool Corked = false;
// The stream position of the stream's first frame: positions go on from one
// connection to the next, so that tones begun before a loss keep their places.
std::int64_t Origin = 0;
std::int64_t LastRead = 0;  // the read pointer as last reckoned
Clock::time_point ConnectedAt;
Clock::time_point StartedAt;  // when the stream was first found playing; zero before
// The timing update asked for last, while it is under way, and when it was asked for.
pa_operation* TimingUpdate = nullptr;
Clock::time_point TimingAskedAt;
// Set while the stream is corked, and after it is uncorked until the server's
// timing comes again: the last timing, from before the cork, says nothing of
// where the server reads now.
bool TimingStale = false;
// A write at the read pointer whose place is not known yet: its length, and the
// tone it begins with, if any.
bool Unplaced = false;
std::int64_t UnplacedFrames = 0;
bool UnplacedHasTone = false;
Voice UnplacedTone;
std::vector<std::int16_t> Samples;
std::vector<pollfd> Watched;
// The server's read step: the greatest common divisor of the read pointer's
// moves between timing updates while the stream plays (PipeWire moves it by
// whole cycles, PulseAudio by any amount), 0 before the first move. A server
// that reads in large steps gets the next tone that much earlier. The read
// pointer as the last timing update found it, in frames, -1 while corked.
std::int64_t ReadStep = 0;
std::int64_t LastReported = -1;

// How long before the server reads a tone's end its caller returns.
std::int64_t HandOverLead()
{
    return Frames(HandOverLeadMilliseconds) + ReadStep;
}

// The main loop's poll, which also watches WakeUpFile: a tone handed over ends
// the wait at once.
int PollWithWakeUp(pollfd* files, unsigned long count, int timeout, void*)
{
    Watched.assign(files, files + count);
    Watched.push_back(pollfd{WakeUpFile, POLLIN, 0});
    const int ready = poll(Watched.data(), Watched.size(), timeout);
    if (ready < 0)
        return ready;
    std::copy_n(Watched.begin(), count, files);
    eventfd_t counted;
    if (Watched.back().revents)
        eventfd_read(WakeUpFile, &counted);
    return ready - (Watched.back().revents ? 1 : 0);
}

// Runs the main loop once: waits for the server at most `most` (or until a
// tone is handed over), then handles what arrived.
void Iterate(Clock::duration most)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(most).count();
    const auto timeout = std::clamp<std::int64_t>(micros, 0, std::numeric_limits<int>::max());
    if (Pulse->pa_mainloop_prepare(Loop, static_cast<int>(timeout)) < 0)
        return;
    if (Pulse->pa_mainloop_poll(Loop) < 0)
        return;
    Pulse->pa_mainloop_dispatch(Loop);
}

bool ContextFailed()
{
    const pa_context_state_t state = Pulse->pa_context_get_state(Context);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

bool StreamHealthy()
{
    return Context && Stream && !ContextFailed() && Pulse->pa_stream_get_state(Stream) == PA_STREAM_READY;
}

// Asks the server for the stream's timing, unless a request is under way.
void AskForTiming()
{
    if (TimingUpdate)
        return;
    TimingUpdate = Pulse->pa_stream_update_timing_info(Stream, nullptr, nullptr);
    TimingAskedAt = Clock::now();
}

// Takes the read pointer's move since the last timing update into the read step.
void LearnReadStep()
{
    const pa_timing_info* timing = Pulse->pa_stream_get_timing_info(Stream);
    if (!timing || Corked) {
        LastReported = -1;
        return;
    }
    const std::int64_t reported = timing->read_index / 2;
    if (LastReported >= 0 && reported > LastReported)
        ReadStep = std::min(std::gcd(ReadStep, reported - LastReported), ReadStepMost);
    LastReported = reported;
}

// True when the last timing request has been answered; starts the next one
// once TopUpMilliseconds have passed.
bool TimingAnswered()
{
    if (TimingUpdate && Pulse->pa_operation_get_state(TimingUpdate) != PA_OPERATION_RUNNING) {
        Pulse->pa_operation_unref(TimingUpdate);
        TimingUpdate = nullptr;
        TimingStale = Corked;
        LearnReadStep();
    }
    if (!TimingUpdate && Clock::now() - TimingAskedAt >= std::chrono::milliseconds(TopUpMilliseconds))
        AskForTiming();
    return !TimingUpdate || Clock::now() - TimingAskedAt < std::chrono::milliseconds(StallMilliseconds);
}

// The stream position the server's read pointer has reached now, or -1 before
// the first timing update. While the stream plays, the pointer moves on at the
// sample rate from where the last update found it (at most
// InterpolateMillisecondsMost). It never goes back: a caller whose tone was
// reckoned heard must not find it sounding again.
std::int64_t ReadPosition()
{
    const pa_timing_info* timing = Pulse->pa_stream_get_timing_info(Stream);
    if (!timing)
        return -1;
    std::int64_t read = Origin + timing->read_index / 2;
    if (timing->playing && !TimingStale) {
        // The server's timestamp is on the wall clock.
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const std::int64_t micros = (now.tv_sec - timing->timestamp.tv_sec) * 1000000 +
                                    (now.tv_nsec / 1000 - timing->timestamp.tv_usec);
        read +=
            std::clamp<std::int64_t>(micros, 0, InterpolateMillisecondsMost * 1000) * SampleRate / 1000000;
    }
    LastRead = std::max(LastRead, read);
    return LastRead;
}

// The stream position where the written samples end, or -1 while unknown.
std::int64_t WritePosition()
{
    const pa_timing_info* timing = Pulse->pa_stream_get_timing_info(Stream);
    if (!timing || timing->write_index_corrupt)
        return -1;
    return Origin + timing->write_index / 2;
}

// How close to the end of what was written the server may read before it runs dry.
std::int64_t DryMargin()
{
    const pa_timing_info* timing = Pulse->pa_stream_get_timing_info(Stream);
    const auto sink = static_cast<std::int64_t>(timing ? timing->sink_usec : 0);
    return Frames(DryMarginMilliseconds) +
           std::min(sink, std::int64_t{SinkMarginMillisecondsMost} * 1000) * SampleRate / 1000000;
}

// Writes the voice's frames from stream position `from` on, `count` of them,
// at `seek` (an absolute place is given by `from`; the others write at the end
// of what was written, or at the read pointer).
bool Write(const Voice& voice, std::int64_t from, std::int64_t count, pa_seek_mode_t seek)
{
    Samples.resize(static_cast<std::size_t>(count));
    MakeFrames(voice, from, Samples);
    const std::int64_t offset = seek == PA_SEEK_ABSOLUTE ? (from - Origin) * 2 : 0;
    return Pulse->pa_stream_write(Stream, Samples.data(), Samples.size() * 2, nullptr, offset, seek) == 0;
}

// Writes at the read pointer the tone from its start, or else the voice from
// `read`, followed by silence, covering everything queued. Its place is learnt
// from the next timing update.
bool WriteAtReadPointer(const Voice* tone, std::int64_t read, std::int64_t written)
{
    const std::int64_t quiet = Frames(TargetMilliseconds + QueuedSilenceMilliseconds);
    Voice voice;
    std::int64_t from = read;
    if (tone) {
        voice =
            Voice{tone->frequency, 0, std::min(tone->end - tone->start, Frames(WholeToneMillisecondsMost))};
        from = 0;
    } else {
        std::lock_guard<std::mutex> guard(Shared.lock);
        voice = Shared.voice;
    }
    const std::int64_t count = std::max(voice.end - from + quiet, written - read + quiet);
    if (!Write(voice, from, std::max(count, quiet), PA_SEEK_RELATIVE_ON_READ))
        return false;
    Unplaced = true;
    UnplacedFrames = std::max(count, quiet);
    UnplacedHasTone = tone != nullptr;
    if (tone)
        UnplacedTone = *tone;
    if (TimingUpdate) {
        // An answer to a request sent before this write cannot place it.
        Pulse->pa_operation_unref(TimingUpdate);
        TimingUpdate = nullptr;
    }
    AskForTiming();
    return true;
}

// Once the write at the read pointer is placed, its tone begins there.
void PlaceWrite()
{
    const std::int64_t written = WritePosition();
    if (!Unplaced || written < 0)
        return;
    Unplaced = false;
    if (!UnplacedHasTone)
        return;
    std::lock_guard<std::mutex> guard(Shared.lock);
    BeginTones(written - UnplacedFrames, UnplacedTone);
}

// Sounds a tone handed over, or places a rest. It follows the end of its
// caller's previous tone or rest when that end is still ahead of the server's
// read pointer by JoinMarginMilliseconds: tunes and sweeps then keep their time
// to the frame, whatever other callers sound meanwhile. Else a tone takes over
// at the read pointer, and a rest begins there.
bool Sound(const Voice& tone, std::int64_t read, std::int64_t written)
{
    const std::int64_t reported = Origin + Pulse->pa_stream_get_timing_info(Stream)->read_index / 2;
    const std::int64_t at = tone.follows;
    const bool joins =
        at >= 0 && at >= std::max(read, reported) + Frames(JoinMarginMilliseconds) && at <= written;
    if (tone.rest) {
        std::lock_guard<std::mutex> guard(Shared.lock);
        BeginTones(joins ? at : read, tone);
        return true;
    }
    if (!joins)
        return WriteAtReadPointer(&tone, read, written);
    const std::int64_t frames = std::min(tone.end - tone.start, Frames(WholeToneMillisecondsMost));
    const std::int64_t count =
        std::max(frames + Frames(TargetMilliseconds + QueuedSilenceMilliseconds), written - at);
    const Voice joined{tone.frequency, at, at + tone.end - tone.start, tone.owner, tone.number};
    if (!Write(joined, at, count, PA_SEEK_ABSOLUTE))
        return false;
    std::lock_guard<std::mutex> guard(Shared.lock);
    BeginTones(at, tone);
    return true;
}

// Keeps QueuedSilence beyond the target queued; a server that has read past
// what was written, as its last timing says, gets it at its read pointer.
bool TopUp(const Voice& voice, std::int64_t read, std::int64_t written)
{
    const std::int64_t quiet = Frames(TargetMilliseconds + QueuedSilenceMilliseconds);
    const std::int64_t queued = written - read;
    const pa_timing_info* timing = Pulse->pa_stream_get_timing_info(Stream);
    if (Origin + timing->read_index / 2 + DryMargin() > written)
        return WriteAtReadPointer(nullptr, read, written);
    if (queued >= quiet - Frames(TopUpMilliseconds))
        return true;
    return Write(voice, written, quiet - queued, PA_SEEK_RELATIVE);
}

// How long the audio thread may wait for the server before it looks again:
// until the first waiting tone's caller is due, TopUpMilliseconds at most.
Clock::duration NextLook(std::int64_t read)
{
    std::int64_t soonest = Frames(TopUpMilliseconds);
    for (const ToneRequest* tone = Shared.waiting; tone && read >= 0; tone = tone->next) {
        if (tone->start >= 0 && !tone->ended)
            soonest = std::min(soonest, CallerGoesOnAt(*tone, HandOverLead()) - read);
    }
    return TimeOf(std::max<std::int64_t>(soonest, 0)) + std::chrono::microseconds(100);
}

// A new stream has started once the server plays it, or after StartMillisecondsMost:
// a tone written before is cut while the sink settles on the stream's latency.
bool Started()
{
    if (StartedAt != Clock::time_point{})
        return true;
    const pa_timing_info* timing = Pulse->pa_stream_get_timing_info(Stream);
    if ((timing && timing->playing && !TimingStale && timing->sink_usec < timing->configured_sink_usec * 2) ||
        Clock::now() - ConnectedAt > std::chrono::milliseconds(StartMillisecondsMost)) {
        StartedAt = Clock::now();
    }
    return StartedAt != Clock::time_point{};
}

void Cork(bool cork)
{
    if (pa_operation* operation = Pulse->pa_stream_cork(Stream, cork ? 1 : 0, nullptr, nullptr))
        Pulse->pa_operation_unref(operation);
    Corked = cork;
    TimingStale = true;
    if (TimingUpdate) {
        Pulse->pa_operation_unref(TimingUpdate);
        TimingUpdate = nullptr;
    }
    if (!cork)
        AskForTiming();
}

// One look at the stream while it plays: places the last write, sounds a tone
// handed over, wakes the callers whose tones are heard, tops the queue up.
// Returns false once the stream is no longer wanted, with `wait` how long to
// wait before the next look otherwise.
bool LookAtStream(Clock::duration& wait, bool& failed)
{
    PlaceWrite();
    const std::int64_t read = ReadPosition();
    const std::int64_t written = WritePosition();
    wait = std::chrono::milliseconds(1);
    if (Unplaced || read < 0 || written < 0 || !Started())
        return true;
    Voice tone;
    Voice voice;
    bool handedOver;
    {
        std::lock_guard<std::mutex> guard(Shared.lock);
        handedOver = TakePending(tone);
        voice = Shared.voice;
    }
    // Right after an uncork a tone goes to the read pointer at once, which needs
    // no timing; all else waits for the server's timing to come again.
    if (handedOver) {
        failed = !Sound(tone, read, written);
        return true;
    }
    if (TimingStale)
        return true;
    {
        std::lock_guard<std::mutex> guard(Shared.lock);
        StreamPosition = read;
        EndTones(read, HandOverLead());
        if (Shared.ending || !StreamWanted(read))
            return false;
        wait = NextLook(read);
    }
    failed = !TopUp(voice, read, written);
    return true;
}

}  // namespace

Reach ConnectPulse()
{
    if (!PulseLoaded) {
        Pulse = LoadPulse();
        PulseLoaded = true;
    }
    if (!Pulse)
        return Reach::NoServer;
    if (!Loop) {
        Loop = Pulse->pa_mainloop_new();
        if (!Loop)
            return Reach::NoServer;
        Pulse->pa_mainloop_set_poll_func(Loop, PollWithWakeUp, nullptr);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ConnectMilliseconds);
    Context = Pulse->pa_context_new(Pulse->pa_mainloop_get_api(Loop), "xbrikko");
    // No server is started for the game: without one, ALSA plays.
    if (!Context || Pulse->pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        ClosePulse();
        return Reach::NoServer;
    }
    while (Pulse->pa_context_get_state(Context) != PA_CONTEXT_READY) {
        if (ContextFailed()) {
            ClosePulse();
            return Reach::NoServer;
        }
        if (Clock::now() >= deadline) {
            ClosePulse();
            return Reach::Failed;
        }
        Iterate(deadline - Clock::now());
    }
    const pa_sample_spec format{PA_SAMPLE_S16LE, SampleRate, 1};
    Stream = Pulse->pa_stream_new(Context, "xbrikko", &format, nullptr);
    const pa_buffer_attr buffer{static_cast<std::uint32_t>(-1), Bytes(TargetMilliseconds), 0,
                                Bytes(MinimumRequestMilliseconds), static_cast<std::uint32_t>(-1)};
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (!Stream || Pulse->pa_stream_connect_playback(Stream, nullptr, &buffer, flags, nullptr, nullptr) < 0) {
        ClosePulse();
        return Reach::Failed;
    }
    while (Pulse->pa_stream_get_state(Stream) != PA_STREAM_READY) {
        if (ContextFailed() || Pulse->pa_stream_get_state(Stream) == PA_STREAM_FAILED ||
            Clock::now() >= deadline) {
            ClosePulse();
            return Reach::Failed;
        }
        Iterate(deadline - Clock::now());
    }
    Origin = StreamPosition;
    LastRead = Origin;
    ReadStep = 0;
    LastReported = -1;
    Corked = false;
    TimingStale = false;
    ConnectedAt = Clock::now();
    StartedAt = {};
    // The stream starts on silence, so that the first tone is not written into a
    // stream that has run dry.
    if (!Write(Voice{}, Origin, Frames(TargetMilliseconds + QueuedSilenceMilliseconds), PA_SEEK_RELATIVE)) {
        ClosePulse();
        return Reach::Failed;
    }
    AskForTiming();
    return Reach::Connected;
}

bool PlayPulse()
{
    if (Corked)
        Cork(false);
    for (;;) {
        if (!StreamHealthy() || !TimingAnswered())
            return false;
        Clock::duration wait;
        bool failed = false;
        if (!LookAtStream(wait, failed)) {
            Cork(true);
            return true;
        }
        if (failed)
            return false;
        Iterate(wait);
    }
}

bool AwaitToneCorked()
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(IdleCloseMilliseconds);
    for (;;) {
        if (!StreamHealthy())
            return false;
        {
            std::lock_guard<std::mutex> guard(Shared.lock);
            if (Shared.arrived || Shared.ending)
                return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        Iterate(deadline - now);
    }
}

void ClosePulse()
{
    if (TimingUpdate) {
        Pulse->pa_operation_cancel(TimingUpdate);
        Pulse->pa_operation_unref(TimingUpdate);
        TimingUpdate = nullptr;
    }
    if (Stream) {
        Pulse->pa_stream_disconnect(Stream);
        Pulse->pa_stream_unref(Stream);
        Stream = nullptr;
    }
    if (Context) {
        Pulse->pa_context_disconnect(Context);
        Pulse->pa_context_unref(Context);
        Context = nullptr;
    }
    Unplaced = false;
    Corked = false;
}

}  // namespace audio
