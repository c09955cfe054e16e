// Signals while the terminal is in ncurses mode. The handlers only set a
// flag; the signals stay blocked except inside the waits (ppoll with
// TtyWaitMask), which then give the terminal back and re-raise the signal.
// In the normal screen the default actions stand.
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "platform/tty/tty.h"

// Every signal whose default action ends velk and that a user or another
// program sends (Ctrl-\ too): none may leave the terminal raw.
static const int caught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGWINCH};
constexpr int NCAUGHT = sizeof caught / sizeof caught[0];
static struct sigaction saved[NCAUGHT];
static sigset_t waitMask;
static int armed;
static volatile sig_atomic_t pending, resized;

static void OnSignal(int sig)
{
    if (sig == SIGWINCH)
        resized = 1;
    else
        pending = sig;
}

void TtyArmSignals()
{
    if (armed)
        return;
    sigset_t block;
    sigemptyset(&block);
    for (int i = 0; i < NCAUGHT; i++) {
        struct sigaction sa = {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(caught[i], &sa, &saved[i]);
        // A signal ignored by whoever started velk stays ignored.
        if (caught[i] != SIGWINCH && saved[i].sa_handler == SIG_IGN)
            sigaction(caught[i], &saved[i], nullptr);
        sigaddset(&block, caught[i]);
    }
    sigprocmask(SIG_BLOCK, &block, &waitMask);
    for (int sig : caught)
        sigdelset(&waitMask, sig);
    armed = 1;
}

void TtyDisarmSignals()
{
    if (!armed)
        return;
    for (int i = 0; i < NCAUGHT; i++)
        sigaction(caught[i], &saved[i], nullptr);
    armed = 0;
    int sig = pending;
    pending = 0;
    if (sig) {
        signal(sig, SIG_DFL);
    }
    // Signals still blocked now meet their old actions.
    sigprocmask(SIG_SETMASK, &waitMask, nullptr);
    if (sig) {
        raise(sig);
        _exit(128 + sig);
    }
}

int TtyPendingSignal()
{
    return pending;
}

int TtyTakeResize()
{
    int r = resized;
    resized = 0;
    return r;
}

const sigset_t *TtyWaitMask()
{
    return &waitMask;
}
