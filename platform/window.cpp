// Dialog windows and their controls. A handle names its dialog in the high
// half and, in the low half, a control (1 + its index), the system menu
// (0xFFFF) or the dialog itself (0).
#include "platform/window.h"

#include <cstring>
#include <string.h>  // explicit_bzero

#include "resources/dialog100.h"

// Keeps a fixed pool of dialogs in static memory and passes messages between a screen and each
// dialog's procedure. DlgCreateFrom claims a slot, copies the template into it and sends
// WM_INITDLG. After that a screen changes controls through the Dlg calls, which update the state
// and then message the procedure. The procedure reads and sets its controls through the Win calls,
// which WinSendMsg routes by the handle's low half. Every message is a direct nested call, with no
// queue. WinDismissDlg only marks the end, and the slot stays readable until DlgDestroy wipes it.
constexpr int MAX_DIALOGS = 4, MAX_CONTROLS = 64, MAX_MENU = 16;
// Control parts run from 1 to MAX_CONTROLS, so they can't reach this value.
constexpr ULONG MENU_PART = 0xFFFF;

// A slot is free while used is 0. Entries of ctl and menu count only below count and menuCount,
// and focus is an index into ctl, or -1 for none.
struct Dialog {
    int used;
    PFNWP proc;
    const DlgTemplate *tpl;
    char title[CTL_TEXT];
    DlgControl ctl[MAX_CONTROLS];
    int count;
    int focus;
    int hasMenu;
    DlgMenuItem menu[MAX_MENU];
    int menuCount;
    int dismissed;
    ULONG result;
};

static Dialog dialogs[MAX_DIALOGS];

// DlgCreate finds only the templates listed here.
static const DlgTemplate *const templates[] = {&dialog100};

// Looks at the high half alone, so a control's or the menu's handle also yields its dialog.
// Callers that need the dialog's own handle must check the low half themselves.
static Dialog *DialogOf(HWND hwnd)
{
    ULONG slot = (hwnd >> 16) - 1;
    // A high half of 0 makes slot wrap to a huge value. Handle 0 therefore gives null, and failed
    // lookups can be passed on as they are.
    if ((hwnd >> 16) == 0 || slot >= MAX_DIALOGS || !dialogs[slot].used)
        return nullptr;
    return &dialogs[slot];
}

static HWND HandleOf(const Dialog *d, ULONG part)
{
    // The slot is counted from 1 to keep 0 free for "no window": the third control of the first
    // dialog is 0x00010003.
    return (static_cast<ULONG>(d - dialogs) + 1) << 16 | part;
}

// The control a handle names, or null.
static DlgControl *ControlOf(HWND hwnd, Dialog **owner)
{
    Dialog *d = DialogOf(hwnd);
    ULONG part = hwnd & 0xFFFF;
    if (!d || part == 0 || part == MENU_PART || part > static_cast<ULONG>(d->count))
        return nullptr;
    if (owner)
        *owner = d;
    return &d->ctl[part - 1];
}

