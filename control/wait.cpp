#include "control/wait.h"

#include "control/desktop.h"
#include "notify/mailer.h"
#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/events.h"

// One wait of the screen's on fds and extra (-1: none); on a connection
// (nfds > 0) SIGTERM, SIGINT and SIGHUP end it too, as WAIT_QUIT.
static int ScreenWait(ULONG seconds, const int *fds, int nfds, int extra)
{
    constexpr int MAX = 8;  // what the screens' waits take
    int all[MAX] = {}, n = 0;
    for (int i = 0; i < nfds && n < MAX - 2; i++)
        all[n++] = fds[i];
    int leave = nfds > 0 ? ArmLeaveSignals() : -1;
    if (leave >= 0)
        all[n++] = leave;
    if (extra >= 0)
        all[n++] = extra;
    int got = WinWaitEvents(seconds, all, n);
    if (nfds > 0)
        DisarmLeaveSignals();
    if (LeaveSignal())
        return WAIT_QUIT;
    return got >= 0 && got < nfds ? got : WAIT_TIME;
}

int DesktopWait(ULONG seconds, const int *fds, int nfds)
{
    if (LeaveSignal())
        return WAIT_QUIT;
    long end = NowMs() + static_cast<long>(seconds) * 1000;
    for (;;) {
        long left = end - NowMs();
        if (left <= 0)
            return WAIT_TIME;
        // Whole seconds, rounded up: the wait never ends before its time.
        ULONG wait = static_cast<ULONG>((left + 999) / 1000);
        const BusOps *bus = DesktopBus();
        if (!bus || bus->fd() < 0) {
            // Nothing to serve: one wait for the rest, as without a bus.
            return ScreenWait(wait, fds, nfds, -1);
        }
        // What came meanwhile (during the check, a box, the last call) is
        // served before any wait: it may already be read, and the
        // descriptor then says nothing more.
        bus->process();
        int asked = bus->take();
        if (asked & BUS_QUIT)
            return WAIT_QUIT;
        if (asked & BUS_OPEN_MAIL)
            OpenMailer();
        // New settings are taken at once: what the wait was on is theirs no more.
        if ((asked & BUS_SETTINGS) && ShowSettingsAgain())
            return WAIT_SETTINGS;
        if (asked & BUS_CHECK)
            return WAIT_CHECK;
        if (asked || bus->fd() < 0)
            continue;  // served, or the bus went away: the time left is waited afresh
        long t = bus->timeoutMs();
        if (t >= 0 && t < left)
            wait = static_cast<ULONG>((t + 999) / 1000);
        int got = ScreenWait(wait, fds, nfds, bus->fd());
        if (got != WAIT_TIME)
            return got;
    }
}

