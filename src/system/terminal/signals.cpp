// The signals: the terminal restored before any signal that ends the program
// takes its course, Ctrl+Z and the return from it, resizes, and the holds that keep
// a file's replacement from being cut off half-way. Every handler is
// async-signal-safe.
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "system/system.h"
#include "system/terminal/session.h"

// The signals whose handlers give the terminal back or take it again.
static sigset_t TerminalSignals;

// Whether this thread is writing to the terminal, and the signals among
// TerminalSignals that arrived on it meanwhile (bit number - 1; real-time signals
// end at 64).
static thread_local std::atomic<bool> WritingHere{false};
static thread_local std::atomic<std::uint64_t> DeferredSignals{0};
static_assert(NSIG <= 65, "one bit for each signal");

void BeginTerminalWrite()
{
    WritingHere.store(true);
}

bool TerminalSignalWaiting()
{
    return DeferredSignals.load() != 0;
}

// Each deferred signal is raised again on this thread, which is no longer writing:
// its handler runs as it would have on arrival.
void EndTerminalWrite()
{
    WritingHere.store(false);
    std::uint64_t signals = DeferredSignals.exchange(0);
    for (int number = 1; signals != 0; ++number, signals >>= 1)
        if ((signals & 1) != 0)
            raise(number);
}

// True when the signal arrived on a thread that is writing to the terminal: it is
// noted, and raised again once the write is whole.
static bool DeferredWhileWriting(int number)
{
    if (!WritingHere.load())
        return false;
    DeferredSignals.fetch_or(std::uint64_t{1} << (number - 1));
    return true;
}

// Gives the terminal back, then ends the process by the signal's default action, so
// the exit status tells the signal. Async-signal-safe.
static void EndBySignal(int number)
{
    TerminalOpen.store(0);
    GiveTerminalBack(true);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(number, &standard, nullptr);
    // Inside a handler the signal is blocked: raised again it stays pending until
    // it is let through here. A fault returns to the faulting instruction and
    // faults again with the default action in place.
    raise(number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// How many holds of the ending signals are in force, and the first ending signal
// that arrived during one (0: none).
static std::atomic<int> EndingSignalHolds{0};
static std::atomic<int> HeldEndingSignal{0};

// A signal that ends the program from outside. It is noted first and the holds
// counted after, while a release counts down first and takes the note after: so
// whichever of the two comes second finds the signal and ends the program.
static void OnEndingSignal(int number)
{
    if (DeferredWhileWriting(number))
        return;
    int none = 0;
    HeldEndingSignal.compare_exchange_strong(none, number);
    if (EndingSignalHolds.load() > 0)
        return;  // the last release ends the program
    const int arrived = HeldEndingSignal.exchange(0);
    if (arrived != 0)
        EndBySignal(arrived);
}

// A fault: the program cannot go on, so it is never held.
static void OnFault(int number)
{
    EndBySignal(number);
}

// Ctrl+Z: give the terminal back, stop, and take it again on the way back.
static void OnSuspend(int number)
{
    if (DeferredWhileWriting(number))
        return;
    const int savedErrno = errno;
    const bool open = TerminalOpen.load() != 0;
    if (open)
        GiveTerminalBack(false);
    struct sigaction standard {};
    struct sigaction own {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGTSTP, &standard, &own);
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
    raise(SIGTSTP);
    // Here once resumed, or at once where stopping is not allowed (an orphaned
    // process group): either way the game goes on in the terminal.
    sigaction(SIGTSTP, &own, nullptr);
    if (open) {
        TakeTerminal();
        RequestRepaint();
    }
    errno = savedErrno;
}

// Resumed after a stop that was not ours (SIGSTOP): take the terminal again.
static void OnResume(int number)
{
    if (DeferredWhileWriting(number))
        return;
    const int savedErrno = errno;
    RetakeTerminal();
    errno = savedErrno;
}

static void OnResize(int)
{
    const int savedErrno = errno;
    RequestRepaint();
    errno = savedErrno;
}

// The signals whose default action ends the process: those sent from outside
// (the real-time signals too, see EndingSignalSet) and the faults.
static const int EndingSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                    SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
static const int FaultSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Every ending signal that is not a fault, the real-time ones included.
static sigset_t EndingSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : EndingSignals)
        sigaddset(&set, number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        sigaddset(&set, number);
    return set;
}

static struct sigaction HandlerAction(void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    // One handler that touches the terminal at a time on a thread: the others wait
    // while it gives the terminal back or takes it again.
    action.sa_mask = TerminalSignals;
    return action;
}

static void InstallHandler(int number, void (*handler)(int), int flags)
{
    const struct sigaction action = HandlerAction(handler, flags);
    sigaction(number, &action, nullptr);
}

// Installs the handler for each of the signals that still has its default action.
// One found ignored stays ignored (e.g. a hang-up under nohup), and one found with
// a handler of someone else's stays theirs (a fuzzer's alarm, say). One call per
// signal sets the handler and reads what it replaced, which is then set back where
// it was not the default. Meanwhile the signals wait blocked on this thread, so no
// signal meets a handler it was not meant for in between. (The game installs them
// before it starts any other thread that could take a signal instead.)
static void InstallWhereDefault(const sigset_t& signals, void (*handler)(int), int flags)
{
    const struct sigaction action = HandlerAction(handler, flags);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &signals, &previousMask);
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&signals, number) != 1)
            continue;
        struct sigaction previous {};
        sigaction(number, &action, &previous);
        if (previous.sa_handler != SIG_DFL)
            sigaction(number, &previous, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

static void Ignore(int number)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(number, &ignore, nullptr);
}

