// The machine without a network (a laptop offline for lunch): no failed
// server, so the poll loop neither counts it toward auto-exit nor shows it
// as one; it waits for the network and checks again as soon as it is back.
#pragma once

#include "platform/pm.h"

// Whether the connection attempt that gave hSock (from Socket) failed for
// want of a network (sockFailure.offline). Any other outcome ends the
// offline spell: the next one is told again.
int NetworkDown(int hSock);

// Says once per offline spell that velk waits for the network, then waits
// until a link, address or route changes and some network is up, "Check
// now", or at most seconds (a change the kernel does not tell). 0: check at
// once; -1: the user chose "Quit".
int WaitForNetwork(ULONG seconds);

// While a push connection idles: a descriptor told of network changes (-1
// when none could be had), for the idle wait to watch beside the
// connection; PathGone after it became readable: 1 when the connection's
// own address went away (closed and made again at once, not after the
// two minutes keep-alive takes), 0 for any other change.
int PathWatchFd();
int PathGone(int s);
