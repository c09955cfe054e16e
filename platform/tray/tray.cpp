// The icon in the system tray (freedesktop.org's System Tray Protocol
// 0.3, over XEmbed 0.5): the tray owns the selection
// _NET_SYSTEM_TRAY_Sn and announces itself with MANAGER on the root window;
// an icon is a window of ours, given to it by SYSTEM_TRAY_REQUEST_DOCK, which
// it reparents and sizes. A tray that goes away takes the icon's window with
// it (or hands it back); velk then waits for the next MANAGER.
#include "platform/tray.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/tray/tray_x.h"
#include "platform/xanswers.h"

Display *dpy;
TrayLook look;
int orientation;

constexpr long SYSTEM_TRAY_REQUEST_DOCK = 0;
constexpr long XEMBED_MAPPED = 1;
constexpr long TIP_DELAY_MS = 600;
constexpr int FIRST_SIDE = 22;  // until the tray says its size

static Window root, icon, manager;
static Atom selection, opcodeAtom, managerAtom, infoAtom, visualAtom, orientationAtom;
static Visual *visual;
static Colormap colormap;
static int argb, width = FIRST_SIDE, height = FIRST_SIDE, inside, asked;
static int waitFd = -1, timerFd = -1, kickFd = -1, gone;

static int (*otherErrors)(Display *, XErrorEvent *);

// A tray that goes away between two requests makes them fail: nothing to
// do then but wait for the next one. Another display's errors (the desktop
// screen's) go where they went before.
static int Refused(Display *d, XErrorEvent *e)
{
    if (d == dpy)
        return 0;
    return otherErrors ? otherErrors(d, e) : 0;
}

// The display's connection ended: the icon with it, and velk goes on.
static void Lost(Display *, void *)
{
    gone = 1;
}

// The item's texts are markup-escaped for its host ("&lt;" for "<"); the
// tray draws them as they read.
static void Plain(char *out, size_t size, const char *in)
{
    static const struct {
        const char *entity;
        char c;
    } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    size_t n = 0;
    while (*in && n + 1 < size) {
        char c = *in;
        size_t len = 1;
        for (const auto &e : entities)
            if (std::strncmp(in, e.entity, std::strlen(e.entity)) == 0) {
                c = e.c;
                len = std::strlen(e.entity);
                break;
            }
        out[n++] = c;
        in += len;
    }
    out[n] = '\0';
}

static void Keep(const TrayState *s)
{
    look.iconId = s->iconId;
    // A count wider than the icon has room for says only that there are many.
    const char *count = s->count ? s->count : "";
    std::snprintf(look.count, sizeof look.count, "%s", std::strlen(count) > 3 ? "999+" : count);
    Plain(look.tipTitle, sizeof look.tipTitle, s->tipTitle ? s->tipTitle : "");
    Plain(look.tipBody, sizeof look.tipBody, s->tipBody ? s->tipBody : "");
    look.settingsEnabled = s->settingsEnabled;
    look.previewCount = 0;
    for (int i = 0; s->preview && i < TRAY_PREVIEW_ITEMS && s->preview[i]; i++)
        std::snprintf(look.preview[look.previewCount++], sizeof look.preview[0], "%s", s->preview[i]);
}

static long Property(Window w, Atom name, Atom type, long fallback)
{
    Atom got;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    long value = fallback;
    if (XGetWindowProperty(dpy, w, name, 0, 1, False, type, &got, &format, &n, &after, &data) == Success && data &&
        got == type && format == 32 && n == 1)
        value = *reinterpret_cast<long *>(data);
    if (data)
        XFree(data);
    return value;
}

// The visual the tray asks its icons to use (an ARGB one, where a
// compositor blends the icon with the panel), else the screen's.
static void ChooseVisual()
{
    visual = DefaultVisual(dpy, DefaultScreen(dpy));
    argb = 0;
    long id = Property(manager, visualAtom, XA_VISUALID, 0);
    XVisualInfo want = {};
    want.visualid = static_cast<VisualID>(id);
    int n = 0;
    XVisualInfo *found = id ? XGetVisualInfo(dpy, VisualIDMask, &want, &n) : nullptr;
    if (found && n > 0 && found[0].depth == 32) {
        visual = found[0].visual;
        argb = 1;
    }
    if (found)
        XFree(found);
}

// The size the icon asks for: some trays (GTK's socket, as in trayer) give
// an icon what its size hints ask and no more, so it asks to be as wide as
// the tray is high.
static void AskSide(int side)
{
    XSizeHints *h = XAllocSizeHints();
    if (!h)
        return;
    h->flags = PMinSize | PBaseSize;
    h->min_width = h->min_height = h->base_width = h->base_height = side;
    XSetWMNormalHints(dpy, icon, h);
    XFree(h);
}

