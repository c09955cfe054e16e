// The tray icon's tooltip (the item's tooltip: its title, then its body)
// and its menu (the item's: the new mail's entries, Check now, Settings…,
// Quit). Both are windows
// of their own that no window manager handles (override-redirect), so
// neither takes the keyboard focus; the open menu holds the pointer only, to
// close at a click elsewhere.
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <cstring>
#include <initializer_list>

#include "platform/bus.h"
#include "platform/tray/tray_x.h"

constexpr int PAD = 6, ROW_PAD = 4, SEPARATOR = 9, MENU_SIDE = 14;
constexpr int TIP_LINES = 12;

struct Entry {
    const char *label;  // null: a separator
    int request;
};
// The status item's menu, in its order: the new mail's entries and a
// separator when there are any, then these.
static const Entry fixed[] = {
    {"Check now", BUS_CHECK}, {"Settings…", BUS_SETTINGS}, {nullptr, 0}, {"Quit", BUS_QUIT},
};
constexpr int FIXED = sizeof fixed / sizeof fixed[0];
static Entry entries[TRAY_PREVIEW_ITEMS + 1 + FIXED];
static int ENTRIES;

// The menu's rows from the look: made when it opens.
static void Rows()
{
    ENTRIES = 0;
    for (int i = 0; i < look.previewCount; i++)
        entries[ENTRIES++] = {look.preview[i], BUS_OPEN_MAIL};
    if (ENTRIES)
        entries[ENTRIES++] = {nullptr, 0};
    for (const Entry &e : fixed)
        entries[ENTRIES++] = e;
}

static Window tip, menu;
static int menuW, menuH, rowH, hot = -1, pressed;
static XftFont *plain, *bold;

static void Fonts()
{
    if (!plain)
        plain = XftFontOpenName(dpy, DefaultScreen(dpy), "sans-10");
    if (!bold)
        bold = XftFontOpenName(dpy, DefaultScreen(dpy), "sans:bold-10");
}

static int TextWidth(XftFont *f, const char *s, int len)
{
    XGlyphInfo ext = {};
    XftTextExtentsUtf8(dpy, f, reinterpret_cast<const FcChar8 *>(s), len, &ext);
    return ext.xOff;
}

static void Colour(XftColor *c, unsigned rgb)
{
    XRenderColor v = {static_cast<unsigned short>((rgb >> 16 & 0xff) * 0x101),
                      static_cast<unsigned short>((rgb >> 8 & 0xff) * 0x101),
                      static_cast<unsigned short>((rgb & 0xff) * 0x101), 0xffff};
    XftColorAllocValue(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), DefaultColormap(dpy, DefaultScreen(dpy)), &v, c);
}

static void FreeColour(XftColor *c)
{
    XftColorFree(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), DefaultColormap(dpy, DefaultScreen(dpy)), c);
}

// Where a window of w x h goes beside the icon: below or above it on a
// horizontal tray, right or left of it on a vertical one, on the screen.
static void Beside(Window icon, int w, int h, int *x, int *y)
{
    int ix = 0, iy = 0;
    Window child, root;
    unsigned iw = 0, ih = 0, border, depth;
    XGetGeometry(dpy, icon, &root, &ix, &iy, &iw, &ih, &border, &depth);
    XTranslateCoordinates(dpy, icon, root, 0, 0, &ix, &iy, &child);
    int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    if (orientation == 1) {
        *x = ix + static_cast<int>(iw) + w <= sw ? ix + static_cast<int>(iw) : ix - w;
        *y = iy;
    } else {
        *x = ix;
        *y = iy + static_cast<int>(ih) + h <= sh ? iy + static_cast<int>(ih) : iy - h;
    }
    *x = *x + w > sw ? sw - w : *x;
    *y = *y + h > sh ? sh - h : *y;
    *x = *x < 0 ? 0 : *x;
    *y = *y < 0 ? 0 : *y;
}

static Window Popup(const char *name, const char *type, int w, int h, long events)
{
    Display *d = dpy;
    XSetWindowAttributes a = {};
    a.override_redirect = True;
    a.save_under = True;
    a.event_mask = events;
    a.background_pixel = 0xf6f5f2;
    a.border_pixel = 0x6b6b6b;
    Window win = XCreateWindow(d, RootWindow(d, DefaultScreen(d)), 0, 0, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 1, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWSaveUnder | CWEventMask | CWBackPixel | CWBorderPixel, &a);
    XClassHint cls = {const_cast<char *>(name), const_cast<char *>("velk")};
    XSetClassHint(d, win, &cls);
    XWMHints hints = {};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(d, win, &hints);
    Atom kind = XInternAtom(d, type, False);
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&kind), 1);
    return win;
}

