// Waiting on descriptors besides the clock: what ends the wait between two
// checks early (a push connection, the session bus), and what every box and
// dialog serves while it waits for the user.
#pragma once

// Waits up to ms (negative: no limit) for one of fds to become readable or
// hang up. Returns its index, -1 when the time ran out (or nfds is 0 and it
// has passed). A signal that interrupts the wait does not shorten it.
int WaitReadable(const int *fds, int nfds, long ms);

// SIGTERM, SIGINT and SIGHUP inside the waits that arm them (where a
// connection is open that velk should end politely); elsewhere their
// default actions stand. The handler only notes the signal and writes a
// byte to a pipe (the self-pipe), whose read end the wait watches beside its
// own descriptors, so that no screen's wait can miss it.
// Arms them (a signal the starter ignored stays ignored) and returns the
// pipe's read end to watch, or -1 when there is none.
int ArmLeaveSignals();
void DisarmLeaveSignals();
// The signal that came while armed, or 0.
int LeaveSignal();
// Ends the process as sig's default action does (the status its sender
// expects), after velk has left politely.
[[noreturn]] void RaiseLeaveSignal(int sig);

// What is open while the user is waited for (pm.cpp says which).
enum Waiting { WAITING_BOX, WAITING_DIALOG };

// What the waits for the user serve besides the user's input, whatever it is
// (the control layer sets the session bus here when it is there): the
// screens watch its descriptors in their loops and call WaitServe when one
// is readable or its time came.
struct WaitService {
    int (*fds)(int *fds, int max);  // the descriptors to watch now (at most max): how many
    long (*timeoutMs)();            // milliseconds until it is served anyway; -1: no time
    // Reads and answers what came, never waiting long; nonzero: what is
    // open is to end now (a box as OK would, the dialog as Cancel would).
    int (*serve)(Waiting what);
    void (*before)(Waiting what);   // just before a box or the dialog is shown
};
void SetWaitService(const WaitService *service);  // null: none

// pm.cpp, around each box and dialog: BeginWaiting calls before, then
// serves what came meanwhile; nonzero: what was to be shown is to end at once.
int BeginWaiting(Waiting what);
void EndWaiting();

// For a screen's loop while a box or dialog is open: the descriptors to watch
// beside its own (at most max), the wait shortened to when the service is
// due (ms negative: no limit), and the service itself (nonzero: end what is
// open now). Nothing when no service is set or nothing is open.
int WaitServedFds(int *fds, int max);
long WaitServedMs(long ms);
int WaitServe();
