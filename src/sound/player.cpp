// The music macro player. A tune is a text of commands: notes a..g (with "#"),
// octave "o", "<" and ">", length "l", tempo "t", pause "p" and the mode prefix
// "mb"/"mf"; everything else is skipped. Background tunes ("mb...") play on the
// music thread; starting any tune stops a background tune first.
//
// The interpreter holds the critical section except while a tone sounds or a
// pause sleeps, and PlayTune takes it to stop a background tune, so a stop only
// ever finds the music thread in a tone, a pause or waiting to go on: never
// half-way through TuneText or TuneScratch.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sound/sound.h"

std::atomic<int> TuneRunning{0};
std::atomic<ThreadId> TuneThread{0};
std::atomic<char*> TuneText{nullptr};
std::atomic<char*> TuneScratch{nullptr};

namespace {

constexpr int MusicStack = 8192;
constexpr int HighestOctave = 6;  // the reach of ">"; "o" may set up to 9

char* AllocateText(std::size_t bytes)
{
    char* text = static_cast<char*>(std::malloc(bytes));
    if (!text)
        NotEnoughMemory();
    return text;
}

// Frees a buffer of the player and clears its global, so it is never freed twice.
void FreeTuneBuffer(std::atomic<char*>& buffer)
{
    std::free(buffer.exchange(nullptr));
}

// Seconds of a note or pause of the given length (1 whole, 4 quarter, ...) at the
// tempo in quarter notes per minute. A length or tempo of 0 lasts no time.
double NoteSeconds(int tempo, int length)
{
    const double quarters = static_cast<double>(tempo) * length;
    return quarters > 0 ? 240.0 / quarters : 0.0;
}

int NoteMilliseconds(int tempo, int length)
{
    return static_cast<int>(NoteSeconds(tempo, length) * 1000.0);
}

// Semitones above "a" of the note letters a..g.
int NoteOffset(char letter)
{
    switch (letter) {
    case 'a':
        return 0;
    case 'b':
        return 2;
    case 'c':
        return 3;
    case 'd':
        return 5;
    case 'e':
        return 7;
    case 'f':
        return 8;
    default:
        return 10;  // 'g'
    }
}

// Frequency in Hz (truncated) of the note the given number of semitones above
// the lowest "a" of 110 Hz, each semitone a factor of 1.059463094359. Multiplied
// out rather than raised with pow, which would load the maths library for this
// alone; over the player's reach (octaves 0..9, 0..119 semitones) both give the
// same frequencies.
int NoteFrequency(int semitones)
{
    double ratio = 1.0;
    for (int step = 0; step < semitones; ++step)
        ratio *= 1.059463094359;
    return static_cast<int>(110.0 * ratio);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads the run of digits that starts at text[from] through TuneScratch into
// *value (which keeps its value when there is none; a number too large for an
// int counts as the largest int). Returns the index after the digits.
int ReadNumber(const char* text, int from, int* value)
{
    char* scratch = TuneScratch;
    int end = from;
    while (IsDigit(text[end])) {
        scratch[end - from] = text[end];
        ++end;
    }
    scratch[end - from] = '\0';
    if (end == from)
        return end;
    long long number = 0;
    for (const char* digit = scratch; *digit; ++digit) {
        number = std::min<long long>(number * 10 + (*digit - '0'), INT_MAX);
    }
    *value = static_cast<int>(number);
    return end;
}

void StopBackgroundTune()
{
    EnterCritSec();
    if (TuneRunning) {
        KillThread(TuneThread);
        TuneRunning = 0;
        FreeTuneBuffer(TuneText);
        FreeTuneBuffer(TuneScratch);
    }
    ExitCritSec();
}

}  // namespace

void PlayTune(const char* text)
{
    StopBackgroundTune();
    if (text[0] != 'm' || text[1] != 'b') {
        PerformTune(const_cast<char*>(text));
        return;
    }
    TuneRunning = 1;
    char* copy = AllocateText(std::strlen(text) + 1);
    std::strcpy(copy, text);
    const ThreadId thread = StartThread(PerformTune, MusicStack, copy);
    if (thread == -1) {
        TuneRunning = 0;
        std::free(copy);
        return;
    }
    TuneThread = thread;
    // The music thread publishes its own copy before it first lets go of the
    // critical section; a tune without a note or pause runs to its end instead,
    // which clears TuneRunning.
    while (!TuneText && TuneRunning)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::free(copy);
}

void PerformTune(void* text)
{
    int octave = 3;
    int length = 1;
    int tempo = 128;
    int duration = NoteMilliseconds(tempo, length);
    int pauseCount = 0;  // a pause before any count lasts no time
    double mark = NowSeconds();

    EnterCritSec();
    const std::size_t bytes = std::strlen(static_cast<const char*>(text)) + 1;  // with the terminating zero
    const int n = static_cast<int>(bytes - 1);
    char* tune = AllocateText(bytes);
    std::memcpy(tune, text, bytes);
    TuneScratch = AllocateText(bytes);
    TuneText = tune;

    for (int i = 0; i < n;) {
        const char command = tune[i];
        switch (command) {
        case 'a':
        case 'b':
        case 'c':
        case 'd':
        case 'e':
        case 'f':
        case 'g': {
            // The "#" raises the note and is then skipped like any other non-command.
            const int offset = NoteOffset(command) + (tune[i + 1] == '#' ? 1 : 0);
            ExitCritSec();
            Beep(NoteFrequency(12 * octave + offset), duration);
            EnterCritSec();
            mark = NowSeconds();
            ++i;
            break;
        }
        case 'o':
            if (i + 1 < n && IsDigit(tune[i + 1]))
                octave = tune[i + 1] - '0';
            i += 2;
            break;
        case '<':
            if (octave > 0)
                --octave;
            ++i;
            break;
        case '>':
            if (octave < HighestOctave)
                ++octave;
            ++i;
            break;
        case 'l':
            if (i + 1 == n) {
                ++i;
                break;
            }
            i = ReadNumber(tune, i + 1, &length);
            duration = NoteMilliseconds(tempo, length);
            break;
        case 't':
            i = ReadNumber(tune, i + 1, &tempo);
            duration = NoteMilliseconds(tempo, length);
            break;
        case 'p': {
            i = ReadNumber(tune, i + 1, &pauseCount);
            ExitCritSec();
            // The time spent reading commands since the last note comes off the pause.
            SleepMs(static_cast<int>((NoteSeconds(tempo, pauseCount) - (NowSeconds() - mark)) * 1000.0));
            EnterCritSec();
            mark = NowSeconds();
            break;
        }
        case 'm':
            i += tune[i + 1] == 'f' || tune[i + 1] == 'b' ? 2 : 1;
            break;
        default:
            ++i;
            break;
        }
    }

    FreeTuneBuffer(TuneText);
    FreeTuneBuffer(TuneScratch);
    TuneRunning = 0;
    ExitCritSec();
}
