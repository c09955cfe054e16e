// The ratio check ctest runs: velk's check against the protocol floor (plain
// and over TLS) and the line reader against its references, with generous
// slack. Only ratios, never a time, and the best of several rounds, so a
// loaded machine does not fail it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "bench/floor.h"
#include "bench/lines.h"
#include "bench/peer.h"
#include "bench/tls.h"

namespace {

constexpr int ROUNDS = 7;

double ThreadCpu()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time per call of f, over `calls` calls.
template <typename F>
double PerCall(int calls, F f)
{
    double t = ThreadCpu();
    for (int i = 0; i < calls; i++)
        f();
    return (ThreadCpu() - t) / calls;
}

TEST(BenchRatio, CheckCostsUnderThreeTimesTheFloor)
{
    Peer peer;
    ASSERT_EQ(StartPeer(peer, "127.0.0.1", 0), 0);
    PrepareVelkCheck();
    // Short interleaved bursts, so both sides see the same machine.
    double velk = 1e9, floor = 1e9;
    for (int r = 0; r < ROUNDS; r++) {
        velk = std::min(velk, PerCall(200, [&] { VelkCheck(peer.port); }));
        floor = std::min(floor, PerCall(200, [&] { FloorCheck(peer.port); }));
    }
    StopPeer(peer);
    EXPECT_EQ(peer.broken.load(), 0);
    EXPECT_EQ(peer.checks.load(), 2L * ROUNDS * 200);
    EXPECT_LT(velk, 3.0 * floor) << "CPU per check: velk " << velk * 1e6 << " µs, the floor " << floor * 1e6 << " µs";
}

// The same over TLS: the handshake is most of a check, velk's and the
// minimal OpenSSL client's alike.
TEST(BenchRatio, Pop3sCheckCostsUnderTwiceTheTlsFloor)
{
    char dir[] = "/tmp/velk-ratio-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string cert = std::string(dir) + "/cert.pem";
    Peer peer;
    peer.tls = MakeTlsServer(cert);
    ASSERT_NE(peer.tls, nullptr);
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
    ASSERT_EQ(StartPeer(peer, "127.0.0.1", 0), 0);
    PrepareVelkCheck();
    double velk = 1e9, floor = 1e9;
    for (int r = 0; r < ROUNDS; r++) {
        velk = std::min(velk, PerCall(20, [&] { VelkTlsCheck(peer.port); }));
        floor = std::min(floor, PerCall(20, [&] { TlsFloorCheck(peer.port); }));
    }
    StopPeer(peer);
    FreeTlsServer(peer.tls);
    unlink(cert.c_str());
    rmdir(dir);
    EXPECT_EQ(peer.broken.load(), 0);
    EXPECT_EQ(peer.checks.load(), 2L * ROUNDS * 20);
    EXPECT_LT(velk, 2.0 * floor) << "CPU per pop3s check: velk " << velk * 1e6 << " µs, the floor " << floor * 1e6
                                 << " µs";
}

TEST(BenchRatio, LineReaderKeepsUpWithItsReferences)
{
    LineStream ls;
    ASSERT_EQ(OpenLineStream(ls, 2048), 0);
    double sockgets = 1e9, recvScan = 1e9, scan = 1e9;
    for (int r = 0; r < ROUNDS; r++) {
        ASSERT_EQ(Refill(ls), 0);
        double t = ThreadCpu();
        ASSERT_EQ(DrainWithSockGets(ls), ls.lines);
        sockgets = std::min(sockgets, ThreadCpu() - t);
        ASSERT_EQ(Refill(ls), 0);
        t = ThreadCpu();
        ASSERT_EQ(DrainWithRecvMemchr(ls), ls.lines);
        recvScan = std::min(recvScan, ThreadCpu() - t);
        t = ThreadCpu();
        for (int i = 0; i < 10; i++)
            ASSERT_EQ(ScanWithMemchr(ls), ls.lines);
        scan = std::min(scan, (ThreadCpu() - t) / 10);
    }
    CloseLineStream(ls);
    // Speed ratios (time of the reference over time of SockGets).
    EXPECT_GT(recvScan / sockgets, 0.35) << "SockGets against recv + memchr of the same buffer";
    EXPECT_GT(scan / sockgets, 0.1) << "SockGets against memchr in memory";
}

}  // namespace
