// A thousand checks in one velk process: the descriptors it holds and its
// resident memory must be the same after the last check as after the first.
// The peer answers at once; velk's clock runs fast enough that the thousand
// intervals take a few real seconds.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "netns.h"
#include "peer.h"
#include "velk_process.h"
#include "tests/lib/settings_file.h"

namespace {

constexpr int CHECKS = 1000;
// A 60 s interval is 15 ms, and velk waits 7.5 ms for each reply: enough for
// the peer on a busy machine, where a time-out would run code paths (and map
// pages of code) that the baseline has not seen.
constexpr double RATE = 4000;
constexpr int BASELINE_CHECK = 10;  // the first sample, once start-up's one-time work is behind
constexpr int SAMPLE_TRIES = 5;  // a sample is taken again when velk timed out meanwhile

struct Sample {
    std::vector<std::string> fds;  // targets of /proc/PID/fd/*, socket numbers left out
    long rssKb = -1;
    long anonKb = -1, fileKb = -1;
};

Sample TakeSample(pid_t pid)
{
    Sample s;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::error_code ec;
        std::string t = std::filesystem::read_symlink(e.path(), ec).string();
        if (t.rfind("socket:", 0) == 0)
            t = "socket";
        s.fds.push_back(e.path().filename().string() + " -> " + t);
    }
    std::sort(s.fds.begin(), s.fds.end());
    std::ifstream st("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(st, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            s.rssKb = std::stol(line.substr(6));
        else if (line.rfind("RssAnon:", 0) == 0)
            s.anonKb = std::stol(line.substr(8));
        else if (line.rfind("RssFile:", 0) == 0)
            s.fileKb = std::stol(line.substr(8));
    return s;
}

// Reads one line (CR LF removed) within a few real seconds; false at end of stream.
bool Line(int fd, std::string &pending, std::string &line)
{
    double end = RealNow() + 5;
    while (RealNow() < end) {
        size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            line = pending.substr(0, lf);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            pending.erase(0, lf + 1);
            return true;
        }
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[1024];
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            return false;
        pending.append(buf, static_cast<size_t>(r));
    }
    return false;
}

bool Send(int fd, const char *text)
{
    return send(fd, text, std::strlen(text), MSG_NOSIGNAL) == static_cast<ssize_t>(std::strlen(text));
}

}  // namespace

// With "Notify New Only" velk tells only about the first check; without it
// every check sounds the tone and shows the box, so the sound path runs a
// thousand times too.
struct SoakCase {
    const char *name;
    unsigned flags;
    long newMail;           // new-mail notices (pointer 204): the first check's
    long mailMin, mailMax;  // notices of mail seen before (pointer 201)
};

void PrintTo(const SoakCase &c, std::ostream *os)
{
    *os << c.name;
}

class Soak : public testing::TestWithParam<SoakCase> {};

