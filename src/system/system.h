// The system layer: the only code that touches Linux (terminal, termios, signals,
// threads, clocks, the sound card). Everything else in the game reaches the console,
// the keyboard, the speaker and the other threads through the operations below,
// which behave like the PC text console and speaker the game was designed for.
#pragma once

#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// A thread id is a small positive number, given out again after its thread has
// ended; 0 means "no thread yet", -1 a failed start.
using ThreadId = int;
using ThreadEntry = void (*)(void* argument);

// Starts entry(argument) on a new thread; returns its id or -1. The stack size is
// a request (the game always asks for 8192 bytes); the layer may round it up.
ThreadId StartThread(ThreadEntry entry, unsigned stackSize, void* argument);

// Ends a thread at once. The game kills only threads that have ended or that are
// inside Beep, SleepMs or EnterCritSec (the music thread): such a thread leaves
// that call at once and never runs another line of game code. Killing an id whose
// thread has ended (or was never started) changes nothing. Returns 0 when a
// running thread was stopped, non-zero otherwise; callers ignore it.
int KillThread(ThreadId id);

// Blocks until the thread whose id *id holds has ended; returns at once if it has
// already ended. Returns 0, or non-zero for an id that names no thread.
int WaitThread(const ThreadId* id);

// The process-wide critical section. The music player holds it while it reads a
// tune and its stop path takes it too, so a stop never catches the interpreter
// half-way. Recursive entry from one thread is not supported.
void EnterCritSec();
void ExitCritSec();

// ---------------------------------------------------------------------------
// Event semaphores
// ---------------------------------------------------------------------------

using EventSem = std::uint32_t;  // 0 is never a valid handle

EventSem CreateEventSem(const char* name, int shared, int initiallyPosted);
int PostEventSem(EventSem handle);   // raises the post count; 0 on success
int ResetEventSem(EventSem handle);  // returns the post count before the reset
// 1 when the semaphore is (or becomes) posted within the timeout, 0 for a timeout
// or an invalid handle. forever non-zero waits without limit; otherwise a timeout
// of 0 or less only looks and returns at once.
int WaitEventSem(EventSem handle, int milliseconds, int forever);
int CloseEventSem(EventSem handle);

// ---------------------------------------------------------------------------
// Speaker and sleeping
// ---------------------------------------------------------------------------

// Sounds a square wave of the given frequency through the default sound device
// and returns when the tone has ended, as the device's stream counts it (the
// frames it has taken), so tones that follow one another join without a gap.
// There is one voice: a tone asked for while another sounds, from any thread,
// takes over at once, and each caller returns when its own tone's length has
// passed. The sound itself lags the call by the device's latency (tens of
// milliseconds). Without a device, or while it fails, the tone is silent but
// lasts its time; a device that stops answering delays no caller beyond its
// tone's time. A thread killed inside Beep leaves at once and its tone stops.
// Returns 0.
int Beep(int frequency, int milliseconds);

// Sleeps; a negative count returns at once, 0 only yields.
void SleepMs(int milliseconds);

// ---------------------------------------------------------------------------
// Clock, random numbers, characters
// ---------------------------------------------------------------------------

// Seconds from a monotonic clock, counted in whole hundredths (resolution 0.01 s).
// Only differences of two readings mean anything.
double NowSeconds();

// Blocks until NowSeconds() has moved past the reading it gives now. Loops that
// wait for the clock to pass a moment call this instead of spinning.
void WaitForClockStep();

// The pacing step of the game's animations: sleeps target milliseconds less the
// time since *mark (nothing when that is negative), then sets *mark to now, so the
// time spent drawing and sounding does not lengthen a frame.
void PacedSleep(int target, double* mark);

// The game's generator: state = state * 22695477 + 1, starting from 1.
int RandomBelow(int n);  // 0 for n == 0 without drawing; else the 31-bit draw mod n
double RandomUnit();     // the 15-bit draw (bits 16..30) divided by 32767.0
std::uint32_t RandomState();
void SetRandomState(std::uint32_t state);

// -1 stays -1; otherwise the low byte with 'a'..'z' turned into 'A'..'Z'.
int ToUpper(int value);

