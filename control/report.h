// The watcher's side of a check: what the user is told once the session is
// over.
#pragma once

// One whole check on a connected descriptor (hSock, from Socket):
// CheckMailbox, then each failed receive's line on standard error, then
// ReportCheck. Closes the descriptor.
void RunCheck(int hSock);

// Tells the user what lastCheck found: the error box of a refused step
// (with ReportErrors), or the mail notification.
void ReportCheck();
