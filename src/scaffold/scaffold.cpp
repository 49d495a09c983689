// TEMPORARY development scaffold: weak placeholders so that the tree links while the
// subsystems are written side by side. Every real definition overrides these. This
// file is deleted once all subsystems exist.
#include <cstdio>
#include <cstdlib>

#include "rules/rules.h"
#include "scores/scores.h"
#include "screens/screens.h"
#include "shell/shell.h"
#include "sound/sound.h"
#include "special/special.h"
#include "system/system.h"

// Stands in for functions and variables of the system, shell, rules, special, sound, screens and
// scores code, so that the program links before they exist. Each function placeholder prints its
// name to stderr and aborts, so a call that reaches one ends the run there instead of handing back
// a made-up result. Each variable placeholder is usable storage, zero or with the start value
// given here, so reading one gives no sign that its owner is absent. A strong definition in
// another object file replaces either kind at link time.
#define PENDING(name) \
    do { std::fprintf(stderr, "scaffold: %s is not written yet\n", name); std::abort(); } while (0)
// Weak linkage lets a strong definition of the same symbol win without a duplicate-definition
// error. A C++ function's parameter types are part of its symbol, so a definition with a different
// parameter list is a separate function and leaves the placeholder in place. A global variable is
// matched by its name alone.
#define WEAK __attribute__((weak))

// system
WEAK ThreadId StartThread(ThreadEntry, unsigned, void*) { PENDING("StartThread"); }
// No return follows PENDING here or in the other placeholders that have a result type: abort does
// not return, so the end of the body is never reached.
WEAK int KillThread(ThreadId) { PENDING("KillThread"); }
WEAK int WaitThread(const ThreadId*) { PENDING("WaitThread"); }
WEAK void EnterCritSec() { PENDING("EnterCritSec"); }
WEAK void ExitCritSec() { PENDING("ExitCritSec"); }
WEAK EventSem CreateEventSem(const char*, int, int) { PENDING("CreateEventSem"); }
WEAK int PostEventSem(EventSem) { PENDING("PostEventSem"); }
WEAK int ResetEventSem(EventSem) { PENDING("ResetEventSem"); }
WEAK int WaitEventSem(EventSem, int, int) { PENDING("WaitEventSem"); }
WEAK int CloseEventSem(EventSem) { PENDING("CloseEventSem"); }
WEAK int Beep(int, int) { PENDING("Beep"); }
WEAK void SleepMs(int) { PENDING("SleepMs"); }
WEAK double NowSeconds() { PENDING("NowSeconds"); }
WEAK void WaitForClockStep() { PENDING("WaitForClockStep"); }
WEAK int RandomBelow(int) { PENDING("RandomBelow"); }
WEAK double RandomUnit() { PENDING("RandomUnit"); }
WEAK std::uint32_t RandomState() { PENDING("RandomState"); }
WEAK void SetRandomState(std::uint32_t) { PENDING("SetRandomState"); }
// UpperInPlace passes byte values 0..255 through this, and the name comparison in the scores code
// depends on it by way of UpperCopy.
WEAK int ToUpper(int) { PENDING("ToUpper"); }
WEAK void SetTextColor(int) { PENDING("SetTextColor"); }
WEAK void SetTextBackground(int) { PENDING("SetTextBackground"); }
WEAK void SetTextAttr(int) { PENDING("SetTextAttr"); }
WEAK void RestoreNormalAttr() { PENDING("RestoreNormalAttr"); }
WEAK void GotoXY(int, int) { PENDING("GotoXY"); }
WEAK int WhereX() { PENDING("WhereX"); }
WEAK int WhereY() { PENDING("WhereY"); }
WEAK void WriteString(const char*) { PENDING("WriteString"); }
WEAK void WriteChar(char) { PENDING("WriteChar"); }
WEAK void WriteFormatted(const char*, ...) { PENDING("WriteFormatted"); }
WEAK void SaveRect(int, int, int, int, void*) { PENDING("SaveRect"); }
WEAK void RestoreRect(int, int, int, int, const void*) { PENDING("RestoreRect"); }
WEAK void MoveRect(int, int, int, int, int, int) { PENDING("MoveRect"); }
WEAK void ClearScreen() { PENDING("ClearScreen"); }
WEAK void SetTextMode(int) { PENDING("SetTextMode"); }
WEAK void GetTextInfo(TextInfo*) { PENDING("GetTextInfo"); }
WEAK void SetCursorType(int) { PENDING("SetCursorType"); }
WEAK std::uint8_t ScreenChar(int, int) { PENDING("ScreenChar"); }
WEAK std::uint8_t ScreenAttr(int, int) { PENDING("ScreenAttr"); }
WEAK void RingBell() { PENDING("RingBell"); }
WEAK int GetKey() { PENDING("GetKey"); }
WEAK int KeyWaiting() { PENDING("KeyWaiting"); }
WEAK int HaveTerminal() { PENDING("HaveTerminal"); }
WEAK void OpenTerminal() { PENDING("OpenTerminal"); }
WEAK void FlushScreen() { PENDING("FlushScreen"); }
WEAK void CloseTerminal() { PENDING("CloseTerminal"); }
WEAK void AbnormalTermination() { PENDING("AbnormalTermination"); }
// EditField and UpperCopy use their pointer straight after this call without testing it again, so
// it must not return. The abort keeps that rule.
WEAK void NotEnoughMemory() { PENDING("NotEnoughMemory"); }
WEAK void UseKeyboardInput(int) { PENDING("UseKeyboardInput"); }
WEAK void UseVirtualTime(int) { PENDING("UseVirtualTime"); }
WEAK std::vector<ServiceCall> TakeServiceCalls() { PENDING("TakeServiceCalls"); }

