// xbrikko's entry: answers --help and --version, insists on a terminal, then runs
// the game until the player leaves it from the title screen.
#include <cxxabi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "shell/shell.h"
#include "system/system.h"

static const char Usage[] =
    "Usage: xbrikko [-m]\n"
    "A falling-block puzzle game for the text terminal (at least 80x24).\n"
    "\n"
    "  -m, /m       start with sound muted (M toggles it during a game)\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Keys: arrows or keypad 4/6 move, Up or 5/8 turns, Down or 2 moves down,\n"
    "Space drops, S or Delete swaps with the next piece, N shows or hides the\n"
    "next piece, P pauses, M toggles sound, Esc ends the game.\n"
    "Title screen: Space plays, F10 plays the classic game, F3 shows the best\n"
    "scores, Esc leaves.\n"
    "\n"
#if XBRIKKO_PLAYER_SCORES
    "The best scores are kept in each player's own table,\n"
    "$XDG_STATE_HOME/xbrikko/xbrikko.scr (~/.local/state/xbrikko/xbrikko.scr when\n"
    "XDG_STATE_HOME is unset), or in the file named by the environment variable\n"
    "XBRIKKO_SCORES. For one table shared by all players of a machine, give them\n"
    "a setgid group directory and set XBRIKKO_SCORES; see xbrikko(6).\n";
#else
    "The best scores are kept in xbrikko.scr in the current directory, or in\n"
    "the file named by the environment variable XBRIKKO_SCORES. For one table\n"
    "shared by all players of a machine, give them a setgid group directory and\n"
    "set XBRIKKO_SCORES; see xbrikko(6).\n";
#endif

// The version on a line of its own, for scripts to read, then who made the game
// and the licence it comes under.
static const char VersionText[] = XBRIKKO_VERSION
    "\n"
    "Copyright (c) 2026 the xbrikko developers\n"
    "Released under the MIT licence: free to use, copy, change and share,\n"
    "with no warranty.\n";

// What the C++ runtime calls when an exception is not caught, in the game's own
// form: the terminal is restored first, so that the report stays readable, then
// the report the runtime writes itself follows, except that it names the
// exception's type by its compiled (mangled) name. The runtime's own version would
// bring its name demangler into the game: 37 KB of code, resident once mapped.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    CloseTerminal();
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        std::fputs("terminate called without an active exception\n", stderr);
    } else {
        std::fprintf(stderr, "terminate called after throwing an instance of '%s'\n", type->name());
        try {
            throw;
        } catch (const std::exception& exception) {
            std::fprintf(stderr, "  what():  %s\n", exception.what());
        } catch (...) {
        }
    }
    std::abort();
}
}  // namespace __gnu_cxx

// The exit status once the answer to --help or --version is out: 1, with the
// reason on standard error, when standard output did not take all of it (a full
// disk, a closed output), so that a script never takes a lost answer for one.
static int AnswerWritten()
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return 0;
    std::fprintf(stderr, "xbrikko: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

int main(int argumentCount, char** arguments)
{
    if (argumentCount > 1) {
        const char* first = arguments[1];
        if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
            std::fputs(Usage, stdout);
            return AnswerWritten();
        }
        if (std::strcmp(first, "--version") == 0) {
            std::fputs(VersionText, stdout);
            return AnswerWritten();
        }
    }
    if (!OpenTerminal()) {
        std::fputs("xbrikko: this game needs a terminal; run it in a terminal window or on the console\n",
                   stderr);
        return 2;
    }
    InitProgram(argumentCount, arguments);
    RunMainLoop();
}
