// The watcher's polling loop.
#pragma once

// Checks at once, then every POPTime + 1 minutes; returns only by auto-exit
// (a second failed connection in a row while EnableEnd is set).
void PollLoop();
