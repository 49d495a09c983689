// The pseudo-terminal harness: a program on a pty whose output libvterm turns back
// into a screen of cells.
#include "harness.h"
#include "palette.h"

#include "system/terminal/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

// What libvterm's callbacks need: where to send the terminal's answers, and the
// cursor's visibility it reports.
struct TerminalLink {
    int master = -1;
    bool cursorVisible = true;
    bool mouseReporting = false;
};

}  // namespace

struct TerminalSession::State {
    int columns;
    int rows;
    TerminalLink link;
    bool masterClosed = false;  // the program's side is gone and all output is read
    bool frozen = false;        // the output is left unread
    pid_t pid = -1;
    bool reaped = false;
    int status = -1;
    VTerm* terminal = nullptr;
    VTermScreen* screen = nullptr;
    std::string output;
    std::string unfinished;    // the start of a UTF-8 character whose end has not come yet
    bool insideFrame = false;  // a synchronized-output frame has begun and not yet ended
    struct termios initial {};
    std::string directory;
    bool ownDirectory = false;
};

namespace {

using Clock = std::chrono::steady_clock;

int SetTerminalProperty(VTermProp property, VTermValue* value, void* user)
{
    if (property == VTERM_PROP_CURSORVISIBLE)
        static_cast<TerminalLink*>(user)->cursorVisible = value->boolean != 0;
    if (property == VTERM_PROP_MOUSE)
        static_cast<TerminalLink*>(user)->mouseReporting = value->number != VTERM_PROP_MOUSE_NONE;
    return 1;
}

const VTermScreenCallbacks ScreenCallbacks = {
    nullptr, nullptr, nullptr, SetTerminalProperty, nullptr, nullptr, nullptr, nullptr,
};

// The terminal's answers to queries go back to the program, as a real terminal's would.
void AnswerProgram(const char* bytes, size_t length, void* user)
{
    const int master = static_cast<TerminalLink*>(user)->master;
    if (master >= 0) {
        const ssize_t ignored = write(master, bytes, length);
        (void)ignored;
    }
}

// Follows the program's synchronized-output brackets through the output from
// index seen on: insideFrame tells whether the last one opened a frame.
void NoteFrames(const std::string& output, std::size_t seen, bool& insideFrame)
{
    static const std::string Begin = "\x1b[?2026h";
    static const std::string End = "\x1b[?2026l";
    const std::size_t from = seen >= Begin.size() ? seen - Begin.size() + 1 : 0;
    const std::size_t begin = output.rfind(Begin);
    const std::size_t end = output.rfind(End);
    const bool beginSeen = begin != std::string::npos && begin >= from;
    const bool endSeen = end != std::string::npos && end >= from;
    if (beginSeen || endSeen)
        insideFrame = beginSeen && (!endSeen || begin > end);
}

// How much of bytes ends on a whole UTF-8 character.
std::size_t WholeUtf8Length(const std::string& bytes)
{
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back for its lead
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return needed > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

double SecondsLeft(Clock::time_point deadline)
{
    return std::chrono::duration<double>(deadline - Clock::now()).count();
}

}  // namespace

TerminalSession::TerminalSession(int columns, int rows) : state(new State)
{
    state->columns = columns;
    state->rows = rows;
    state->terminal = vterm_new(rows, columns);
    vterm_set_utf8(state->terminal, 1);
    vterm_output_set_callback(state->terminal, AnswerProgram, &state->link);
    state->screen = vterm_obtain_screen(state->terminal);
    vterm_screen_set_callbacks(state->screen, &ScreenCallbacks, &state->link);
    vterm_screen_enable_altscreen(state->screen, 1);
    vterm_screen_reset(state->screen, 1);
}

TerminalSession::~TerminalSession()
{
    if (state->pid > 0 && !state->reaped) {
        kill(state->pid, SIGKILL);
        waitpid(state->pid, nullptr, 0);
    }
    if (state->link.master >= 0)
        close(state->link.master);
    vterm_free(state->terminal);
    if (state->ownDirectory) {
        std::error_code ignored;
        std::filesystem::remove_all(state->directory, ignored);
    }
    delete state;
}

void TerminalSession::Start(std::vector<std::string> arguments, std::string workingDirectory,
                            std::vector<std::string> environment, bool controllingTerminal)
{
    if (state->pid > 0)
        throw std::logic_error("TerminalSession::Start: a program already runs");
    if (arguments.empty())
        arguments.emplace_back();
    if (arguments[0].empty())
        arguments[0] = XBRIKKO_BINARY;

    if (workingDirectory.empty()) {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                              "/xbrikko-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("TerminalSession::Start: cannot make a temporary directory");
        workingDirectory = pattern;
        state->ownDirectory = true;
    }
    state->directory = workingDirectory;

    // Everything the child needs is prepared before the fork.
    // The given settings first, then the harness's own, then the inherited ones;
    // a name set earlier wins.
    std::vector<std::string> settings;
    const auto addUnlessSet = [&settings](const std::string& setting) {
        const std::string prefix = setting.substr(0, setting.find('=') + 1);
        for (const std::string& earlier : settings)
            if (earlier.compare(0, prefix.size(), prefix) == 0)
                return;
        settings.push_back(setting);
    };
    for (const std::string& setting : environment)
        addUnlessSet(setting);
    addUnlessSet("TERM=xterm-256color");
    // The terminal reads UTF-8, so the program's locale says so, whatever the
    // machine's; a test sets LC_ALL itself to try another.
    addUnlessSet("LC_ALL=C.UTF-8");
    addUnlessSet("HOME=" + workingDirectory);
    addUnlessSet("COLUMNS=");  // the window's size comes from the pty alone
    addUnlessSet("LINES=");
    for (char** entry = environ; *entry != nullptr; ++entry)
        addUnlessSet(*entry);
    std::erase_if(settings,
                  [](const std::string& setting) { return setting == "COLUMNS=" || setting == "LINES="; });
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);

