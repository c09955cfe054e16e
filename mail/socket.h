// Blocking line I/O over a TCP connection. A connection is a descriptor;
// negative means failure. The caller closes it.
#pragma once

constexpr int SOCK_BUFSIZE = 4096;

// A peer that stops answering costs at most this long per wait, and one
// connection at most CHECK_SECONDS from Socket on, whatever it drips.
constexpr int WAIT_SECONDS = 30;
constexpr int CHECK_SECONDS = 110;

int Socket(const char *host, int port);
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
int SockPuts(int s, const char *text);
int SockWrite(int s, const char *bytes, int count);
int SockRead(int s, char *buffer, int count);
int SockPrintf(int s, const char *format, ...) __attribute__((format(printf, 2, 3)));
int SockStatus(int s, int seconds);

// The read-ahead state, shared by every connection of the process.
extern char buffer1[SOCK_BUFSIZE];
extern char *buffer;
extern int bufsize;
