// Line I/O over a TCP connection. The sockets are non-blocking and every
// wait is bounded (socket.cpp: WAIT_SECONDS per wait, CHECK_SECONDS per
// connection), so a server that stops answering costs a bounded time. A
// connection is a descriptor; negative means failure. The caller closes it
// with SockClose. Nothing here prints: a failure's reason is given back.
#pragma once

#include <cstddef>

#include "mail/server.h"

constexpr int SOCK_BUFSIZE = 4096;  // the read-ahead's size: one receive at most
constexpr int SOCK_WHY_SIZE = 160;  // room for a receive failure's reason

// Connects to the server the text names (mail/server.h): a bare host name
// or address, or a scheme, host and port; port is the one for a text that
// names none. Every address of the name is tried in turn, the lookup
// included, within the connection's time.
int Socket(const char *host, int port);

// Set when Socket refused the text itself and tried nothing: the reason, in
// parentheses, for a box. Empty otherwise.
constexpr int REFUSED_SIZE = 160;
extern char sockRefused[REFUSED_SIZE];

// Why the last Socket that tried to connect failed, and to what: the host
// as the text names it and the port tried. The reason is lower case and
// says what failed: "connection refused", "timed out", "no route to host",
// "name not found", ... Set by every Socket that failed after the text was
// read; emptied by one that connected.
struct ConnectFailure {
    char host[HOST_SIZE];
    int port;
    char why[96];
    // 1: the machine has no way to the server, not the server failed: every
    // address had no route (ENETUNREACH, EHOSTUNREACH), or the name could
    // not be looked up while no network is up. Never for a loopback server.
    int offline;
};
extern ConnectFailure sockFailure;

// The scheme of the server a descriptor from Socket was opened for.
ServerScheme SockScheme(int s);

// The protocol table of the server a descriptor from Socket was opened for;
// plain POP3's for any other descriptor (DefaultProtocol).
const ProtocolOps *SockProtocol(int s);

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

// Reads one line, without its LF or CR LF, into line (size bytes), saying
// how the line came: whole, cut for lack of room (the rest follows on the
// next call), or why none came (then SockWhy says more).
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

// Reading without waiting, for a connection kept between checks (IMAP
// IDLE), whose wait serves the session bus between reads. Each call takes
// what has come, with at most one receive from the system.
constexpr int LINE_AGAIN = -5;  // the line (or the bytes) did not all come yet
// SockGetLine's line from what has come: line holds *have bytes of it from
// the calls before, and what came since is added. LINE_WHOLE or LINE_CUT as
// SockGetLine says them (*have is 0 again), LINE_AGAIN with *have bytes of
// the line kept in line for the next call, LINE_CLOSED or LINE_FAILED.
int SockGetLineNow(int s, char *line, int size, int *have);
// SockGetBytes from what has come: *have of count bytes are in bytes.
// LINE_WHOLE once all have come, LINE_AGAIN, LINE_CLOSED or LINE_FAILED.
int SockGetBytesNow(int s, char *bytes, int count, int *have);
// 1 when bytes of s were received that are not yet a whole TLS record: a
// response has begun that no line shows yet.
int SockPartial(int s);

// Why the last failed SockGetLine (or SockGets) failed: the system's error
// text ("Connection timed out", ...), "connection closed by the server", or
// what TLS said. Kept until the next failure or the connection's end.
const char *SockWhy();

// Sends bytes, or formatted text (at most 2047 bytes; a longer one is not
// sent at all). Each returns 0, or -1 when not all of it was sent.
int SockWrite(int s, const char *bytes, int count);
int SockPrintf(int s, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Test-only (tests, benchmarks, fuzzer) ----------------------------------

// SockGetLine as 0, or -1 when no whole or cut line came (SockWhy says
// why). The conversations read with SockGetLine itself.
int SockGets(int s, char *line, int size);

// Sends text with CR LF: 0, or -1 as SockWrite. The conversations send
// with SockPrintf and SockWrite.
int SockPuts(int s, const char *text);

// Forgets the connection record (no descriptor is closed) and empties the
// read-ahead, so that a test starts as a fresh process would.
void SockResetForTest();

// How many received bytes the read-ahead holds unread; *start gets where
// they begin in buffer1.
int SockUnreadForTest(int *start);
