// A name server that never answers: velk's name lookup gives up after one
// wait (30 s of velk's clock) and counts as a failed connection, although
// the resolver itself would wait minutes. Measured in the test's own
// network, with its own resolv.conf naming a server that swallows queries.
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netns.h"
#include "peer.h"
#include "tls_files.h"
#include "velk_process.h"
#include "tests/lib/settings_file.h"

namespace {

TEST(Lookup, UnansweredNameServerIsBoundedByOneWait)
{
    if (!g_netnsNote.empty())
        GTEST_SKIP() << "needs the private network: " << g_netnsNote;
    const std::string nameServer = LoopbackAddress(230);
    TempDir tmp("lookup");
    ASSERT_FALSE(tmp.path.empty());
    // glibc's resolver would wait 30 s for each of five tries, and longer
    // each time.
    std::string why = PrivateFiles({{"/etc/resolv.conf", "nameserver " + nameServer + "\noptions timeout:30 attempts:5\n"},
                                    {"/etc/hosts", "127.0.0.1 localhost\n"},
                                    {"/etc/nsswitch.conf", "hosts: files dns\n"}},
                                   tmp.path);
    if (!why.empty())
        GTEST_SKIP() << why;
    // Bound, never read: every query is swallowed.
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    inet_pton(AF_INET, nameServer.c_str(), &sa.sin_addr);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);

    // A network is up (a veth pair holding an address): without one, a name
    // that no name server answers for is waited for, not counted
    // (offline_test.cpp).
    const std::string ip = "PATH=$PATH:/usr/sbin:/sbin ip ";
    if (std::system((ip + "link add lk0 type veth peer name lk1 >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "cannot make a veth pair here";
    struct Unlink {
        std::string ip;
        ~Unlink() { (void)!std::system((ip + "link del lk0 >/dev/null 2>&1").c_str()); }
    } unlink{ip};
    ASSERT_EQ(std::system((ip + "link set lk0 up && " + ip + "link set lk1 up && " + ip +
                           "addr add 198.51.100.9/24 dev lk0").c_str()),
              0);
    const std::string dir = tmp.path + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ASSERT_TRUE(WriteSettingsFile(dir, SettingsBytes("pop.unanswered.test", "u", "p", FLAG_DEFAULTS | FLAG_ERRORS)));
    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    constexpr double RATE = 100;
    o.rate = RATE;
    double start = RealNow();
    VelkResult r = RunVelk(o, 20);
    double took = (RealNow() - start) * RATE;
    close(udp);

    ASSERT_FALSE(r.timedOut) << "velk hung on a name server that never answers";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(SplitLines(r.err),
              (std::vector<std::string>{
                  "velk: pointer 203 500 ms",
                  "velk: box \"Ondrel v1.2\" 0x4040: Can't open connection: \\nPort 110, Server\\npop.unanswered.test",
                  "velk: tone 600 Hz 100 ms",
              }));
    // Two lookups of one wait each and the minute between them; the
    // resolver alone would have taken far over 150 s for each.
    EXPECT_GE(took, 110) << "the lookups did not wait";
    EXPECT_LT(took, 200) << "the lookup was not bounded by one wait";
}

}  // namespace
