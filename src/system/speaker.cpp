// The speaker and sleeping. Beep plays a square wave through ALSA's default
// device; without a device it is silent but lasts its time. The device is opened
// at the first tone and left idle between tones (nothing streams silence), and
// one tone sounds at a time, as on the PC speaker.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "system/system.h"
#include "system/waits.h"

namespace {

constexpr unsigned SampleRate = 48000;
// The device buffer: short, so a tone starts and stops within tens of milliseconds.
constexpr unsigned BufferMicroseconds = 40000;
// Samples go out in pieces this long, so a killed tone is noticed between two.
constexpr int ChunkMilliseconds = 5;
constexpr std::int16_t Amplitude = 6000;
// A device that takes no samples for this long past a tone's end is given up.
constexpr int StallMilliseconds = 1000;
// Below this a square wave is no tone; above half the sample rate it cannot be made.
constexpr int LowestFrequency = 20;

// The device and its state belong to whoever holds SpeakerLock.
snd_pcm_t* Device = nullptr;
unsigned DeviceRate = SampleRate;
bool DeviceTried = false;  // opened once, or failed once: no second try

// ALSA writes its complaints (no card, no configuration) to standard error,
// which would land on the game's screen.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void CloseSpeaker() {
    // At exit; a thread still in a tone keeps the device, and the process ends anyway.
    if (!TryTakeLock(SpeakerLock)) return;
    if (Device) {
        snd_pcm_close(Device);
        Device = nullptr;
    }
}

// Opens the default device for mono 16-bit samples with a small buffer, or
// returns null when there is none.
snd_pcm_t* ConfigureSpeaker() {
    snd_pcm_t* pcm = nullptr;
    // Without blocking: a busy device fails at once, and writes never hang (see WriteFrames).
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    snd_pcm_uframes_t bufferSize = 0;
    snd_pcm_uframes_t periodSize = 0;
    snd_pcm_hw_params_t* hardware;
    snd_pcm_sw_params_t* software;
    snd_pcm_hw_params_alloca(&hardware);
    snd_pcm_sw_params_alloca(&software);
    const bool ready =
        snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, SampleRate, 1,
                           BufferMicroseconds) == 0 &&
        snd_pcm_get_params(pcm, &bufferSize, &periodSize) == 0 &&
        snd_pcm_hw_params_current(pcm, hardware) == 0 &&
        snd_pcm_hw_params_get_rate(hardware, &DeviceRate, nullptr) == 0 &&
        snd_pcm_sw_params_current(pcm, software) == 0 &&
        // Start sounding after one period instead of a full buffer: short latency.
        snd_pcm_sw_params_set_start_threshold(pcm, software, periodSize) == 0 &&
        snd_pcm_sw_params(pcm, software) == 0;
    if (!ready) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

// Opens the device at the first tone; after a failure it stays silent. The
// caller holds SpeakerLock.
snd_pcm_t* OpenSpeaker() {
    if (DeviceTried) return Device;
    DeviceTried = true;
    snd_lib_error_set_handler(IgnoreAlsaError);
    // Sound-server plugins may also print on their own, past ALSA's handler:
    // standard error (the game's screen) points at /dev/null while they load.
    const int savedError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedError >= 0 && quiet >= 0) dup2(quiet, STDERR_FILENO);
    Device = ConfigureSpeaker();
    if (savedError >= 0) dup2(savedError, STDERR_FILENO);
    if (quiet >= 0) close(quiet);
    if (savedError >= 0) close(savedError);
    if (Device) std::atexit(CloseSpeaker);
    return Device;
}

// Gives the device up after an error it did not recover from; the tone goes on silently.
void LoseSpeaker() {
    snd_pcm_close(Device);
    Device = nullptr;
}

// What became of samples handed to the device.
constexpr int Written = 0;
constexpr int Killed = 1;
constexpr int DeviceFailed = 2;

