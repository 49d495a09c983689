// The speaker and sleeping: the audio engine.
//
// One audio thread owns the sound output. Beep hands its tone to that thread and
// waits until the stream has passed the tone, as the output counts it, not by a
// guess (through a sound server, a little before, so that the caller's next tone
// can follow it without a gap). A pause right after a caller's own tone (SleepMs)
// is a rest in the stream, so the notes after it keep their time too.
// Consecutive tones, from one thread or several, form one continuous stream that
// keeps running with silence for LingerMilliseconds after the last tone, then
// stops; so nothing of a tone is lost at its start, notes join without gaps, and
// while nothing sounds nothing wakes up for sound.
//
// There is one voice, as on the PC speaker: a tone handed over while another
// sounds takes over at once, and every caller still returns when its own tone's
// length has passed in the stream.
//
// Two backends reach the speaker. A sound server (PulseAudio, or PipeWire through
// its PulseAudio server) is spoken to directly, with libpulse (pulse.cpp): a tone
// is heard a few milliseconds after its call. Without a server, or with
// XBRIKKO_AUDIO=alsa, ALSA's default device plays the stream (alsa.cpp). Each
// library is loaded at the first tone that needs it, so a muted game maps neither.
//
// The audio thread's states and their transitions:
//
//   Closed      -- a tone -------------------------------> Connecting
//   Connecting  -- a server, or else ALSA's device -------> Running
//               -- neither opens -------------------------> Lost
//               -- too soon after a loss -----------------> NoDevice
//   Running     -- the linger after the last tone is over -> Corked
//               -- the output fails or stalls ------------> Lost
//   Corked      -- a tone --------------------------------> Running
//               -- idle for IdleCloseMilliseconds, or the
//                  connection fails ----------------------> Closed
//   Lost        -- closed; the next try waits, longer each time -> NoDevice
//   NoDevice    -- the waiting tones timed by the clock --> Closed
//   every state -- the program ends ----------------------> Ending: the output
//                  is closed and the thread stops
//
// Faults never hold the game. A failing or stalled output is closed and opened
// again for a later tone, after a pause that doubles up to RetryMillisecondsMost;
// meanwhile the tones' time is counted by the clock. A device call that never
// returns holds only the audio thread: Beep then returns after its tone's time.
// The audio thread has a file table of its own whose standard streams lead to
// /dev/null: nothing the sound libraries print reaches the game's screen, and the
// game's own standard error is never taken away.
#include "system/audio/engine.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "system/system.h"
#include "system/waits.h"

