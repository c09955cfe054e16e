// What the window manager is told about velk's windows (ICCCM, EWMH and the
// Motif hints every common window manager reads), and the images they show.
#include <cstring>

#include "platform/x11/x11.h"

// Under XWayland (its monitors are named XWAYLAND0, XWAYLAND1, ...) the X
// server knows where the pointer is only while it is over an X window, and
// keeps its last place otherwise: the monitor there is the primary one, or
// the first. 0 with it, -1 elsewhere.
static int XWaylandMonitor(int &x, int &y, int &w, int &h)
{
    int event, error;
    if (!XRRQueryExtension(fl_display, &event, &error))
        return -1;
    Window root = RootWindow(fl_display, fl_screen);
    XRRScreenResources *res = XRRGetScreenResourcesCurrent(fl_display, root);
    if (!res)
        return -1;
    RROutput primary = XRRGetOutputPrimary(fl_display, root);
    int xwayland = 0, found = 0;
    for (int i = 0; i < res->noutput; i++) {
        XRROutputInfo *out = XRRGetOutputInfo(fl_display, res, res->outputs[i]);
        if (!out)
            continue;
        xwayland |= std::strncmp(out->name, "XWAYLAND", 8) == 0;
        if (out->crtc && out->connection == RR_Connected && (!found || res->outputs[i] == primary)) {
            XRRCrtcInfo *crtc = XRRGetCrtcInfo(fl_display, res, out->crtc);
            if (crtc && crtc->width && crtc->height) {
                x = crtc->x, y = crtc->y, w = static_cast<int>(crtc->width), h = static_cast<int>(crtc->height);
                found = 1;
            }
            if (crtc)
                XRRFreeCrtcInfo(crtc);
        }
        XRRFreeOutputInfo(out);
    }
    XRRFreeScreenResources(res);
    return xwayland && found ? 0 : -1;
}

void DeskCentre(Fl_Window *win)
{
    int sx, sy, sw, sh;
    if (XWaylandMonitor(sx, sy, sw, sh) < 0) {
        // X11: the monitor that holds the pointer (the whole screen where
        // the server tells of no monitors).
        int mx, my;
        Fl::get_mouse(mx, my);
        Fl::screen_xywh(sx, sy, sw, sh, mx, my);
    }
    win->position(sx + (sw - win->w()) / 2, sy + (sh - win->h()) / 2);
}

void DeskShow(Fl_Window *win, int how)
{
    // Window managers read what a window asks for (frame, type, state,
    // focus) once, when they take it on at its map request. FLTK asks for
    // the map as it creates the window, so the rest is written under a
    // server grab: the window manager sees the request only after it.
    // Nothing in between waits for another client.
    enum { MOTIF, TYPE, DIALOG, STATE, ABOVE, ATTENTION, USER_TIME, COUNT };
    static const char *const names[COUNT] = {"_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG",
                                             "_NET_WM_STATE", "_NET_WM_STATE_ABOVE",
                                             "_NET_WM_STATE_DEMANDS_ATTENTION", "_NET_WM_USER_TIME"};
    static Atom atoms[COUNT];
    if (!atoms[0])
        XInternAtoms(fl_display, const_cast<char **>(names), COUNT, False, atoms);
    XGrabServer(fl_display);
    win->show();
    Window xid = fl_xid(win);
    // Motif hints: functions move and close, decorations border and title:
    // no system menu, no resizing, no minimise or maximise.
    constexpr long FUNCTIONS = 1, DECORATIONS = 2, FUNC_MOVE = 4, FUNC_CLOSE = 32, DECOR_BORDER = 2,
                   DECOR_TITLE = 8;
    long hints[5] = {FUNCTIONS | DECORATIONS, FUNC_MOVE | FUNC_CLOSE, DECOR_BORDER | DECOR_TITLE, 0, 0};
    XChangeProperty(fl_display, xid, atoms[MOTIF], atoms[MOTIF], 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(hints), 5);
    XChangeProperty(fl_display, xid, atoms[TYPE], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&atoms[DIALOG]), 1);
    if (how & DESK_UNASKED) {
        // EWMH: a user time of 0 asks not to be focused when mapped. The
        // input hint stays True (FLTK's), so a click or the window
        // manager's focus key still gives it the focus.
        long never = 0;
        XChangeProperty(fl_display, xid, atoms[USER_TIME], XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&never), 1);
    }
    if (how & DESK_ABOVE) {
        // Kept above and asking for attention: the initial state (EWMH)
        // and the urgency hint (ICCCM).
        Atom state[2] = {atoms[ABOVE], atoms[ATTENTION]};
        XChangeProperty(fl_display, xid, atoms[STATE], XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(state), 2);
        XWMHints *h = XGetWMHints(fl_display, xid);
        XWMHints fresh = {};
        XWMHints *use = h ? h : &fresh;
        use->flags |= XUrgencyHint;
        XSetWMHints(fl_display, xid, use);
        if (h)
            XFree(h);
    }
    XUngrabServer(fl_display);
    XSync(fl_display, False);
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
    const Fl_RGB_Image *icons[2] = {DeskImage(IMG_ICON, 0), DeskImage(IMG_ICON_SMALL, 0)};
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
