// One IMAP check (RFC 9051, RFC 3501): greeting, CAPABILITY, STARTTLS,
// LOGIN (or AUTHENTICATE PLAIN, RFC 4616), STATUS INBOX, LOGOUT; and the IDLE
// session (RFC 2177) that keeps the connection between checks. velk never
// selects a mailbox read-write and never stores a flag: EXAMINE only.
//
// Mail waits when INBOX holds unseen messages; it is new when UIDNEXT grew
// or UIDVALIDITY changed since the last complete check, and unseen remain.
#pragma once

// UIDVALIDITY and UIDNEXT of the last complete check; -1 before the first.
// They live for the whole process (--check keeps them in the state folder).
extern long oldUidValidity;
extern long oldUidNext;

// Runs the check on a connected descriptor from Socket and fills lastCheck
// (the two values above too). With keep and a server that announces IDLE,
// the connection is left open after STATUS and 1 is returned; otherwise it
// is closed (LOGOUT after a complete check) and 0 returned.
int ImapCheck(int s, int keep);

// On a connection ImapCheck kept: EXAMINE INBOX, then IDLE. Returns 0
// while idling; 1 while idling when the mailbox changed since STATUS
// (lastCheck holds the new count); -1 when it failed, the connection closed.
int ImapIdleStart(int s);

// What the server sent while idling (call when the descriptor is readable,
// or SockPending): 1 when the mailbox changed (EXISTS, EXPUNGE, FETCH), 0
// when nothing did, -1 when the connection ended (closed: BYE, end of
// stream, a response velk does not read).
int ImapIdleRead(int s);

// DONE, then, when count is set or something changed, the unseen messages
// counted on this connection (lastCheck filled), then IDLE again. The
// server answers within one wait or the connection is closed. Returns 1
// when lastCheck holds a new count, 0 when it does not, -1 when closed.
int ImapIdleRenew(int s, int count);

// Ends a kept connection: DONE and LOGOUT without waiting, then closed.
void ImapIdleStop(int s);
