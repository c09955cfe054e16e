#include "mail/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mail/tls.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/netlink.h"

char sockRefused[REFUSED_SIZE];
ConnectFailure sockFailure;

// The reason of a failed connection, as a system text in lower case
// ("connection refused", "no route to host").
static void FailedBecause(const char *text)
{
    std::snprintf(sockFailure.why, sizeof sockFailure.why, "%s", text);
    if (sockFailure.why[0] >= 'A' && sockFailure.why[0] <= 'Z')
        sockFailure.why[0] = static_cast<char>(sockFailure.why[0] - 'A' + 'a');
}

// A peer that stops answering costs at most this long per wait, and one
// connection at most CHECK_SECONDS from Socket on, whatever it drips.
constexpr int WAIT_SECONDS = 30;
constexpr int CHECK_SECONDS = 110;

// The connection Socket made last, and the line reader's read-ahead. All of
// it is set up there and dropped by SockClose (or the next Socket): nothing
// of one connection reaches the next. There is one record for the process:
// a descriptor that did not come from Socket (a test's socket pair) is read
// through the same read-ahead.
struct Connection {
    int fd;                      // -1: none
    long deadline;               // when its time is up (ms of Now)
    ServerScheme scheme;         // how the server text said to talk to it
    const ProtocolOps *protocol; // and what it speaks (null: none)
    char host[HOST_SIZE];        // as the certificate must name it
    void *tls;                   // the TLS session once started
    char buffer1[SOCK_BUFSIZE];  // bytes received and not yet handed out
    char *buffer;                // the next unread byte, in buffer1
    int bufsize;                 // how many unread bytes there are from buffer on
    char why[SOCK_WHY_SIZE];     // why the last receive failed (SockWhy)
};
static Connection conn = {-1, 0, SCHEME_PLAIN, nullptr, "", nullptr, "", conn.buffer1, 0, ""};

static const TlsOps *tlsOps;

static long Now()
{
    return NowMs();
}

// The wait allowed now for s: WAIT_SECONDS, cut to what is left of its
// connection's time.
static int WaitMs(int s)
{
    long wait = WAIT_SECONDS * 1000L;
    if (s == conn.fd) {
        long left = conn.deadline - Now();
        if (left < wait)
            wait = left < 0 ? 0 : left;
    }
    return static_cast<int>(wait);
}

// Waits until s is ready for events. Returns 0, or -1 with errno ETIMEDOUT.
// Past the connection's deadline it only looks, without waiting.
static int Wait(int s, short events)
{
    for (;;) {
        struct pollfd p = {s, events, 0};
        int r = poll(&p, 1, WaitMs(s));
        if (r > 0)
            return 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = ETIMEDOUT;
        return -1;
    }
}

static void EmptyReadAhead()
{
    conn.buffer = conn.buffer1;
    conn.bufsize = 0;
}

static void DropConnection(int notify)
{
    if (conn.tls)
        tlsOps->close(conn.tls, notify);
    conn.fd = -1;
    conn.deadline = 0;
    conn.scheme = SCHEME_PLAIN;
    conn.protocol = nullptr;
    conn.host[0] = '\0';
    conn.tls = nullptr;
    conn.why[0] = '\0';
    EmptyReadAhead();
}

struct Address {
    socklen_t len;
    struct sockaddr_storage sa;
};
constexpr int MAX_ADDRESSES = 8;

static int Copy(const struct addrinfo *res, Address *out)
{
    int n = 0;
    for (const struct addrinfo *ai = res; ai && n < MAX_ADDRESSES; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof out[n].sa)
            continue;
        std::memset(&out[n], 0, sizeof out[n]);
        out[n].len = ai->ai_addrlen;
        std::memcpy(&out[n].sa, ai->ai_addr, ai->ai_addrlen);
        n++;
    }
    return n;
}

// What the lookup child writes: getaddrinfo's result, then the addresses.
struct Found {
    int status;  // 0, or getaddrinfo's EAI_* error
    Address addresses[MAX_ADDRESSES];
};

// The lookup's failure in words: the resolver's own, but for the common one.
static void LookupFailed(int status)
{
    FailedBecause(status == EAI_NONAME ? "name not found" : gai_strerror(status));
}

// RFC 6761: "localhost" and the names under it are this machine's own.
static int LocalhostName(const char *host)
{
    size_t n = std::strlen(host);
    if (n > 0 && host[n - 1] == '.')
        n--;
    return (n == 9 || (n > 9 && host[n - 10] == '.')) && strncasecmp(host + n - 9, "localhost", 9) == 0;
}