// shell
WEAK int ReadKey(int) { PENDING("ReadKey"); }
WEAK void FlushKeys() { PENDING("FlushKeys"); }
WEAK void RunMainLoop() { PENDING("RunMainLoop"); }
// Static storage starts at zero, so this and the other variables without an initializer read as 0
// until something sets them.
WEAK float DropDelay;
WEAK std::atomic<int> LastKey;
WEAK std::atomic<int> InputBusy;
WEAK std::atomic<ThreadId> InputThreadId;
WEAK int KeyPosted;
WEAK void RunFallingPhase() { PENDING("RunFallingPhase"); }
WEAK void InputThreadMain(void*) { PENDING("InputThreadMain"); }
WEAK char* ClockText() { PENDING("ClockText"); }
WEAK void Pause() { PENDING("Pause"); }

// rules
WEAK int WellGlyph[WellWidth][WellHeight];
// The width is the first index, so the cells of one column lie next to each other in memory.
// Glyph, foreground and background share this order, and one pair of indices reaches all three.
WEAK int WellForeground[WellWidth][WellHeight];
WEAK int WellBackground[WellWidth][WellHeight];
WEAK PieceRecord CurrentPiece;
WEAK PieceRecord NextPiece;
// A const at namespace scope is private to its file by default; extern gives it the external
// linkage that a weak symbol needs. The empty braces are required because a const needs an
// initializer, and they make every entry 0.
WEAK extern const int ShapeDx[76] = {};
WEAK extern const int ShapeDy[76] = {};
WEAK extern const int RotateNext[19] = {};
WEAK void ClearWell() { PENDING("ClearWell"); }
WEAK void PutCell(int, int, char) { PENDING("PutCell"); }
WEAK int PieceBlocked;
WEAK void PieceCollides(int, int) { PENDING("PieceCollides"); }
WEAK void MovePiece(int, int) { PENDING("MovePiece"); }
WEAK void RotatePiece() { PENDING("RotatePiece"); }
WEAK void ErasePiece() { PENDING("ErasePiece"); }
WEAK void DrawPiece() { PENDING("DrawPiece"); }
// Starts at 1, so code that tests it before anything assigns it sees a nonzero value, unlike
// ClassicMode below.
WEAK int PreviewOn = 1;
WEAK int ClassicMode;
WEAK extern const char SpecialStyleGlyph[6][3] = {};
WEAK extern const int SpecialStyleForeground[6] = {};
WEAK extern const int SpecialStyleBackground[6] = {};
WEAK void SpawnPiece() { PENDING("SpawnPiece"); }
WEAK void DrawNextPiece() { PENDING("DrawNextPiece"); }
WEAK void DrawNextBox(int) { PENDING("DrawNextBox"); }
WEAK void SwapWithNext() { PENDING("SwapWithNext"); }
WEAK int Score;
WEAK int Lines;
WEAK int ScoreAtLevelStart;
WEAK int LinesAtLevelStart;
WEAK int LevelUpDue;
WEAK void LandPiece() { PENDING("LandPiece"); }
WEAK void ClearFullRows() { PENDING("ClearFullRows"); }
WEAK void ShiftRows(int, int, int) { PENDING("ShiftRows"); }
WEAK void AddScore(int) { PENDING("AddScore"); }
// Starts at 1, the same value as MaxStartLevel.
WEAK int Level = 1;
WEAK void ShowLevelName() { PENDING("ShowLevelName"); }
WEAK void AdvanceLevel() { PENDING("AdvanceLevel"); }

