#include "notify/notify.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "notify/desknote.h"
#include "platform/attach.h"
#include "resources/image_ids.h"

HPOINTER hMailPointer;
HPOINTER hMailQueryPointer;
HPOINTER hNoMailQueryPointer;
HPOINTER hNewMailPointer;

void LoadPointerSet()
{
    ULONG alt = AltPoint ? IMG_ALT_OFFSET : 0;
    hMailPointer = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, IMG_MAIL + alt);
    hNewMailPointer = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, IMG_NEW_MAIL + alt);
    hMailQueryPointer = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, IMG_MAIL_QUERY + alt);
    hNoMailQueryPointer = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, IMG_NO_MAIL_QUERY + alt);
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

void NotifyMail(HPOINTER handle, const MailNews &news)
{
    char text[100];
    std::snprintf(text, sizeof text, "You have New Mail!!\n  %s", news.status);
    ShowPointer(handle, MAIL_POINTER_MS);
    // A desktop notification does not wait for the tone, which lasts its
    // length (ALSA drains it; the X bell is held for it); the box, which
    // waits for OK, comes after it.
    int noted = ShowMsgBox && NoteMail(news) == 0;
    if (!Quiet)
        DosBeep(MAIL_HZ, MAIL_MS);
    if (ShowMsgBox && !noted)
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

void SockErrorBox(const char *title, const char *detail, const char *summary, int signIn)
{
    if (NoteError(summary, detail, signIn) == 0)
        return;
    char text[256];
    ErrorText(text, sizeof text, title, detail);
    AttachedBox(text, BOX_TITLE, MB_OK | MB_ERROR | MB_MOVEABLE);
}
