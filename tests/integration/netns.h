// What main() found out about the test's network (see main.cpp), and how a
// test copes when the private network could not be made.
#pragma once

#include <arpa/inet.h>
#include <string>

extern std::string g_netnsNote;  // empty, or why the private network is missing
extern bool g_userNamespace;     // root only inside a user namespace

// The loopback address a test listens on: 127.0.0.N, N chosen per test so
// that tests never share one even on the host's loopback.
inline std::string LoopbackAddress(int n)
{
    return "127.0.0." + std::to_string(n);
}

// Whether host is a numeric address on the loopback network (127/8). Outside
// a private network a name would be looked up, perhaps off this machine.
inline bool OnLoopback(const std::string &host)
{
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// A TCP listener on address:port (SO_REUSEADDR, the given backlog), or -1
// with why in *error.
int ListenOn(const std::string &address, int port, int backlog, std::string *error);

// Why a listener on address:port cannot be made here ("" when it can), found
// by binding it for a moment (for servers a test starts, such as Dovecot).
std::string ListenProblem(const std::string &address, int port);

// For a test that listens: given why its listener could not be made ("" when
// it was), the test goes on, or outside a private network (g_netnsNote says
// why) skips with the reason, since the host's port may be taken or not ours
// to bind; inside one it fails.
//     VELK_LISTEN_OR_SKIP(peer.Start());
//     if (!g_netnsNote.empty())  // the port must be free for the whole run
//         VELK_LISTEN_OR_SKIP(ListenProblem(address, port));
#define VELK_LISTEN_OR_SKIP(why)                                                                  \
    do {                                                                                          \
        const std::string velkListenError = (why);                                                \
        if (!velkListenError.empty() && !g_netnsNote.empty())                                     \
            GTEST_SKIP() << g_netnsNote << "; cannot listen: " << velkListenError;                \
        ASSERT_EQ(velkListenError, "") << "cannot listen";                                        \
    } while (0)

// For a test that would make velk look a name up: outside a private network
// it skips, so that nothing leaves this machine.
#define VELK_SKIP_UNLESS_PRIVATE_FOR(host)                                                        \
    do {                                                                                          \
        if (!g_netnsNote.empty() && !OnLoopback(host))                                            \
            GTEST_SKIP() << g_netnsNote << "; the server \"" << (host)                             \
                         << "\" would be looked up outside a private network";                    \
    } while (0)