// The handlers for the signals that end the program. Async-signal-safe, as a deferral
// may be the first to ask for them.
static void InstallEndingHandlers()
{
    static std::atomic<int> installed{0};
    if (installed.exchange(1) != 0)
        return;
    TerminalSignals = EndingSignalSet();
    sigaddset(&TerminalSignals, SIGTSTP);
    sigaddset(&TerminalSignals, SIGCONT);
    InstallWhereDefault(EndingSignalSet(), OnEndingSignal, SA_RESTART);
}

// The mask InstallFaultHandlers found, which InstallSignalHandlers sets back.
static sigset_t MaskBeforeHandlers;
static bool HandlersPending;

void InstallFaultHandlers()
{
    static bool installed;
    if (installed)
        return;
    installed = true;
    sigset_t waiting = EndingSignalSet();
    sigaddset(&waiting, SIGTSTP);
    sigaddset(&waiting, SIGCONT);
    sigaddset(&waiting, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &waiting, &MaskBeforeHandlers);
    HandlersPending = true;
    // The fault handlers run on a stack of their own, so a stack overflow is caught too.
    // It is mapped apart from the game's other variables, which then lie together on
    // fewer pages; like them, it takes memory only once it is used.
    constexpr std::size_t CrashStackSize = 64 * 1024;
    void* crashStack =
        mmap(nullptr, CrashStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (crashStack != MAP_FAILED) {
        stack_t stack{};
        stack.ss_sp = crashStack;
        stack.ss_size = CrashStackSize;
        sigaltstack(&stack, nullptr);
    }
    for (const int number : FaultSignals)
        InstallHandler(number, OnFault, SA_ONSTACK);
}

void InstallSignalHandlers()
{
    if (!HandlersPending)
        return;
    InstallEndingHandlers();
    // A write the terminal or the file system refuses (a closed pipe, a file beyond
    // the size limit) fails with an error the code handles instead of ending the game.
    Ignore(SIGPIPE);
    Ignore(SIGXFSZ);
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    InstallWhereDefault(suspend, OnSuspend, SA_RESTART);
    InstallHandler(SIGCONT, OnResume, SA_RESTART);
    InstallHandler(SIGWINCH, OnResize, SA_RESTART);
    HandlersPending = false;
    pthread_sigmask(SIG_SETMASK, &MaskBeforeHandlers, nullptr);
}

void HoldEndingSignals()
{
    InstallEndingHandlers();
    EndingSignalHolds.fetch_add(1);
}

void ReleaseEndingSignals()
{
    if (EndingSignalHolds.fetch_sub(1) != 1)
        return;
    const int arrived = HeldEndingSignal.exchange(0);
    if (arrived != 0)
        EndBySignal(arrived);
}