namespace audio {

Speaker& Shared = *new Speaker;  // never destroyed: the audio thread may outlive main
std::atomic<std::int64_t> StreamPosition{0};
int WakeUpFile = -1;

namespace {

// After a failed or stalled output the next try waits this long, doubling up to the most.
constexpr int RetryMillisecondsFirst = 250;
constexpr int RetryMillisecondsMost = 2000;
// An audio thread inside one device call for this long is stuck: Beep then
// returns when its tone's time has passed by the clock.
constexpr int StuckMilliseconds = 250;
// The longest a working stream may run behind the clock with a tone's end.
constexpr int LateMillisecondsMost = 500;
// The game holds few files, numbered below this; the audio thread's own are numbered from here on.
constexpr unsigned PrivateDescriptorsFrom = 64;
// Below this a square wave is no tone; above half the sample rate it cannot be made.
constexpr int LowestFrequency = 20;

// When the stream passes the end of the tone or rest this thread handed over
// last, by the clock, and whether it was a tone. Beep may return a little
// before (see HandOverLeadMilliseconds in pulse.cpp), so that a tone handed
// over next joins the tone's end; a pause that follows counts from there.
thread_local Clock::time_point CallersSoundEndsAt;
thread_local bool CallersLastWasTone = false;
// Where that tone or rest ends in the stream.
thread_local std::int64_t CallersSoundEnd = -1;

// Nanoseconds on the steady clock at which the audio thread entered a device call; 0 outside.
std::atomic<std::int64_t> DeviceCallSince{0};

enum class State { Closed, Connecting, Running, Corked, Lost, NoDevice, Ending };
enum class Backend { Pulse, Alsa };

Backend Output = Backend::Pulse;
Clock::time_point RetryAt;
int RetryMilliseconds = RetryMillisecondsFirst;

bool AudioThreadStuck()
{
    const std::int64_t since = DeviceCallSince;
    return since != 0 && Clock::now().time_since_epoch().count() - since >
                             std::chrono::nanoseconds(std::chrono::milliseconds(StuckMilliseconds)).count();
}

// Gives the audio thread its own file table, whose standard input, output and
// error lead to /dev/null, and which keeps only WakeUpFile of the game's files.
// Descriptors it opens later (the device's, the server's socket) are its own, and
// numbered from PrivateDescriptorsFrom on: every number below leads to /dev/null
// here, so no number names two files in the process at once, one in each table
// (tools that follow descriptors process-wide, such as ThreadSanitizer, would take
// the device's for the game's terminal). The descriptors are closed and opened by
// plain system calls, which such tools do not follow, for the same reason.
void UsePrivateStandardStreams()
{
    if (unshare(CLONE_FILES) != 0)
        return;
    // The copied table holds the game's files (terminal, pipes); holding them here
    // would keep them open after the game closes them.
    const auto kept = static_cast<unsigned>(WakeUpFile);
    syscall(SYS_close_range, 0U, kept - 1, 0U);
    syscall(SYS_close_range, kept + 1, ~0U, 0U);
    if (syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR) != 0)
        return;
    for (unsigned number = 1; number < PrivateDescriptorsFrom; ++number) {
        if (number != kept)
            syscall(SYS_dup3, 0, number, 0);
    }
}

// Cuts short a wait of the audio thread for the sound server.
void WakeAudioThread()
{
    if (WakeUpFile >= 0)
        eventfd_write(WakeUpFile, 1);
}

// Keeps the tones' time by the clock, without an output, until no caller waits.
void PlaySilently()
{
    std::unique_lock<std::mutex> guard(Shared.lock);
    const Clock::time_point since = Clock::now();
    const std::int64_t base = StreamPosition;
    for (;;) {
        const std::int64_t at = base + FramesIn(Clock::now() - since);
        StreamPosition = at;
        Voice tone;
        if (TakePending(tone))
            BeginTones(at, tone);
        EndTones(at);
        if (!Shared.waiting || Shared.ending)
            return;
        std::int64_t nextEnd = INT64_MAX;
        for (const ToneRequest* waiting = Shared.waiting; waiting; waiting = waiting->next) {
            if (!waiting->ended)
                nextEnd = std::min(nextEnd, waiting->start + waiting->frames);
        }
        if (nextEnd == INT64_MAX) {
            Shared.handedOver.wait(guard, [] { return Shared.arrived || !Shared.waiting || Shared.ending; });
        } else {
            Shared.handedOver.wait_until(guard, since + TimeOf(nextEnd - base),
                                         [] { return Shared.arrived || Shared.ending; });
        }
    }
}

bool Ending()
{
    std::lock_guard<std::mutex> guard(Shared.lock);
    return Shared.ending;
}

void CloseOutput()
{
    if (Output == Backend::Pulse) {
        ClosePulse();
    } else {
        CloseAlsa();
    }
}

// Closed: nothing is open; waits for a tone.
State WhenClosed()
{
    std::unique_lock<std::mutex> guard(Shared.lock);
    Shared.handedOver.wait(guard, [] { return Shared.arrived || Shared.ending; });
    return Shared.ending ? State::Ending : State::Connecting;
}

// Connecting: a sound server first, unless ALSA is asked for; ALSA's default
// device when no server answers.
State WhenConnecting(bool alsaOnly)
{
    if (Clock::now() < RetryAt)
        return State::NoDevice;
    if (!alsaOnly) {
        Output = Backend::Pulse;
        switch (ConnectPulse()) {
        case Reach::Connected:
            return State::Running;
        case Reach::Failed:
            return State::Lost;
        case Reach::NoServer:
            break;
        }
    }
    Output = Backend::Alsa;
    return OpenAlsa() ? State::Running : State::Lost;
}

// Running: the stream plays until the linger after the last tone runs out.
State WhenRunning()
{
    const bool played = Output == Backend::Pulse ? PlayPulse() : PlayAlsa();
    if (Ending())
        return State::Ending;
    if (!played)
        return State::Lost;
    RetryMilliseconds = RetryMillisecondsFirst;
    return State::Corked;
}

// Corked: the output stays open, silent, for a while; a tone finds it ready.
State WhenCorked()
{
    bool toneArrived;
    if (Output == Backend::Pulse) {
        toneArrived = AwaitToneCorked();
    } else {
        std::unique_lock<std::mutex> guard(Shared.lock);
        toneArrived = Shared.handedOver.wait_for(guard, std::chrono::milliseconds(IdleCloseMilliseconds),
                                                 [] { return Shared.arrived || Shared.ending; });
    }
    if (Ending())
        return State::Ending;
    if (toneArrived)
        return State::Running;
    CloseOutput();
    return State::Closed;
}

// Lost: the output failed or stalled. It is closed; the next try waits, longer each time.
State WhenLost()
{
    CloseOutput();
    RetryAt = Clock::now() + std::chrono::milliseconds(RetryMilliseconds);
    RetryMilliseconds = std::min(RetryMilliseconds * 2, RetryMillisecondsMost);
    return State::NoDevice;
}

// No device: the waiting tones last their time by the clock.
State WhenNoDevice()
{
    PlaySilently();
    return Ending() ? State::Ending : State::Closed;
}

void RunAudioThread()
{
    // Named, so that tools listing the game's threads can tell this one apart.
    pthread_setname_np(pthread_self(), "audio");
    UsePrivateStandardStreams();
    const char* choice = std::getenv("XBRIKKO_AUDIO");
    const bool alsaOnly = choice && std::strcmp(choice, "alsa") == 0;
    State state = State::Closed;
    bool open = false;  // the output is open in state Running or Corked
    while (state != State::Ending) {
        switch (state) {
        case State::Closed:
            state = WhenClosed();
            break;
        case State::Connecting:
            state = WhenConnecting(alsaOnly);
            open = state == State::Running;
            break;
        case State::Running:
            state = WhenRunning();
            break;
        case State::Corked:
            state = WhenCorked();
            open = state == State::Running;
            break;
        case State::Lost:
            state = WhenLost();
            open = false;
            break;
        case State::NoDevice:
            state = WhenNoDevice();
            break;
        case State::Ending:
            break;
        }
    }
    if (open)
        CloseOutput();
    std::lock_guard<std::mutex> guard(Shared.lock);
    Shared.stopped = true;
    Shared.stoppedChanged.notify_all();
}

// At the program's end: the audio thread closes the output (a file device then
// completes its file) and stops before the libraries it uses are taken down. A
// thread stuck in a device call is not waited for.
void StopAudioThread()
{
    std::unique_lock<std::mutex> guard(Shared.lock);
    Shared.ending = true;
    Shared.handedOver.notify_all();
    WakeAudioThread();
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
        // Above the standard streams, which the audio thread replaces in its own table.
        const int counter = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        WakeUpFile = counter >= 0 && counter < 3 ? fcntl(counter, F_DUPFD_CLOEXEC, 3) : counter;
        if (WakeUpFile != counter)
            close(counter);
        std::thread(RunAudioThread).detach();
        std::atexit(StopAudioThread);
    });
    std::lock_guard<std::mutex> guard(Shared.lock);
    tone.number = ++Shared.toneCount;
    tone.next = Shared.waiting;
    Shared.waiting = &tone;
    Shared.pending = Voice{tone.frequency, 0, tone.frames, &tone, tone.number, tone.rest, tone.follows};
    Shared.pendingHeld = true;
    Shared.arrived = true;
    Shared.handedOver.notify_one();
    WakeAudioThread();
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

