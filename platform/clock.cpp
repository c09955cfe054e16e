/*
 * Reads a kernel clock as whole milliseconds, dropping the remainder: 2 s and 1999999 ns give
 * 2001.
 */
#include "platform/clock.h"

#include <ctime>

static long Ms(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long NowMs()
{
    return Ms(CLOCK_MONOTONIC);
}

long BootMs()
{
    return Ms(CLOCK_BOOTTIME);
}