    winsize size{};
    size.ws_col = static_cast<unsigned short>(state->columns);
    size.ws_row = static_cast<unsigned short>(state->rows);
    int slave = -1;
    if (openpty(&state->link.master, &slave, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("TerminalSession::Start: openpty failed");
    tcgetattr(slave, &state->initial);
    fcntl(state->link.master, F_SETFD, FD_CLOEXEC);
    fcntl(state->link.master, F_SETFL, fcntl(state->link.master, F_GETFL) | O_NONBLOCK);
    char slaveName[64];
    if (ptsname_r(state->link.master, slaveName, sizeof slaveName) != 0)
        throw std::runtime_error("TerminalSession::Start: the pty has no name");

    // Spawned rather than forked, so that starting takes no copy of this (large)
    // process and start-up figures are the program's own. The program leads a new
    // session, and the pty, opened again there, becomes its controlling terminal
    // unless opened with O_NOCTTY; every signal is back at its default and none is
    // blocked.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, slave);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slaveName,
                                     controllingTerminal ? O_RDWR : O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(slave);
    if (failed != 0)
        throw std::runtime_error(std::string("TerminalSession::Start: cannot start ") + argv[0] + ": " +
                                 std::strerror(failed));
    state->pid = pid;
}

void TerminalSession::Type(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = write(state->link.master, bytes.data() + sent, bytes.size() - sent);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The program is not reading yet; keep its output flowing meanwhile.
            Pump();
            pollfd writable{state->link.master, POLLOUT, 0};
            poll(&writable, 1, 20);
        } else {
            return;
        }
    }
}

void TerminalSession::Resize(int columns, int rows)
{
    Pump();
    state->columns = columns;
    state->rows = rows;
    vterm_set_size(state->terminal, rows, columns);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(state->link.master, TIOCSWINSZ, &size);
}

void TerminalSession::Pump()
{
    if (state->link.master < 0 || state->masterClosed || state->frozen)
        return;
    char buffer[16384];
    for (;;) {
        const ssize_t length = read(state->link.master, buffer, sizeof buffer);
        if (length > 0) {
            const std::size_t seen = state->output.size();
            state->output.append(buffer, static_cast<std::size_t>(length));
            NoteFrames(state->output, seen, state->insideFrame);
            // libvterm 0.1.4 loses a UTF-8 character split between two writes, so
            // it is given whole characters only.
            state->unfinished.append(buffer, static_cast<std::size_t>(length));
            const std::size_t whole = WholeUtf8Length(state->unfinished);
            vterm_input_write(state->terminal, state->unfinished.data(), whole);
            state->unfinished.erase(0, whole);
        } else if (length < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN: nothing more for now; EIO or 0: the program's side has closed.
            if (length == 0 || errno != EAGAIN)
                state->masterClosed = true;
            return;
        }
    }
}

