// The end-to-end test harness: runs a program (the real game by default) on a
// pseudo-terminal of a chosen size, types keys into it, and feeds everything it
// writes to libvterm, whose reconstructed screen the tests read back.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What libvterm shows in one cell. Colours are returned as the game's colour
// numbers (0 black, 1 blue, 2 green, 3 cyan, 4 red, ..., 15 white), background 0..7.
struct ShownCell {
    std::string text;  // the character as UTF-8; " " for an empty cell
    int foreground;
    int background;
    bool blink;
};

class TerminalSession {
public:
    explicit TerminalSession(int columns = 80, int rows = 25);
    ~TerminalSession();  // ends the program (SIGKILL) if it still runs
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Starts program with arguments (arguments[0] is the program; empty means the
    // game binary) in workingDirectory (empty: a fresh temporary directory), with
    // TERM=xterm-256color, LC_ALL=C.UTF-8 and the given "NAME=value" settings,
    // which win over these. The program leads a session of its own; the pty is its
    // controlling terminal unless controllingTerminal is false (as under setsid),
    // and then no hang-up signal reaches it when the pty closes.
    void Start(std::vector<std::string> arguments = {}, std::string workingDirectory = "",
               std::vector<std::string> environment = {}, bool controllingTerminal = true);

    void Type(const std::string& bytes);  // raw bytes, e.g. "\x1b[A" for Up
    void Resize(int columns, int rows);   // resizes the pty and the emulator (SIGWINCH)

    // Reads output until condition() holds or timeoutSeconds pass; true if it held.
    // The condition is looked at between the program's frames only, never on half
    // a frame (as a terminal with synchronized output shows them).
    bool WaitFor(const std::function<bool()>& condition, double timeoutSeconds = 10);
    // Waits until text (UTF-8) shows at (column, row).
    bool WaitForText(int column, int row, const std::string& text, double timeoutSeconds = 10);
    // Waits until text shows anywhere on the screen.
    bool WaitForAnywhere(const std::string& text, double timeoutSeconds = 10);
    // Reads whatever output is pending without waiting.
    void Pump();
    // A terminal that stops reading (a frozen window, a stalled connection): while
    // frozen, nothing of the program's output is read, so it fills the pty until
    // the program's writes find no space. The waits above then only wait.
    void FreezeReading(bool frozen);
    // Closes the terminal, as a closed window does: the program's side hangs up.
    void HangUp();
    // Feeds bytes to the emulator as if written before the program started, e.g. a
    // mode another program left on.
    void Emulate(const std::string& bytes);

    // Positions are 1-based (column 1..columns, row 1..rows), as in the game.
    std::string Text(int column, int row, int length);  // UTF-8
    std::string Row(int row);
    std::string Screen();  // all rows joined with '\n'
    ShownCell Cell(int column, int row);
    bool CursorVisible();
    bool MouseReporting();  // a mouse tracking mode is on
    int CursorColumn();     // where the cursor stands, 1-based
    int CursorRow();

    // Ends: the exit status (0..255), or 128 + signal number, or -1 on timeout.
    int WaitForExit(double timeoutSeconds = 10);
    void Signal(int number);
    pid_t Pid() const;

    const std::string& Output() const;       // every byte the program wrote so far
    struct termios Settings();               // the pty's current terminal settings
    struct termios InitialSettings() const;  // the settings it had at the start
    const std::string& Directory() const;

private:
    struct State;
    State* state;
};
