// The watcher's side of a check: what the user is told once the session is
// over.
#pragma once

// One whole check on a connected descriptor (hSock, from Socket), whatever
// its protocol: CheckMailbox, then each failed receive's line on standard
// error, then ReportCheck. The descriptor is closed, unless keep (the
// watcher waits for the server's push) and the protocol kept it logged in:
// 1 then, the protocol's push members own it (mail/protocol.h). With
// holdToken, a refused token is not told: the watcher renews it first.
int RunCheck(int hSock, int keep = 0, int holdToken = 0);

// Tells the user what lastCheck found: the error box of a refused step
// (with ReportErrors), or the mail notification.
void ReportCheck();

// Each IMAP folder of the last check that the server refused, on standard
// error: "velk: folder "NAME" is not watched: WHY", made visible.
void SayRefusedFolders();