static void Undock()
{
    MenuClose();
    TipHide();
    inside = 0;
    if (icon)
        XDestroyWindow(dpy, icon);
    if (argb && colormap)
        XFreeColormap(dpy, colormap);
    icon = 0;
    colormap = 0;
    manager = 0;
}

static void Dock()
{
    if (icon || gone)
        return;
    // Held while the owner is asked for and watched, so that it cannot go
    // between the two (as the tray protocol advises).
    XGrabServer(dpy);
    manager = XGetSelectionOwner(dpy, selection);
    if (manager)
        XSelectInput(dpy, manager, StructureNotifyMask | PropertyChangeMask);
    XUngrabServer(dpy);
    XSync(dpy, False);
    if (!manager)
        return;
    ChooseVisual();
    orientation = static_cast<int>(Property(manager, orientationAtom, XA_CARDINAL, 0));
    XSetWindowAttributes a = {};
    unsigned long mask = CWEventMask | CWBorderPixel;
    a.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask |
                   LeaveWindowMask;
    a.border_pixel = 0;
    int depth = CopyFromParent;
    Visual *v = CopyFromParent;
    if (argb) {
        colormap = XCreateColormap(dpy, root, visual, AllocNone);
        a.colormap = colormap;
        a.background_pixel = 0;
        mask |= CWColormap | CWBackPixel;
        depth = 32;
        v = visual;
    } else {
        colormap = DefaultColormap(dpy, DefaultScreen(dpy));
        a.background_pixmap = ParentRelative;  // the panel's own background shows through
        mask |= CWBackPixmap;
    }
    width = height = FIRST_SIDE;
    icon = XCreateWindow(dpy, root, 0, 0, width, height, 0, depth, InputOutput, v, mask, &a);
    XClassHint cls = {const_cast<char *>("velk"), const_cast<char *>("velk")};
    XSetClassHint(dpy, icon, &cls);
    XStoreName(dpy, icon, "velk");
    AskSide(FIRST_SIDE);
    // Never the keyboard focus: a click on the icon is the tray's, not a window's to type in.
    XWMHints hints = {};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(dpy, icon, &hints);
    long info[2] = {0, XEMBED_MAPPED};  // XEmbed version 0, mapped once embedded
    XChangeProperty(dpy, icon, infoAtom, infoAtom, 32, PropModeReplace, reinterpret_cast<unsigned char *>(info), 2);
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = manager;
    e.xclient.message_type = opcodeAtom;
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = SYSTEM_TRAY_REQUEST_DOCK;
    e.xclient.data.l[2] = static_cast<long>(icon);
    XSendEvent(dpy, manager, False, NoEventMask, &e);
    XFlush(dpy);
}

static void Redraw()
{
    if (icon)
        DrawIcon(icon, visual, colormap, argb, width, height);
}

static void ArmTip(int on)
{
    itimerspec t = {};
    if (on) {
        t.it_value.tv_sec = TIP_DELAY_MS / 1000;
        t.it_value.tv_nsec = (TIP_DELAY_MS % 1000) * 1000000;
    }
    timerfd_settime(timerFd, 0, &t, nullptr);
}

// Events Xlib read while it waited for a reply or wrote (a new look drawn,
// a flush) are in its queue, no longer on the descriptor: the wait is woken
// for them.
static void Kick()
{
    uint64_t one = 1;
    if (XEventsQueued(dpy, QueuedAlready) > 0 && write(kickFd, &one, sizeof one) < 0) {
        // Already woken: the counter is far from full.
    }
}

static void Handle(XEvent *e)
{
    if (PopupEvent(e, &asked))
        return;
    switch (e->type) {
    case ClientMessage:
        // A tray came (or another took the selection over).
        if (e->xclient.window == root && e->xclient.message_type == managerAtom &&
            static_cast<Atom>(e->xclient.data.l[1]) == selection) {
            Undock();
            Dock();
        }
        break;
    case DestroyNotify:
        if (e->xdestroywindow.window == manager) {
            // The tray went; its window held ours, which is gone or handed back.
            Undock();
            Dock();
        } else if (e->xdestroywindow.window == icon) {
            icon = 0;
            Undock();
            Dock();
        }
        break;
    case ConfigureNotify:
        if (e->xconfigure.window == icon && (e->xconfigure.width != width || e->xconfigure.height != height)) {
            width = e->xconfigure.width;
            height = e->xconfigure.height;
            if (width < height)
                AskSide(height);
            Redraw();
        }
        break;
    case Expose:
        if (e->xexpose.window == icon && e->xexpose.count == 0)
            Redraw();
        break;
    case EnterNotify:
        if (e->xcrossing.window == icon) {
            inside = 1;
            ArmTip(1);
        }
        break;
    case LeaveNotify:
        if (e->xcrossing.window == icon) {
            inside = 0;
            ArmTip(0);
            TipHide();
        }
        break;
    case ButtonPress:
        if (e->xbutton.window != icon)
            break;
        ArmTip(0);
        TipHide();
        if (e->xbutton.button == Button1)
            asked |= BUS_CHECK;  // as the item's Activate
        else if (e->xbutton.button == Button3)
            MenuOpen(icon);
        break;
    default:
        break;
    }
}

