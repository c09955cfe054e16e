// Running a dialog modally: keys and the mouse become control changes and
// messages to the dialog procedure, until WinDismissDlg ends it.
#include <cstring>
#include <string.h>  // explicit_bzero

#include "platform/tty/tty.h"
#include "platform/tty/dialog.h"

static const DlgControl *Ctl(int index)
{
    return DlgControlAt(ttyRun.dlg, index);
}

static void Focus(int index, int byKey)
{
    DlgSetFocus(ttyRun.dlg, index);
    const DlgControl *c = Ctl(DlgFocus(ttyRun.dlg));
    if (c && c->cls == CLS_ENTRY && DlgFocus(ttyRun.dlg) == index) {
        ttyRun.cursor = std::strlen(c->text);
        ttyRun.scroll = 0;
        ttyRun.selected = byKey;  // so typing replaces it
    }
}

static void Tab(int step)
{
    int i = DlgNextTab(ttyRun.dlg, step);
    if (i >= 0)
        Focus(i, 1);
}

static size_t Prev(const char *s, size_t at)
{
    size_t i = at;
    while (i > 0) {
        i--;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 || at - i >= 4)
            break;
    }
    return i;
}

static size_t Next(const char *s, size_t at)
{
    unsigned ch;
    int w;
    size_t len = std::strlen(s);
    return at >= len ? len : at + TtyUnit(s + at, len - at, &ch, &w);
}