bool TerminalSession::WaitFor(const std::function<bool()>& condition, double timeoutSeconds)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        Pump();
        // Like a terminal that honours synchronized output, look only at whole frames.
        if ((!state->insideFrame || state->masterClosed || state->frozen) && condition())
            return true;
        const double left = SecondsLeft(deadline);
        if (left <= 0)
            return false;
        // Wake for new output; conditions that output does not announce (a file,
        // the program's end) are looked at again every 20 ms.
        const int waitMs = std::max(1, std::min(20, static_cast<int>(left * 1000)));
        if (state->masterClosed || state->frozen) {
            poll(nullptr, 0, waitMs);
        } else {
            pollfd readable{state->link.master, POLLIN, 0};
            poll(&readable, 1, waitMs);
        }
    }
}

void TerminalSession::FreezeReading(bool frozen)
{
    state->frozen = frozen;
}

void TerminalSession::HangUp()
{
    if (state->link.master < 0)
        return;
    close(state->link.master);
    state->link.master = -1;
    state->masterClosed = true;
}

void TerminalSession::Emulate(const std::string& bytes)
{
    vterm_input_write(state->terminal, bytes.data(), bytes.size());
}

bool TerminalSession::WaitForText(int column, int row, const std::string& text, double timeoutSeconds)
{
    return WaitFor([&] { return Text(column, row, static_cast<int>(text.size())).rfind(text, 0) == 0; },
                   timeoutSeconds);
}

bool TerminalSession::WaitForAnywhere(const std::string& text, double timeoutSeconds)
{
    return WaitFor([&] { return Screen().find(text) != std::string::npos; }, timeoutSeconds);
}

std::string TerminalSession::Text(int column, int row, int length)
{
    std::string text;
    for (int index = 0; index < length && column + index <= state->columns; ++index)
        text += Cell(column + index, row).text;
    return text;
}

std::string TerminalSession::Row(int row)
{
    return Text(1, row, state->columns);
}

std::string TerminalSession::Screen()
{
    std::string text;
    for (int row = 1; row <= state->rows; ++row) {
        if (row > 1)
            text += '\n';
        text += Row(row);
    }
    return text;
}

ShownCell TerminalSession::Cell(int column, int row)
{
    ShownCell shown{" ", 7, 0, false};
    if (column < 1 || column > state->columns || row < 1 || row > state->rows)
        return shown;
    VTermScreenCell cell{};
    vterm_screen_get_cell(state->screen, VTermPos{row - 1, column - 1}, &cell);
    if (cell.chars[0] != 0) {
        shown.text.clear();
        for (int index = 0; index < VTERM_MAX_CHARS_PER_CELL && cell.chars[index] != 0; ++index)
            AppendUtf8(shown.text, static_cast<char32_t>(cell.chars[index]));
    }
    const int foreground = GameForeground(state->terminal, cell);
    if (foreground >= 0)
        shown.foreground = foreground;
    const int background = GameBackground(state->terminal, cell);
    if (background >= 0)
        shown.background = background;
    shown.blink = cell.attrs.blink != 0;
    return shown;
}

bool TerminalSession::CursorVisible()
{
    Pump();
    return state->link.cursorVisible;
}

bool TerminalSession::MouseReporting()
{
    Pump();
    return state->link.mouseReporting;
}

int TerminalSession::CursorColumn()
{
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(state->terminal), &cursor);
    return cursor.col + 1;
}

int TerminalSession::CursorRow()
{
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(state->terminal), &cursor);
    return cursor.row + 1;
}

int TerminalSession::WaitForExit(double timeoutSeconds)
{
    if (state->pid <= 0)
        return -1;
    const bool ended = WaitFor(
        [&] {
            if (state->reaped)
                return true;
            int status = 0;
            if (waitpid(state->pid, &status, WNOHANG) != state->pid)
                return false;
            state->reaped = true;
            state->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeoutSeconds);
    if (!ended)
        return -1;
    Pump();
    return state->status;
}

void TerminalSession::Signal(int number)
{
    if (state->pid > 0 && !state->reaped)
        kill(state->pid, number);
}

pid_t TerminalSession::Pid() const
{
    return state->pid;
}

const std::string& TerminalSession::Output() const
{
    return state->output;
}

struct termios TerminalSession::Settings()
{
    struct termios settings {};
    tcgetattr(state->link.master, &settings);
    return settings;
}

struct termios TerminalSession::InitialSettings() const
{
    return state->initial;
}

const std::string& TerminalSession::Directory() const
{
    return state->directory;
}
