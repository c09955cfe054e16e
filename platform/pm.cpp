// Attachment, boxes, pointers, tones and the interval wait, forwarded to the
// screen chosen at the first attachment; and the status line control hands
// that screen at each last detach.
#include <cstdio>

#include "platform/events.h"
#include "platform/screen.h"
#include "platform/tone.h"
#include "platform/window.h"
#include "resources/image_ids.h"

static const ScreenOps *active;
static int chosen;
static int attached;
static int started;  // the screen attached once: until then the log screen stands in

static char statusLine[256];

void SetStatusLine(const char *line)
{
    std::snprintf(statusLine, sizeof statusLine, "%s", line);
}

static const ScreenOps *Current()
{
    return active && started ? active : &logScreen;
}

HAB WinInitialize(ULONG)
{
    if (!chosen) {
        chosen = 1;
        active = ChooseScreen();
    }
    if (!active)
        return 0;
    if (attached == 0 && active->attach() < 0)
        return 0;
    attached++;
    started = 1;
    return 1;
}

HMQ WinCreateMsgQueue(HAB hab, LONG)
{
    return hab ? 1 : 0;
}

BOOL WinDestroyMsgQueue(HMQ)
{
    return TRUE;
}

BOOL WinTerminate(HAB)
{
    if (attached > 0 && --attached == 0) {
        active->detach();
        // Between attachments velk polls: the screen may say so.
        active->status(statusLine);
    }
    return TRUE;
}

// Boxes and the dialog serve what the control layer set (events.h) while
// they wait; what is to end before it is shown is not shown at all.
ULONG WinMessageBox(HWND, HWND, const char *text, const char *title, USHORT, ULONG style)
{
    if (!BeginWaiting(WAITING_BOX))
        Current()->box(text ? text : "", title ? title : "", style);
    EndWaiting();
    return DID_OK;
}

ULONG WinDlgBox(HWND, HWND, PFNWP proc, HMODULE, ULONG dlgId, void *)
{
    if (!active || !active->dialog)
        return DID_ERROR;
    HWND dlg = DlgCreate(proc, dlgId);
    if (!dlg)
        return DID_ERROR;
    ULONG result = DID_CANCEL;
    if (BeginWaiting(WAITING_DIALOG)) {
        DlgClose(dlg);  // as the frame's close: Cancel
        DlgDismissed(dlg, &result);
    } else {
        result = active->dialog(dlg);
    }
    EndWaiting();
    DlgDestroy(dlg);
    return result;
}

HPOINTER WinLoadPointer(HWND, HMODULE, ULONG id)
{
    return id >= IMG_MAIL && id <= IMG_NEW_MAIL_ALT ? id : 0;  // the pointers alone
}

BOOL WinDestroyPointer(HPOINTER)
{
    return TRUE;
}

BOOL WinLockPointerUpdate(HWND, HPOINTER ptr, ULONG milliseconds)
{
    if (!ptr)
        return FALSE;
    Current()->pointer(ptr, milliseconds);
    return TRUE;
}

ULONG DosBeep(ULONG frequency, ULONG milliseconds)
{
    int played = PlayTone(frequency, milliseconds) == 0;
    Current()->tone(frequency, milliseconds, played);
    return 0;
}

void WinWaitSeconds(ULONG seconds)
{
    Current()->wait(seconds, nullptr, 0);
}

int WinWaitEvents(ULONG seconds, const int *fds, int nfds)
{
    return Current()->wait(seconds, fds, nfds);
}

int ScreenHasDialog()
{
    return active && active->dialog ? 1 : 0;
}