// Set by the last lookup that found nothing for want of an answer (it timed
// out, or the resolver could reach no name server: EAI_AGAIN), not because
// the name has no address: without a network that is no failure.
static int lookupUnanswered;

// Resolves a name in a child process, so that a resolver that never answers
// holds the check no longer than one wait (and never past its time): the
// child is ended then. Returns the count of addresses; with none,
// sockFailure says why.
static int LookupInChild(const char *host, const char *port, Address *out)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) < 0) {
        FailedBecause(std::strerror(errno));
        return 0;
    }
    pid_t pid = fork();
    if (pid < 0) {
        FailedBecause(std::strerror(errno));
        close(p[0]);
        close(p[1]);
        return 0;
    }
    if (pid == 0) {
        close(p[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // no lookup outlives velk
        struct addrinfo hints = {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        struct addrinfo *res = nullptr;
        Found found;
        found.status = getaddrinfo(host, port, &hints, &res);
        int n = found.status == 0 ? Copy(res, found.addresses) : 0;
        // Fewer bytes than the pipe holds: one write, never cut.
        (void)!write(p[1], &found, sizeof found.status + sizeof found.addresses[0] * static_cast<size_t>(n));
        _exit(0);
    }
    close(p[1]);
    static Found found;
    size_t got = 0, room = sizeof found;
    char *into = reinterpret_cast<char *>(&found);
    int waited = 0;
    for (;;) {
        if (Wait(p[0], POLLIN) < 0) {
            kill(pid, SIGKILL);
            waited = 1;
            break;
        }
        ssize_t r = read(p[0], into + got, room - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
        if (got == room)
            break;
    }
    close(p[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got < sizeof found.status) {
        FailedBecause(waited ? "name lookup timed out" : "name lookup failed");
        lookupUnanswered = waited;
        return 0;
    }
    int n = static_cast<int>((got - sizeof found.status) / sizeof(Address));
    lookupUnanswered = found.status == EAI_AGAIN;
    if (found.status != 0)
        LookupFailed(found.status);
    else if (n == 0)
        FailedBecause("the name has no address");
    std::memcpy(out, found.addresses, sizeof(Address) * static_cast<size_t>(n));
    return n;
}

static int LookupAddresses(const char *host, int port, Address *out)
{
    // An address needs no resolver.
    std::memset(out, 0, sizeof *out);
    auto *v4 = reinterpret_cast<struct sockaddr_in *>(&out->sa);
    auto *v6 = reinterpret_cast<struct sockaddr_in6 *>(&out->sa);
    if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<unsigned short>(port));
        out->len = sizeof *v4;
        return 1;
    }
    if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<unsigned short>(port));
        out->len = sizeof *v6;
        return 1;
    }
    char service[8];
    std::snprintf(service, sizeof service, "%d", port);
    return LookupInChild(host, service, out);
}

static int Lookup(const char *host, int port, Address *out)
{
    lookupUnanswered = 0;
    int n = LookupAddresses(host, port, out);
    // No name server answers without a network: waited for, not counted.
    if (n == 0 && lookupUnanswered && !LocalhostName(host) && !HasNetwork())
        sockFailure.offline = 1;
    return n;
}

// A connection whose path died while it idles (the Wi-Fi gone, a NAT that
// forgot it) is given up by the kernel within about two minutes, velk
// asleep meanwhile: keep-alive probes after 60 s of silence, 15 s apart,
// and RFC 5482's user time-out (TCP_USER_TIMEOUT, which Linux applies to
// unanswered probes too) at the same 120 s.
constexpr int KEEPALIVE_IDLE = 60, KEEPALIVE_INTERVAL = 15, KEEPALIVE_COUNT = 4;
constexpr unsigned USER_TIMEOUT_MS = (KEEPALIVE_IDLE + KEEPALIVE_INTERVAL * KEEPALIVE_COUNT) * 1000;