// ---- the tooltip

static int Lines(const char **starts, int *lens)
{
    int n = 0;
    starts[n] = look.tipTitle;
    lens[n++] = static_cast<int>(std::strlen(look.tipTitle));
    const char *s = look.tipBody;
    while (*s && n < TIP_LINES) {
        const char *end = std::strchr(s, '\n');
        int len = end ? static_cast<int>(end - s) : static_cast<int>(std::strlen(s));
        starts[n] = s;
        lens[n++] = len;
        s += len + (end ? 1 : 0);
    }
    return n;
}

static void DrawTip()
{
    const char *starts[TIP_LINES];
    int lens[TIP_LINES], n = Lines(starts, lens);
    XftDraw *draw = XftDrawCreate(dpy, tip, DefaultVisual(dpy, DefaultScreen(dpy)),
                                  DefaultColormap(dpy, DefaultScreen(dpy)));
    XftColor ink;
    Colour(&ink, 0x1c1c1c);
    int y = PAD;
    for (int i = 0; i < n; i++) {
        XftFont *f = i == 0 ? bold : plain;
        XftDrawStringUtf8(draw, &ink, f, PAD, y + f->ascent, reinterpret_cast<const FcChar8 *>(starts[i]), lens[i]);
        y += f->ascent + f->descent + 2;
    }
    FreeColour(&ink);
    XftDrawDestroy(draw);
}

void TipShow(Window icon)
{
    TipHide();
    Fonts();
    if (!icon || !plain || !bold || !look.tipTitle[0])
        return;
    const char *starts[TIP_LINES];
    int lens[TIP_LINES], n = Lines(starts, lens), w = 0, h = 0;
    for (int i = 0; i < n; i++) {
        XftFont *f = i == 0 ? bold : plain;
        int tw = TextWidth(f, starts[i], lens[i]);
        w = tw > w ? tw : w;
        h += f->ascent + f->descent + 2;
    }
    int sw = DisplayWidth(dpy, DefaultScreen(dpy));
    w = w + 2 * PAD > sw - 2 ? sw - 2 : w + 2 * PAD;  // a longer line is cut at the screen's edge
    h += 2 * PAD;
    int x, y;
    Beside(icon, w + 2, h + 2, &x, &y);
    tip = Popup("velk-tip", "_NET_WM_WINDOW_TYPE_TOOLTIP", w, h, ExposureMask);
    // Named as it reads: the title line, for whoever reads windows' names.
    XChangeProperty(dpy, tip, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(look.tipTitle),
                    static_cast<int>(std::strlen(look.tipTitle)));
    XMoveWindow(dpy, tip, x, y);
    XMapRaised(dpy, tip);
}

int TipIsShown()
{
    return tip != 0;
}

void TipHide()
{
    if (tip)
        XDestroyWindow(dpy, tip);
    tip = 0;
}

// ---- the menu

static int RowTop(int i)
{
    int y = 0;
    for (int k = 0; k < i; k++)
        y += entries[k].label ? rowH : SEPARATOR;
    return y;
}

static int RowAt(int x, int y)
{
    if (x < 0 || x >= menuW || y < 0)
        return -1;
    for (int i = 0; i < ENTRIES; i++)
        if (y < RowTop(i) + (entries[i].label ? rowH : SEPARATOR))
            return entries[i].label ? i : -1;
    return -1;
}

static int Enabled(int i)
{
    return entries[i].label && (entries[i].request != BUS_SETTINGS || look.settingsEnabled);
}

