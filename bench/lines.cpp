/*
 * Fills a Unix socket pair with 80-byte lines and counts them back by three routes: SockGets, recv
 * with memchr, and memchr over the bytes in memory. The two socket drains consume what Refill
 * queued, so each needs its own Refill first; the memory scan needs none. Opening ends with the
 * pair empty.
 */
#include "bench/lines.h"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "mail/check.h"
#include "mail/socket.h"

static int Open(LineStream &ls, size_t lines)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        return -1;
    ls.rx = sv[0];
    ls.tx = sv[1];
    ls.lines = lines;
    ls.bytes.clear();
    ls.bytes.reserve(lines * LINE_BYTES);
    for (size_t i = 0; i < lines; i++) {
        // The format pads or cuts to exactly 78 characters, so with CR LF every line is 80 bytes;
        // the extra byte holds the terminator, which append leaves out.
        char line[LINE_BYTES + 1];
        // 78 visible bytes that vary from line to line, then CR LF.
        std::snprintf(line, sizeof line, "%-78.78s\r\n",
                      ("+OK " + std::to_string(i * 2654435761u % 1000003u) + " message line of the stream ...........")
                          .c_str());
        ls.bytes.append(line, LINE_BYTES);
    }
    // Room for the whole fill, with the kernel's per-buffer overhead.
    int size = static_cast<int>(ls.bytes.size() * 2);
    setsockopt(ls.tx, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(ls.rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // The kernel may cap the sizes asked for, so a trial fill and drain proves that one fill fits.
    if (Refill(ls) < 0 || DrainWithRecvMemchr(ls) != lines) {
        CloseLineStream(ls);
        return -1;
    }
    return 0;
}

// Starting from 1000, this tries 1000, 500, 250 and 125, then gives up at 62. Count against
// ls.lines afterwards, not the number asked for.
int OpenLineStream(LineStream &ls, size_t lines)
{
    // A machine with small socket buffers gets a smaller fill.
    for (; lines >= 64; lines /= 2)
        if (Open(ls, lines) == 0)
            return 0;
    return -1;
}

void CloseLineStream(LineStream &ls)
{
    if (ls.rx >= 0)
        close(ls.rx);
    if (ls.tx >= 0)
        close(ls.tx);
    ls.rx = ls.tx = -1;
}

// On failure the part already sent stays queued.
int Refill(LineStream &ls)
{
    const char *p = ls.bytes.data();
    size_t left = ls.bytes.size();
    while (left > 0) {
        ssize_t w = send(ls.tx, p, left, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w <= 0)
            return -1;
        p += w;
        left -= static_cast<size_t>(w);
    }
    return 0;
}

size_t DrainWithSockGets(LineStream &ls)
{
    char line[LINE_SIZE];
    size_t n = 0;
    SockResetForTest();
    while (n < ls.lines && SockGets(ls.rx, line, LINE_SIZE) == 0)
        n++;
    return n;
}

size_t ScanWithMemchr(const LineStream &ls)
{
    const char *p = ls.bytes.data();
    const char *end = p + ls.bytes.size();
    size_t n = 0;
    while (const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
        n++;
        p = lf + 1;
    }
    return n;
}

size_t DrainWithRecvMemchr(LineStream &ls)
{
    static char in[SOCK_BUFSIZE];
    size_t left = ls.bytes.size();
    size_t n = 0;
    while (left > 0) {
        // A line split between two reads still counts once, since only its LF is counted.
        ssize_t r = recv(ls.rx, in, sizeof in, MSG_DONTWAIT);
        if (r <= 0)
            break;
        left -= static_cast<size_t>(r);
        const char *p = in;
        const char *end = in + r;
        while (const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
            n++;
            p = lf + 1;
        }
    }
    return n;
}