static void KeepAlive(int s)
{
    int on = 1, idle = KEEPALIVE_IDLE, interval = KEEPALIVE_INTERVAL, count = KEEPALIVE_COUNT;
    unsigned timeout = USER_TIMEOUT_MS;
    // Where the kernel refuses one, the connection is only noticed later.
    (void)setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    (void)setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    (void)setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    (void)setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

// No route from this machine to a: the network is missing, not the server.
static int NoRoute(int err, const Address &a)
{
    // "Host unreachable" with a network up is the server's host gone (no
    // answer to ARP, a router's word): a failed server, not an offline one.
    return (err == ENETUNREACH || (err == EHOSTUNREACH && !HasNetwork())) &&
           !IsLoopback(reinterpret_cast<const sockaddr *>(&a.sa));
}

// Each command and the TLS handshake's last flight go out at once: with
// Nagle's algorithm a small write waits for the ACK of the one before it,
// which the server may delay by some 40 ms.
static void NoDelay(int s)
{
    int on = 1;
    (void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Connects without blocking, so the wait for an answer is bounded like
// every other wait. Returns the descriptor, or -1 with sockFailure saying
// why (and offline set for no route).
static int Connect(const Address &a)
{
    sockFailure.offline = 0;
    int s = socket(a.sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        FailedBecause(std::strerror(errno));
        return -1;
    }
    conn.fd = s;
    KeepAlive(s);
    if (connect(s, reinterpret_cast<const struct sockaddr *>(&a.sa), a.len) < 0) {
        int err = errno;
        socklen_t len = sizeof err;
        if (err == EINPROGRESS) {
            if (Wait(s, POLLOUT) < 0)
                err = ETIMEDOUT;
            else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
                err = errno;
        }
        if (err != 0) {
            FailedBecause(std::strerror(err));
            sockFailure.offline = NoRoute(err, a);
            close(s);
            conn.fd = -1;
            return -1;
        }
    }
    return s;
}

int Socket(const char *host, int port)
{
    DropConnection(0);
    sockRefused[0] = '\0';
    std::memset(&sockFailure, 0, sizeof sockFailure);
    Server server;
    if (ParseServer(host, port & 0xFFFF, &server, sockRefused, sizeof sockRefused) < 0 ||
        AsciiHost(server.host, sizeof server.host, sockRefused, sizeof sockRefused) < 0)
        return -1;
    std::memcpy(sockFailure.host, server.host, sizeof sockFailure.host);
    sockFailure.port = server.port;
    // The name lookup and every address tried count in the connection's time.
    conn.deadline = Now() + CHECK_SECONDS * 1000L;
    Address addresses[MAX_ADDRESSES];
    int n = Lookup(server.host, server.port, addresses);
    int noRoute = 1;  // every address tried so far had no route
    for (int i = 0; i < n; i++) {
        if (conn.deadline - Now() <= 0) {
            FailedBecause(std::strerror(ETIMEDOUT));
            noRoute = 0;
            break;
        }
        int s = Connect(addresses[i]);
        noRoute = noRoute && sockFailure.offline;
        sockFailure.offline = noRoute;
        if (s >= 0) {
            NoDelay(s);
            conn.scheme = server.scheme;
            conn.protocol = server.protocol;
            std::memcpy(conn.host, server.host, sizeof conn.host);
            std::memset(&sockFailure, 0, sizeof sockFailure);
            return s;
        }
    }
    DropConnection(0);
    return -1;
}

ServerScheme SockScheme(int s)
{
    return s == conn.fd ? conn.scheme : SCHEME_PLAIN;
}

const ProtocolOps *SockProtocol(int s)
{
    return s == conn.fd && conn.protocol ? conn.protocol : DefaultProtocol();
}

void SockRenew(int s)
{
    if (s == conn.fd)
        conn.deadline = Now() + CHECK_SECONDS * 1000L;
}

int SockPending(int s)
{
    if (conn.bufsize > 0)
        return 1;
    return s == conn.fd && conn.tls && tlsOps->pending(conn.tls) > 0;
}

static const TlsOps *LoadTls(char *why, size_t size)
{
    if (tlsOps)
        return tlsOps;
    using Entry = const TlsOps *(*)();
    Entry entry = reinterpret_cast<Entry>(ModuleSymbol(TLS_MODULE, TLS_ENTRY));
    if (!entry) {
        std::snprintf(why, size, "(TLS not available: %s)", ModuleError());
        return nullptr;
    }
    tlsOps = entry();
    return tlsOps;
}

int SockStartTls(int s, char *why, size_t size)
{
    if (s != conn.fd || conn.tls) {
        std::snprintf(why, size, "(TLS: not a fresh connection)");
        return -1;
    }
    if (!LoadTls(why, size))
        return -1;
    // Whatever came before the handshake is no answer of the server after
    // it: a man in the middle may have queued it (RFC 2595).
    EmptyReadAhead();
    conn.tls = tlsOps->open(s, conn.host, why, size);
    if (!conn.tls)
        return -1;
    for (;;) {
        int r = tlsOps->handshake(conn.tls, why, size);
        if (r == 0)
            return 0;
        if (r == TLS_CLOSED)
            return -2;
        if (r != TLS_WANT_READ && r != TLS_WANT_WRITE)
            return -1;
        if (Wait(s, r == TLS_WANT_READ ? POLLIN : POLLOUT) < 0) {
            std::snprintf(why, size, "(no answer from the server)");
            return -2;
        }
    }
}

void SockClose(int s)
{
    if (s == conn.fd)
        DropConnection(1);
    else
        EmptyReadAhead();  // what it holds was read ahead of s, the one connection read
    close(s);
}

// A receive failed for err: says why in conn.why (the system's error text
// unless TLS said more) and returns -1 with errno err.
static int ReceiveFailed(int err, const char *tlsWhy)
{
    std::snprintf(conn.why, sizeof conn.why, "%s", tlsWhy && tlsWhy[0] ? tlsWhy : std::strerror(err));
    errno = err;
    return -1;
}

static int TlsPending(int s)
{
    return s == conn.fd && conn.tls && tlsOps->pending(conn.tls) > 0;
}

// Receives what has come, without waiting: the count, 0 at end of stream,
// or -1 with errno: EAGAIN when nothing has (*want then says what to wait
// for), otherwise conn.why set (EPROTO for TLS).
static int ReceiveNow(int s, char *buf, size_t n, short *want)
{
    *want = POLLIN;
    for (;;) {
        if (s == conn.fd && conn.tls) {
            char why[SOCK_WHY_SIZE] = "";
            int r = tlsOps->recv(conn.tls, buf, static_cast<int>(n), why, sizeof why);
            if (r >= 0)
                return r;
            if (r == TLS_WANT_READ || r == TLS_WANT_WRITE) {
                *want = r == TLS_WANT_READ ? POLLIN : POLLOUT;
                errno = EAGAIN;
                return -1;
            }
            if (r == TLS_CLOSED)
                return ReceiveFailed(ECONNRESET, nullptr);
            return ReceiveFailed(EPROTO, why);
        }
        ssize_t r = recv(s, buf, n, MSG_DONTWAIT);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            errno = EAGAIN;
            return -1;
        }
        return ReceiveFailed(errno, nullptr);
    }
}

// Receives once into buf: the count, 0 at end of stream, or -1 with errno
// (ETIMEDOUT when the wait ran out; EPROTO for TLS) and conn.why set.
static int Receive(int s, char *buf, size_t n)
{
    // A peer that never stops sending (untagged responses without end) is
    // bounded by the connection's time as one that drips is.
    if (s == conn.fd && conn.deadline - Now() <= 0)
        return ReceiveFailed(ETIMEDOUT, nullptr);
    for (;;) {
        short want;
        int r = ReceiveNow(s, buf, n, &want);
        if (r >= 0 || errno != EAGAIN)
            return r;
        // Records without data make no progress on a line: past the
        // connection's time they are not waited for, even when more are there.
        if (s == conn.fd && conn.tls && conn.deadline - Now() <= 0)
            return ReceiveFailed(ETIMEDOUT, nullptr);
        if (Wait(s, want) < 0)
            return ReceiveFailed(errno, nullptr);
    }
}

// Takes what the read-ahead holds of a line into line, after the *n bytes
// it has: LINE_WHOLE or LINE_CUT once the line is done (NUL-ended, its line
// end removed), or TAKE_MORE when the read-ahead ran out first (it is empty
// then).
constexpr int TAKE_MORE = 2;
static int TakeLine(char *line, int size, int *n)
{
    char *lf = static_cast<char *>(std::memchr(conn.buffer, '\n', static_cast<size_t>(conn.bufsize)));
    int piece = lf ? static_cast<int>(lf - conn.buffer) + 1 : conn.bufsize;
    int complete = lf != nullptr;
    int atEnd = complete;  // the piece holds the line end
    if (piece > size - (*n + 1)) {
        piece = size - (*n + 1);
        complete = 1;
        atEnd = 0;
    }
    std::memcpy(line + *n, conn.buffer, static_cast<size_t>(piece));
    *n += piece;
    if (!complete) {
        EmptyReadAhead();
        return TAKE_MORE;
    }
    // Only a piece that ends the line loses its LF or CR LF; a cut piece
    // keeps every byte, a CR among them.
    int end = *n;
    if (atEnd) {
        end--;
        if (end >= 1 && line[end - 1] == '\r')
            end--;
    }
    line[end] = '\0';
    conn.buffer += piece;
    conn.bufsize -= piece;
    return atEnd ? LINE_WHOLE : LINE_CUT;
}

int SockGetLine(int s, char *line, int size)
{
    if (size < 1)
        return LINE_FAILED;
    int n = 0;
    for (;;) {
        int got = TakeLine(line, size, &n);
        if (got != TAKE_MORE)
            return got;
        int r = Receive(s, conn.buffer1, sizeof conn.buffer1);
        if (r > 0) {
            conn.bufsize = r;
            continue;
        }
        if (r == 0) {
            std::snprintf(conn.why, sizeof conn.why, "connection closed by the server");
            return LINE_CLOSED;
        }
        if (errno != ETIMEDOUT)
            return LINE_FAILED;
        return n > 0 ? LINE_STALLED : LINE_WAITED;
    }
}

// One receive for a call that does not wait: at most one from the system
// per call (more only of what TLS holds decrypted). 1 with bytes in the
// read-ahead, 0 when the call is to end with LINE_AGAIN, or a LINE_ code.
static int ReceiveOnce(int s, int *received)
{
    if (*received && !TlsPending(s))
        return 0;
    *received = 1;
    short want;
    EmptyReadAhead();
    int r = ReceiveNow(s, conn.buffer1, sizeof conn.buffer1, &want);
    if (r > 0) {
        conn.bufsize = r;
        return 1;
    }
    if (r == 0) {
        std::snprintf(conn.why, sizeof conn.why, "connection closed by the server");
        return LINE_CLOSED;
    }
    return errno == EAGAIN ? 0 : LINE_FAILED;
}

int SockGetLineNow(int s, char *line, int size, int *have)
{
    if (size < 1)
        return LINE_FAILED;
    int n = *have < size ? *have : size - 1;
    for (int received = 0;;) {
        int got = TakeLine(line, size, &n);
        if (got != TAKE_MORE) {
            *have = 0;
            return got;
        }
        *have = n;
        got = ReceiveOnce(s, &received);
        if (got != 1)
            return got == 0 ? LINE_AGAIN : got;
    }
}

int SockGetBytesNow(int s, char *bytes, int count, int *have)
{
    for (int received = 0; *have < count;) {
        if (conn.bufsize == 0) {
            int got = ReceiveOnce(s, &received);
            if (got != 1)
                return got == 0 ? LINE_AGAIN : got;
        }
        int piece = conn.bufsize < count - *have ? conn.bufsize : count - *have;
        std::memcpy(bytes + *have, conn.buffer, static_cast<size_t>(piece));
        *have += piece;
        conn.buffer += piece;
        conn.bufsize -= piece;
    }
    return LINE_WHOLE;
}

int SockPartial(int s)
{
    return s == conn.fd && conn.tls && tlsOps->held(conn.tls);
}

int SockGetBytes(int s, char *bytes, int count)
{
    while (count > 0) {
        if (conn.bufsize == 0) {
            EmptyReadAhead();
            int r = Receive(s, conn.buffer1, sizeof conn.buffer1);
            if (r == 0) {
                std::snprintf(conn.why, sizeof conn.why, "connection closed by the server");
                return LINE_CLOSED;
            }
            if (r < 0)
                return errno == ETIMEDOUT ? LINE_STALLED : LINE_FAILED;
            conn.bufsize = r;
        }
        int piece = conn.bufsize < count ? conn.bufsize : count;
        std::memcpy(bytes, conn.buffer, static_cast<size_t>(piece));
        bytes += piece;
        count -= piece;
        conn.buffer += piece;
        conn.bufsize -= piece;
    }
    return LINE_WHOLE;
}

const char *SockWhy()
{
    return conn.why;
}

int SockWrite(int s, const char *bytes, int count)
{
    while (count > 0) {
        if (s == conn.fd && conn.tls) {
            char why[SOCK_WHY_SIZE];  // a failed send is not told why
            int w = tlsOps->send(conn.tls, bytes, count, why, sizeof why);
            if (w == TLS_WANT_READ || w == TLS_WANT_WRITE) {
                if (Wait(s, w == TLS_WANT_READ ? POLLIN : POLLOUT) < 0)
                    return -1;
                continue;
            }
            if (w <= 0)
                return -1;
            bytes += w;
            count -= w;
            continue;
        }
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

// Test-only (socket.h).

int SockGets(int s, char *line, int size)
{
    return SockGetLine(s, line, size) >= 0 ? 0 : -1;
}

int SockPuts(int s, const char *text)
{
    int r = SockWrite(s, text, static_cast<int>(std::strlen(text)));
    if (r < 0)
        return r;
    return SockWrite(s, "\r\n", 2);
}

void SockResetForTest()
{
    DropConnection(0);
}

int SockUnreadForTest(int *start)
{
    *start = static_cast<int>(conn.buffer - conn.buffer1);
    return conn.bufsize;
}