// ---------------------------------------------------------------------------
// Console: an 80x25 screen of code page 437 cells
// ---------------------------------------------------------------------------

constexpr int ScreenWidth = 80;
constexpr int ScreenHeight = 25;

// The console state record, eleven bytes in this order.
struct TextInfo {
    std::uint8_t windowLeft, windowTop, windowRight, windowBottom;
    std::uint8_t attribute, normalAttribute, currentMode;
    std::uint8_t screenHeight, screenWidth, cursorX, cursorY;
};

// The 16 text colours. A foreground is one of them, plus Blinking to blink; a
// background is one of the first eight (only its low three bits count).
constexpr int Black = 0;
constexpr int Blue = 1;
constexpr int Green = 2;
constexpr int Cyan = 3;
constexpr int Red = 4;
constexpr int Magenta = 5;
constexpr int Brown = 6;
constexpr int LightGrey = 7;
constexpr int DarkGrey = 8;
constexpr int LightBlue = 9;
constexpr int LightGreen = 10;
constexpr int LightCyan = 11;
constexpr int LightRed = 12;
constexpr int LightMagenta = 13;
constexpr int Yellow = 14;
constexpr int White = 15;
constexpr int Blinking = 128;

void SetTextColor(int colour);       // attribute = (attribute & 0x70) | (colour & 0x8F)
void SetTextBackground(int colour);  // attribute = (attribute & 0x8F) | ((colour * 16) & 0x70)
void SetTextAttr(int value);
void RestoreNormalAttr();
void GotoXY(int column, int row);  // off-screen positions are ignored
int WhereX();
int WhereY();
// Writing: byte 7 beeps (3000 Hz, 100 ms), 8 moves left (not past column 1),
// 10 moves down, 13 moves to column 1; every other byte is a character. After
// column 80 the cursor wraps; below row 25 the screen scrolls up.
void WriteString(const char* text);
void WriteChar(char character);
void WriteFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Rectangles are 1-based and inclusive; buffers hold (character, attribute) pairs
// row after row.
void SaveRect(int left, int top, int right, int bottom, void* buffer);
void RestoreRect(int left, int top, int right, int bottom, const void* buffer);
void MoveRect(int left, int top, int right, int bottom, int newLeft, int newTop);
void ClearScreen();  // spaces in the current attribute; cursor to (1, 1)
// The one text mode, colour text of 80 columns by 25 rows.
constexpr int ColourText80 = 3;
void SetTextMode(int mode);  // window = whole screen, attribute = normal
void GetTextInfo(TextInfo* record);
// The cursor's shapes.
constexpr int CursorHidden = 0;
constexpr int CursorBlock = 1;
constexpr int CursorUnderline = 2;
void SetCursorType(int kind);

// The byte and attribute of one screen cell (column 1..80, row 1..25): what the
// game has drawn, whether or not it has reached the terminal yet.
std::uint8_t ScreenChar(int column, int row);
std::uint8_t ScreenAttr(int column, int row);

// Rings the terminal's bell (the text entry field's signal).
void RingBell();

// ---------------------------------------------------------------------------
// Keyboard
// ---------------------------------------------------------------------------

// Waits for a key and returns its character code. An extended key (arrows,
// function keys, Home, Delete, ...) returns 0 and the next call returns its PC
// scan code at once. When the input has ended (the terminal hung up, or the test
// pipe's writing end is closed) the process ends as a hang-up ends it.
int GetKey();
// Non-zero when a keystroke is waiting (a held-back scan code does not count).
int KeyWaiting();

// The control keys among the character codes.
constexpr int BackspaceKey = 8;
constexpr int TabKey = 9;
constexpr int EnterKey = 13;
constexpr int EscapeKey = 27;

