// Dialog windows and their controls. (Not yet: no screen runs dialogs.)
#include "platform/window.h"

HWND DlgCreate(PFNWP, ULONG) { return 0; }
void DlgDestroy(HWND) {}
BOOL WinDismissDlg(HWND, ULONG) { return FALSE; }
MRESULT WinDefDlgProc(HWND, ULONG, MPARAM, MPARAM) { return 0; }
HWND WinWindowFromID(HWND, ULONG) { return 0; }
BOOL WinSetWindowText(HWND, const char *) { return FALSE; }
BOOL WinSetDlgItemText(HWND, ULONG, const char *) { return FALSE; }
LONG WinQueryWindowText(HWND, LONG size, char *buf)
{
    if (size > 0)
        buf[0] = '\0';
    return 0;
}
MRESULT WinSendMsg(HWND, ULONG, MPARAM, MPARAM) { return 0; }
MRESULT WinSendDlgItemMsg(HWND, ULONG, ULONG, MPARAM, MPARAM) { return 0; }
