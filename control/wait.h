// The wait between checks, on every screen: WinWaitEvents, with the session
// bus served meanwhile when there is one ("Check now", "Quit", "Settings…",
// "Open mail", a second start's request).
#pragma once

#include "platform/pm.h"

// The index of the first of fds that became readable, or one of these.
constexpr int WAIT_TIME = -1, WAIT_CHECK = -2, WAIT_QUIT = -3;
int DesktopWait(ULONG seconds, const int *fds, int nfds);

// Ends the wait between checks: 0 when the next check is due (its time came,
// or "Check now"), -1 when the user chose "Quit". Meanwhile "Settings…" and a
// second start's request show the settings dialog.
int WaitNextCheck(ULONG seconds);
