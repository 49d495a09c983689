// Tones, the mute switch and its status text.
#include "sound/sound.h"
#include "system/layout.h"

std::atomic<int> MusicEnabled{1};

void PlayTone(int frequency, double ticks)
{
    // The PC timer ticks 18.2 times a second.
    Beep(frequency, static_cast<int>(ticks * 1000.0 / 18.2));
}

void SetMusic(int on)
{
    MusicEnabled = on;
    GotoXY(MusicStatusColumn, MusicStatusRow);
    SetTextColor(Brown);
    SetTextBackground(Black);
    // Both texts are eight wide, so each covers the other.
    WriteString(on ? "Music ON" : " (mute) ");
}
