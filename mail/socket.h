// Blocking line I/O over a TCP connection. A connection is a descriptor;
// negative means failure. The caller closes it with SockClose.
#pragma once

#include <cstddef>

#include "mail/server.h"

constexpr int SOCK_BUFSIZE = 4096;

// A peer that stops answering costs at most this long per wait, and one
// connection at most CHECK_SECONDS from Socket on, whatever it drips.
constexpr int WAIT_SECONDS = 30;
constexpr int CHECK_SECONDS = 110;

// Connects to the server the text names (mail/server.h): host as it always
// was, or a scheme, host and port; port is the one for a text that names
// none. Every address of the name is tried in turn, the lookup included,
// within the connection's time.
int Socket(const char *host, int port);

// Set when Socket refused the text itself and tried nothing: the reason, in
// parentheses, for a box. Empty otherwise.
constexpr int REFUSED_SIZE = 160;
extern char sockRefused[REFUSED_SIZE];

// The scheme of the server a descriptor from Socket was opened for.
ServerScheme SockScheme(int s);

// The conversation the server of a descriptor from Socket speaks.
ServerProtocol SockProtocol(int s);

// A connection kept across waits (IMAP IDLE) gets CHECK_SECONDS again from
// now for the exchange that follows.
void SockRenew(int s);

// 1 when bytes of s were received (or decrypted) and not yet read: a wait
// on the descriptor would not see them.
int SockPending(int s);

// TLS on a connection from Socket, from here on: what was received before
// is dropped, then the handshake, bounded like every wait; the reads and
// sends that follow go through TLS. Returns 0; -1 with why (in
// parentheses) when it failed; -2 when the server did not answer in time
// or went away.
int SockStartTls(int s, char *why, size_t size);

// Closes a connection and drops all of its state (TLS session, read-ahead).
void SockClose(int s);

int SockGets(int s, char *line, int size);

// SockGets, saying how the line came: whole, cut for lack of room (the rest
// follows on the next call), or why none came.
enum SockLine {
    LINE_WHOLE = 0,
    LINE_CUT = 1,
    LINE_WAITED = -1,   // nothing of the line came within the wait
    LINE_STALLED = -2,  // part of it came, then the wait ran out
    LINE_CLOSED = -3,   // end of stream
    LINE_FAILED = -4,   // the receive failed (a reset, ...)
};
int SockGetLine(int s, char *line, int size);
// Exactly count bytes, line ends and all (an IMAP literal): LINE_WHOLE, or
// LINE_STALLED, LINE_CLOSED, LINE_FAILED as SockGetLine says them.
int SockGetBytes(int s, char *bytes, int count);
int SockPuts(int s, const char *text);
int SockWrite(int s, const char *bytes, int count);
int SockRead(int s, char *buffer, int count);
int SockPrintf(int s, const char *format, ...) __attribute__((format(printf, 2, 3)));
int SockStatus(int s, int seconds);

// The read-ahead state. One for the process; Socket and SockClose empty it.
extern char buffer1[SOCK_BUFSIZE];
extern char *buffer;
extern int bufsize;
