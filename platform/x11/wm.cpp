// What the window manager is told about velk's windows (ICCCM, EWMH and the
// Motif hints every common window manager reads), and the images they show.
#include <cstring>
#include <time.h>

#include "platform/x11/x11.h"

static Atom A(const char *name)
{
    return XInternAtom(fl_display, name, False);
}

static int Managed();

static int Viewable(Window xid)
{
    XWindowAttributes a;
    return XGetWindowAttributes(fl_display, xid, &a) && a.map_state == IsViewable;
}

// ICCCM 4.1.4: withdrawn once the window manager has removed WM_STATE or
// set it to WithdrawnState.
static int Withdrawn(Window xid)
{
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = nullptr;
    Atom wmState = A("WM_STATE");
    int gone = XGetWindowProperty(fl_display, xid, wmState, 0, 1, False, wmState, &type, &format, &n, &after, &data) !=
                   Success ||
               n == 0 || (format == 32 && *reinterpret_cast<long *>(data) == WithdrawnState);
    if (data)
        XFree(data);
    return gone;
}

// Waits until the window manager has done what was asked of it; a manager
// that never does is given up on after 10 s (the window shows as it can).
static void AwaitManager(Window xid, int (*done)(Window))
{
    for (int i = 0; i < 1000 && !done(xid); i++) {
        timespec ts = {0, 10 * 1000000};
        nanosleep(&ts, nullptr);
    }
}

void DeskCentre(Fl_Window *win)
{
    int mx, my, sx, sy, sw, sh;
    Fl::get_mouse(mx, my);
    Fl::screen_xywh(sx, sy, sw, sh, mx, my);
    win->position(sx + (sw - win->w()) / 2, sy + (sh - win->h()) / 2);
}

void DeskFixedFrame(Fl_Window *win)
{
    // Motif hints: functions move and close, decorations border and title:
    // no system menu, no resizing, no minimise or maximise. Window managers
    // read them when a window is mapped, so the window is withdrawn and
    // mapped again with them (FLTK maps it as it creates it). The window
    // manager must have managed the window before it is withdrawn, and have
    // withdrawn it before it is mapped again (ICCCM 4.1.4): otherwise its
    // late unmapping of the first window wins and the window stays unmapped.
    constexpr long FUNCTIONS = 1, DECORATIONS = 2, FUNC_MOVE = 4, FUNC_CLOSE = 32, DECOR_BORDER = 2,
                   DECOR_TITLE = 8;
    long hints[5] = {FUNCTIONS | DECORATIONS, FUNC_MOVE | FUNC_CLOSE, DECOR_BORDER | DECOR_TITLE, 0, 0};
    Window xid = fl_xid(win);
    int managed = Managed();
    XSync(fl_display, False);
    if (managed)
        AwaitManager(xid, Viewable);
    XWithdrawWindow(fl_display, xid, fl_screen);
    XSync(fl_display, False);
    if (managed)
        AwaitManager(xid, Withdrawn);
    Atom motif = A("_MOTIF_WM_HINTS");
    XChangeProperty(fl_display, xid, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char *>(hints), 5);
    Atom dialog = A("_NET_WM_WINDOW_TYPE_DIALOG");
    XChangeProperty(fl_display, xid, A("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&dialog), 1);
    XMapWindow(fl_display, xid);
    XSync(fl_display, False);
}

// A window manager that follows EWMH is running.
static int Managed()
{
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = nullptr;
    int ok = XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), A("_NET_SUPPORTING_WM_CHECK"), 0, 1,
                                False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
             n == 1;
    if (data)
        XFree(data);
    return ok;
}

void DeskAbove(Fl_Window *win, int urgent)
{
    Window xid = fl_xid(win);
    if (Managed()) {
        // EWMH: a mapped window asks the window manager through the root.
        Atom state = A("_NET_WM_STATE");
        Atom want[2] = {A("_NET_WM_STATE_ABOVE"), A("_NET_WM_STATE_DEMANDS_ATTENTION")};
        for (int i = 0; i < (urgent ? 2 : 1); i++) {
            XEvent e = {};
            e.xclient.type = ClientMessage;
            e.xclient.window = xid;
            e.xclient.message_type = state;
            e.xclient.format = 32;
            e.xclient.data.l[0] = 1;  // add
            e.xclient.data.l[1] = static_cast<long>(want[i]);
            e.xclient.data.l[3] = 1;  // from an application
            XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &e);
        }
    }
    XRaiseWindow(fl_display, xid);
    if (urgent) {
        XWMHints *h = XGetWMHints(fl_display, xid);
        XWMHints fresh = {};
        XWMHints *use = h ? h : &fresh;
        use->flags |= XUrgencyHint;
        XSetWMHints(fl_display, xid, use);
        if (h)
            XFree(h);
    }
    XFlush(fl_display);
}

struct Cached {
    int id, side;
    Fl_RGB_Image *image;
};
static Cached cache[32];
static int cached;

Fl_RGB_Image *DeskImage(int id, int side)
{
    for (int i = 0; i < cached; i++)
        if (cache[i].id == id && cache[i].side == side)
            return cache[i].image;
    if (cached == static_cast<int>(sizeof cache / sizeof cache[0]))
        return nullptr;
    static Pixels p;
    if (DecodeImage(id, &p) < 0)
        return nullptr;
    uchar *rgba = new uchar[static_cast<size_t>(p.w * p.h * 4)];
    for (int i = 0; i < p.w * p.h; i++) {
        int c = p.px[i];
        rgba[4 * i] = static_cast<uchar>(c >> 16), rgba[4 * i + 1] = static_cast<uchar>(c >> 8);
        rgba[4 * i + 2] = static_cast<uchar>(c), rgba[4 * i + 3] = c == PIXEL_NONE ? 0 : 255;
    }
    Fl_RGB_Image *image = new Fl_RGB_Image(rgba, p.w, p.h, 4);
    image->alloc_array = 1;
    if (side > 0 && (side != p.w || side != p.h)) {
        Fl_RGB_Image *scaled = static_cast<Fl_RGB_Image *>(image->copy(side, side));
        delete image;
        image = scaled;
    }
    cache[cached++] = Cached{id, side, image};
    return image;
}

void DeskIcons(Fl_Window *win)
{
    const Fl_RGB_Image *icons[2] = {DeskImage(111, 0), DeskImage(112, 0)};
    if (icons[0] && icons[1])
        win->icons(icons, 2);
    win->xclass("velk");
}

static Fl_Window *modalWin;
static int (*modalKeys)(int, int);

static int Dispatch(int event, Fl_Window *w)
{
    if (event == FL_KEYBOARD && modalWin && w == modalWin && modalKeys(Fl::event_key(), Fl::event_state()))
        return 1;
    return Fl::handle_(event, w);
}

void DeskModalKeys(Fl_Window *win, int (*keys)(int key, int state))
{
    modalWin = win;
    modalKeys = keys;
    Fl::event_dispatch(win ? Dispatch : nullptr);
}
