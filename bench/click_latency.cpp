// Call to first sample played, for the game's own key click, as the sound server
// counts it.
//
// The game's side is a child process set up as the sound tests set up theirs
// (HOME with the client's .asoundrc, XDG_RUNTIME_DIR where the server's socket
// is, no PULSE_SERVER), so it finds the server by itself. It sounds one click
// first, which opens the connection, then calls Beep(300, 2) ClickCalls times
// at gaps of 50 to 300 ms (after those over 200 ms the stream has been corked),
// reading the steady clock just before each call, and hands those times over
// through a pipe.
//
// Another child records the sink's monitor with libpulse. Every 10 ms it asks
// the server for the record stream's timing: at the moment the server stamps
// (its wall clock, turned into the steady clock here), the stream's sample at
// write index + source latency - sink latency is being played by the sink (for
// a monitor, the sink latency is its sink's). Each answer pairs a steady time
// with a place in the recording, one sample per 1/48000 s; a sample is mapped
// through the answers that came just after it was played (see Offset). A click's
// latency is the mapped time of its first non-zero sample less the time of its
// call. When each Beep returned is noted as well, against its click's end.
//
// The mapping is checked, not trusted: no click may come before its call, the
// clicks must lie in the recording as far apart as their calls within the
// spread of their latencies (spacingMs), and how far the offset between the two
// clocks moved over the run is shown (mappingMs: where the server leaves out part
// of the recording).
#include "click_latency.h"

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "system/speaker/sound_analysis.h"
#include "system/system.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rate = 48000;
constexpr std::uint32_t FragmentBytes = Rate / 100 * 2;  // 10 ms, as the sound tests' recorder asks
constexpr int TimingEveryMs = 10;
constexpr double SettleSeconds = 1;  // recorded before the first click, while the server links the recorder
constexpr int AfterFirstClickMs = 400;  // past the linger: the first measured click finds the stream corked
constexpr double BoundSeconds = 60;     // the longest a run may take
constexpr double TailSeconds = 0.3;     // recorded after the last call
constexpr double OffsetAfterMs = 60;    // the stretch of the recording each mapping is taken from
constexpr int ClickLateMostMs = 100;    // a sound later than this after a call is not its click
constexpr int GapsMs[] = {50, 240, 90, 300, 60, 210, 130, 280, 70, 170};

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A click is 2 ms of 300 Hz: 96 samples, the first 80 of them above zero.
bool WholeClick(const Sound& sound)
{
    if (sound.samples.size() != 96)
        return false;
    for (std::size_t i = 0; i < sound.samples.size(); ++i)
        if ((sound.samples[i] > 0) != (i < 80))
            return false;
    return true;
}

// The game's side: waits for the go byte, clicks, and writes the calls' steady
// times (nanoseconds) to the pipe.
[[noreturn]] void Click(const SoundServer& server, int go, int times)
{
    setenv("HOME", server.clientHome.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", server.directory.c_str(), 1);
    unsetenv("PULSE_SERVER");
    if (!std::freopen((server.directory + "/bench-errors.txt").c_str(), "w", stderr))
        std::_Exit(2);
    char byte;
    if (read(go, &byte, 1) != 1)
        std::_Exit(3);
    Beep(300, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(AfterFirstClickMs));
    std::int64_t called[2 * ClickCalls];  // each call's time, then the time it returned
    Clock::time_point next = Clock::now();
    for (int i = 0; i < ClickCalls; ++i) {
        std::this_thread::sleep_until(next);
        const Clock::time_point call = Clock::now();
        Beep(300, 2);
        const Clock::time_point returned = Clock::now();
        called[2 * i] = std::chrono::duration_cast<std::chrono::nanoseconds>(call.time_since_epoch()).count();
        called[2 * i + 1] =
            std::chrono::duration_cast<std::chrono::nanoseconds>(returned.time_since_epoch()).count();
        next = call + std::chrono::milliseconds(GapsMs[static_cast<std::size_t>(i) % std::size(GapsMs)]);
    }
    const char* bytes = reinterpret_cast<const char*>(called);
    for (std::size_t sent = 0; sent < sizeof called;) {
        const ssize_t wrote = write(times, bytes + sent, sizeof called - sent);
        if (wrote <= 0)
            std::_Exit(4);
        sent += static_cast<std::size_t>(wrote);
    }
    // The game lives on after its last sound, and so the last click plays out.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::_Exit(0);
}

// A moment at which the server said which place of the recording the sink played.
struct Timing {
    Clock::time_point at;
    double streamMs;  // the place in the recording, in ms from its first sample
    double sinkMs;
};

// The recorder of the sink's monitor and what it has gathered.
struct Recorder {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::vector<std::int16_t> samples;
    std::vector<Timing> timings;
    bool asking = false;  // a timing request is on its way
    Clock::time_point asked;
    std::string failure;

    ~Recorder()
    {
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop)
            pa_mainloop_free(loop);
    }
};

