// What the desktop tests need of X that xdotool and xprop do not give:
//   xtool get SELECTION            print the selection's text (PRIMARY, CLIPBOARD)
//   xtool own SELECTION TEXT       hold the selection with TEXT until killed
//   xtool close WINDOW             ask the window to close (WM_DELETE_WINDOW)
//   xtool urgent WINDOW            print 1 when its WM_HINTS ask for attention, else 0
//   xtool clicks X Y W H           map a window there, print "ready", then "press X Y" per click
//   xtool bells                    print "ready", then "bell PITCH DURATION" per ring of the bell
//   xtool managed                  map a window until the window manager takes it on (sets its
//                                  WM_STATE), then remove it and print "ready"
//   xtool keys X Y W H             map a window the window manager manages (named "keys"),
//                                  print "ready" once it is shown, then "focus in"/"focus out"
//                                  and "key KEYSYM" per key pressed in it
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>

static Display *d;

static Window Win(const char *s)
{
    return static_cast<Window>(std::strtoul(s, nullptr, 0));
}

static int Get(const char *selection)
{
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom sel = XInternAtom(d, selection, False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom prop = XInternAtom(d, "XTOOL", False);
    XConvertSelection(d, sel, utf8, prop, w, CurrentTime);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != SelectionNotify)
            continue;
        if (e.xselection.property == None)
            return 1;
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char *data = nullptr;
        XGetWindowProperty(d, w, prop, 0, 1 << 20, False, AnyPropertyType, &type, &format, &n, &after, &data);
        if (data) {
            fwrite(data, 1, n, stdout);
            XFree(data);
        }
        return 0;
    }
}

static int Own(const char *selection, const char *text)
{
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom sel = XInternAtom(d, selection, False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom targets = XInternAtom(d, "TARGETS", False);
    XSetSelectionOwner(d, sel, w, CurrentTime);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != SelectionRequest)
            continue;
        XSelectionRequestEvent &r = e.xselectionrequest;
        XSelectionEvent reply = {};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor, reply.selection = r.selection, reply.target = r.target;
        reply.time = r.time, reply.property = r.property;
        if (r.target == targets) {
            Atom list[] = {utf8, XA_STRING};
            XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(list), 2);
        } else if (r.target == utf8 || r.target == XA_STRING) {
            XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(text), static_cast<int>(std::strlen(text)));
        } else {
            reply.property = None;
        }
        XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
        XFlush(d);
    }
}

static int Close(Window w)
{
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    return 0;
}

static int Urgent(Window w)
{
    XWMHints *h = XGetWMHints(d, w);
    std::printf("%d\n", h && (h->flags & XUrgencyHint) ? 1 : 0);
    if (h)
        XFree(h);
    return 0;
}

static int Clicks(int x, int y, int w, int h)
{
    XSetWindowAttributes a = {};
    a.override_redirect = True;
    a.background_pixel = WhitePixel(d, DefaultScreen(d));
    a.event_mask = ButtonPressMask | ExposureMask;
    Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(d, win);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ButtonPress) {
            std::printf("press %d %d\n", e.xbutton.x_root, e.xbutton.y_root);
            std::fflush(stdout);
        }
    }
}

static int Bells()
{
    int event, error, major = XkbMajorVersion, minor = XkbMinorVersion, op;
    if (!XkbQueryExtension(d, &op, &event, &error, &major, &minor))
        return 2;
    XkbSelectEvents(d, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == event && reinterpret_cast<XkbAnyEvent *>(&e)->xkb_type == XkbBellNotify) {
            const XkbBellNotifyEvent *b = reinterpret_cast<XkbBellNotifyEvent *>(&e);
            std::printf("bell %d %d\n", b->pitch, b->duration);
            std::fflush(stdout);
        }
    }
}

// A window manager may lose a window mapped while it starts up (after its
// check window is up): the probe is mapped again until one map is taken.
static int Managed()
{
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    Atom wmState = XInternAtom(d, "WM_STATE", False);
    for (int tries = 0; tries < 120; tries++) {
        XMapWindow(d, w);
        XFlush(d);
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        while (XPending(d) || poll(&p, 1, 500) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == PropertyNotify && e.xproperty.atom == wmState && e.xproperty.state == PropertyNewValue) {
                XDestroyWindow(d, w);
                XSync(d, False);
                std::printf("ready\n");
                return 0;
            }
        }
    }
    return 1;
}

static int Keys(int x, int y, int w, int h)
{
    XSetWindowAttributes a = {};
    a.background_pixel = WhitePixel(d, DefaultScreen(d));
    a.event_mask = KeyPressMask | FocusChangeMask | ExposureMask;
    Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
    XStoreName(d, win, "keys");
    XWMHints hints = {};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, win, &hints);
    XSizeHints size = {};
    size.flags = USPosition | USSize;
    size.x = x, size.y = y, size.width = w, size.height = h;
    XSetWMNormalHints(d, win, &size);
    XMapRaised(d, win);
    int ready = 0;
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == Expose && !ready) {
            ready = 1;
            std::printf("ready\n");
        } else if (e.type == FocusIn || e.type == FocusOut) {
            if (e.xfocus.mode == NotifyNormal || e.xfocus.mode == NotifyWhileGrabbed)
                std::printf("focus %s\n", e.type == FocusIn ? "in" : "out");
        } else if (e.type == KeyPress) {
            KeySym k = XLookupKeysym(&e.xkey, 0);
            const char *name = k ? XKeysymToString(k) : nullptr;
            std::printf("key %s\n", name ? name : "?");
        }
        std::fflush(stdout);
    }
}

int main(int argc, char **argv)
{
    d = XOpenDisplay(nullptr);
    if (!d || argc < 2)
        return 2;
    const char *cmd = argv[1];
    if (!std::strcmp(cmd, "bells"))
        return Bells();
    if (!std::strcmp(cmd, "managed"))
        return Managed();
    if (argc < 3)
        return 2;
    if (!std::strcmp(cmd, "get"))
        return Get(argv[2]);
    if (!std::strcmp(cmd, "own") && argc > 3)
        return Own(argv[2], argv[3]);
    if (!std::strcmp(cmd, "close"))
        return Close(Win(argv[2]));
    if (!std::strcmp(cmd, "urgent"))
        return Urgent(Win(argv[2]));
    if (!std::strcmp(cmd, "clicks") && argc > 5)
        return Clicks(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (!std::strcmp(cmd, "keys") && argc > 5)
        return Keys(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    return 2;
}