// Writes frames, waiting while the buffer is full and recovering from an
// underrun. The device is never waited on blindly: between two short waits the
// kill flag is looked at, and a device that takes nothing for StallMilliseconds
// past the tone's end counts as failed, so a stuck sound server cannot hold the
// game.
int WriteFrames(const std::int16_t* frames, snd_pcm_uframes_t count, SteadyTime end) {
    while (count > 0) {
        if (KillRequested()) return Killed;
        const snd_pcm_sframes_t written = snd_pcm_writei(Device, frames, count);
        if (written == -EAGAIN) {
            if (std::chrono::steady_clock::now() > end + std::chrono::milliseconds(StallMilliseconds)) return DeviceFailed;
            snd_pcm_wait(Device, ChunkMilliseconds);
            continue;
        }
        if (written < 0) {
            if (snd_pcm_recover(Device, static_cast<int>(written), 1) < 0) return DeviceFailed;
            continue;
        }
        frames += written;
        count -= static_cast<snd_pcm_uframes_t>(written);
    }
    return Written;
}

// Sounds the tone on the open device. Returns false if the thread was killed, the
// sound then already stopped.
bool SoundTone(int frequency, int milliseconds, SteadyTime end) {
    const bool audible = frequency >= LowestFrequency && static_cast<unsigned>(frequency) < DeviceRate / 2;
    if (snd_pcm_state(Device) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(Device) < 0) {
        LoseSpeaker();
        return PauseUntil(end);
    }
    const std::int64_t total = static_cast<std::int64_t>(milliseconds) * DeviceRate / 1000;
    std::vector<std::int16_t> chunk(DeviceRate * ChunkMilliseconds / 1000);
    // The phase runs over one period in steps of frequency per sample, in whole numbers.
    std::int64_t phase = 0;
    for (std::int64_t done = 0; done < total;) {
        const std::int64_t count = std::min<std::int64_t>(total - done, static_cast<std::int64_t>(chunk.size()));
        for (std::int64_t i = 0; i < count; ++i) {
            if (audible) {
                chunk[i] = phase * 2 < static_cast<std::int64_t>(DeviceRate) ? Amplitude : -Amplitude;
                phase = (phase + frequency) % DeviceRate;
            } else {
                chunk[i] = 0;
            }
        }
        switch (WriteFrames(chunk.data(), static_cast<snd_pcm_uframes_t>(count), end)) {
            case Killed:
                snd_pcm_drop(Device);
                return false;
            case DeviceFailed:
                LoseSpeaker();
                return PauseUntil(end);
            default:
                break;
        }
        done += count;
    }
    // A tone shorter than the start threshold (a key click) has not started yet.
    if (snd_pcm_state(Device) == SND_PCM_STATE_PREPARED) snd_pcm_start(Device);
    // What is still in the buffer plays out; some devices take it all at once, so
    // the tone also lasts at least its own length.
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(Device, &delay) < 0) delay = 0;
    const SteadyTime drained = std::chrono::steady_clock::now() +
                               std::chrono::microseconds(static_cast<std::int64_t>(delay) * 1000000 / DeviceRate);
    const bool finished = PauseUntil(std::max(end, drained));
    // Played out by now (or cut short by a kill): stop the stream, the device idles.
    snd_pcm_drop(Device);
    return finished;
}

}  // namespace

int Beep(int frequency, int milliseconds) {
    if (milliseconds <= 0) return 0;
    FlushScreen();
    if (VirtualTimeActive()) {
        SpendVirtualTime(frequency, milliseconds);
        return 0;
    }
    if (!TakeLock(SpeakerLock)) LeaveKilledThread();
    const SteadyTime end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    const bool finished = OpenSpeaker() ? SoundTone(frequency, milliseconds, end) : PauseUntil(end);
    DropLock(SpeakerLock);
    if (!finished) LeaveKilledThread();
    return 0;
}

void SleepMs(int milliseconds) {
    if (milliseconds < 0) return;
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    FlushScreen();
    if (VirtualTimeActive()) {
        SpendVirtualTime(0, milliseconds);
        return;
    }
    if (!PauseUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds))) LeaveKilledThread();
}