void TimingArrived(pa_stream* stream, int success, void* data)
{
    Recorder& recorder = *static_cast<Recorder*>(data);
    recorder.asking = false;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!info || info->write_index_corrupt)
        return;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const Clock::time_point now = Clock::now();
    const double ageUs =
        (static_cast<double>(wall.tv_sec) - static_cast<double>(info->timestamp.tv_sec)) * 1e6 +
        static_cast<double>(wall.tv_nsec) / 1e3 - static_cast<double>(info->timestamp.tv_usec);
    const double written = static_cast<double>(info->write_index) / 2 * 1000 / Rate;
    recorder.timings.push_back({now - std::chrono::microseconds(std::lround(ageUs)),
                                written + static_cast<double>(info->source_usec) / 1000 -
                                    static_cast<double>(info->sink_usec) / 1000,
                                static_cast<double>(info->sink_usec) / 1000});
}

// One turn of the main loop, waiting at most a few ms: takes what was recorded and
// asks for the timing when it is due; false once the connection failed.
bool Turn(Recorder& recorder)
{
    if (pa_mainloop_prepare(recorder.loop, 5000) < 0 || pa_mainloop_poll(recorder.loop) < 0 ||
        pa_mainloop_dispatch(recorder.loop) < 0)
        return false;
    if (!recorder.stream || pa_stream_get_state(recorder.stream) != PA_STREAM_READY)
        return true;
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(recorder.stream, &data, &bytes) < 0)
            return false;
        if (bytes == 0)
            break;
        const auto* samples = static_cast<const std::int16_t*>(data);
        if (samples)
            recorder.samples.insert(recorder.samples.end(), samples, samples + bytes / 2);
        else
            recorder.samples.insert(recorder.samples.end(), bytes / 2, 0);  // a hole: nothing was played
        pa_stream_drop(recorder.stream);
    }
    if (!recorder.asking && Clock::now() - recorder.asked >= std::chrono::milliseconds(TimingEveryMs)) {
        if (pa_operation* asking = pa_stream_update_timing_info(recorder.stream, TimingArrived, &recorder)) {
            pa_operation_unref(asking);
            recorder.asking = true;
            recorder.asked = Clock::now();
        }
    }
    return true;
}

// Turns the loop until done() holds; false, with the reason, if the connection
// failed or it took longer than the run's bound.
bool TurnUntil(Recorder& recorder, const std::function<bool()>& done, const std::string& waitingFor)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(static_cast<int>(BoundSeconds));
    while (!done()) {
        if (!Turn(recorder) || Clock::now() > deadline) {
            recorder.failure = "the recorder failed waiting for " + waitingFor + ": " +
                               pa_strerror(pa_context_errno(recorder.context));
            return false;
        }
    }
    return true;
}

// Connects to the server and starts recording its sink's monitor.
bool StartRecording(Recorder& recorder, const SoundServer& server)
{
    recorder.loop = pa_mainloop_new();
    recorder.context = pa_context_new(pa_mainloop_get_api(recorder.loop), "xbrikko bench");
    if (pa_context_connect(recorder.context, ("unix:" + server.socket).c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        recorder.failure = "the recorder could not reach the server";
        return false;
    }
    if (!TurnUntil(
            recorder, [&] { return pa_context_get_state(recorder.context) == PA_CONTEXT_READY; },
            "the server"))
        return false;
    const pa_sample_spec format{PA_SAMPLE_S16LE, Rate, 1};
    recorder.stream = pa_stream_new(recorder.context, "monitor", &format, nullptr);
    const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    FragmentBytes};
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(recorder.stream, "speaker.monitor", &attributes, flags) < 0) {
        recorder.failure = "the recorder could not open the monitor";
        return false;
    }
    return TurnUntil(
        recorder,
        [&] {
            return recorder.samples.size() >= static_cast<std::size_t>(SettleSeconds * Rate) &&
                   !recorder.timings.empty();
        },
        "the monitor's first half second");
}

