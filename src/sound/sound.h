// Sound: the music macro player, tones, key clicks and the mute switch.
#pragma once

#include <atomic>

#include "system/system.h"

// 1 while a background tune plays (from its start in PlayTune until it ends or is stopped).
extern std::atomic<int> TuneRunning;
extern std::atomic<ThreadId> TuneThread;  // the music thread started last
extern std::atomic<char*> TuneText;       // the performance's own copy of its text
extern std::atomic<char*> TuneScratch;    // the performance's digit buffer

// Plays a music macro text: in the background on the music thread when it starts
// with "mb", otherwise in the calling thread. Any tune first stops a background
// tune that still plays. Callers test MusicEnabled first.
void PlayTune(const char* text);
// The interpreter: plays the whole text in the calling thread (the music thread's body).
void PerformTune(void* text);

// 1 sound on, 0 muted.
extern std::atomic<int> MusicEnabled;

// A tone of ticks * 1000 / 18.2 milliseconds (truncated); does not look at MusicEnabled.
void PlayTone(int frequency, double ticks);
// Sets MusicEnabled and shows "Music ON" or " (mute) " at column 64, row 6.
void SetMusic(int on);