static void Close()
{
    if (dpy && !gone) {
        Undock();
        PopupsForget(1);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    } else {
        PopupsForget(0);
    }
    // A display whose connection failed is left as it is: Xlib may not be called on it again.
    dpy = nullptr;
    gone = 0;
    for (int fd : {waitFd, timerFd, kickFd})
        if (fd >= 0)
            close(fd);
    waitFd = timerFd = kickFd = -1;
    icon = manager = 0;
}

static int Open(const TrayState *s, char *why, size_t whySize)
{
    if (dpy)
        Close();
    Keep(s);
    dpy = DisplayAnswers() == DISPLAY_ANSWERED ? XOpenDisplay(nullptr) : nullptr;
    if (!dpy) {
        std::snprintf(why, whySize, "the display does not answer");
        return -1;
    }
    XSetIOErrorExitHandler(dpy, Lost, nullptr);
    static int handled;
    if (!handled++)
        otherErrors = XSetErrorHandler(Refused);
    int screen = DefaultScreen(dpy);
    root = RootWindow(dpy, screen);
    char name[32];
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screen);
    selection = XInternAtom(dpy, name, False);
    opcodeAtom = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    managerAtom = XInternAtom(dpy, "MANAGER", False);
    infoAtom = XInternAtom(dpy, "_XEMBED_INFO", False);
    visualAtom = XInternAtom(dpy, "_NET_SYSTEM_TRAY_VISUAL", False);
    orientationAtom = XInternAtom(dpy, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    // MANAGER comes to the root window with StructureNotifyMask.
    XSelectInput(dpy, root, StructureNotifyMask);
    waitFd = epoll_create1(EPOLL_CLOEXEC);
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    kickFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int r = waitFd >= 0 && timerFd >= 0 && kickFd >= 0 ? 0 : -1;
    for (int fd : {ConnectionNumber(dpy), timerFd, kickFd}) {
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (r == 0)
            r = epoll_ctl(waitFd, EPOLL_CTL_ADD, fd, &ev);
    }
    if (r < 0) {
        std::snprintf(why, whySize, "cannot wait on the display");
        Close();
        return -1;
    }
    Dock();
    Kick();
    return 0;
}

static int Fd()
{
    return dpy && !gone ? waitFd : -1;
}

static int Process()
{
    if (!dpy || gone)
        return 0;
    uint64_t expired = 0;
    if (read(kickFd, &expired, sizeof expired) < 0) {
        // Not kicked: nothing to clear.
    }
    expired = 0;
    if (read(timerFd, &expired, sizeof expired) == static_cast<ssize_t>(sizeof expired) && inside && !MenuIsOpen())
        TipShow(icon);
    while (!gone && XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        Handle(&e);
    }
    if (!gone) {
        XFlush(dpy);
        Kick();  // what the flush read on its way
    }
    int got = asked;
    asked = 0;
    return got;
}

static void Set(const TrayState *s)
{
    TrayLook before = look;
    Keep(s);
    if (!dpy || gone)
        return;
    if (before.iconId != look.iconId || std::strcmp(before.count, look.count) != 0)
        Redraw();
    // A tooltip open shows the new text; one a click put away stays away
    // until the pointer comes again, as a tooltip does.
    if (std::strcmp(before.tipTitle, look.tipTitle) != 0 || std::strcmp(before.tipBody, look.tipBody) != 0) {
        int shown = TipIsShown();
        TipHide();
        if (shown && inside && !MenuIsOpen())
            TipShow(icon);
    }
    XFlush(dpy);
    Kick();
}

static int Docked()
{
    return dpy && !gone && icon != 0;
}

static const TrayOps ops = {Open, Close, Fd, Process, Set, Docked};

extern "C" __attribute__((visibility("default"))) const TrayOps *VelkTrayOps()
{
    return &ops;
}
