#include "mail/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

char buffer1[SOCK_BUFSIZE];
char *buffer = buffer1;
int bufsize;

// The connection Socket made last, and when its time is up.
static int deadlineFd = -1;
static long deadline;

static long Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Waits until s is ready for events. Returns 0, or -1 with errno ETIMEDOUT.
// Past the connection's deadline it only looks, without waiting.
static int Wait(int s, short events)
{
    for (;;) {
        long wait = WAIT_SECONDS * 1000L;
        if (s == deadlineFd) {
            long left = deadline - Now();
            if (left < wait)
                wait = left < 0 ? 0 : left;
        }
        struct pollfd p = {s, events, 0};
        int r = poll(&p, 1, static_cast<int>(wait));
        if (r > 0)
            return 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = ETIMEDOUT;
        return -1;
    }
}

int Socket(const char *host, int port)
{
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    in_addr_t addr = inet_addr(host);
    if (addr != INADDR_NONE) {
        sa.sin_addr.s_addr = addr;
    } else {
        struct hostent *he = gethostbyname(host);
        if (!he || he->h_addrtype != AF_INET || he->h_length != sizeof sa.sin_addr || !he->h_addr_list[0])
            return -1;
        std::memcpy(&sa.sin_addr, he->h_addr_list[0], sizeof sa.sin_addr);
    }
    sa.sin_port = htons(static_cast<unsigned short>(port & 0xFFFF));

    // Connected without blocking, so the wait for an answer is bounded like
    // every other wait.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return s;
    deadlineFd = s;
    deadline = Now() + CHECK_SECONDS * 1000L;
    if (connect(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0) {
        int err = errno;
        socklen_t len = sizeof err;
        if (err != EINPROGRESS || Wait(s, POLLOUT) < 0 ||
            getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) {
            close(s);
            deadlineFd = -1;
            return -1;
        }
    }
    return s;
}

// Receives once into the read-ahead buffer: the count, 0 at end of stream,
// or -1.
static int Receive(int s)
{
    for (;;) {
        ssize_t r = recv(s, buffer1, sizeof buffer1, MSG_DONTWAIT);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || Wait(s, POLLIN) < 0)
            return -1;
    }
}

int SockGetLine(int s, char *line, int size)
{
    if (size < 1)
        return LINE_FAILED;
    int n = 0;
    for (;;) {
        char *lf = static_cast<char *>(std::memchr(buffer, '\n', static_cast<size_t>(bufsize)));
        int piece = lf ? static_cast<int>(lf - buffer) + 1 : bufsize;
        int complete = lf != nullptr;
        int atEnd = complete;  // the piece holds the line end
        if (piece > size - (n + 1)) {
            piece = size - (n + 1);
            complete = 1;
            atEnd = 0;
        }
        std::memcpy(line + n, buffer, static_cast<size_t>(piece));
        n += piece;
        if (complete) {
            // Only a piece that ends the line loses its LF or CR LF; a cut
            // piece keeps every byte, a CR among them.
            int end = n;
            if (atEnd) {
                end--;
                if (end >= 1 && line[end - 1] == '\r')
                    end--;
            }
            line[end] = '\0';
            buffer += piece;
            bufsize -= piece;
            return atEnd ? LINE_WHOLE : LINE_CUT;
        }
        buffer = buffer1;
        bufsize = 0;
        int r = Receive(s);
        if (r <= 0) {
            int err = errno;
            if (r == 0) {
                std::fputs("Error on socket recv: connection closed by the server\n", stderr);
                return LINE_CLOSED;
            }
            std::perror("Error on socket recv");
            if (err != ETIMEDOUT)
                return LINE_FAILED;
            return n > 0 ? LINE_STALLED : LINE_WAITED;
        }
        bufsize = r;
    }
}

int SockGets(int s, char *line, int size)
{
    return SockGetLine(s, line, size) >= 0 ? 0 : -1;
}

int SockWrite(int s, const char *bytes, int count)
{
    while (count > 0) {
        // MSG_NOSIGNAL: a peer that has gone away is a failed send, not SIGPIPE.
        ssize_t w = send(s, bytes, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (Wait(s, POLLOUT) < 0)
                return -1;
            continue;
        }
        if (w <= 0)
            return -1;
        bytes += w;
        count -= static_cast<int>(w);
    }
    return 0;
}

int SockRead(int s, char *buf, int count)
{
    while (count > 0) {
        ssize_t r = recv(s, buf, static_cast<size_t>(count), MSG_DONTWAIT);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (Wait(s, POLLIN) < 0)
                return -1;
            continue;
        }
        if (r <= 0)
            return -1;
        buf += r;
        count -= static_cast<int>(r);
    }
    return 0;
}

int SockPuts(int s, const char *text)
{
    int r = SockWrite(s, text, static_cast<int>(std::strlen(text)));
    if (r < 0)
        return r;
    return SockWrite(s, "\r\n", 2);
}

int SockPrintf(int s, const char *format, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(sizeof text))
        return -1;  // never send a cut command
    return SockWrite(s, text, n);
}

int SockStatus(int s, int seconds)
{
    struct pollfd p = {s, POLLIN, 0};
    return poll(&p, 1, seconds * 1000) > 0 ? 1 : 0;
}
