#include "platform/events.h"

#include <cerrno>
#include <ctime>
#include <poll.h>

static long NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int WaitReadable(const int *fds, int nfds, long ms)
{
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
        int r = poll(p, static_cast<nfds_t>(n), static_cast<int>(left > 0x7fffffff ? 0x7fffffff : left));
        if (r > 0) {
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
