// velk --check: one check with the saved settings on no screen at all, the
// answer on standard output (a line, or one JSON object with --json) and in
// the exit status, as scripts, cron jobs and status bars expect of a mail
// checker (fetchmail's numbering).
#pragma once

enum CheckExit {
    EXIT_MAIL = 0,        // mail waits (with --new-only: new mail)
    EXIT_NO_MAIL = 1,     // the mailbox is empty (with --new-only: or nothing new)
    EXIT_NO_CONNECT = 2,  // name lookup, connection or TLS failed
    EXIT_LOGIN = 3,       // the user name or the password was refused
    EXIT_PROTOCOL = 4,    // greeting or STAT refused, or the server stopped answering
    EXIT_UNUSABLE = 5,    // unusable settings or arguments
    EXIT_BUSY = 9,        // the mailbox is busy for now (IMAP [INUSE], [UNAVAILABLE]); fetchmail's LOCKBUSY
};

extern int CheckJson;     // --json: one JSON object instead of a line
extern int CheckNewOnly;  // --new-only: mail that is not new counts as none
extern char CheckUsage[160];  // what is wrong with the arguments (raw), or ""

// Runs the check and returns the exit status. Reads the settings file but
// never writes it; remembers the status line across runs (control/state.h).
int CheckOnce();
