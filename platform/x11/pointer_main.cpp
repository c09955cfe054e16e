// velk-pointer: the held pointer, as a program of its own that velk starts
// (platform/x11/pointer.cpp) so that it follows the mouse while velk sleeps,
// waits for a server or shows a box, and nothing in velk has to pump events
// for it. A fresh program image, not a fork of velk left running: it starts
// with nothing of velk's memory, so no copy of the password (nor any freed
// block of the libraries that once held one) is there to be read.
//   velk-pointer ID MILLISECONDS SCALE
// shows image ID at SCALE times its size on the display DISPLAY names, for
// MILLISECONDS. It opens its own connection, hides the cursor with XFixes and
// moves an override-redirect window with the image (shaped to its
// transparency, with an empty input shape, so clicks, keys and focus go to
// whatever is under it) to the pointer, until its time is up. Crash-safe:
// XFixes undoes a client's hiding and the server destroys its windows when
// its connection ends, and velk has it killed when velk ends
// (PR_SET_PDEATHSIG, which lasts across the exec).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/x11/pointer.h"
#include "resources/images.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

constexpr long FOLLOW_MS = 8;  // about 120 moves a second at most
constexpr long RAISE_TICKS = 12;  // and back on top about ten times a second

static int Quietly(Display *) { _exit(0); }
static int Ignore(Display *, XErrorEvent *) { return 0; }

static int Shift(unsigned long mask)
{
    int s = 0;
    while (mask && !(mask & 1))
        mask >>= 1, s++;
    return s;
}

static unsigned long Channel(int value, unsigned long mask)
{
    int s = Shift(mask);
    unsigned long max = mask >> s;
    return (static_cast<unsigned long>(value) * max / 255) << s;
}

[[noreturn]] static void Show(const Pixels &p, long ms, int k)
{
    long end = NowMs() + ms;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        _exit(1);
    XSetIOErrorHandler(Quietly);
    XSetErrorHandler(Ignore);
    int scr = DefaultScreen(d);
    Window root = RootWindow(d, scr);
    Visual *vis = DefaultVisual(d, scr);
    int depth = DefaultDepth(d, scr);

    // Each pixel a k x k square, the hot spot on the first of its square.
    const int W = p.w * k, H = p.h * k, hotX = p.hotX * k, hotY = p.hotY * k;
    XImage *img = XCreateImage(d, vis, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, static_cast<unsigned>(W),
                               static_cast<unsigned>(H), 32, 0);
    if (!img)
        _exit(1);
    img->data = static_cast<char *>(calloc(static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(H), 1));
    int stride = (W + 7) / 8;
    char *mask = static_cast<char *>(calloc(static_cast<size_t>(stride) * static_cast<size_t>(H), 1));
    if (!img->data || !mask)
        _exit(1);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int c = p.px[y / k * p.w + x / k];
            if (c == PIXEL_NONE)
                continue;
            mask[y * stride + x / 8] = static_cast<char>(mask[y * stride + x / 8] | 1 << (x % 8));
            XPutPixel(img, x, y,
                      Channel(c >> 16 & 0xFF, vis->red_mask) | Channel(c >> 8 & 0xFF, vis->green_mask) |
                          Channel(c & 0xFF, vis->blue_mask));
        }
    Pixmap picture = XCreatePixmap(d, root, static_cast<unsigned>(W), static_cast<unsigned>(H),
                                   static_cast<unsigned>(depth));
    GC gc = XCreateGC(d, picture, 0, nullptr);
    XPutImage(d, picture, gc, img, 0, 0, 0, 0, static_cast<unsigned>(W), static_cast<unsigned>(H));
    Pixmap shape = XCreateBitmapFromData(d, root, mask, static_cast<unsigned>(W), static_cast<unsigned>(H));

    int rx = 0, ry = 0, wx, wy;
    unsigned int buttons;
    Window r, child;
    XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &buttons);
    XSetWindowAttributes a = {};
    a.override_redirect = True;
    a.background_pixmap = picture;
    a.save_under = True;
    Window w = XCreateWindow(d, root, rx - hotX, ry - hotY, static_cast<unsigned>(W), static_cast<unsigned>(H), 0,
                             depth, InputOutput, vis,
                             CWOverrideRedirect | CWBackPixmap | CWSaveUnder, &a);
    XShapeCombineMask(d, w, ShapeBounding, 0, 0, shape, ShapeSet);
    XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    char name[] = "velk-pointer", cls[] = "velk";
    XClassHint hint = {name, cls};
    XSetClassHint(d, w, &hint);
    int ev, err, major = 4, minor = 0;
    if (XFixesQueryExtension(d, &ev, &err) && XFixesQueryVersion(d, &major, &minor) && major >= 4)
        XFixesHideCursor(d, root);
    XMapRaised(d, w);
    XFlush(d);

    int shownX = rx, shownY = ry;
    for (long left, tick = 0; (left = end - NowMs()) > 0; tick++) {
        int onScreen = XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &buttons);
        if (onScreen && (rx != shownX || ry != shownY)) {
            XMoveWindow(d, w, rx - hotX, ry - hotY);
            shownX = rx, shownY = ry;
        }
        // Over whatever was mapped since (a box, a menu), without flooding
        // the window manager with restacking.
        if (tick % RAISE_TICKS == 0)
            XRaiseWindow(d, w);
        XFlush(d);
        long nap = left < FOLLOW_MS ? left : FOLLOW_MS;
        timespec ts = {0, nap * 1000000};
        nanosleep(&ts, nullptr);
    }
    XCloseDisplay(d);  // the cursor comes back, the window goes
    _exit(0);
}

// A whole number in [low, high], all of text; -1 otherwise.
static long Number(const char *text, long low, long high)
{
    char *end;
    errno = 0;
    long n = std::strtol(text, &end, 10);
    if (errno || end == text || *end || n < low || n > high)
        return -1;
    return n;
}

int main(int argc, char **argv)
{
    long id = argc == 4 ? Number(argv[1], 0, INT_MAX) : -1;
    long ms = argc == 4 ? Number(argv[2], 0, static_cast<long>(POINTER_LONGEST_MS)) : -1;
    long k = argc == 4 ? Number(argv[3], 1, POINTER_LARGEST_SCALE) : -1;
    if (id < 0 || ms < 0 || k < 0) {
        std::fprintf(stderr, "usage: velk-pointer ID MILLISECONDS SCALE (started by velk)\n");
        return 2;
    }
    static Pixels p;
    if (DecodeImage(static_cast<int>(id), &p) < 0)
        return 1;
    Show(p, ms, static_cast<int>(k));
}
