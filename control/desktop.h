// velk in the desktop session, where a session bus exists: the status item
// that shows the last check and offers "Check now", "Settings…" and "Quit",
// and the settings dialog shown again for "Settings…" or a second start's
// request. The wait between checks (control/wait.h) serves them.
#pragma once

#include "platform/bus.h"

// The outcome of one cycle, for the status item.
enum CycleOutcome {
    CYCLE_CHECKED,        // lastCheck holds what the check found (or refused)
    CYCLE_NO_CONNECTION,  // the connection attempt failed
    CYCLE_PUSHING,        // as CYCLE_CHECKED, and the server tells what comes (IMAP IDLE)
};

// After start-up: connects to the session bus when there is one, takes this
// watcher's name and shows the status item. Nothing when there is none.
void DesktopStart();

// The session bus velk serves, once DesktopStart connected it; null: none.
const BusOps *DesktopBus();

// "Settings…" and a second start's request: the settings dialog again, when
// the screen has one. OK saves the settings, reloads the pointers, sets the
// status line and returns 1 (the caller checks with them at once); Cancel
// leaves every setting as it was (0). The status item then shows them.
int ShowSettingsAgain();

// In a forked child: closes its copy of the bus connection, so the status
// item leaves the panel when velk ends, whatever the child does.
void DesktopForgetInChild();

// Says once on standard error that no notification server answered --notify.
void SayNotesUnanswered();

// The status item after a cycle (and SayNotesUnanswered).
void DesktopAfterCycle(CycleOutcome outcome);

// What the item shows for the last cycle, written for the tooltip (tests):
// headline the state in a few words ("2 messages waiting", "Password
// refused"), for the tooltip's title line after the account (some panels,
// LXQt's, show only that line); body the status line or the error, and when.
struct ItemLook {
    const char *status, *iconName;
    int iconId;
    char body[2400];  // room for each IMAP folder's line
    char headline[128];
    char label[24];  // the count beside the icon, for panels that show a label; "" none
};
void ItemLookFor(CycleOutcome outcome, ItemLook *look);
