// A mail protocol as the rest of velk sees it: one static table per
// protocol (pop3.cpp, imap.cpp), reached from the rows of the scheme table
// in server.cpp that name it (Server::protocol, SockProtocol). control/
// calls a conversation only through its table.
#pragma once

#include <cstddef>

#include "mail/check.h"

// One number of CheckResult that --check --json gives for a protocol,
// beyond count and octets.
struct ProtocolField {
    const char *name;          // the JSON member's name
    long CheckResult::*value;  // the number; -1 (shown as null) when not known
};

struct ProtocolOps {
    const char *name;  // the protocol as a person names it: "POP3", "IMAP"

    // One check on a connected descriptor from Socket: TLS as the scheme
    // says, the conversation, lastCheck filled; nothing shown. With keep and
    // a server that can push, the connection is left open logged in and 1
    // returned (the push members below own it then); otherwise it is closed
    // and 0 returned.
    int (*check)(int s, int keep);

    // Push: the connection a check kept, waited on between checks. Null
    // members where the protocol has none (its check never keeps one).
    // After pushStart the members never wait for the server: each takes
    // what has come and returns, so that the wait serves the bus between
    // them. Each returns 1 when lastCheck holds a new count (to be told), 0
    // when it does not, -1 when the connection ended (it is closed then).
    // pushStart begins waiting for the server's word; 1 when the mailbox
    // changed since the check.
    int (*pushStart)(int s);
    // The descriptor is readable (or SockPending), or the time pushDue
    // gave came.
    int (*pushRead)(int s);
    // Asks again: with count (or after a change) the mailbox is counted on
    // the connection, lastCheck filled; then the wait begins anew. The
    // count is told by a later pushRead.
    int (*pushRenew)(int s, int count);
    // When pushRead is to be called though nothing came (NowMs; 0: never):
    // a bound on an answer, a count put off. *watch 0: the descriptor is not
    // waited on until then (a flood's reading is paused).
    long (*pushDue)(int s, int *watch);
    // Ends the wait and the session politely, without waiting for an
    // answer, and closes the connection.
    void (*pushStop)(int s);

    // What --check keeps across runs, so that one run tells whether another
    // one's mail was new: a file of the state folder (control/state.h).
    const char *stateFile;  // its name there
    // Takes the file's text ("" when there is none) as what the last check
    // of this process found.
    void (*stateLoad)(const char *text);
    // What the last check found, as the file keeps it; the file is written
    // when a check changed it.
    void (*stateText)(char *text, size_t size);

    // --check --json's numbers of this protocol, ended by a null name; null
    // when it has none.
    const ProtocolField *fields;
};
