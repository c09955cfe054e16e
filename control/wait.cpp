#include "control/wait.h"

#include "control/desktop.h"
#include "notify/mailer.h"
#include "platform/bus.h"
#include "platform/clock.h"

int DesktopWait(ULONG seconds, const int *fds, int nfds)
{
    constexpr int MAX_FDS = 7;  // and the bus: what the screens' waits take
    if (nfds > MAX_FDS)
        nfds = MAX_FDS;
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
            return WinWaitEvents(wait, fds, nfds);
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
        if (asked & BUS_SETTINGS)
            ShowSettingsAgain();
        if (asked & BUS_CHECK)
            return WAIT_CHECK;
        if (asked || bus->fd() < 0)
            continue;  // served, or the bus went away: the time left is waited afresh
        long t = bus->timeoutMs();
        if (t >= 0 && t < left)
            wait = static_cast<ULONG>((t + 999) / 1000);
        int all[MAX_FDS + 1];
        for (int i = 0; i < nfds; i++)
            all[i] = fds[i];
        all[nfds] = bus->fd();
        int got = WinWaitEvents(wait, all, nfds + 1);
        if (got >= 0 && got < nfds)
            return got;
    }
}

int WaitNextCheck(ULONG seconds)
{
    return DesktopWait(seconds, nullptr, 0) == WAIT_QUIT ? -1 : 0;
}
