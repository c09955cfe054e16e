// Sending, and opening a connection.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "fixture.h"
#include "mail/socket.h"

namespace {

// Name lookups of this program are answered here while fakeLookup is on:
// every name is 127.0.0.1, except "nowhere.invalid" and "", which are not
// found, "two.invalid" (two addresses), and
// "stuck.invalid", which is never answered. Names are looked up in a child
// process, so each one asked is told through a pipe.
bool fakeLookup;
int lookupLog[2] = {-1, -1};

std::vector<std::string> LookedUp()
{
    std::vector<std::string> names;
    std::string all;
    char chunk[256];
    ssize_t r;
    while ((r = read(lookupLog[0], chunk, sizeof chunk)) > 0)
        all.append(chunk, static_cast<size_t>(r));
    for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
        names.push_back(all.substr(at, nl - at));
    return names;
}

}  // namespace

extern "C" int getaddrinfo(const char *name, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res)
{
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!fakeLookup || (hints && (hints->ai_flags & AI_NUMERICHOST)))
        return real(name, service, hints, res);
    std::string line = std::string(name ? name : "") + "\n";
    (void)!write(lookupLog[1], line.data(), line.size());
    if (std::strcmp(name, "nowhere.invalid") == 0 || name[0] == '\0')
        return EAI_NONAME;
    if (std::strcmp(name, "stuck.invalid") == 0)
        for (;;)
            pause();
    if (std::strcmp(name, "two.invalid") == 0) {
        // 127.0.0.2 first (nobody listens there), then 127.0.0.1.
        struct addrinfo *second = nullptr;
        int r = real("127.0.0.2", service, hints, res);
        if (r != 0 || real("127.0.0.1", service, hints, &second) != 0)
            return EAI_FAIL;
        (*res)->ai_next = second;
        return 0;
    }
    return real("127.0.0.1", service, hints, res);
}

namespace {

int OpenDescriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

class SendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The default action, which would end this test program.
        std::signal(SIGPIPE, SIG_DFL);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    }
    void TearDown() override
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    std::string Received()
    {
        std::string got;
        char chunk[4096];
        ssize_t r;
        while ((r = recv(fds[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            got.append(chunk, static_cast<size_t>(r));
        return got;
    }
    int fds[2] = {-1, -1};
};

struct SendCase {
    const char *name;
    int (*send)(int s);
};

class ToClosedPeer : public SendTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(ToClosedPeer, FailsWithoutSigpipe)
{
    close(fds[1]);
    fds[1] = -1;
    EXPECT_EQ(GetParam().send(fds[0]), -1);
}

INSTANTIATE_TEST_SUITE_P(Sock, ToClosedPeer,
                         ::testing::Values(SendCase{"SockWrite", [](int s) { return SockWrite(s, "QUIT\r\n", 6); }},
                                           SendCase{"SockPrintf", [](int s) { return SockPrintf(s, "%s", "QUIT\r\n"); }},
                                           SendCase{"SockPuts", [](int s) { return SockPuts(s, "QUIT"); }}),
                         ByName());

TEST_F(SendTest, SockPrintfSendsOnlyWhatFits)
{
    const std::string fits(2047, 'a');
    EXPECT_EQ(SockPrintf(fds[0], "%s", fits.c_str()), 0);
    EXPECT_EQ(Received(), fits);
    // 2048 bytes do not fit with the NUL: nothing is sent rather than a cut command.
    const std::string longer(2048, 'b');
    EXPECT_EQ(SockPrintf(fds[0], "%s", longer.c_str()), -1);
    EXPECT_EQ(Received(), "");
}

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe2(lookupLog, O_CLOEXEC | O_NONBLOCK), 0); }
    void TearDown() override
    {
        fakeLookup = false;
        for (int &fd : lookupLog) {
            close(fd);
            fd = -1;
        }
    }
};

TEST_F(SocketTest, RefusedPortGivesMinusOneAndKeepsNoDescriptor)
{
    int port = 0;
    int bound = Bound(false, port);  // bound, not listening: connecting is refused
    ASSERT_GE(bound, 0);
    int before = OpenDescriptors();
    const std::string text = "pop3+insecure://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(Socket(text.c_str(), 1), -1);
    EXPECT_EQ(OpenDescriptors(), before);
    // Why, and to what: the host as the text names it, the port tried.
    EXPECT_STREQ(sockFailure.why, "connection refused");
    EXPECT_STREQ(sockFailure.host, "127.0.0.1");
    EXPECT_EQ(sockFailure.port, port);
    EXPECT_EQ(sockFailure.offline, 0) << "a refused connection is the server's failure";
    close(bound);
}

