// The settings record: process-wide, filled by LoadSettings and the settings
// dialog, read by everything else.
#pragma once

#include "platform/limits.h"  // TEXT_SIZE, SETTINGS_SEP

// The settings, under the names velk's logic was written against; the check
// boxes' labels in the dialog are in quotes.
extern char POPServer[TEXT_SIZE];  // the server text (mail/server.h): a host, host:port or scheme://
extern char POPUser[TEXT_SIZE];    // the user name USER sends
extern char POPPass[TEXT_SIZE];    // the password PASS sends
extern short POPPort;              // 110, or 109 ("Port 109")
extern short POPTime;              // the interval index: a check every POPTime + 1 minutes
extern int ShowMsgBox;             // show the new-mail box ("MsgBox Notification")
extern int EnableEnd;              // end after two connection failures in a row ("AutoExit")
extern int ShowNewOnly;            // tell only of mail new since the last check ("Notify New Only")
extern int ReportErrors;           // show the error boxes ("Error Notification")
extern int Quiet;                  // no mail tone and no shutdown tone ("Quiet")
extern int AltPoint;               // the alternate pointer set ("Alt Pointers")
extern int QueryCursor;            // flash the query pointers at each check ("QueryCursor")

// A missing file leaves the record as it is. A file that exists but cannot be
// read whole (not a regular file, a read error, no end to its fields) gives
// what could be read, is said once on standard error, and is never replaced
// by SaveSettings. A save replaces the file atomically (through a symbolic
// link, the link's target); one that fails leaves the old file as it was.
// In a folder that takes no new file, a settings file that may be written
// is written over in place.
void LoadSettings();
void SaveSettings();

// Where the settings file is: "velk.ini" in the current directory, or in
// $XDG_CONFIG_HOME/velk (default ~/.config/velk) when the current directory
// is not usable. Decided at the first call.
const char *SettingsPath();

// Wipes the server, the user name and the password (and nothing else keeps
// a copy: the file's bytes and the record written are wiped as soon as they
// are used), for a process that must hold no secret of velk's.
void ForgetSecrets();

// Puts every setting back to its default. For tests, benchmarks and the
// fuzzer: velk itself starts from the defaults the record is built with.
void DefaultSettings();
