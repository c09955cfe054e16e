#include "notify/notify.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "notify/desknote.h"
#include "platform/attach.h"

HPOINTER hMailPointer;
HPOINTER hMailQueryPointer;
HPOINTER hNoMailQueryPointer;
HPOINTER hNewMailPointer;

// Resource ids of the default set; the alternate set is the same plus 4.
constexpr ULONG ID_MAIL = 201, ID_MAILQUERY = 202, ID_NOMAILQUERY = 203, ID_NEWMAIL = 204, ALT_OFFSET = 4;

void LoadPointerSet()
{
    ULONG alt = AltPoint ? ALT_OFFSET : 0;
    hMailPointer = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_MAIL + alt);
    hNewMailPointer = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_NEWMAIL + alt);
    hMailQueryPointer = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_MAILQUERY + alt);
    hNoMailQueryPointer = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_NOMAILQUERY + alt);
}

void DestroyPointerSet()
{
    WinDestroyPointer(hMailPointer);
    WinDestroyPointer(hNewMailPointer);
    WinDestroyPointer(hMailQueryPointer);
    WinDestroyPointer(hNoMailQueryPointer);
}

void ShowPointer(HPOINTER handle, ULONG milliseconds)
{
    WinLockPointerUpdate(HWND_DESKTOP, handle, milliseconds);
}

void NotifyMail(HPOINTER handle, const char *status)
{
    char text[100];
    std::snprintf(text, sizeof text, "You have New Mail!!\n  %s", status);
    ShowPointer(handle, MAIL_POINTER_MS);
    if (!Quiet)
        DosBeep(MAIL_HZ, MAIL_MS);
    if (ShowMsgBox && NoteMail(status, handle == hNewMailPointer) < 0)
        SockMsgBox(text);
}

// Polling holds no attachment, so each box makes one of its own.
void SockMsgBox(const char *text)
{
    AttachedBox(text, BOX_TITLE, MB_OK | MB_INFORMATION | MB_SYSTEMMODAL);
}

void ErrorText(char *out, size_t size, const char *title, const char *detail)
{
    std::snprintf(out, size, "%s %.*s", title, DETAIL_MAX, detail);
}

void SockErrorBox(const char *title, const char *detail, const char *summary)
{
    char text[256];
    ErrorText(text, sizeof text, title, detail);
    if (NoteError(summary, text) == 0)
        return;
    AttachedBox(text, BOX_TITLE, MB_OK | MB_ERROR | MB_MOVEABLE);
}