// The PC scan codes of the extended keys GetKey reports after a 0.
constexpr int ScanShiftTab = 15;
constexpr int ScanF1 = 59;
constexpr int ScanF2 = 60;
constexpr int ScanF3 = 61;
constexpr int ScanF4 = 62;
constexpr int ScanF5 = 63;
constexpr int ScanF6 = 64;
constexpr int ScanF7 = 65;
constexpr int ScanF8 = 66;
constexpr int ScanF9 = 67;
constexpr int ScanF10 = 68;
constexpr int ScanHome = 71;
constexpr int ScanUp = 72;
constexpr int ScanPageUp = 73;
constexpr int ScanLeft = 75;
constexpr int ScanRight = 77;
constexpr int ScanEnd = 79;
constexpr int ScanDown = 80;
constexpr int ScanPageDown = 81;
constexpr int ScanInsert = 82;
constexpr int ScanDelete = 83;
constexpr int ScanF11 = 133;
constexpr int ScanF12 = 134;
// Keys with Ctrl or Alt held that terminals send in a form of their own.
constexpr int ScanAltBackspace = 14;
constexpr int ScanAltEnter = 28;
constexpr int ScanCtrlLeft = 115;
constexpr int ScanCtrlRight = 116;
constexpr int ScanCtrlUp = 141;
constexpr int ScanCtrlDown = 145;
constexpr int ScanAltTab = 165;

// ---------------------------------------------------------------------------
// The terminal session
// ---------------------------------------------------------------------------

// Takes over the terminal when standard input and output are both terminals:
// raw input, alternate screen, hidden cursor, signal handlers that restore the
// terminal on every way out (exit, and every signal whose default action ends the
// process, faults included) and across Ctrl+Z.
// Once the terminal is restored for good, not another byte of the picture
// reaches it. SIGPIPE and SIGXFSZ are ignored from here on: a refused write fails
// with an error instead. Until it is called the screen lives only in memory and
// the keyboard reads the input set by UseKeyboardInput. Returns non-zero once the
// terminal is open; 0, taking nothing, when either is not a terminal.
int OpenTerminal();

// Non-zero while the terminal window is too small to show the screen: the player
// sees a message asking for a larger window instead. Meanwhile keys wait in the
// keyboard buffer: GetKey waits and KeyWaiting reports none until the screen is
// shown again. 0 while the terminal is not open.
int ScreenHidden();

// Sleeps (repainting the terminal when it asks for it) until the screen is shown
// again; returns at once when it is shown. Gives the seconds, by NowSeconds, from
// the moment the screen was hidden to its return, so that a clock that must stand
// still while the player cannot see can be moved on by them; 0 when it was shown.
double WaitUntilScreenShown();

// Sends every cell changed since the last flush to the terminal in one write.
// The layer calls it itself whenever the main thread is about to block (sleep,
// timed wait, key read, waiting for a thread, a tone) and at exit.
void FlushScreen();

// Restores the terminal as it was found; harmless to call twice. Runs at exit.
void CloseTerminal();

// Delays the signals that end the program from outside (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and the others whose default action ends the process) while
// something must not be cut off half-way, such as replacing a file. A signal that
// arrives between HoldEndingSignals and the matching ReleaseEndingSignals ends the
// program at the release, as it would have on arrival: the terminal restored,
// then the signal's default action, so the exit status still tells the signal.
// The calls nest: signals wait until every HoldEndingSignals has had its
// ReleaseEndingSignals. Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS) are never delayed.
// Both are async-signal-safe and may be called from any thread.
void HoldEndingSignals();
void ReleaseEndingSignals();

// Writes "Abnormal program termination" on a line of its own to standard error
// and ends the process with status 3, the terminal restored.
[[noreturn]] void AbnormalTermination();

// Writes "Not enough memory\n" to standard error and ends the process with
// status 1, the terminal restored.
[[noreturn]] void NotEnoughMemory();

// ---------------------------------------------------------------------------
// Seams for tests
// ---------------------------------------------------------------------------

// Keys are read from this file descriptor instead of standard input (a pipe in
// tests). Call before any key is read; switching drops whatever was read but not
// yet decoded from the previous input. Keep the pipe's writing end open while keys
// may still be read.
void UseKeyboardInput(int fd);

// One call of Beep (frequency > 0) or SleepMs (frequency 0) made under virtual time.
struct ServiceCall {
    int frequency;
    int milliseconds;
};

// With virtual time on, NowSeconds reads a virtual clock, and Beep, SleepMs and
// WaitForClockStep return at once after moving that clock on by their length and
// recording the call; nothing sounds. Turning it on clears the record.
void UseVirtualTime(int on);
std::vector<ServiceCall> TakeServiceCalls();  // the calls recorded so far, oldest first; clears them
