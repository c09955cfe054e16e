#pragma once

extern int IsFirst;      // no check has started yet
extern int CantGetSock;  // the last connection failed while auto-exit was on
extern int hSock;

// Checks at once, then every POPTime + 1 minutes; returns only by auto-exit.
void PollLoop();
