// Waiting on descriptors besides the clock: what ends the wait between two
// checks early (a push connection, the session bus).
#pragma once

// Waits up to ms (negative: no limit) for one of fds to become readable or
// hang up. Returns its index, -1 when the time ran out (or nfds is 0 and it
// has passed). A signal that interrupts the wait does not shorten it.
int WaitReadable(const int *fds, int nfds, long ms);