TEST_P(Soak, ThousandChecksKeepDescriptorsAndMemory)
{
    const SoakCase &c = GetParam();
    const std::string address = LoopbackAddress(250 + (c.flags & FLAG_NEWONLY ? 0 : 1));
    TempDir tmp("soak");
    ASSERT_FALSE(tmp.path.empty());
    const std::string dir = tmp.path + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ASSERT_TRUE(WriteSettingsFile(dir, SettingsBytes(address, "soak", "pw", c.flags)));

    std::string bindError;
    int ls = ListenOn(address, 110, 16, &bindError);
    VELK_LISTEN_OR_SKIP(bindError);

    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = RATE;
    // Under AddressSanitizer freed memory is held back for a while, which
    // looks like growth; reuse it at once so only a real leak grows.
    o.env["ASAN_OPTIONS"] = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    const std::string out = tmp.path + "/stdout", err = tmp.path + "/stderr";
    pid_t pid = SpawnVelk(o, out, err);
    ASSERT_GT(pid, 0);

    Sample first, last;
    int connections = 0, quits = 0, firstTries = 0, lastTries = 0;
    std::string problem;
    std::thread peer([&] {
        while (last.rssKb < 0 && lastTries < SAMPLE_TRIES) {
            pollfd p = {ls, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) {
                problem = "velk stopped connecting after " + std::to_string(connections) + " connections";
                break;
            }
            int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            connections++;
            Sample *want = nullptr;
            // Samples are taken during a check, so the baseline, taken in the
            // second, shows velk after its first check (which loaded what a
            // new-mail notice needs, the sound library), the last one after
            // the thousandth.
            if (connections >= BASELINE_CHECK && first.rssKb < 0 && firstTries < SAMPLE_TRIES)
                want = &first, firstTries++;
            else if (connections > CHECKS)
                want = &last, lastTries++;
            std::string pending, line;
            if (connections == 1) {
                // The first check also runs the time-out path once (its
                // message, its retry), so that the baseline has seen it.
                usleep(static_cast<useconds_t>(45 / RATE * 1e6));
                Send(fd, "+OK soak\r\n+OK\r\n+OK\r\n+OK 3 4500\r\n");
            } else if (!want) {
                // Everything at once: velk takes the replies from its read-ahead.
                Send(fd, "+OK soak\r\n+OK\r\n+OK\r\n+OK 3 4500\r\n");
            } else {
                // Step by step, sampled while velk waits for the reply to STAT.
                Send(fd, "+OK soak\r\n");
                Sample s;
                if (Line(fd, pending, line) && line == "USER soak" && Send(fd, "+OK\r\n") &&
                    Line(fd, pending, line) && line == "PASS pw" && Send(fd, "+OK\r\n") &&
                    Line(fd, pending, line) && line == "STAT") {
                    s = TakeSample(pid);
                    Send(fd, "+OK 3 4500\r\n");
                    // Only a check that went on to QUIT was sampled in the state meant.
                    if (Line(fd, pending, line) && line == "QUIT") {
                        quits++;
                        *want = s;
                    }
                }
            }
            while (Line(fd, pending, line))
                quits += line == "QUIT";
            close(fd);
        }
        close(ls);  // from now on refused: velk ends after two failures
    });
    VelkResult r = WaitVelk(pid, 90, out, err);
    peer.join();

    ASSERT_EQ(problem, "");
    ASSERT_FALSE(r.timedOut) << "velk was still running";
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(first.rssKb, 0) << "no sample after the first checks";
    ASSERT_GE(last.rssKb, 0) << "no sample after " << CHECKS << " checks";
    EXPECT_GT(connections, CHECKS);
    // On a busy machine a few checks may time out waiting for the peer
    // (velk's 30 s are 3 real ms here); nearly all must end with QUIT.
    EXPECT_GE(quits, connections * 9 / 10);
    EXPECT_EQ(first.fds, last.fds);
    EXPECT_LE(last.rssKb - first.rssKb, 32) << "VmRSS " << first.rssKb << " kB after check " << BASELINE_CHECK << ", "
                                            << last.rssKb << " kB after check " << connections << " (anon "
                                            << first.anonKb << " -> " << last.anonKb << ", file " << first.fileKb
                                            << " -> " << last.fileKb << ")";
    auto lines = SplitLines(r.err);
    long newMail = std::count(lines.begin(), lines.end(), "velk: pointer 204 5000 ms");
    long mail = std::count(lines.begin(), lines.end(), "velk: pointer 201 5000 ms");
    EXPECT_EQ(newMail, c.newMail);
    EXPECT_GE(mail, c.mailMin);
    EXPECT_LE(mail, c.mailMax);
    EXPECT_LE(newMail + mail, connections);
    // Each notice, new or not, sounds the tone and shows the box.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "velk: tone 420 Hz 200 ms"), newMail + mail);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.find("0x1030: You have New Mail!!") != l.npos; }),
              newMail + mail);
    long recvErrors = std::count_if(lines.begin(), lines.end(),
                                    [](const std::string &l) { return l.rfind("Error on socket recv", 0) == 0; });
    std::printf("soak: %d connections, %d QUITs, %ld receive errors, VmRSS %ld -> %ld kB, descriptors:\n",
                connections, quits, recvErrors, first.rssKb, last.rssKb);
    for (const auto &f : last.fds)
        std::printf("  %s\n", f.c_str());
}

INSTANTIATE_TEST_SUITE_P(Flags, Soak,
                         // "Notify New Only": the same status line every time is
                         // never told again. Without it, every check that got
                         // its reply to STAT tells it (the first as new mail).
                         testing::Values(SoakCase{"NewOnly", FLAG_DEFAULTS, 1, 0, 0},
                                         SoakCase{"Every", FLAG_DEFAULTS & ~FLAG_NEWONLY, 1, CHECKS * 9 / 10, CHECKS + 10}),
                         [](const testing::TestParamInfo<SoakCase> &i) { return std::string(i.param.name); });