// Hands a tone or a rest to the audio thread and waits until the stream has
// passed it. The stream's pace times it, so tones that follow one another join
// exactly however late their callers wake. A stream a little behind the clock is
// waited for; a stuck device is not.
void PlayThrough(int frequency, int milliseconds, bool rest)
{
    const Clock::time_point handedOver = Clock::now();
    ToneRequest tone;
    tone.frequency = frequency;
    tone.frames = static_cast<std::int64_t>(milliseconds) * SampleRate / 1000;
    tone.rest = rest;
    if (Clock::now() <= CallersSoundEndsAt + std::chrono::milliseconds(JoinLateMillisecondsMost))
        tone.follows = CallersSoundEnd;
    HandOver(tone);
    const auto ended = [&] { return tone.ended.load(); };
    const Clock::time_point due = handedOver + std::chrono::milliseconds(milliseconds);
    bool alive = PauseUntil(due, ended);
    if (alive && !ended() && !AudioThreadStuck())
        alive = PauseUntil(due + std::chrono::milliseconds(LateMillisecondsMost), ended);
    TakeBack(tone, !alive);
    if (!alive)
        LeaveKilledThread();
    CallersSoundEndsAt = tone.ended ? tone.endsAt : Clock::now();
    CallersSoundEnd = tone.ended ? tone.start + tone.frames : -1;
    CallersLastWasTone = !rest;
}

}  // namespace