int IntOption(int fd, int level, int name)
{
    int v = -1;
    socklen_t len = sizeof v;
    return getsockopt(fd, level, name, &v, &len) == 0 ? v : -1;
}

// A connection idling for the server's push whose path dies unnoticed is
// given up by the kernel within about two minutes: keep-alive, and probes
// and RFC 5482's user time-out adding up to that.
TEST_F(SocketTest, ConnectionGivenUpWithinTwoMinutesOfSilence)
{
    int port = 0;
    int listener = Bound(true, port);
    ASSERT_GE(listener, 0);
    const std::string text = "127.0.0.1:" + std::to_string(port);
    int s = Socket(text.c_str(), 1);
    ASSERT_GE(s, 0) << sockFailure.why;
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_KEEPALIVE), 1);
    int idle = IntOption(s, IPPROTO_TCP, TCP_KEEPIDLE), interval = IntOption(s, IPPROTO_TCP, TCP_KEEPINTVL),
        count = IntOption(s, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_EQ(idle + interval * count, 120) << idle << " + " << interval << " x " << count;
    EXPECT_EQ(IntOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT), 120 * 1000);
    SockClose(s);
    close(listener);
}

struct HostCase {
    const char *name;
    const char *host;
    bool connects;
    std::vector<std::string> lookups;
    const char *why = "";  // sockFailure's reason; null: any (the system's routing decides)
};

class SocketHost : public SocketTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(SocketHost, Connects)
{
    const HostCase &c = GetParam();
    int port = 0;
    int listener = Bound(true, port);
    ASSERT_GE(listener, 0);
    fakeLookup = true;
    int before = OpenDescriptors();
    // A port in the text wins over the one given.
    char text[128];
    std::snprintf(text, sizeof text, c.host, port);
    int s = Socket(text, std::strchr(c.host, '%') ? 1 : port);
    fakeLookup = false;
    EXPECT_EQ(s >= 0, c.connects);
    EXPECT_EQ(LookedUp(), c.lookups);
    EXPECT_STREQ(sockRefused, "");
    if (c.why) {
        EXPECT_STREQ(sockFailure.why, c.why);
    }
    if (!c.connects) {
        EXPECT_NE(sockFailure.why[0], '\0') << "a failed connection without a reason";
    }
    if (s >= 0)
        SockClose(s);
    EXPECT_EQ(OpenDescriptors(), before);
    close(listener);
}

INSTANTIATE_TEST_SUITE_P(
    Socket, SocketHost,
    ::testing::Values(HostCase{"DottedAddress", "127.0.0.1", true, {}},
                      // An address, so never looked up (nobody listens there).
                      HostCase{"AllOnesIsAnAddress", "255.255.255.255", false, {}, nullptr},
                      HostCase{"Name", "pop.example.org", true, {"pop.example.org"}},
                      HostCase{"UnknownName", "nowhere.invalid", false, {"nowhere.invalid"}, "name not found"},
                      HostCase{"Empty", "", false, {""}, "name not found"},
                      HostCase{"NameAndPortInTheText", "pop.example.org:%d", true, {"pop.example.org"}},
                      HostCase{"Ipv4AndPort", "127.0.0.1:%d", true, {}},
                      HostCase{"Insecure", "pop3+insecure://pop.example.org:%d", true, {"pop.example.org"}},
                      HostCase{"InsecureAddress", "POP3+Insecure://127.0.0.1:%d/", true, {}},
                      // The resolver gets an absolute name's dot, and a UTF-8
                      // name's A-label.
                      HostCase{"TrailingDot", "pop3s://pop.example.org.:%d", true, {"pop.example.org."}},
                      HostCase{"International", "pop3s://p\xc3\xb6p.example.org:%d", true, {"xn--pp-fka.example.org"}},
                      HostCase{"InternationalNoScheme", "P\xc3\x96P.example.org:%d", true, {"xn--pp-fka.example.org"}}),
    ByName());

}  // namespace

