// The falling phase of one piece: fall steps on the clock, keys from the input thread,
// the key-taking rule for everyone else who needs a key, and the clock text.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "rules/rules.h"
#include "shell/shell.h"
#include "sound/sound.h"
#include "system/system.h"

float DropDelay;
std::atomic<int> LastKey;
std::atomic<int> InputBusy;
std::atomic<ThreadId> InputThreadId;
int KeyPosted;

// The input thread lives for the whole game: it reads a key, hands it over and then
// sleeps until the falling phase asks for the next one, so a key costs no thread's
// start or end. InputBusy is cleared before the post, so whoever wakes on the post, or
// looks at InputBusy afterwards, never takes the thread for one still waiting for a
// key: the falling phase asks for the next key at once, and the pause, the level-up
// panel and the game over read their own key instead of waiting for one that is
// already gone. Closing KeyWanted at the program's end ends the thread.
void InputThreadMain(void*)
{
    for (;;) {
        LastKey = ReadKey(WaitForKey);
        InputBusy = 0;
        PostEventSem(KeyEvent);
        if (!WaitEventSem(KeyWanted, 0, 1))
            return;
        ResetEventSem(KeyWanted);
    }
}

void AskForNextKey()
{
    InputBusy = 1;
    if (InputThreadId > 0) {
        PostEventSem(KeyWanted);
        return;
    }
    const ThreadId started = StartThread(InputThreadMain, 8192, nullptr);
    InputThreadId = started;
    if (started == -1)
        InputBusy = 0;
}

static void HandleGameKey(int key)
{
    switch (key) {
    case KeyUp:
    case '5':
    case '8':
        RotatePiece();
        break;
    case KeyLeft:
    case '4':
        MovePiece(-1, 0);
        break;
    case KeyRight:
    case '6':
        MovePiece(1, 0);
        break;
    case KeyDown:
    case '2':
        MovePiece(0, 1);  // against the floor nothing happens; the fall step lands it
        break;
    case EscapeKey:
        QuitRequested = 1;
        break;
    case ' ':
        DropDelay = 0;
        break;
    case 'M':
        SetMusic(MusicEnabled ? 0 : 1);
        break;
    case 'N':
        PreviewOn = 1 - PreviewOn;
        DrawNextBox(PreviewOn);
        if (PreviewOn && NextPiece.id != NoPiece)
            DrawNextPiece();
        break;
    case 'P':
        Pause();
        break;
    case 'S':  // Delete's scan code, ScanDelete, is the code of 'S': Delete swaps too
        if (PreviewOn)
            SwapWithNext();
        break;
    default:
        break;
    }
}

// A time in seconds as whole milliseconds, rounded up (a step already overdue gives
// none or less, so nothing waits). Integer conversion rounds here rather than the
// maths library, which the game does not otherwise need and would load for this.
static int WholeMillisecondsUpTo(double seconds)
{
    const double milliseconds = seconds * 1000.0;
    const int whole = static_cast<int>(milliseconds);
    return milliseconds > whole ? whole + 1 : whole;
}

// A fall step is due at the first look at the clock that finds more than DropDelay
// gone since the last one. Between steps the main thread sleeps in the timed wait for
// a key until that reading; should it find the step not yet due, it sleeps until the
// clock moves instead of looking again at once. A fast drop (DropDelay 0) makes one
// step per clock step and reads no keys.
void RunFallingPhase()
{
    ResetEventSem(KeyEvent);
    double stepStart = NowSeconds();
    for (;;) {
        if (KeyPosted)
            ResetEventSem(KeyEvent);
        KeyPosted = 0;
        if (!InputBusy && DropDelay != 0)
            AskForNextKey();
        if (DropDelay != 0) {
            // The clock counts whole hundredths, so the step falls due at the first
            // hundredth past DropDelay. Waiting until then at once, rather than until
            // DropDelay and then again for each clock step, wakes once per step.
            const double due = (static_cast<int>(DropDelay * 100.0) + 1) / 100.0;
            const double remaining = due - (NowSeconds() - stepStart);
            KeyPosted = WaitEventSem(KeyEvent, WholeMillisecondsUpTo(remaining), 0);
            if (KeyPosted) {
                HandleGameKey(ToUpper(static_cast<signed char>(LastKey.load())));
                // What the key changed goes out now, before the next key is asked for.
                FlushScreen();
            }
        }
        // While the window is too small to show the game, nothing of it moves, as in
        // a pause: the fall clock stands still from the moment the game was hidden and
        // goes on with the time that was left, and keys wait.
        if (ScreenHidden())
            stepStart += WaitUntilScreenShown();
        if (QuitRequested) {
            ResetEventSem(KeyEvent);
            return;
        }
        if (NowSeconds() - stepStart <= DropDelay) {
            if (!KeyPosted)
                WaitForClockStep();
            continue;
        }
        stepStart = NowSeconds();
        PieceBlocked = 0;
        MovePiece(0, 1);
        if (PieceBlocked)
            return;
        if (DropDelay == 0)
            AddScore((CurrentPiece.foreground & Blinking) ? 5 : 1);
    }
}

int TakeKey(int flushFirst)
{
    if (InputBusy) {
        // The input thread clears InputBusy just before it posts, so a post found while
        // it is still set belongs to an earlier key.
        while (WaitEventSem(KeyEvent, 0, 1) && InputBusy)
            ResetEventSem(KeyEvent);
        return LastKey & 0xFF;
    }
    if (flushFirst)
        FlushKeys();
    return ReadKey(WaitForKey);
}

char* ClockText()
{
    char* text = static_cast<char*>(std::malloc(6));
    if (text == nullptr) {
        CloseTerminal();
        std::fputs("Not enough memory\n", stderr);
        AbnormalTermination();
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::snprintf(text, 6, "%2d:%02d", local.tm_hour, local.tm_min);
    return text;
}
