// The headless screen: one line on standard error per effect, for services,
// pipelines and tests. Nobody is there to press OK, so boxes return at once.
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "platform/events.h"
#include "platform/screen.h"
#include "platform/visible.h"

static void Line(const char *format, ...)
{
    char line[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) > sizeof line - 2)
        n = sizeof line - 2;
    line[n++] = '\n';
    // One write, so lines from the tone and the box never interleave.
    ssize_t r = write(2, line, static_cast<size_t>(n));
    (void)r;
}

static int LogAvailable() { return 1; }
static int LogAttach() { return 0; }
static void LogDetach() {}
static void LogStatus(const char *) {}

static void LogBox(const char *text, const char *title, ULONG style)
{
    char t[512], x[2048];
    Visible(t, sizeof t, title);
    Visible(x, sizeof x, text);
    Line("velk: box \"%s\" 0x%04lx: %s", t, style, x);
}

static void LogPointer(ULONG id, ULONG milliseconds)
{
    Line("velk: pointer %lu %lu ms", id, milliseconds);
}

static void LogTone(ULONG hz, ULONG milliseconds, int)
{
    Line("velk: tone %lu Hz %lu ms", hz, milliseconds);
}

static int LogWait(ULONG seconds, const int *fds, int nfds)
{
    return WaitReadable(fds, nfds, static_cast<long>(seconds) * 1000);
}

const ScreenOps logScreen = {
    "log", LogAvailable, LogAttach, LogDetach, LogStatus, LogBox, nullptr, LogPointer, LogTone, LogWait,
};