namespace {

// A server text that names nothing to connect to: nothing is looked up,
// no descriptor is made, and the reason is kept for the box.
TEST_F(SocketTest, BadServerTextTriesNothing)
{
    fakeLookup = true;
    int before = OpenDescriptors();
    EXPECT_EQ(Socket("smtp://pop.example.org", 110), -1);
    EXPECT_EQ(OpenDescriptors(), before);
    fakeLookup = false;
    EXPECT_EQ(LookedUp(), std::vector<std::string>{});
    EXPECT_STREQ(sockRefused, "(server: unknown scheme \"smtp\"; pop3s, pop3, imaps, imap, or with +insecure)");
    // The next good text clears it.
    int port = 0;
    int listener = Bound(true, port);
    ASSERT_GE(listener, 0);
    int s = Socket("127.0.0.1", port);
    EXPECT_GE(s, 0);
    EXPECT_STREQ(sockRefused, "");
    SockClose(s);
    close(listener);
}

// A host name that is no valid international name, or no UTF-8 at all, is
// never looked up.
TEST_F(SocketTest, BadHostNameTriesNothing)
{
    const struct {
        const char *text, *why;
    } rows[] = {
        {"pop3s://\xe2\x98\x83.example.org",
         "(server: bad international name: string contains a disallowed character)"},
        {"p\xf6p.example.org", "(server: the host name is neither ASCII nor UTF-8)"},
    };
    for (const auto &row : rows) {
        fakeLookup = true;
        int before = OpenDescriptors();
        EXPECT_EQ(Socket(row.text, 110), -1);
        EXPECT_EQ(OpenDescriptors(), before);
        fakeLookup = false;
        EXPECT_EQ(LookedUp(), std::vector<std::string>{}) << row.text;
        EXPECT_STREQ(sockRefused, row.why);
    }
}

TEST_F(SocketTest, Ipv6InBrackets)
{
    int s6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof sa;
    if (s6 < 0 || bind(s6, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        if (s6 >= 0)
            close(s6);
        GTEST_SKIP() << "no IPv6 loopback here (::1 cannot be bound)";
    }
    ASSERT_EQ(listen(s6, 4), 0);
    ASSERT_EQ(getsockname(s6, reinterpret_cast<sockaddr *>(&sa), &len), 0);
    std::string text = "pop3+insecure://[::1]:" + std::to_string(ntohs(sa.sin6_port));
    int s = Socket(text.c_str(), 110);
    EXPECT_GE(s, 0) << text;
    if (s >= 0) {
        EXPECT_EQ(SockScheme(s), SCHEME_PLAIN);
        SockClose(s);
    }
    close(s6);
}

// Every address of a name is tried in turn: the first that refuses is
// passed over for the next.
TEST_F(SocketTest, EachAddressTriedInTurn)
{
    int port = 0;
    int listener = Bound(true, port);
    ASSERT_GE(listener, 0);
    fakeLookup = true;
    int s = Socket("two.invalid", port);
    fakeLookup = false;
    EXPECT_GE(s, 0);
    EXPECT_EQ(LookedUp(), std::vector<std::string>{"two.invalid"});
    if (s >= 0)
        SockClose(s);
    close(listener);
}

}  // namespace

#include <climits>
#include <sys/stat.h>

#include "mail/check.h"

namespace {

struct NoTlsCase {
    const char *name;
    const char *scheme;
    std::string server;  // what the peer has sent when velk gives up
    std::string sent;    // what velk must have sent
};

class NoTlsModule : public SocketTest, public ::testing::WithParamInterface<NoTlsCase> {};

// Without velk-tls.so a TLS server is refused with a box text a person can
// act on: no crash, no user name, no password, no descriptor left.
TEST_P(NoTlsModule, RefusedBeforeAnyLogin)
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string dir(exe, static_cast<size_t>(std::strrchr(exe, '/') - exe));
    struct stat st;
    if (stat((dir + "/velk-tls.so").c_str(), &st) == 0 || stat((dir + "/../lib/velk/velk-tls.so").c_str(), &st) == 0)
        GTEST_SKIP() << "velk-tls.so lies beside this test program";
    int port = 0;
    int listener = Bound(true, port);
    ASSERT_GE(listener, 0);
    int before = OpenDescriptors();
    std::string text = std::string(GetParam().scheme) + "127.0.0.1:" + std::to_string(port);
    int s = Socket(text.c_str(), 110);
    ASSERT_GE(s, 0);
    int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    const std::string &script = GetParam().server;
    ASSERT_EQ(write(peer, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    CheckMailbox(s);
    EXPECT_EQ(lastCheck.refused, STEP_TLS);
    EXPECT_STREQ(lastCheck.detail, "(TLS not available: velk-tls.so not found beside the program)");
    EXPECT_EQ(OpenDescriptors(), before + 1);  // the peer's end alone
    std::string got;
    char chunk[256];
    ssize_t r;
    while ((r = read(peer, chunk, sizeof chunk)) > 0)  // ends: velk closed its side
        got.append(chunk, static_cast<size_t>(r));
    EXPECT_EQ(got, GetParam().sent);
    close(peer);
    close(listener);
}

INSTANTIATE_TEST_SUITE_P(Socket, NoTlsModule,
                         ::testing::Values(NoTlsCase{"Pop3s", "pop3s://", "", ""},
                                           NoTlsCase{"Stls", "pop3://", "+OK ready\r\n+OK begin TLS\r\n", "STLS\r\n"}),
                         ByName());

}  // namespace
