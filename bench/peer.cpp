#include "bench/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One per process, not per Peer, so a peer using TLS must be the only one running.
SSL *ssl;  // the connection's TLS, or null

bool SendAll(int fd, const char *text)
{
    size_t n = std::strlen(text);
    if (ssl)
        return SSL_write(ssl, text, static_cast<int>(n)) == static_cast<int>(n);
    while (n > 0) {
        ssize_t w = send(fd, text, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        text += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

ssize_t Recv(int fd, char *buf, size_t n)
{
    if (ssl)
        return SSL_read(ssl, buf, static_cast<int>(n));
    return recv(fd, buf, n, 0);
}

// Serves one connection. True when it went greeting .. QUIT .. close.
bool Serve(Peer *peer, int fd)
{
    if (!SendAll(fd, "+OK instant peer ready\r\n"))
        return false;
    char in[1024];
    size_t have = 0;
    for (;;) {
        ssize_t r = Recv(fd, in + have, sizeof in - have);
        if (r <= 0)
            return false;
        have += static_cast<size_t>(r);
        char *start = in;
        char *lf;
        while ((lf = static_cast<char *>(std::memchr(start, '\n', have - static_cast<size_t>(start - in))))) {
            const char *reply = "-ERR unknown command\r\n";
            char stat[64];
            std::snprintf(stat, sizeof stat, "%s\r\n", peer->stat);
            bool quit = false;
            if (std::strncmp(start, "USER ", 5) == 0 || std::strncmp(start, "PASS ", 5) == 0)
                reply = "+OK\r\n";
            else if (std::strncmp(start, "STAT", 4) == 0)
                reply = stat;
            else if (std::strncmp(start, "QUIT", 4) == 0)
                quit = true;
            if (quit)
                peer->quitAt = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            if (quit) {
                // The client closes right after QUIT without reading the answer;
                // wait for that close, so "served" means the client is done.
                SendAll(fd, "+OK bye\r\n");
                while (Recv(fd, in, sizeof in) > 0) {
                }
                return true;
            }
            if (!SendAll(fd, reply))
                return false;
            start = lf + 1;
        }
        have -= static_cast<size_t>(start - in);
        std::memmove(in, start, have);
        if (have == sizeof in)
            return false;
    }
}

void Run(Peer *peer)
{
    for (;;) {
        int fd = accept4(peer->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;  // StopPeer shut the listening socket down
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bool ok = true;
        if (peer->tls) {
            ssl = SSL_new(static_cast<SSL_CTX *>(peer->tls));
            SSL_set_fd(ssl, fd);
            ok = SSL_accept(ssl) == 1;
        }
        ok = ok && Serve(peer, fd);
        if (ssl) {
            SSL_free(ssl);
            ssl = nullptr;
            ERR_clear_error();
        }
        close(fd);
        if (!ok) {
            peer->broken++;
            continue;
        }
        long n = ++peer->checks;
        if (peer->served && !peer->served(n)) {
            shutdown(peer->listenFd, SHUT_RDWR);
            return;
        }
    }
}

}  // namespace

int StartPeer(Peer &peer, const char *address, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<unsigned short>(port));
    sa.sin_addr.s_addr = inet_addr(address);
    socklen_t len = sizeof sa;
    // With port 0 the kernel picks one at bind, and getsockname writes it back into sa.
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0 || listen(fd, 64) < 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len) < 0) {
        close(fd);
        return -1;
    }
    peer.listenFd = fd;
    peer.port = ntohs(sa.sin_port);
    // The thread reads listenFd and keeps the pointer, so the fields it uses are set first and the
    // Peer must stay in place until StopPeer returns.
    peer.thread = std::thread(Run, &peer);
    return 0;
}

// The descriptor is closed only after the join, so its number cannot be reused while Run may still
// pass it to accept4. A connection being served is not cut off: the join waits for it to end. A
// second call does nothing.
void StopPeer(Peer &peer)
{
    if (peer.listenFd >= 0)
        shutdown(peer.listenFd, SHUT_RDWR);
    if (peer.thread.joinable())
        peer.thread.join();
    if (peer.listenFd >= 0)
        close(peer.listenFd);
    peer.listenFd = -1;
}

static bool WriteText(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an ID map in a single write, so a short write counts as failure instead of
    // being continued.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// A network of our own, so port 110 is free whatever runs on this machine and
// no root is needed: a user namespace maps us to root, with its own loopback.
bool EnterPrivateNetwork()
{
    // Both IDs are read before unshare, because inside the new namespace they show as the overflow
    // ID until mapped. For uid 1000 the map is "0 1000 1": root inside is 1000 outside, for one
    // ID.
    uid_t uid = getuid();
    gid_t gid = getgid();
    // A new user namespace is refused to a process with several threads, so enter it before
    // StartPeer.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        // Without privilege, the kernel accepts gid_map only once setgroups is denied, so this
        // write comes first.
        WriteText("/proc/self/setgroups", "deny");
        if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return false;
    } else if (unshare(CLONE_NEWNET) < 0) {  // root where user namespaces are off
        return false;
    }
    return LoopbackUp();
}

bool LoopbackUp()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr = {};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    // The current flags were read first so that setting IFF_UP keeps the others.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (s >= 0)
        close(s);
    return ok;
}

