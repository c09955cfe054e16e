// The watcher's polling loop.
#pragma once

// Checks at once, then every POPTime + 1 minutes, or waits on the push
// connection a check kept (made again within seconds when it is lost). New
// settings from the dialog are checked at once. Returns by auto-exit (a
// second failed connection in a row at the interval while EnableEnd is set),
// "Quit", or SIGTERM, SIGINT or SIGHUP while waiting on a push connection
// (LeaveSignal), the push connection ended politely.
void PollLoop();
