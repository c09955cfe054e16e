// A server whose machine never answers the connection (its listen queue is
// full, so the SYN is dropped): each attempt gives up after velk's 30 s wait,
// counts as a connection failure, and the second one ends velk.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netns.h"
#include "peer.h"
#include "velk_process.h"
#include "tests/lib/settings_file.h"

namespace {

TEST(Connect, UnansweredAttemptsTimeOutAndEndVelk)
{
    const std::string address = LoopbackAddress(240);
    TempDir tmp("connect");
    ASSERT_FALSE(tmp.path.empty());
    const std::string dir = tmp.path + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ASSERT_TRUE(WriteSettingsFile(dir, SettingsBytes(address, "u", "p", FLAG_DEFAULTS | FLAG_ERRORS)));

    // A backlog of 0 holds one connection; the filler takes it and is never
    // accepted, so every later SYN goes unanswered.
    std::string bindError;
    int ls = ListenOn(address, 110, 0, &bindError);
    VELK_LISTEN_OR_SKIP(bindError);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(110);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);

    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    // velk's 30 s wait is 0.3 real s, below the SYN's first retry after 1 s.
    constexpr double RATE = 100;
    o.rate = RATE;
    double start = RealNow();
    VelkResult r = RunVelk(o, 20);
    double took = RealNow() - start;
    close(filler);
    close(ls);

    ASSERT_FALSE(r.timedOut) << "velk hung on a connection nobody answers";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(SplitLines(r.err), (std::vector<std::string>{
                                     "velk: pointer 203 500 ms",
                                     "velk: box \"Ondrel v1.2\" 0x4040: Can't open connection: \\nPort 110, Server\\n" +
                                         address,
                                     "velk: tone 600 Hz 100 ms",
                                 }));
    // Two unanswered 30 s waits and the 60 s between them: a refused
    // connection would have ended velk after the 60 s alone.
    EXPECT_GE(took * RATE, 110) << "velk did not wait for an answer";
}

}  // namespace
