// The held pointer. A helper process of its own shows it, so it follows the
// mouse while velk sleeps, waits for a server or shows a box, and nothing in
// velk has to pump events for it. The helper opens its own connection,
// hides the cursor with XFixes and moves an override-redirect window with
// the image (shaped to its transparency, with an empty input shape, so
// clicks, keys and focus go to whatever is under it) to the pointer, until
// its time is up. Crash-safe: XFixes undoes a client's hiding and the server
// destroys its windows when its connection ends, and the helper ends with
// velk (PR_SET_PDEATHSIG), even when velk is killed with SIGKILL.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/x11/x11.h"

constexpr long FOLLOW_MS = 8;  // about 120 moves a second at most
constexpr long RAISE_TICKS = 12;  // and back on top about ten times a second

static pid_t helper;
// Readable when the helper has ended, so that it is reaped then: in FLTK's
// waits (a box, the dialog) and in the screen's wait between checks.
static int helperFd = -1;

static void Forget()
{
    helper = 0;
    if (helperFd >= 0) {
        Fl::remove_fd(helperFd);
        close(helperFd);
        helperFd = -1;
    }
}

void DeskReapPointer()
{
    // Gone either way once waitpid says so or says there is no such child
    // (a readable pidfd left open would wake every wait at once).
    if (helper > 0) {
        pid_t r = waitpid(helper, nullptr, WNOHANG);
        if (r == helper || (r < 0 && errno == ECHILD))
            Forget();
    }
}

int DeskPointerFd()
{
    return helperFd;
}

static void Ended(FL_SOCKET, void *)
{
    DeskReapPointer();
}

static void EndHelper()
{
    if (helper <= 0)
        return;
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
    Forget();
}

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

[[noreturn]] static void Helper(const char *name, const Pixels &p, long ms)
{
    long end = NowMs() + ms;
    Display *d = XOpenDisplay(name);
    if (!d)
        _exit(1);
    XSetIOErrorHandler(Quietly);
    XSetErrorHandler(Ignore);
    int scr = DefaultScreen(d);
    Window root = RootWindow(d, scr);
    Visual *vis = DefaultVisual(d, scr);
    int depth = DefaultDepth(d, scr);

    // At the whole multiple of its size the desktop's dpi asks for: each
    // pixel a k x k square, the hot spot on the first of its square.
    const int k = deskImageScale, W = p.w * k, H = p.h * k, hotX = p.hotX * k, hotY = p.hotY * k;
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
    XClassHint cls = {const_cast<char *>("velk-pointer"), const_cast<char *>("velk")};
    XSetClassHint(d, w, &cls);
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

void DeskHoldPointer(ULONG id, ULONG milliseconds)
{
    EndHelper();
    static Pixels p;
    if (DecodeImage(static_cast<int>(id), &p) < 0)
        return;
    static char name[256];
    const char *shown = DisplayString(fl_display);
    std::snprintf(name, sizeof name, "%s", shown ? shown : "");
    XFlush(fl_display);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        // Nothing of velk's: not its X connection, not a POP3 socket, not
        // the settings (the password above all).
        close_range(3, ~0U, 0);
        ForgetSecretsInChild();
        signal(SIGINT, SIG_IGN);  // Ctrl-C ends velk, and so this helper
        Helper(name, p, static_cast<long>(milliseconds));
    }
    helper = pid > 0 ? pid : 0;
    // Without a pidfd (an old kernel) the waits between checks still reap it.
    // (the system call: Debian 12's <sys/pidfd.h> declares it without C linkage)
    helperFd = helper ? static_cast<int>(syscall(SYS_pidfd_open, helper, 0)) : -1;
    if (helperFd >= 0) {
        fcntl(helperFd, F_SETFD, FD_CLOEXEC);
        Fl::add_fd(helperFd, FL_READ, Ended);
    }
}