DeviceCall::DeviceCall()
{
    DeviceCallSince = Clock::now().time_since_epoch().count() | 1;
}

DeviceCall::~DeviceCall()
{
    DeviceCallSince = 0;
}

bool TakePending(Voice& tone)
{
    Shared.arrived = false;
    if (!Shared.pendingHeld)
        return false;
    tone = Shared.pending;
    Shared.pendingHeld = false;
    return true;
}

void BeginTones(std::int64_t at, const Voice& last)
{
    const Voice begun{last.frequency, at, at + last.end - last.start, last.owner, last.number, last.rest};
    if (!last.rest)
        Shared.voice = begun;
    for (ToneRequest* tone = Shared.waiting; tone; tone = tone->next) {
        if (tone->start < 0 && tone->number <= last.number) {
            tone->start = at;
            Shared.lastEnd = std::max(Shared.lastEnd, at + tone->frames);
        }
    }
    Shared.lastEnd = std::max(Shared.lastEnd, begun.end);
}

std::int64_t CallerGoesOnAt(const ToneRequest& tone, std::int64_t lead)
{
    return tone.start + tone.frames - std::min(lead, tone.frames);
}

bool EndTones(std::int64_t at, std::int64_t lead)
{
    bool anyEnded = false;
    for (ToneRequest* tone = Shared.waiting; tone; tone = tone->next) {
        const std::int64_t end = tone->start + tone->frames;
        if (tone->start >= 0 && !tone->ended && at >= CallerGoesOnAt(*tone, lead)) {
            tone->endsAt = Clock::now() + TimeOf(std::max<std::int64_t>(end - at, 0));
            tone->ended = true;
            anyEnded = true;
        }
    }
    if (anyEnded)
        WakePausedThreads();
    return anyEnded;
}

bool StreamWanted(std::int64_t at)
{
    if (Shared.waiting || Shared.pendingHeld)
        return true;
    return at < Shared.lastEnd + FramesIn(std::chrono::milliseconds(LingerMilliseconds));
}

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

}  // namespace audio

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer sees only the code built with it. The sound server's client
// libraries, loaded on the audio thread, hand memory between their own threads in
// ways it cannot follow; and at the program's end their destructors run while an
// audio thread stuck in a device call still exists. Those reports are theirs, not
// the game's.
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
    audio::PlayThrough(frequency, milliseconds, false);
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
    // A pause right after the caller's own tone is a rest in the stream: it
    // follows that tone exactly, and the caller's next tone follows the rest, as
    // the notes of a tune do. Any other pause counts from the end of what the
    // caller sounded last, or from now.
    const SteadyTime now = audio::Clock::now();
    if (now < audio::CallersSoundEndsAt && audio::CallersLastWasTone) {
        audio::PlayThrough(0, milliseconds, true);
        return;
    }
    if (!PauseUntil(std::max(now, audio::CallersSoundEndsAt) + std::chrono::milliseconds(milliseconds)))
        LeaveKilledThread();
}
