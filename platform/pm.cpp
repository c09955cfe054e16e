// Attachment, boxes, pointers, tones and the interval wait, forwarded to the
// screen chosen at the first attachment.
#include <cstdio>
#include <cstdlib>

#include "platform/screen.h"
#include "platform/tone.h"
#include "platform/visible.h"
#include "platform/window.h"

static const Screen *active;
static int chosen;
static int attached;

static const Screen *Current()
{
    return active ? active : &logScreen;
}

HAB WinInitialize(ULONG)
{
    if (!chosen) {
        chosen = 1;
        active = ChooseScreen();
        if (!active) {
            char name[64];
            const char *env = std::getenv("VELK_UI");
            Visible(name, sizeof name, env ? env : "");
            std::fprintf(stderr, "velk: no screen named \"%s\"\n", name);
        }
    }
    if (!active)
        return 0;
    if (attached == 0 && active->attach() < 0)
        return 0;
    attached++;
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
    if (attached > 0 && --attached == 0)
        active->detach();
    return TRUE;
}

ULONG WinMessageBox(HWND, HWND, const char *text, const char *title, USHORT, ULONG style)
{
    Current()->box(text ? text : "", title ? title : "", style);
    return DID_OK;
}

ULONG WinDlgBox(HWND, HWND, PFNWP proc, HMODULE, ULONG dlgId, void *)
{
    if (!active || !active->dialog)
        return DID_ERROR;
    HWND dlg = DlgCreate(proc, dlgId);
    if (!dlg)
        return DID_ERROR;
    ULONG result = active->dialog(dlg);
    DlgDestroy(dlg);
    return result;
}

HPOINTER WinLoadPointer(HWND, HMODULE, ULONG id)
{
    return id >= 201 && id <= 208 ? id : 0;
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
    Current()->wait(seconds);
}