// The offset between the steady clock and the recording (ms) at a place in it:
// the least among the answers given within OffsetAfterMs after that place was
// played. The server counts the recording in steps (a whole graph cycle, for
// PipeWire) and an answer may be stamped at any moment after a step, so each
// answer's offset is late by up to a step, never early: the least is the one
// stamped right at a step. Only answers close after the place are taken, because
// the offset moves where the server leaves out or adds to the recording.
double Offset(const std::vector<Timing>& timings, double streamMs)
{
    double least = 0;
    bool found = false;
    const Timing* nearest = &timings.front();
    for (const Timing& timing : timings) {
        if (std::abs(timing.streamMs - streamMs) < std::abs(nearest->streamMs - streamMs))
            nearest = &timing;
        if (timing.streamMs < streamMs || timing.streamMs > streamMs + OffsetAfterMs)
            continue;
        const double offset = Milliseconds(timing.at.time_since_epoch()) - timing.streamMs;
        least = found ? std::min(least, offset) : offset;
        found = true;
    }
    return found ? least : Milliseconds(nearest->at.time_since_epoch()) - nearest->streamMs;
}

// The steady time at which the sink played sample n of the recording.
Clock::time_point Played(const std::vector<Timing>& timings, std::size_t n)
{
    const double streamMs = static_cast<double>(n) * 1000 / Rate;
    return Clock::time_point(
        std::chrono::microseconds(std::llround((Offset(timings, streamMs) + streamMs) * 1000)));
}

