// velk in the desktop session, where a session bus exists: the status item
// that shows the last check and offers "Check now", "Settings…" and "Quit",
// the request of a second start, and the wait between checks that serves
// them all.
#pragma once

#include "platform/pm.h"

// The outcome of one cycle, for the status item.
enum CycleOutcome {
    CYCLE_CHECKED,       // lastCheck holds what the check found (or refused)
    CYCLE_NO_CONNECTION  // the connection attempt failed
};

// After start-up: connects to the session bus when there is one, takes this
// watcher's name and shows the status item. Nothing when there is none.
void DesktopStart();

// The wait between checks, with the bus served meanwhile ("Settings…", a
// second start's request, "Open mail"): the index of the first of fds that
// became readable, or one of these.
constexpr int WAIT_TIME = -1, WAIT_CHECK = -2, WAIT_QUIT = -3;
int DesktopWait(ULONG seconds, const int *fds, int nfds);

// Ends the wait between checks: 0 when the next check is due (its time came,
// or "Check now"), -1 when the user chose "Quit". Meanwhile "Settings…" and a
// second start's request show the settings dialog.
int WaitNextCheck(ULONG seconds);

// In a forked child: closes its copy of the bus connection, so the status
// item leaves the panel when velk ends, whatever the child does.
void DesktopForgetInChild();

// Says once on standard error that no notification server answered --notify.
void SayNotesUnanswered();

// The status item after a cycle (and SayNotesUnanswered).
void DesktopAfterCycle(CycleOutcome outcome);

// What the item shows for the last cycle, written for the tooltip (tests).
struct ItemLook {
    const char *status, *iconName;
    int iconId;
    char body[600];
};
void ItemLookFor(CycleOutcome outcome, ItemLook *look);
