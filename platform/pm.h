// The window-manager and control-program operations velk calls (the pm.h
// operations), under the names and with the values its logic was written
// against: the Presentation Manager calls (Win*) and the one control-program
// call (DosBeep). Those of pm.cpp forward to the active screen (screen.h);
// those of window.cpp act on the window model (window.h). The logic never
// knows which screen runs.
#pragma once

#include <cstdint>

using ULONG = unsigned long;
using LONG = long;
using USHORT = unsigned short;
using SHORT = short;
using BOOL = int;

using HAB = ULONG;       // anchor block: nonzero while attached
using HMQ = ULONG;       // message queue
using HWND = ULONG;      // window: the desktop, a dialog or one of its controls
using HPOINTER = ULONG;  // pointer: its resource id, 0 when it did not load
using HMODULE = ULONG;   // 0: the program's own resources
using MPARAM = uintptr_t;
using MRESULT = uintptr_t;
using PFNWP = MRESULT (*)(HWND, ULONG, MPARAM, MPARAM);

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr HWND HWND_DESKTOP = 1;
constexpr HMODULE NULLHANDLE = 0;

// Message box styles.
constexpr ULONG MB_OK = 0x0000;
constexpr ULONG MB_INFORMATION = 0x0030;
constexpr ULONG MB_ERROR = 0x0040;
constexpr ULONG MB_SYSTEMMODAL = 0x1000;
constexpr ULONG MB_MOVEABLE = 0x4000;

// Dialog results and command ids.
constexpr ULONG DID_OK = 1;
constexpr ULONG DID_CANCEL = 2;
constexpr ULONG DID_ERROR = 0xFFFF;

// Messages.
constexpr ULONG WM_COMMAND = 0x0020;
constexpr ULONG WM_CONTROL = 0x0030;
constexpr ULONG WM_INITDLG = 0x003B;
constexpr ULONG WM_CHAR = 0x007A;

// Control messages.
constexpr ULONG BM_QUERYCHECK = 0x0124;
constexpr ULONG BM_SETCHECK = 0x0125;
constexpr ULONG SLM_QUERYSLIDERINFO = 0x0369;
constexpr ULONG SLM_SETSLIDERINFO = 0x036A;
constexpr ULONG MM_DELETEITEM = 0x0186;
constexpr ULONG MM_QUERYITEM = 0x0182;

constexpr USHORT SMA_SLIDERARMPOSITION = 0x0001;
constexpr USHORT SMA_INCREMENTVALUE = 0x0001;  // with the arm position: in increments

// A menu item, as MM_QUERYITEM fills it.
struct MENUITEM {
    SHORT iPosition;
    USHORT afStyle;
    USHORT afAttribute;
    USHORT id;
    HWND hwndSubMenu;
    ULONG hItem;
};

constexpr ULONG FID_SYSMENU = 0x8002;
constexpr USHORT MIA_DISABLED = 0x4000;

// System menu commands.
constexpr USHORT SC_SIZE = 0x8000;
constexpr USHORT SC_MOVE = 0x8001;
constexpr USHORT SC_MINIMIZE = 0x8002;
constexpr USHORT SC_MAXIMIZE = 0x8003;
constexpr USHORT SC_CLOSE = 0x8004;
constexpr USHORT SC_RESTORE = 0x8008;
constexpr USHORT SC_TASKMANAGER = 0x8011;
constexpr USHORT SC_HIDE = 0x802A;

// Packing of message parameters.
constexpr MPARAM MPFROMSHORT(USHORT s) { return s; }
constexpr MPARAM MPFROM2SHORT(USHORT lo, USHORT hi) { return static_cast<MPARAM>(lo) | (static_cast<MPARAM>(hi) << 16); }
constexpr USHORT SHORT1FROMMP(MPARAM mp) { return static_cast<USHORT>(mp & 0xFFFF); }
constexpr USHORT SHORT2FROMMP(MPARAM mp) { return static_cast<USHORT>((mp >> 16) & 0xFFFF); }

// pm.cpp: attachment, boxes, the modal dialog, pointers and the tone, on the
// screen chosen at the first attachment (platform/attach.h makes and ends
// attachments as velk does).
HAB WinInitialize(ULONG options);
HMQ WinCreateMsgQueue(HAB hab, LONG queueSize);
BOOL WinDestroyMsgQueue(HMQ hmq);
BOOL WinTerminate(HAB hab);
ULONG WinMessageBox(HWND parent, HWND owner, const char *text, const char *title, USHORT id, ULONG style);
ULONG WinDlgBox(HWND parent, HWND owner, PFNWP proc, HMODULE mod, ULONG dlgId, void *data);
HPOINTER WinLoadPointer(HWND desktop, HMODULE mod, ULONG id);
BOOL WinDestroyPointer(HPOINTER ptr);
BOOL WinLockPointerUpdate(HWND desktop, HPOINTER ptr, ULONG milliseconds);
ULONG DosBeep(ULONG frequency, ULONG milliseconds);

// pm.cpp, velk's own: the wait between two checks (a screen may keep held
// pointers alive meanwhile), ended early when one of fds becomes readable or
// hangs up (a push connection, the session bus): returns its index, or -1
// when the seconds ran out. control/wait.h serves the bus around it.
int WinWaitEvents(ULONG seconds, const int *fds, int nfds);
// Test-only: the same wait on no descriptor.
void WinWaitSeconds(ULONG seconds);
// The line a screen may show between attachments, handed to it at each last
// detach.
void SetStatusLine(const char *line);

// window.cpp: the dialog operations, on the window model.
BOOL WinDismissDlg(HWND dlg, ULONG result);
MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
HWND WinWindowFromID(HWND parent, ULONG id);
BOOL WinSetWindowText(HWND hwnd, const char *text);
BOOL WinSetDlgItemText(HWND dlg, ULONG id, const char *text);
LONG WinQueryWindowText(HWND hwnd, LONG size, char *buf);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendDlgItemMsg(HWND dlg, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2);