// Reads the calls' times from the pipe as they come; true once all have come.
bool ReadCalls(int times, std::vector<char>& bytes)
{
    char buffer[512];
    for (;;) {
        const ssize_t got = read(times, buffer, sizeof buffer);
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes.size() >= 2 * ClickCalls * sizeof(std::int64_t);
}

// The clicks in the recording, each matched to its call, and the figures of the run.
void Analyse(const Recorder& recorder, const std::vector<Clock::time_point>& calls,
             const std::vector<Clock::time_point>& returns, ClickRun& run)
{
    const std::vector<Sound> sounds = Sounds(recorder.samples, Rate / 1000);
    std::vector<bool> matched(sounds.size(), false);
    std::vector<std::pair<std::size_t, Clock::time_point>> found;  // the click's first sample, and its call
    std::size_t next = 0;                                          // the first sound not yet looked at
    for (std::size_t k = 0; k < calls.size(); ++k) {
        // Clicks come in the order of their calls: each call takes the next sound
        // played from 20 ms before it (to show a mapping that runs early) to
        // ClickLateMostMs after it.
        for (std::size_t s = next; s < sounds.size(); ++s) {
            const Clock::time_point played = Played(recorder.timings, sounds[s].first);
            if (played < calls[k] - std::chrono::milliseconds(20))
                continue;
            if (played >= calls[k] + std::chrono::milliseconds(ClickLateMostMs))
                break;
            matched[s] = true;
            next = s + 1;
            ++run.found;
            run.whole += WholeClick(sounds[s]) ? 1 : 0;
            run.latencies.push_back(Milliseconds(played - calls[k]));
            const Clock::time_point ended =
                Played(recorder.timings, sounds[s].first + sounds[s].samples.size());
            run.returnLags.push_back(Milliseconds(returns[k] - ended));
            run.beepMs.push_back(Milliseconds(returns[k] - calls[k]));
            found.emplace_back(sounds[s].first, calls[k]);
            break;
        }
    }
    // Every sound but the first click (the one that opened the connection) belongs to a call.
    run.extra = std::max(0, static_cast<int>(std::count(matched.begin(), matched.end(), false)) - 1);
    for (std::size_t k = 1; k < found.size(); ++k) {
        const double recorded = static_cast<double>(found[k].first - found[k - 1].first) * 1000 / Rate;
        run.spacingMs =
            std::max(run.spacingMs, std::abs(recorded - Milliseconds(found[k].second - found[k - 1].second)));
    }
    // The mapping of each click, and the sink's latency, while the clicks were called.
    std::vector<double> offsets;
    for (const auto& [first, call] : found)
        offsets.push_back(Offset(recorder.timings, static_cast<double>(first) * 1000 / Rate));
    if (!offsets.empty())
        run.mappingMs = *std::max_element(offsets.begin(), offsets.end()) -
                        *std::min_element(offsets.begin(), offsets.end());
    std::vector<double> sinks;
    for (const Timing& timing : recorder.timings)
        if (timing.at >= calls.front())
            sinks.push_back(timing.sinkMs);
    if (!sinks.empty())
        run.sinkMs = Percentile(sinks, 0.5);
}

// Records while the child clicks; the calls' times (and the times they returned),
// or empty on failure.
std::vector<Clock::time_point> RecordClicks(Recorder& recorder, int go, int times,
                                            std::vector<Clock::time_point>* returns)
{
    if (write(go, "g", 1) != 1) {
        recorder.failure = "the clicking process is gone";
        return {};
    }
    std::vector<char> bytes;
    if (!TurnUntil(
            recorder, [&] { return ReadCalls(times, bytes); }, "the clicks"))
        return {};
    std::vector<Clock::time_point> calls;
    for (std::size_t k = 0; k < 2 * ClickCalls; ++k) {
        std::int64_t nanoseconds;
        std::copy_n(bytes.data() + k * sizeof nanoseconds, sizeof nanoseconds,
                    reinterpret_cast<char*>(&nanoseconds));
        (k % 2 ? *returns : calls).emplace_back(std::chrono::nanoseconds(nanoseconds));
    }
    const Clock::time_point end =
        calls.back() + std::chrono::milliseconds(static_cast<int>(TailSeconds * 1000));
    if (!TurnUntil(
            recorder, [&] { return Played(recorder.timings, recorder.samples.size()) >= end; },
            "the last click"))
        return {};
    return calls;
}

ClickRun MeasureWith(const SoundServer& server)
{
    ClickRun run;
    int go[2];
    int times[2];
    if (pipe(go) != 0 || pipe(times) != 0) {
        run.failure = "no pipe";
        return run;
    }
    // The child is made before this process speaks to the server, so that it
    // holds none of the recorder's connection.
    const pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        close(times[0]);
        Click(server, go[0], times[1]);
    }
    close(go[0]);
    close(times[1]);
    fcntl(times[0], F_SETFL, O_NONBLOCK);
    std::vector<Clock::time_point> calls;
    std::vector<Clock::time_point> returns;
    {
        Recorder recorder;
        if (StartRecording(recorder, server))
            calls = RecordClicks(recorder, go[1], times[0], &returns);
        if (calls.empty())
            run.failure = recorder.failure;
        else
            Analyse(recorder, calls, returns, run);
    }
    close(go[1]);
    close(times[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (run.failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        run.failure = "the clicking process ended with status " + std::to_string(status);
    const std::string errors = ReadText(server.directory + "/bench-errors.txt");
    if (run.failure.empty() && !errors.empty())
        run.failure = "the game wrote to standard error: " + errors;
    return run;
}

// Measures in a process of its own: libpulse refuses to work in a process forked
// from one that has used it, and both the recorder's process and the game's are
// forked, afresh for each run. The figures come back through a pipe as text.
ClickRun MeasureInChild(const SoundServer& server)
{
    ClickRun run;
    int figures[2];
    if (pipe(figures) != 0) {
        run.failure = "no pipe";
        return run;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(figures[0]);
        const ClickRun measured = MeasureWith(server);
        FILE* out = fdopen(figures[1], "w");
        std::string failure = measured.failure;
        std::replace(failure.begin(), failure.end(), '\n', ' ');
        std::fprintf(out, "%s\n%d %d %d %.17g %.17g %.17g %zu", failure.c_str(), measured.found,
                     measured.whole, measured.extra, measured.sinkMs, measured.spacingMs, measured.mappingMs,
                     measured.latencies.size());
        for (std::size_t k = 0; k < measured.latencies.size(); ++k)
            std::fprintf(out, " %.17g %.17g %.17g", measured.latencies[k], measured.returnLags[k],
                         measured.beepMs[k]);
        std::fclose(out);
        std::_Exit(0);
    }
    close(figures[1]);
    FILE* in = fdopen(figures[0], "r");
    char line[4096] = "";
    std::size_t latencies = 0;
    if (!std::fgets(line, sizeof line, in) ||
        std::fscanf(in, "%d %d %d %lf %lf %lf %zu", &run.found, &run.whole, &run.extra, &run.sinkMs,
                    &run.spacingMs, &run.mappingMs, &latencies) != 7)
        run.failure = "the measuring process gave no figures";
    else
        run.failure = std::string(line, std::strlen(line) - 1);
    for (double latency = 0, lag = 0, beep = 0;
         latencies > 0 && std::fscanf(in, "%lf %lf %lf", &latency, &lag, &beep) == 3; --latencies) {
        run.latencies.push_back(latency);
        run.returnLags.push_back(lag);
        run.beepMs.push_back(beep);
    }
    std::fclose(in);
    waitpid(child, nullptr, 0);
    return run;
}

}  // namespace

double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const std::size_t index =
        static_cast<std::size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
    return values[index];
}

ClickRun MeasureClicks(SoundServer (*start)())
{
    SoundServer server = start();
    ClickRun run;
    if (server.unavailable.empty())
        run = MeasureInChild(server);
    else
        run.failure = server.unavailable;
    StopSoundServer(server);
    return run;
}
