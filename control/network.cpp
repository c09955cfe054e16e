#include "control/network.h"

#include <cstdio>
#include <unistd.h>

#include "control/desktop.h"
#include "control/wait.h"
#include "mail/socket.h"
#include "platform/clock.h"
#include "platform/netlink.h"

static int netFd = -1;   // told of network changes while offline
static int saidOffline;  // this offline spell was told

int NetworkDown(int hSock)
{
    if (hSock >= 0 || !sockFailure.offline) {
        if (netFd >= 0)
            close(netFd);
        netFd = -1;
        saidOffline = 0;
        return 0;
    }
    // Opened at the failure, kept over the retries: a change from now on
    // is queued there, even one made before the wait began.
    if (netFd < 0)
        netFd = NetlinkOpen();
    return 1;
}

int WaitForNetwork(ULONG seconds)
{
    if (!saidOffline) {
        std::fprintf(stderr, "velk: no network (%s): waiting for it to check %s\n", sockFailure.why,
                     sockFailure.host);
        saidOffline = 1;
    }
    DesktopAfterCycle(CYCLE_NO_CONNECTION);
    long end = NowMs() + static_cast<long>(seconds) * 1000;
    for (;;) {
        long left = end - NowMs();
        if (left <= 0)
            return 0;
        int fds[1] = {netFd};
        int got = DesktopWait(static_cast<ULONG>((left + 999) / 1000), fds, netFd >= 0 ? 1 : 0);
        if (got == WAIT_QUIT)
            return -1;
        if (got != 0)
            return 0;  // "Check now", or the time came
        // A link that came up without an address yet reaches nothing.
        if (NetlinkChanged(netFd) && HasNetwork())
            return 0;
    }
}

static int pathFd = -1;  // told of network changes while a push connection idles

int PathWatchFd()
{
    if (pathFd < 0)
        pathFd = NetlinkOpen();
    return pathFd;
}

int PathGone(int s)
{
    return NetlinkChanged(pathFd) && !AddressHeld(s);
}
