#include "config/dialog.h"

#include <cstdio>

#include "config/options.h"
#include "config/settings.h"

constexpr USHORT NOTIFY_CHANGED = 1;  // SLN_CHANGE, BN_CLICKED and EN_SETFOCUS alike

// Set by Cancel, for RunSettingsDialog to return: both buttons end the dialog
// with the same result.
static int canceled;

static const struct {
    ULONG id;
    char *text;
} texts[] = {{ID_SERVER, POPServer}, {ID_USER, POPUser}, {ID_PASS, POPPass}};

static const MPARAM ARM = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

static void ShowMinutes(HWND hwnd, int index)
{
    char minutes[8];
    std::snprintf(minutes, sizeof minutes, "%d", index + 1);
    WinSetDlgItemText(hwnd, ID_MINUTES, minutes);
}

static void InitDialog(HWND hwnd)
{
    for (const auto &t : texts)
        if (t.text[0])
            WinSetWindowText(WinWindowFromID(hwnd, t.id), t.text);
    if (POPTime != 0) {
        ShowMinutes(hwnd, POPTime);
        USHORT pos = static_cast<USHORT>(POPTime);
        WinSendDlgItemMsg(hwnd, ID_SLIDER, SLM_SETSLIDERINFO, ARM, MPFROM2SHORT(pos, pos));
    }
    for (const CheckFlag &c : checkFlags)
        WinSendDlgItemMsg(hwnd, c.id, BM_SETCHECK, MPFROMSHORT(static_cast<USHORT>(*c.value)), 0);
    if (POPPort == 109)
        WinSendDlgItemMsg(hwnd, PORT109_ID, BM_SETCHECK, MPFROMSHORT(1), 0);
    SetSysMenu(hwnd);
}

static void TakeSettings(HWND hwnd)
{
    for (const auto &t : texts)
        WinQueryWindowText(WinWindowFromID(hwnd, t.id), TEXT_SIZE, t.text);
    for (const CheckFlag &c : checkFlags)
        *c.value = static_cast<int>(WinSendDlgItemMsg(hwnd, c.id, BM_QUERYCHECK, 0, 0)) ? 1 : 0;
    POPPort = WinSendDlgItemMsg(hwnd, PORT109_ID, BM_QUERYCHECK, 0, 0) ? 109 : 110;
}

MRESULT MyGetInfoDlg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        canceled = 0;
        InitDialog(hwnd);
        return FALSE;
    case WM_CONTROL:
        if (SHORT2FROMMP(mp1) == NOTIFY_CHANGED) {
            SHORT pos = static_cast<SHORT>(SHORT1FROMMP(WinSendDlgItemMsg(hwnd, ID_SLIDER, SLM_QUERYSLIDERINFO, ARM, 0)));
            if (pos != POPTime) {
                POPTime = pos;
                ShowMinutes(hwnd, POPTime);
            }
        }
        return 0;
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
            TakeSettings(hwnd);
            WinDismissDlg(hwnd, 1);
            break;
        case DID_CANCEL:
            canceled = 1;
            WinDismissDlg(hwnd, 1);
            break;
        }
        return 0;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void SetSysMenu(HWND hwnd)
{
    static const USHORT items[] = {SC_HIDE, SC_RESTORE, SC_SIZE, SC_MOVE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE, SC_TASKMANAGER};
    HWND menu = WinWindowFromID(hwnd, FID_SYSMENU);
    for (USHORT id : items) {
        MENUITEM mi = {};
        if (WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, TRUE), reinterpret_cast<MPARAM>(&mi)) &&
            mi.afAttribute == MIA_DISABLED)
            WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(id, TRUE), 0);
    }
}

int RunSettingsDialog()
{
    if (WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, MyGetInfoDlg, NULLHANDLE, DLG_SETTINGS, nullptr) == DID_ERROR)
        return SETTINGS_NO_DIALOG;
    return canceled ? SETTINGS_CANCEL : SETTINGS_OK;
}