static void DrawMenu()
{
    XftDraw *draw = XftDrawCreate(dpy, menu, DefaultVisual(dpy, DefaultScreen(dpy)),
                                  DefaultColormap(dpy, DefaultScreen(dpy)));
    XftColor ink, grey, light, sel, line;
    Colour(&ink, 0x1c1c1c);
    Colour(&grey, 0x9a9a9a);
    Colour(&light, 0xffffff);
    Colour(&sel, 0x3d6fb5);
    Colour(&line, 0xc8c8c8);
    XftColor bg;
    Colour(&bg, 0xf6f5f2);
    XftDrawRect(draw, &bg, 0, 0, static_cast<unsigned>(menuW), static_cast<unsigned>(menuH));
    for (int i = 0; i < ENTRIES; i++) {
        int top = RowTop(i);
        if (!entries[i].label) {
            XftDrawRect(draw, &line, 4, top + SEPARATOR / 2, static_cast<unsigned>(menuW - 8), 1);
            continue;
        }
        int lit = i == hot && Enabled(i);
        if (lit)
            XftDrawRect(draw, &sel, 0, top, static_cast<unsigned>(menuW), static_cast<unsigned>(rowH));
        XftColor *colour = lit ? &light : Enabled(i) ? &ink : &grey;
        XftDrawStringUtf8(draw, colour, plain, MENU_SIDE, top + ROW_PAD + plain->ascent,
                          reinterpret_cast<const FcChar8 *>(entries[i].label),
                          static_cast<int>(std::strlen(entries[i].label)));
    }
    for (XftColor *c : {&ink, &grey, &light, &sel, &line, &bg})
        FreeColour(c);
    XftDrawDestroy(draw);
}

void MenuOpen(Window icon)
{
    MenuClose();
    TipHide();
    Fonts();
    if (!plain)
        return;
    rowH = plain->ascent + plain->descent + 2 * ROW_PAD;
    Rows();
    menuW = 0;
    for (int i = 0; i < ENTRIES; i++)
        if (const Entry &e = entries[i]; e.label) {
            int w = TextWidth(plain, e.label, static_cast<int>(std::strlen(e.label)));
            menuW = w > menuW ? w : menuW;
        }
    menuW += 2 * MENU_SIDE;
    menuH = RowTop(ENTRIES);
    int x, y;
    Beside(icon, menuW + 2, menuH + 2, &x, &y);
    menu = Popup("velk-menu", "_NET_WM_WINDOW_TYPE_POPUP_MENU", menuW, menuH,
                 ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask);
    XStoreName(dpy, menu, "velk");
    XMoveWindow(dpy, menu, x, y);
    XMapRaised(dpy, menu);
    hot = -1;
    pressed = 0;
    // The pointer only, so that a click anywhere else closes the menu; the
    // keyboard stays with the user's window.
    XGrabPointer(dpy, menu, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, None, None, CurrentTime);
}

void MenuClose()
{
    if (!menu)
        return;
    XUngrabPointer(dpy, CurrentTime);
    XDestroyWindow(dpy, menu);
    menu = 0;
    hot = -1;
}

void PopupsForget(int free)
{
    for (XftFont **f : {&plain, &bold}) {
        if (free && *f)
            XftFontClose(dpy, *f);
        *f = nullptr;
    }
    tip = menu = 0;
    hot = -1;
}

int MenuIsOpen()
{
    return menu != 0;
}

int PopupEvent(const XEvent *e, int *asked)
{
    if (tip && e->xany.window == tip) {
        if (e->type == Expose && e->xexpose.count == 0)
            DrawTip();
        return 1;
    }
    if (!menu || e->xany.window != menu)
        return 0;
    switch (e->type) {
    case Expose:
        if (e->xexpose.count == 0)
            DrawMenu();
        break;
    case MotionNotify:
    case LeaveNotify: {
        int now = e->type == LeaveNotify ? -1 : RowAt(e->xmotion.x, e->xmotion.y);
        if (now != hot) {
            hot = now;
            DrawMenu();
        }
        break;
    }
    case ButtonPress:
        // Outside: the menu closes, as a menu does.
        if (RowAt(e->xbutton.x, e->xbutton.y) < 0 &&
            (e->xbutton.x < 0 || e->xbutton.y < 0 || e->xbutton.x >= menuW || e->xbutton.y >= menuH))
            MenuClose();
        else
            pressed = 1;
        break;
    case ButtonRelease: {
        // Only a press in the menu chooses: the release of the click that opened it does not.
        int row = RowAt(e->xbutton.x, e->xbutton.y);
        if (pressed && row >= 0 && Enabled(row)) {
            *asked |= entries[row].request;
            MenuClose();
        }
        pressed = 0;
        break;
    }
    default:
        break;
    }
    return 1;
}
