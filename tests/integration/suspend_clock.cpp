// Preloaded into velk before libfaketime by the week test: CLOCK_BOOTTIME
// runs ahead of CLOCK_MONOTONIC by the milliseconds the test writes into the
// file named by SUSPEND_CLOCK_FILE (an int64 the test's process maps too),
// which is how the two clocks read after a suspend. libfaketime alone moves
// both clocks together. The wall clock is left alone.
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

using ClockGettime = int (*)(clockid_t, timespec *);
ClockGettime next;
const volatile int64_t *aheadMs;

void Open()
{
    next = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    const char *path = std::getenv("SUSPEND_CLOCK_FILE");
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return;
    void *m = mmap(nullptr, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);  // the mapping stays; velk's descriptors are as without it
    if (m != MAP_FAILED)
        aheadMs = static_cast<const volatile int64_t *>(m);
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec *ts)
{
    if (!next)
        Open();
    int r = next(clock, ts);
    if (r == 0 && aheadMs && (clock == CLOCK_BOOTTIME || clock == CLOCK_BOOTTIME_ALARM)) {
        int64_t ahead = *aheadMs;
        ts->tv_sec += static_cast<time_t>(ahead / 1000);
        ts->tv_nsec += static_cast<long>(ahead % 1000) * 1000000L;
        if (ts->tv_nsec >= 1000000000L) {
            ts->tv_nsec -= 1000000000L;
            ts->tv_sec++;
        }
    }
    return r;
}
