/*
 * Pairs window-manager set-up and tear-down around one message box, the queue destroyed before the
 * anchor block it was created on.
 */
#include "platform/attach.h"

HAB hab;
HMQ hmq;

void AttachWindowManager()
{
    hab = WinInitialize(0);
    hmq = hab ? WinCreateMsgQueue(hab, 0) : 0;
}

void DetachWindowManager()
{
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

void AttachedBox(const char *text, const char *title, ULONG style)
{
    AttachWindowManager();
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, title, 0, style);
    DetachWindowManager();
}