// special
WEAK void LandSpecialPiece() { PENDING("LandSpecialPiece"); }
WEAK void RevealMystery() { PENDING("RevealMystery"); }
WEAK void ExplodeBomb() { PENDING("ExplodeBomb"); }
WEAK void DrillColumn() { PENDING("DrillColumn"); }
WEAK void CompactColumn() { PENDING("CompactColumn"); }
WEAK void FillRow() { PENDING("FillRow"); }
WEAK void FillColumn() { PENDING("FillColumn"); }
WEAK void PacedSleep(int, double*) { PENDING("PacedSleep"); }

// sound
WEAK std::atomic<int> TuneRunning;
WEAK std::atomic<ThreadId> TuneThread;
WEAK std::atomic<char*> TuneText;
WEAK std::atomic<char*> TuneScratch;
WEAK void PlayTune(const char*) { PENDING("PlayTune"); }
WEAK void PerformTune(void*) { PENDING("PerformTune"); }
// With this at 1 and TuneRunning at 0, the Escape branch of EditField goes on to RingBell.
WEAK std::atomic<int> MusicEnabled{1};
WEAK void PlayTone(int, double) { PENDING("PlayTone"); }
WEAK void SetMusic(int) { PENDING("SetMusic"); }

// screens
WEAK void DrawGameScreen() { PENDING("DrawGameScreen"); }
WEAK void DrawEmblem(int, int) { PENDING("DrawEmblem"); }
WEAK void RunTitleScreen() { PENDING("RunTitleScreen"); }
WEAK void ShowGameOver() { PENDING("ShowGameOver"); }
// The result is a malloc buffer that the caller owns; RecordResult releases it with free on both
// of its paths.
WEAK char* EditField(int, int, const char*, int) { PENDING("EditField"); }
// RecordResult ignores the pointer returned by the two trim functions and later frees the one it
// passed in, so they have to edit the text in place.
WEAK char* TrimLeading(char*) { PENDING("TrimLeading"); }
WEAK char* TrimTrailing(char*) { PENDING("TrimTrailing"); }
WEAK char* UpperInPlace(char*) { PENDING("UpperInPlace"); }
// Returns a new buffer that the caller must free, as SamePlayer does with both of its copies.
WEAK char* UpperCopy(const char*) { PENDING("UpperCopy"); }

// scores
WEAK HighScoreTable HighScores;
// Holds 16 characters and the terminating zero, which matches the field width of 16 that
// RecordResult gives to EditField.
WEAK char PlayerName[17] = "(unknown)";
WEAK int MaxStartLevel = 1;
WEAK void LoadHighScores(int) { PENDING("LoadHighScores"); }
WEAK void SaveHighScores() { PENDING("SaveHighScores"); }
// Shifts entries without changing HighScores.count, so the caller adjusts the count itself.
WEAK void ShiftEntries(int, int, int) { PENDING("ShiftEntries"); }
WEAK void ShowHighScores(int) { PENDING("ShowHighScores"); }
WEAK void RecordResult() { PENDING("RecordResult"); }
