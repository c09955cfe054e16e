// A machine without a network is not a failed server. In the test's own
// network namespace (a veth pair holding the server's address, taken away
// and given back; nftables dropping the packets of an idle connection) velk
// waits for the network, says so once, checks as soon as the address comes
// back, keeps its watcher through offline spells with auto-exit on, and has
// a dead idle connection given up by the kernel (keep-alive and the TCP user
// time-out on its socket) without waking.
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "netns.h"
#include "peer.h"
#include "tls_files.h"
#include "velk_process.h"
#include "tests/lib/velk_socket.h"

namespace {

// TEST-NET-2 (RFC 5737): nobody's name server, and only ever on the veth here.
const std::string SERVER = "198.51.100.1";

std::string Tool(const char *name)
{
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

// Runs a tool's command line quietly: its exit status.
int Shell(const std::string &line)
{
    int r = std::system((line + " >/dev/null 2>&1").c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// The veth pair vo0/vo1, down and without an address at first (nothing but
// loopback: no network); removed at the end, so that the next test in the
// same process finds the namespace as it was.
struct Network {
    std::string ip = Tool("ip");
    std::string problem;  // why the namespace cannot be changed here
    Network()
    {
        if (!g_netnsNote.empty())
            problem = g_netnsNote + "; the network is changed only in a private namespace";
        else if (ip.empty())
            problem = "no ip command (iproute2)";
        else if (Shell(ip + " link add vo0 type veth peer name vo1") != 0)
            problem = "cannot make a veth pair here";
    }
    ~Network()
    {
        if (problem.empty())
            Shell(ip + " link del vo0");
    }
    bool Up()
    {
        return Shell(ip + " link set vo0 up") == 0 && Shell(ip + " link set vo1 up") == 0 &&
               Shell(ip + " addr add " + SERVER + "/24 dev vo0") == 0;
    }
    bool Down() { return Shell(ip + " addr del " + SERVER + "/24 dev vo0") == 0; }
};

#define VELK_NEED_NETWORK(net)                                                                    \
    do {                                                                                          \
        if (!(net).problem.empty())                                                               \
            GTEST_SKIP() << (net).problem;                                                        \
    } while (0)

// The settings file: server, user u, password p, the flag byte and the
// interval byte (minutes less one).
std::string Settings(const std::string &dir, const std::string &server, unsigned flags, unsigned interval)
{
    std::string ini = server + "|u|p|";
    ini += static_cast<char>(flags);
    ini += static_cast<char>(interval);
    ini += "||";
    std::ofstream(dir + "/velk.ini", std::ios::binary) << ini;
    return ini;
}

constexpr unsigned MSGBOX = 0x01, AUTOEXIT = 0x02, ERRORS = 0x08, QUERYCURSOR = 0x80;

PeerConn Pop3(const std::string &stat)
{
    return {0,
            {{PeerStep::SEND, "+OK POP3 ready\r\n"},
             {PeerStep::EXPECT, "USER u"},
             {PeerStep::SEND, "+OK\r\n"},
             {PeerStep::EXPECT, "PASS p"},
             {PeerStep::SEND, "+OK\r\n"},
             {PeerStep::EXPECT, "STAT"},
             {PeerStep::SEND, stat + "\r\n"},
             {PeerStep::EXPECT, "QUIT"},
             {PeerStep::SEND, "+OK bye\r\n"}}};
}

// Waits (at most limit real seconds) until velk's standard error holds what
// count times; false when velk ended or the time ran out first.
bool WaitForErr(pid_t pid, const std::string &errPath, const std::string &what, size_t count, double limit)
{
    for (double end = RealNow() + limit; RealNow() < end;) {
        if (Count(ReadFile(errPath), what) >= count)
            return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        usleep(2000);
    }
    return false;
}

bool Running(pid_t pid)
{
    return kill(pid, 0) == 0 && waitpid(pid, nullptr, WNOHANG) == 0;
}

const std::string OFFLINE = "velk: no network (network is unreachable): waiting for it to check " + SERVER;

// Offline at start: velk says so once and waits (an interval of 12 minutes,
// real time); the address given back, it checks at once.
TEST(Offline, WaitsThenChecksAsSoonAsTheAddressComes)
{
    Network net;
    VELK_NEED_NETWORK(net);
    TempDir tmp("offline");
    const std::string dir = tmp.path + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    Settings(dir, SERVER, MSGBOX | AUTOEXIT | ERRORS | QUERYCURSOR, 11);
    Peer peer("0.0.0.0", 110, {Pop3("+OK 0 0")}, 1);
    ASSERT_EQ(peer.Start(), "");

    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = 0;
    const std::string out = tmp.path + "/out", err = tmp.path + "/err";
    pid_t pid = SpawnVelk(o, out, err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForErr(pid, err, "velk: no network", 1, 30)) << ReadFile(err);
    // It waits: nothing more is said, nothing counted, velk goes on.
    usleep(500 * 1000);
    EXPECT_EQ(SplitLines(ReadFile(err)), std::vector<std::string>{OFFLINE});
    EXPECT_TRUE(Running(pid));

    double back = RealNow();
    ASSERT_TRUE(net.Up());
    double checked = 0;
    VelkResult r = WaitVelk(pid, 30, out, err, [&] {
        if (ReadFile(err).find("velk: pointer 202") == std::string::npos)
            return false;
        checked = RealNow();
        return true;
    });
    peer.Stop();
    ASSERT_TRUE(r.stopped) << "velk ended or never checked: " << r.err;
    EXPECT_EQ(SplitLines(r.err), (std::vector<std::string>{OFFLINE, "velk: pointer 202 500 ms"}));
    ASSERT_EQ(peer.Records().size(), 1u);
    EXPECT_TRUE(peer.Records()[0].made);
    // Far within the 12-minute interval: the network's return woke it.
    const double recovery = checked - back;
    EXPECT_LT(recovery, 20);
    RecordProperty("recovery_ms", static_cast<int>(recovery * 1000));
    std::printf("from the address back to the first check: %.0f ms\n", recovery * 1000);
}

// With auto-exit on, offline spells count as no failure: two of them, with
// retries at each interval meanwhile, and velk still watches, said once a
// spell. (Before, the second failed connection ended it.)
TEST(Offline, AutoExitKeepsTheWatcherThroughTwoOfflineSpells)
{
    Network net;
    VELK_NEED_NETWORK(net);
    TempDir tmp("offline-autoexit");
    const std::string dir = tmp.path + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    Settings(dir, SERVER, MSGBOX | AUTOEXIT, 0);
    constexpr double RATE = 100;  // the interval of a minute is 0.6 real s
    std::vector<PeerConn> conns(40, Pop3("+OK 1 100"));
    Peer peer("0.0.0.0", 110, conns, RATE);
    ASSERT_EQ(peer.Start(), "");

    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = RATE;
    const std::string out = tmp.path + "/out", err = tmp.path + "/err";
    pid_t pid = SpawnVelk(o, out, err);
    ASSERT_GT(pid, 0);
    const std::string told = "You have New Mail";
    for (size_t spell = 1; spell <= 2; spell++) {
        ASSERT_TRUE(WaitForErr(pid, err, "velk: no network", spell, 30)) << ReadFile(err);
        // Three intervals and more, offline: retried, not counted.
        usleep(2000 * 1000);
        ASSERT_TRUE(Running(pid)) << ReadFile(err);
        size_t checks = Count(ReadFile(err), told);
        ASSERT_TRUE(net.Up());
        ASSERT_TRUE(WaitForErr(pid, err, told, checks + 1, 30)) << ReadFile(err);
        if (spell == 1) {
            ASSERT_TRUE(net.Down());
        }
    }
    VelkResult r = WaitVelk(pid, 10, out, err, [] { return true; });
    peer.Stop();
    EXPECT_TRUE(r.stopped) << "velk ended by itself: " << r.err;
    EXPECT_EQ(Count(r.err, "velk: no network"), 2u) << r.err;
    EXPECT_EQ(Count(r.err, "Can't open connection"), 0u) << r.err;
}

// A name no name server answers for with no network up is waited for; once
// a network is up, the same failure is the server's and two end velk.
TEST(Offline, NameLookupWaitsOnlyWhileThereIsNoNetwork)
{
    Network net;
    VELK_NEED_NETWORK(net);
    TempDir tmp("offline-name");
    const std::string dir = tmp.path + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    // A name server off the veth's network: no route to it, with or
    // without the address (EAI_AGAIN either way).
    std::string why = PrivateFiles({{"/etc/resolv.conf", "nameserver 192.0.2.53\n"},
                                    {"/etc/hosts", "127.0.0.1 localhost\n"},
                                    {"/etc/nsswitch.conf", "hosts: files dns\n"}},
                                   tmp.path);
    if (!why.empty())
        GTEST_SKIP() << why;
    Settings(dir, "mail.example.test", MSGBOX | AUTOEXIT | ERRORS | QUERYCURSOR, 0);
    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = 100;
    const std::string out = tmp.path + "/out", err = tmp.path + "/err";
    pid_t pid = SpawnVelk(o, out, err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForErr(pid, err, "velk: no network (", 1, 30)) << ReadFile(err);
    usleep(2000 * 1000);
    ASSERT_TRUE(Running(pid)) << ReadFile(err);
    ASSERT_TRUE(net.Up());
    VelkResult r = WaitVelk(pid, 60, out, err);
    ASSERT_FALSE(r.timedOut) << "velk went on waiting with a network up: " << r.err;
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = SplitLines(r.err);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[0].rfind("velk: no network (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("): waiting for it to check mail.example.test"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "velk: pointer 203 500 ms");
    EXPECT_EQ(lines[2], "velk: box \"Ondrel v1.2\" 0x4040: Can't open connection: \\nPort 110, Server\\n"
                        "mail.example.test");
    EXPECT_EQ(lines[3], "velk: tone 600 Hz 100 ms");
}

// A loopback server needs no network: with the loopback device down, its
// failures are counted as before and two end velk, nothing waited for.
class LoopbackDown : public ::testing::TestWithParam<const char *> {};

TEST_P(LoopbackDown, FailuresAreCounted)
{
    Network net;
    VELK_NEED_NETWORK(net);
    ASSERT_EQ(Shell(net.ip + " link set lo down"), 0);
    struct LoUp {
        std::string ip;
        ~LoUp() { Shell(ip + " link set lo up"); }
    } restore{net.ip};
    TempDir tmp("offline-lo");
    const std::string dir = tmp.path + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    Settings(dir, GetParam(), MSGBOX | AUTOEXIT | ERRORS | QUERYCURSOR, 0);
    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = 100;
    VelkResult r = RunVelk(o, 30);
    ASSERT_FALSE(r.timedOut) << "velk waited for a network to reach " << GetParam() << ": " << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Count(r.err, "velk: no network"), 0u) << r.err;
    EXPECT_EQ(Count(r.err, "Can't open connection"), 1u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Offline, LoopbackDown, ::testing::Values("127.0.0.1", "localhost", "[::1]"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string n;
                             for (const char *c = i.param; *c; c++)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return n;
                         });

int IntOption(int fd, int level, int name)
{
    int v = -1;
    socklen_t len = sizeof v;
    return getsockopt(fd, level, name, &v, &len) == 0 ? v : -1;
}

// velk idling on an IMAP connection to SERVER (the network up): it has read
// the whole script, "+ idling" last, and the server holds all it sent; its
// socket borrowed (s) and named (link, for StillOpen).
struct IdlePush {
    TempDir tmp{"offline-idle"};
    std::unique_ptr<Peer> peer;
    pid_t pid = -1;
    std::string err, link;
    int s = -1;

    void Start()
    {
        const std::string dir = tmp.path + "/run";
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        Settings(dir, "imap+insecure://" + SERVER, MSGBOX | AUTOEXIT | ERRORS | QUERYCURSOR, 11);
        PeerConn imap{0,
                      {{PeerStep::SEND, "* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n"},
                       {PeerStep::EXPECT, "a1 LOGIN \"u\" \"p\""},
                       {PeerStep::SEND, "a1 OK [CAPABILITY IMAP4rev1 IDLE] logged in\r\n"},
                       {PeerStep::EXPECT, "a2 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)"},
                       {PeerStep::SEND, "* STATUS INBOX (MESSAGES 0 UNSEEN 0 UIDNEXT 1 UIDVALIDITY 5)\r\n"},
                       {PeerStep::SEND, "a2 OK\r\n"},
                       {PeerStep::EXPECT, "a3 EXAMINE INBOX"},
                       {PeerStep::SEND, "* 0 EXISTS\r\n"},
                       {PeerStep::SEND, "a3 OK [READ-ONLY] done\r\n"},
                       {PeerStep::EXPECT, "a4 IDLE"},
                       {PeerStep::SEND, "+ idling\r\n"}}};
        uint64_t sent = 0;
        for (const PeerStep &st : imap.steps)
            if (st.kind == PeerStep::SEND)
                sent += st.text.size();
        peer = std::make_unique<Peer>("0.0.0.0", 143, std::vector<PeerConn>{imap}, 1);
        ASSERT_EQ(peer->Start(), "");
        VelkOptions o;
        o.dir = dir;
        o.args = {"/n"};
        o.rate = 0;
        const std::string out = tmp.path + "/out";
        err = tmp.path + "/err";
        pid = SpawnVelk(o, out, err);
        ASSERT_GT(pid, 0);

        // Idle: velk has read the whole script, "+ idling" last, and the server
        // holds all it sent.
        for (double end = RealNow() + 30; RealNow() < end; usleep(5000)) {
            if (s < 0)
                s = TakeVelkSocket(pid, 143, &link);
            if (s < 0)
                continue;
            tcp_info info{};
            socklen_t len = sizeof info;
            int unread = -1;
            if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && ioctl(s, SIOCINQ, &unread) == 0 &&
                info.tcpi_bytes_received == sent && unread == 0 && info.tcpi_unacked == 0)
                break;
        }
        ASSERT_GE(s, 0) << "no connection of velk's to port 143: " << ReadFile(err);
    }
    ~IdlePush()
    {
        if (pid > 0)
            kill(pid, SIGKILL);
        if (s >= 0)
            close(s);
        if (peer)
            peer->Stop();
    }
};

// The address velk's idle connection was made from goes away (the laptop
// left the Wi-Fi): velk, told by the kernel's network changes, lets the
// connection go at once instead of after keep-alive's two minutes, and then
// waits for the network.
TEST(Offline, AddressGoneUnderAnIdleConnectionIsLetGoAtOnce)
{
    Network net;
    VELK_NEED_NETWORK(net);
    ASSERT_TRUE(net.Up());
    IdlePush idle;
    idle.Start();
    if (::testing::Test::HasFatalFailure())
        return;
    const double removed = RealNow();
    ASSERT_TRUE(net.Down());
    double gone = 0;
    while (RealNow() - removed < 20 && Running(idle.pid)) {
        if (!StillOpen(idle.link)) {
            gone = RealNow();
            break;
        }
        usleep(5000);
    }
    ASSERT_GT(gone, 0) << "the connection was kept without its address: " << ReadFile(idle.err);
    EXPECT_TRUE(Running(idle.pid));
    for (double end = RealNow() + 20; RealNow() < end && ReadFile(idle.err).find("no network") == std::string::npos;)
        usleep(10000);
    EXPECT_NE(ReadFile(idle.err).find("velk: no network"), std::string::npos) << ReadFile(idle.err);
    std::printf("from the address removed to the connection let go: %.3f s\n", gone - removed);
}

// Under an idle push connection the path dies (nftables drops every packet):
// the kernel gives the connection up without velk waking, within keep-alive
// and the user time-out velk set (about two minutes; shortened here on
// velk's own socket so that the test takes seconds), and velk lets it go.
TEST(Offline, DeadPathUnderAnIdleConnectionIsGivenUp)
{
    Network net;
    VELK_NEED_NETWORK(net);
    const std::string nft = Tool("nft");
    if (nft.empty())
        GTEST_SKIP() << "no nft command (nftables)";
    ASSERT_TRUE(net.Up());
    IdlePush push;
    push.Start();
    if (::testing::Test::HasFatalFailure())
        return;
    const pid_t pid = push.pid;
    const int s = push.s;
    const std::string &link = push.link, &err = push.err;

    // What velk set: keep-alive, and probes and the user time-out adding
    // up to about two minutes.
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_KEEPALIVE), 1);
    int idle = IntOption(s, IPPROTO_TCP, TCP_KEEPIDLE), interval = IntOption(s, IPPROTO_TCP, TCP_KEEPINTVL),
        count = IntOption(s, IPPROTO_TCP, TCP_KEEPCNT), user = IntOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT);
    EXPECT_GE(idle + interval * count, 90);
    EXPECT_LE(idle + interval * count, 150);
    EXPECT_GE(user, 90 * 1000);
    EXPECT_LE(user, 150 * 1000);
    // VELK_TEST_REAL_KEEPALIVE=1 (by hand, beyond ctest's limit): velk's own
    // values are waited for.
    const char *real = std::getenv("VELK_TEST_REAL_KEEPALIVE");
    const bool shortened = !(real && std::strcmp(real, "1") == 0);
    if (shortened) {
        int one = 1, limit = 3000;
        ASSERT_EQ(setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &one, sizeof one), 0);
        ASSERT_EQ(setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit), 0);
        ASSERT_EQ(setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &one, sizeof one), 0);
    }

    ASSERT_EQ(Shell(nft + " add table inet velkdrop"), 0);
    struct Unblock {
        std::string nft;
        ~Unblock() { Shell(nft + " delete table inet velkdrop"); }
    } unblock{nft};
    ASSERT_EQ(Shell(nft + " 'add chain inet velkdrop in { type filter hook input priority 0; policy accept; }'"), 0);
    double dropped = RealNow();
    ASSERT_EQ(Shell(nft + " add rule inet velkdrop in ip daddr " + SERVER + " drop"), 0);

    const double bound = shortened ? 30 : 180;
    double gone = 0;
    while (RealNow() - dropped < bound && Running(pid)) {
        if (!StillOpen(link)) {
            gone = RealNow();
            break;
        }
        usleep(5000);
    }
    tcp_info info{};
    socklen_t len = sizeof info;
    getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len);
    ASSERT_GT(gone, 0) << "the dead connection was kept " << bound << " s: " << ReadFile(err);
    constexpr int TCP_STATE_CLOSE = 7;  // the kernel's TCP_CLOSE
    EXPECT_EQ(info.tcpi_state, TCP_STATE_CLOSE) << "velk closed a connection the kernel had not given up";
    EXPECT_TRUE(Running(pid));
    std::printf("from the drop to the connection given up: %.1f s (%s)\n", gone - dropped,
                shortened ? "keep-alive shortened to 1 s, user time-out 3 s" : "velk's own values");
    RecordProperty("given_up_ms", static_cast<int>((gone - dropped) * 1000));
}

}  // namespace
