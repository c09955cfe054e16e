// The wait between checks, on every screen: WinWaitEvents, with the session
// bus served meanwhile when there is one ("Check now", "Quit", "Settings…",
// "Open mail", a second start's request).
#pragma once

#include "platform/pm.h"

// The index of the first of fds that became readable, or one of these: the
// time came, "Check now", "Quit" (or, in a wait on fds, SIGTERM, SIGINT or
// SIGHUP: LeaveSignal says which), new settings taken with OK in the dialog
// that "Settings…" or a second start's request showed meanwhile.
constexpr int WAIT_TIME = -1, WAIT_CHECK = -2, WAIT_QUIT = -3, WAIT_SETTINGS = -4;
int DesktopWait(ULONG seconds, const int *fds, int nfds);
