#include "platform/events.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/clock.h"

int WaitReadable(const int *fds, int nfds, long ms)
{
    if (nfds == 0 && ms >= 0) {
        // Nothing to watch: one sleep, the only system call between two
        // checks (a signal's interruption sleeps on for what is left).
        timespec ts = {ms / 1000, (ms % 1000) * 1000000}, rem;
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &rem) == EINTR)
            ts = rem;
        return -1;
    }
    constexpr int MAX_FDS = 8;
    pollfd p[MAX_FDS];
    int n = nfds < MAX_FDS ? nfds : MAX_FDS;
    for (int i = 0; i < n; i++)
        p[i] = {fds[i], POLLIN, 0};
    long end = NowMs() + ms;
    for (;;) {
        long left = ms < 0 ? -1 : end - NowMs();
        if (ms >= 0 && left < 0)
            left = 0;
        // poll takes an int, so a longer wait is done in pieces of at most 0x7fffffff ms.
        int r = poll(p, static_cast<nfds_t>(n), static_cast<int>(left > 0x7fffffff ? 0x7fffffff : left));
        if (r > 0) {
            // Hang-ups and errors count as ready too; the lowest index wins when several are.
            for (int i = 0; i < n; i++)
                if (p[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
                    return i;
        }
        if (r < 0 && errno != EINTR)
            return -1;
        if (r == 0 && left >= 0 && NowMs() >= end)
            return -1;
    }
}

static const int leaving[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int NLEAVING = sizeof leaving / sizeof leaving[0];
static struct sigaction leaveSaved[NLEAVING];
static int leavePipe[2] = {-1, -1};
static volatile sig_atomic_t leaveSignal;

static void OnLeaveSignal(int sig)
{
    int saved = errno;
    leaveSignal = sig;
    ssize_t r = write(leavePipe[1], "", 1);  // full: a byte is there already
    (void)r;
    errno = saved;
}

int ArmLeaveSignals()
{
    if (leavePipe[0] < 0 && pipe2(leavePipe, O_CLOEXEC | O_NONBLOCK) < 0)
        return leavePipe[0] = leavePipe[1] = -1;
    for (int i = 0; i < NLEAVING; i++) {
        struct sigaction sa = {};
        sa.sa_handler = OnLeaveSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(leaving[i], &sa, &leaveSaved[i]);
        if (leaveSaved[i].sa_handler == SIG_IGN)
            sigaction(leaving[i], &leaveSaved[i], nullptr);
    }
    return leavePipe[0];
}

void DisarmLeaveSignals()
{
    if (leavePipe[0] < 0)
        return;
    for (int i = 0; i < NLEAVING; i++)
        sigaction(leaving[i], &leaveSaved[i], nullptr);
}

int LeaveSignal()
{
    return leaveSignal;
}

void RaiseLeaveSignal(int sig)
{
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

static const WaitService *service;
static int modal;  // a box or the dialog is open
static Waiting what;

void SetWaitService(const WaitService *s)
{
    service = s;
}

int BeginWaiting(Waiting w)
{
    modal = 1;
    what = w;
    if (!service)
        return 0;
    service->before(w);
    return service->serve(w);
}

void EndWaiting()
{
    modal = 0;
}

int WaitServedFds(int *fds, int max)
{
    return service && modal ? service->fds(fds, max) : 0;
}

long WaitServedMs(long ms)
{
    long t = service && modal ? service->timeoutMs() : -1;
    return t >= 0 && (ms < 0 || t < ms) ? t : ms;
}

int WaitServe()
{
    return service && modal ? service->serve(what) : 0;
}
