// One IMAP check (RFC 9051, RFC 3501): greeting, CAPABILITY, STARTTLS,
// LOGIN (or AUTHENTICATE PLAIN, RFC 4616), STATUS INBOX, LOGOUT; and the IDLE
// session (RFC 2177) that keeps the connection between checks. velk never
// selects a mailbox read-write and never stores a flag: EXAMINE only.
//
// Mail waits when INBOX holds unseen messages; it is new when UIDNEXT grew
// or UIDVALIDITY changed since the last complete check, and unseen remain.
#pragma once

#include "mail/protocol.h"

// IMAP's table, named by the imap, imaps and imap+insecure schemes
// (server.cpp). Its check keeps the connection for IDLE when asked to and
// the server announces it; its push members are that IDLE session. --check
// keeps UIDVALIDITY and UIDNEXT in the state folder's file "imap".
extern const ProtocolOps imapProtocol;