// Cuts the text at 255 bytes and always terminates it. dst must have room for CTL_TEXT bytes.
static void Copy(char *dst, const char *src)
{
    size_t n = std::strlen(src);
    if (n > CTL_TEXT - 1)
        n = CTL_TEXT - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Sends WM_CONTROL to the dialog procedure, with the control's id and the code in mp1 and its
// handle in mp2. Callers store the new state first, because the procedure may query the control
// before this returns.
static MRESULT Notify(Dialog *d, int index, USHORT code)
{
    return WinSendMsg(HandleOf(d, 0), WM_CONTROL, MPFROM2SHORT(static_cast<USHORT>(d->ctl[index].id), code),
                      HandleOf(d, static_cast<ULONG>(index) + 1));
}

HWND DlgCreateFrom(PFNWP proc, const DlgTemplate *tpl)
{
    Dialog *d = nullptr;
    for (Dialog &slot : dialogs)
        if (!slot.used) {
            d = &slot;
            break;
        }
    if (!d || !proc || !tpl || tpl->count > MAX_CONTROLS)
        return 0;
    *d = Dialog{};
    // The slot must be marked used before WM_INITDLG, or the handle given to the procedure would
    // not resolve.
    d->used = 1;
    d->proc = proc;
    d->tpl = tpl;
    d->focus = -1;
    Copy(d->title, tpl->title ? tpl->title : "");
    for (int i = 0; i < tpl->count; i++) {
        const DlgItem &it = tpl->items[i];
        DlgControl &c = d->ctl[i];
        c.id = it.id, c.cls = it.cls, c.style = it.style;
        c.x = it.x, c.y = it.y, c.cx = it.cx, c.cy = it.cy, c.icon = it.icon;
        Copy(c.text, it.text ? it.text : "");
        // At least 1, so that clamping the arm to increments - 1 never gives a negative position.
        c.increments = it.scale1 > 0 ? it.scale1 : 1;
    }
    d->count = tpl->count;
    if (tpl->frameFlags & FCF_SYSMENU) {
        d->hasMenu = 1;
        for (int i = 0; i < tpl->sysMenuCount && i < MAX_MENU; i++)
            d->menu[d->menuCount++] = tpl->sysMenu[i];
    }
    HWND dlg = HandleOf(d, 0);
    // DlgIndexOf searches up to d->count, so the controls must be in place by now. An id the
    // template lacks gives -1, and the first tab stop is used instead.
    int first = tpl->firstFocus ? DlgIndexOf(dlg, tpl->firstFocus) : -1;
    // FALSE from WM_INITDLG: the dialog puts the focus where it belongs.
    if (!proc(dlg, WM_INITDLG, first >= 0 ? HandleOf(d, static_cast<ULONG>(first) + 1) : 0, 0) && !d->dismissed) {
        for (int i = 0; first < 0 && i < d->count; i++)
            if (d->ctl[i].style & WS_TABSTOP)
                first = i;
        if (first >= 0)
            DlgSetFocus(dlg, first);
    }
    return dlg;
}

HWND DlgCreate(PFNWP proc, ULONG dlgId)
{
    for (const DlgTemplate *t : templates)
        if (t->id == dlgId)
            return DlgCreateFrom(proc, t);
    return 0;
}

// Takes only the dialog's own handle; one that names a control or the menu does nothing. Zeroing
// the slot also clears used, which frees it.
void DlgDestroy(HWND dlg)
{
    Dialog *d = DialogOf(dlg);
    if (d && (dlg & 0xFFFF) == 0)
        explicit_bzero(d, sizeof *d);  // free, and no entry's text (the password) stays behind
}

const DlgTemplate *DlgTemplateOf(HWND dlg)
{
    Dialog *d = DialogOf(dlg);
    return d ? d->tpl : nullptr;
}

const char *DlgTitle(HWND dlg)
{
    Dialog *d = DialogOf(dlg);
    return d ? d->title : "";
}

int DlgCount(HWND dlg)
{
    Dialog *d = DialogOf(dlg);
    return d ? d->count : 0;
}

const DlgControl *DlgControlAt(HWND dlg, int index)
{
    Dialog *d = DialogOf(dlg);
    return d && index >= 0 && index < d->count ? &d->ctl[index] : nullptr;
}

int DlgIndexOf(HWND dlg, ULONG id)
{
    Dialog *d = DialogOf(dlg);
    for (int i = 0; d && i < d->count; i++)
        if (d->ctl[i].id == id)
            return i;
    return -1;
}

int DlgFocus(HWND dlg)
{
    Dialog *d = DialogOf(dlg);
    return d ? d->focus : -1;
}

int DlgDismissed(HWND dlg, ULONG *result)
{
    Dialog *d = DialogOf(dlg);
    if (!d || !d->dismissed)
        return 0;
    if (result)
        *result = d->result;
    return 1;
}

void DlgSetFocus(HWND dlg, int index)
{
    Dialog *d = DialogOf(dlg);
    // Setting the same focus again sends nothing, so a screen may report one focus change twice
    // and the procedure still gets a single EN_SETFOCUS.
    if (!d || index < 0 || index >= d->count || d->focus == index)
        return;
    d->focus = index;
    if (d->ctl[index].cls == CLS_ENTRY)
        Notify(d, index, EN_SETFOCUS);
}

void DlgToggle(HWND dlg, int index)
{
    Dialog *d = DialogOf(dlg);
    if (!d || index < 0 || index >= d->count || d->ctl[index].cls != CLS_CHECKBOX)
        return;
    d->ctl[index].check = !d->ctl[index].check;
    Notify(d, index, BN_CLICKED);
}

void DlgMoveArm(HWND dlg, int index, int arm, int released)
{
    Dialog *d = DialogOf(dlg);
    if (!d || index < 0 || index >= d->count || d->ctl[index].cls != CLS_SLIDER)
        return;
    DlgControl &c = d->ctl[index];
    // Clamps to the slider's range: with 11 increments, 15 becomes 10 and -1 becomes 0. The
    // notification goes out even if the arm did not move.
    c.arm = arm < 0 ? 0 : arm >= c.increments ? c.increments - 1 : arm;
    Notify(d, index, released ? SLN_CHANGE : SLN_SLIDERTRACK);
}

// Changes no state here. What the button does is up to the procedure; if it passes WM_COMMAND on
// to WinDefDlgProc, the dialog ends with the button's id as result.
void DlgPress(HWND dlg, int index)
{
    Dialog *d = DialogOf(dlg);
    if (!d || index < 0 || index >= d->count || d->ctl[index].cls != CLS_BUTTON)
        return;
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(static_cast<USHORT>(d->ctl[index].id)),
               MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

void DlgEdit(HWND dlg, int index, const char *text)
{
    Dialog *d = DialogOf(dlg);
    if (!d || index < 0 || index >= d->count || d->ctl[index].cls != CLS_ENTRY)
        return;
    // The stored text can differ from what was passed in, since refused bytes are dropped and the
    // length is limited. A screen should read it back afterwards.
    DlgEntryText(d->ctl[index].text, sizeof d->ctl[index].text, text);
    Notify(d, index, EN_CHANGE);
}

void DlgEscape(HWND dlg)
{
    WinSendMsg(dlg, WM_CHAR, MPFROM2SHORT(KC_VIRTUALKEY, 1), MPFROM2SHORT(0, VK_ESC));
}

void DlgClose(HWND dlg)
{
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(static_cast<USHORT>(DID_CANCEL)), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
}

// Only records the result, for the screen's loop to find through DlgDismissed. The controls can
// still be read, and a second call replaces the result.
BOOL WinDismissDlg(HWND dlg, ULONG result)
{
    Dialog *d = DialogOf(dlg);
    if (!d)
        return FALSE;
    d->dismissed = 1;
    d->result = result;
    return TRUE;
}

MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Dialog *d = DialogOf(hwnd);
    if (!d || (hwnd & 0xFFFF) != 0)
        return 0;
    switch (msg) {
    case WM_CHAR:
        // Escape in a dialog is its Cancel.
        if ((SHORT1FROMMP(mp1) & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_ESC) {
            // Goes through WinSendMsg instead of dismissing here, so the dialog's own procedure
            // sees the Cancel first and can handle it.
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(static_cast<USHORT>(DID_CANCEL)), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND:
        // The command's id becomes the dialog's result.
        WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
        return 0;
    }
    return 0;
}

// Returns 0 for an unknown id, which WinSendMsg and WinSetWindowText accept and ignore.
HWND WinWindowFromID(HWND parent, ULONG id)
{
    Dialog *d = DialogOf(parent);
    if (!d || (parent & 0xFFFF) != 0)
        return 0;
    if (id == FID_SYSMENU)
        return d->hasMenu ? HandleOf(d, MENU_PART) : 0;
    int i = DlgIndexOf(parent, id);
    return i < 0 ? 0 : HandleOf(d, static_cast<ULONG>(i) + 1);
}

// Sets the dialog's title or a control's text, cut to fit, without notifying the procedure. The
// menu has no text, so its handle gives FALSE.
BOOL WinSetWindowText(HWND hwnd, const char *text)
{
    Dialog *d = DialogOf(hwnd);
    if (!d || !text)
        return FALSE;
    if ((hwnd & 0xFFFF) == 0) {
        Copy(d->title, text);
        return TRUE;
    }
    DlgControl *c = ControlOf(hwnd, nullptr);
    if (!c)
        return FALSE;
    Copy(c->text, text);
    return TRUE;
}

BOOL WinSetDlgItemText(HWND dlg, ULONG id, const char *text)
{
    return WinSetWindowText(WinWindowFromID(dlg, id), text);
}

LONG WinQueryWindowText(HWND hwnd, LONG size, char *buf)
{
    if (size <= 0 || !buf)
        return 0;
    Dialog *d = DialogOf(hwnd);
    const char *src = nullptr;
    if (d && (hwnd & 0xFFFF) == 0)
        src = d->title;
    else if (DlgControl *c = ControlOf(hwnd, nullptr))
        src = c->text;
    size_t n = src ? std::strlen(src) : 0;
    // size counts the terminator: "abcdef" with size 4 gives "abc" and returns 3. An unknown
    // handle gives an empty string and 0.
    if (n > static_cast<size_t>(size) - 1)
        n = static_cast<size_t>(size) - 1;
    if (n)
        std::memcpy(buf, src, n);
    buf[n] = '\0';
    return static_cast<LONG>(n);
}

static MRESULT MenuMsg(Dialog *d, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    USHORT id = SHORT1FROMMP(mp1);
    int at = -1;
    // Runs to the end without stopping, so among items with the same id the last one is taken.
    for (int i = 0; i < d->menuCount; i++)
        if (d->menu[i].id == id)
            at = i;
    switch (msg) {
    case MM_QUERYITEM:
        if (at < 0 || !mp2)
            return FALSE;
        {
            MENUITEM *mi = reinterpret_cast<MENUITEM *>(mp2);
            *mi = MENUITEM{};
            mi->iPosition = static_cast<SHORT>(at);
            mi->id = id;
            mi->afAttribute = d->menu[at].attribute;
        }
        return TRUE;
    case MM_DELETEITEM:
        if (at >= 0) {
            // Closes the gap to keep the order: deleting the second of three items moves the third
            // to position 1 and returns 2. An absent id leaves the menu alone and returns the
            // current count.
            for (int i = at; i + 1 < d->menuCount; i++)
                d->menu[i] = d->menu[i + 1];
            d->menuCount--;
        }
        return static_cast<MRESULT>(d->menuCount);
    }
    return 0;
}

// Messages the procedure sends to a control. Unlike DlgToggle and DlgMoveArm, these send no
// WM_CONTROL back, so a handler can set a control without being called again.
static MRESULT ControlMsg(DlgControl *c, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case BM_SETCHECK:
        if (c->cls != CLS_CHECKBOX)
            return 0;
        {
            int old = c->check;
            c->check = SHORT1FROMMP(mp1) ? 1 : 0;
            return static_cast<MRESULT>(old);
        }
    case BM_QUERYCHECK:
        return c->cls == CLS_CHECKBOX ? static_cast<MRESULT>(c->check) : 0;
    case SLM_SETSLIDERINFO:
        if (c->cls != CLS_SLIDER || SHORT1FROMMP(mp1) != SMA_SLIDERARMPOSITION ||
            SHORT2FROMMP(mp1) != SMA_INCREMENTVALUE)
            return FALSE;
        {
            // Read as signed, so 0xFFFF is -1 and ends up at 0, not at the far end.
            int pos = static_cast<SHORT>(SHORT1FROMMP(mp2));
            c->arm = pos < 0 ? 0 : pos >= c->increments ? c->increments - 1 : pos;
        }
        return TRUE;
    case SLM_QUERYSLIDERINFO:
        if (c->cls != CLS_SLIDER || SHORT1FROMMP(mp1) != SMA_SLIDERARMPOSITION ||
            SHORT2FROMMP(mp1) != SMA_INCREMENTVALUE)
            return 0;
        return static_cast<MRESULT>(static_cast<USHORT>(c->arm));
    }
    return 0;
}

// Returns whatever the procedure, menu or control answers, and 0 if the handle names nothing. The
// procedure may send further messages from inside this call.
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Dialog *d = DialogOf(hwnd);
    if (!d)
        return 0;
    ULONG part = hwnd & 0xFFFF;
    if (part == 0)
        return d->proc(hwnd, msg, mp1, mp2);
    if (part == MENU_PART)
        return d->hasMenu ? MenuMsg(d, msg, mp1, mp2) : 0;
    DlgControl *c = ControlOf(hwnd, nullptr);
    return c ? ControlMsg(c, msg, mp1, mp2) : 0;
}

MRESULT WinSendDlgItemMsg(HWND dlg, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinSendMsg(WinWindowFromID(dlg, id), msg, mp1, mp2);
}
