// Sending, and opening a connection.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "fixture.h"
#include "mail/socket.h"

namespace {

// Name lookups of this program are answered here while fakeLookup is on:
// every name is 127.0.0.1, except "nowhere.invalid", which is not found.
bool fakeLookup;
std::vector<std::string> lookedUp;

}  // namespace

extern "C" struct hostent *gethostbyname(const char *name)
{
    if (!fakeLookup) {
        using Real = struct hostent *(*)(const char *);
        static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "gethostbyname"));
        return real ? real(name) : nullptr;
    }
    lookedUp.emplace_back(name);
    if (std::strcmp(name, "nowhere.invalid") == 0)
        return nullptr;
    static struct in_addr loopback;
    static char *list[] = {reinterpret_cast<char *>(&loopback), nullptr};
    static char hname[] = "fake";
    static struct hostent he;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    he.h_name = hname;
    he.h_aliases = list + 1;
    he.h_addrtype = AF_INET;
    he.h_length = sizeof loopback;
    he.h_addr_list = list;
    return &he;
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

// A socket bound to a free port of 127.0.0.1; listening or not.
int Bound(bool listening, int &port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len) != 0 || (listening && listen(s, 4) != 0)) {
        if (s >= 0)
            close(s);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return s;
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
    void TearDown() override
    {
        fakeLookup = false;
        lookedUp.clear();
    }
};

TEST_F(SocketTest, RefusedPortGivesMinusOneAndKeepsNoDescriptor)
{
    int port = 0;
    int bound = Bound(false, port);  // bound, not listening: connecting is refused
    ASSERT_GE(bound, 0);
    int before = OpenDescriptors();
    EXPECT_EQ(Socket("127.0.0.1", port), -1);
    EXPECT_EQ(OpenDescriptors(), before);
    close(bound);
}

struct HostCase {
    const char *name;
    const char *host;
    bool connects;
    std::vector<std::string> lookups;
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
    int s = Socket(c.host, port);
    fakeLookup = false;
    EXPECT_EQ(s >= 0, c.connects);
    EXPECT_EQ(lookedUp, c.lookups);
    if (s >= 0)
        close(s);
    EXPECT_EQ(OpenDescriptors(), before);
    close(listener);
}

INSTANTIATE_TEST_SUITE_P(
    Socket, SocketHost,
    ::testing::Values(HostCase{"DottedAddress", "127.0.0.1", true, {}},
                      // inet_addr cannot tell this address from its error value,
                      // so it is looked up as a name (here answered with 127.0.0.1).
                      HostCase{"AllOnesLookedUpAsName", "255.255.255.255", true, {"255.255.255.255"}},
                      HostCase{"Name", "pop.example.org", true, {"pop.example.org"}},
                      HostCase{"UnknownName", "nowhere.invalid", false, {"nowhere.invalid"}}),
    ByName());

}  // namespace