static int Encode(unsigned ch, char *out)
{
    if (ch < 0x80) {
        out[0] = static_cast<char>(ch);
        return 1;
    }
    if (ch < 0x800) {
        out[0] = static_cast<char>(0xC0 | ch >> 6), out[1] = static_cast<char>(0x80 | (ch & 0x3F));
        return 2;
    }
    if (ch < 0x10000) {
        out[0] = static_cast<char>(0xE0 | ch >> 12), out[1] = static_cast<char>(0x80 | (ch >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (ch & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | ch >> 18), out[1] = static_cast<char>(0x80 | (ch >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (ch >> 6 & 0x3F)), out[3] = static_cast<char>(0x80 | (ch & 0x3F));
    return 4;
}

// Editing keys of an entry field, on a copy of its text; 0 when the key is
// not one.
static int EditCopy(int index, const TtyEvent &ev, char *text)
{
    std::strcpy(text, Ctl(index)->text);
    size_t len = std::strlen(text), &cur = ttyRun.cursor;
    if (cur > len)
        cur = len;
    int changed = 0;
    if (ev.kind == EV_CHAR) {
        if (ev.alt)
            return 0;
        if ((!TtyUtf8() && ev.ch >= 0x7F) || DlgEntryRefuses(ev.ch))
            return 1;  // the text is UTF-8: other locales type ASCII only
        char enc[4];
        int n = Encode(ev.ch, enc);
        if (ttyRun.selected)
            len = cur = 0, text[0] = '\0';
        if (len + static_cast<size_t>(n) > DLG_ENTRY_MAX)
            return 1;
        std::memmove(text + cur + n, text + cur, len - cur + 1);
        std::memcpy(text + cur, enc, static_cast<size_t>(n));
        cur += static_cast<size_t>(n);
        changed = 1;
    } else if (ev.kind != EV_KEY) {
        return 0;
    } else if (ev.key == KEY_BACKSPACE || ev.key == KEY_DC) {
        if (ttyRun.selected) {
            text[0] = '\0', cur = 0;
        } else if (ev.key == KEY_BACKSPACE && cur > 0) {
            size_t p = Prev(text, cur);
            std::memmove(text + p, text + cur, len - cur + 1);
            cur = p;
        } else if (ev.key == KEY_DC && cur < len) {
            size_t q = Next(text, cur);
            std::memmove(text + cur, text + q, len - q + 1);
        }
        changed = 1;
    } else if (ev.key == KEY_LEFT) {
        cur = ttyRun.selected ? 0 : Prev(text, cur);
    } else if (ev.key == KEY_RIGHT) {
        cur = ttyRun.selected ? len : Next(text, cur);
    } else if (ev.key == KEY_HOME) {
        cur = 0;
    } else if (ev.key == KEY_END) {
        cur = len;
    } else {
        return 0;
    }
    ttyRun.selected = 0;
    if (changed)
        DlgEdit(ttyRun.dlg, index, text);
    return 1;
}

static int Edit(int index, const TtyEvent &ev)
{
    char text[CTL_TEXT];
    int r = EditCopy(index, ev, text);
    explicit_bzero(text, sizeof text);  // it may be the password
    return r;
}

static void Slide(int index, int arm)
{
    DlgMoveArm(ttyRun.dlg, index, arm, 1);  // each key press is a release of the arm
}

static void Key(const TtyEvent &ev)
{
    HWND dlg = ttyRun.dlg;
    int focus = DlgFocus(dlg);
    const DlgControl *c = Ctl(focus);
    if (ev.kind == EV_KEY && ev.key == K_ESC) {
        DlgEscape(dlg);
        return;
    }
    if (!TtyDialogFits())
        return;
    if (c && c->cls == CLS_ENTRY && Edit(focus, ev))
        return;
    if (ev.kind == EV_CHAR) {
        if (ev.alt) {
            int b = DlgMnemonic(dlg, ev.ch);
            if (b >= 0)
                DlgPress(dlg, b);
        } else if (ev.ch == ' ' && c && c->cls == CLS_CHECKBOX) {
            DlgToggle(dlg, focus);
        } else if (ev.ch == ' ' && c && c->cls == CLS_BUTTON) {
            DlgPress(dlg, focus);
        }
        return;
    }
    switch (ev.key) {
    case K_TAB: case KEY_DOWN: Tab(1); return;
    case KEY_BTAB: case KEY_UP: Tab(-1); return;
    case K_ENTER: DlgEnter(dlg); return;
    }
    if (c && c->cls == CLS_SLIDER) {
        switch (ev.key) {
        case KEY_LEFT: Slide(focus, c->arm - 1); break;
        case KEY_RIGHT: Slide(focus, c->arm + 1); break;
        case KEY_HOME: Slide(focus, 0); break;
        case KEY_END: Slide(focus, c->increments - 1); break;
        }
    }
}

static int Hit(int row, int col)
{
    for (int i = 0; i < DlgCount(ttyRun.dlg); i++) {
        const DlgControl *c = Ctl(i);
        if (!(c->style & WS_VISIBLE) || c->cls == CLS_TEXT || c->cls == CLS_ICON)
            continue;
        Cells k = TtyControlCells(i);
        if (row >= k.row && row < k.row + k.rows && col >= k.col && col < k.col + k.cols)
            return i;
    }
    return -1;
}

static void Mouse(const TtyEvent &ev)
{
    HWND dlg = ttyRun.dlg;
    if (!TtyDialogFits())
        return;
    if (ttyRun.dragging >= 0) {
        int s = ttyRun.dragging;
        if (ev.button == MOUSE_MOVE || ev.button == MOUSE_PRESS) {
            DlgMoveArm(dlg, s, TtySliderArm(s, ev.col), 0);
            return;
        }
        ttyRun.dragging = -1;
        DlgMoveArm(dlg, s, TtySliderArm(s, ev.col), 1);
        return;
    }
    if (ev.button != MOUSE_PRESS && ev.button != MOUSE_CLICK)
        return;
    int i = Hit(ev.row, ev.col);
    if (i < 0)
        return;
    const DlgControl *c = Ctl(i);
    switch (c->cls) {
    case CLS_SLIDER:
        Focus(i, 0);
        if (ev.button == MOUSE_CLICK) {
            DlgMoveArm(dlg, i, TtySliderArm(i, ev.col), 1);
        } else {
            ttyRun.dragging = i;
            DlgMoveArm(dlg, i, TtySliderArm(i, ev.col), 0);
        }
        break;
    case CLS_CHECKBOX:
        Focus(i, 0);
        DlgToggle(dlg, i);
        break;
    case CLS_BUTTON:
        Focus(i, 0);
        DlgPress(dlg, i);
        break;
    case CLS_ENTRY: {
        Focus(i, 0);
        // The cursor goes to the character clicked on.
        Cells k = TtyControlCells(i);
        size_t len = std::strlen(c->text), at = ttyRun.scroll;
        for (int cells = 0; at < len;) {
            unsigned ch;
            int w;
            size_t u = TtyUnit(c->text + at, len - at, &ch, &w);
            if ((c->style & ES_UNREADABLE) || !w)
                w = 1;
            if (k.col + cells + w > ev.col)
                break;
            cells += w;
            at += u;
        }
        ttyRun.cursor = at;
        ttyRun.selected = 0;
        break;
    }
    }
}

// Keeps the cursor of the focused entry field inside it.
static void Scroll()
{
    int focus = DlgFocus(ttyRun.dlg);
    const DlgControl *c = Ctl(focus);
    if (!c || c->cls != CLS_ENTRY || !TtyDialogFits())
        return;
    int width = TtyControlCells(focus).cols;
    size_t len = std::strlen(c->text);
    if (ttyRun.cursor > len)
        ttyRun.cursor = len;
    if (ttyRun.scroll > ttyRun.cursor)
        ttyRun.scroll = ttyRun.cursor;
    for (;;) {
        int cells = 0;
        for (size_t i = ttyRun.scroll; i < ttyRun.cursor;) {
            unsigned ch;
            int w;
            i += TtyUnit(c->text + i, len - i, &ch, &w);
            cells += (c->style & ES_UNREADABLE) || !w ? 1 : w;
        }
        if (cells < width)
            return;
        ttyRun.scroll = Next(c->text, ttyRun.scroll);
    }
}

ULONG TtyRunDialog(HWND dlg)
{
    ttyRun = TtyDialogRun{dlg, 0, 0, 0, -1};
    int focus = DlgFocus(dlg);
    if (focus >= 0 && Ctl(focus)->cls == CLS_ENTRY) {
        ttyRun.cursor = std::strlen(Ctl(focus)->text);
        ttyRun.selected = 1;
    }
    TtySetView(TtyDrawDialog);
    ULONG result = DID_ERROR;
    while (!DlgDismissed(dlg, &result)) {
        Scroll();
        TtyRedraw();
        TtyEvent ev;
        TtyNextEvent(&ev, -1);
        if (ev.kind == EV_CLOSE)
            DlgClose(dlg);  // as the frame's close: Cancel
        else if (ev.kind == EV_KEY || ev.kind == EV_CHAR)
            Key(ev);
        else if (ev.kind == EV_MOUSE)
            Mouse(ev);
    }
    TtySetView(nullptr);
    return result;
}
