// The desktop screen: the settings dialog and the boxes as FLTK windows, held
// pointers over the whole screen, and the X bell where no sound device opens.
// The connection is opened once, at the first attachment (after a child has
// found that the display answers), and kept: between checks nothing of
// velk's is mapped and nothing wakes velk but the server.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <unistd.h>

#include "platform/x11/x11.h"
#include "platform/xanswers.h"
#include <X11/Xresource.h>

static char displayName[256];

int deskDpi = 96, deskImageScale = 1;

int DeskScaled(int pixels)
{
    return (pixels * deskDpi + 48) / 96;
}

// Xft.dpi from the resource database the desktop keeps on the screen (xrdb),
// as Xft reads it: the root window's RESOURCE_MANAGER property, asked for
// anew each time (XResourceManagerString keeps the text the connection
// opened with, and the desktop may have changed it since). Kept to 0.5x to
// 4x of 96: a stray value makes no window larger than a screen, nor its text
// too small to read. 96 where it is unset or unusable.
static void ReadDpi(Display *d)
{
    int dpi = 96;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *text = nullptr;
    // RESOURCE_MANAGER is a STRING; 64 KiB of it is more than any desktop sets.
    if (XGetWindowProperty(d, RootWindow(d, 0), XA_RESOURCE_MANAGER, 0, 16384, False, XA_STRING, &type, &format,
                           &items, &after, &text) == Success &&
        text && type == XA_STRING && format == 8) {
        XrmInitialize();
        XrmDatabase db = XrmGetStringDatabase(reinterpret_cast<const char *>(text));
        char *kind = nullptr;
        XrmValue value = {};
        if (db && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &kind, &value) && value.addr) {
            char *end = nullptr;
            double got = std::strtod(value.addr, &end);
            if (end != value.addr && got >= 48 && got <= 384)
                dpi = static_cast<int>(got + 0.5);
        }
        if (db)
            XrmDestroyDatabase(db);
    }
    if (text)
        XFree(text);
    deskDpi = dpi;
    // Whole multiples only (a pixel stays square), and none larger than
    // the dpi: at 144 the images would crowd each other.
    deskImageScale = deskDpi >= 96 ? deskDpi / 96 : 1;
}

void DeskReadDpi()
{
    if (fl_display)
        ReadDpi(fl_display);
}

// The server went away: one line, status 1, nothing else touches the dead
// connection (no handlers, no destructors).
static int Lost(Display *)
{
    char line[320];
    int n = std::snprintf(line, sizeof line, "velk: lost the display \"%s\"\n", displayName);
    ssize_t r = write(2, line, n > 0 ? static_cast<size_t>(n) : 0);
    (void)r;
    _exit(1);
}

// Opens the connection once: 0, or -1 (with the reason on stderr unless quiet).
static int DeskOpen(int quiet)
{
    if (fl_display)
        return 0;
    const char *env = std::getenv("DISPLAY");
    Visible(displayName, sizeof displayName, env ? env : "");
    int answer = env && *env ? DisplayAnswers() : DISPLAY_REFUSED;
    Display *d = answer == DISPLAY_ANSWERED ? XOpenDisplay(nullptr) : nullptr;
    if (!d) {
        if (!quiet && answer == DISPLAY_SILENT)
            std::fprintf(stderr, "velk: the display \"%s\" does not answer\n", displayName);
        else if (!quiet)
            std::fprintf(stderr, "velk: cannot open display \"%s\"\n", displayName);
        return -1;
    }
    fl_open_display(d);
    XSetIOErrorHandler(Lost);
    ReadDpi(d);
    Fl::scheme("gtk+");
    Fl::visible_focus(1);
    return 0;
}

// Boxes answer the user during start-up (help, "Exiting...") and after the
// dialog; once velk detached, it polls, and every box comes unasked.
static int unasked;

static int Available() { return DeskOpen(1) == 0; }
static int Attach() { return DeskOpen(0); }
static void Detach()
{
    Fl::check();
    unasked = 1;
}
static void SetStatus(const char *) {}

static void Box(const char *text, const char *title, ULONG style)
{
    if (!fl_display) {
        logScreen.box(text, title, style);
        return;
    }
    DeskReadDpi();
    DeskRunBox(text, title, style, unasked);
}

static ULONG Dialog(HWND dlg)
{
    if (!fl_display)
        return DID_ERROR;
    DeskReadDpi();
    ULONG result = DeskRunDialog(dlg);
    unasked = 0;
    return result;
}

static void Pointer(ULONG id, ULONG milliseconds)
{
    if (!fl_display)
        return;
    DeskReadDpi();
    DeskHoldPointer(id, milliseconds);
}

// Waits for the server's events or the time, whichever comes first.
// Waits ms while FLTK's events are handled; ends early, with its index, when
// one of fds becomes readable. -1 when the time ran out.
static int WaitMs(long ms, const int *fds = nullptr, int nfds = 0)
{
    constexpr int MAX_FDS = 8;
    long end = NowMs() + ms;
    for (;;) {
        DeskReapPointer();
        long left = end - NowMs();
        if (left <= 0)
            return -1;
        pollfd p[MAX_FDS + 2];
        int n = 0;
        for (; n < nfds && n < MAX_FDS; n++)
            p[n] = {fds[n], POLLIN, 0};
        // After the X connection, the pointer helper's end wakes the wait to reap it.
        p[n + 1] = {DeskPointerFd(), POLLIN, 0};
        if (fl_display) {
            XFlush(fl_display);
            p[n] = {ConnectionNumber(fl_display), POLLIN, 0};
        } else {
            p[n] = {-1, 0, 0};
        }
        int r = poll(p, static_cast<nfds_t>(n + 2), static_cast<int>(left));
        if (r > 0) {
            for (int i = 0; i < n; i++)
                if (p[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
                    return i;
            // A dead connection reads as end of stream: XPending ends velk.
            if (fl_display && (XPending(fl_display) || (p[n].revents & (POLLHUP | POLLERR)))) {
                Fl::check();
                XSync(fl_display, False);
            }
        } else if (r < 0 && errno != EINTR) {
            return -1;
        }
    }
}

// Where ALSA had no device, the X bell, at the tone's pitch and length,
// also at the end, after the last detach. The pitch and length stay set for
// the whole tone: a bell sounded after the request (by the server's device
// or by a program sounding it for the server) still has them. The server's
// own are given back once the tone is over.
static void Tone(ULONG hz, ULONG milliseconds, int played)
{
    if (played || (!fl_display && DeskOpen(1) < 0))
        return;
    XKeyboardState old;
    XGetKeyboardControl(fl_display, &old);
    XKeyboardControl kc;
    kc.bell_pitch = static_cast<int>(hz);
    kc.bell_duration = static_cast<int>(milliseconds);
    XChangeKeyboardControl(fl_display, KBBellPitch | KBBellDuration, &kc);
    XBell(fl_display, 0);
    XSync(fl_display, False);
    WaitMs(static_cast<long>(milliseconds));
    kc.bell_pitch = static_cast<int>(old.bell_pitch);
    kc.bell_duration = static_cast<int>(old.bell_duration);
    XChangeKeyboardControl(fl_display, KBBellPitch | KBBellDuration, &kc);
    XSync(fl_display, False);
}

static int Wait(ULONG seconds, const int *fds, int nfds)
{
    return WaitMs(static_cast<long>(seconds) * 1000, fds, nfds);
}

extern "C" SCREEN_EXPORT const ScreenOps velkScreen = {
    "x11", Available, Attach, Detach, SetStatus, Box, Dialog, Pointer, Tone, Wait,
};
