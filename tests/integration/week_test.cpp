// A week of watching a real Dovecot over IMAP with IDLE, compressed: velk's
// clock runs RATE times faster (libfaketime), so its intervals, IDLE
// renewals, reconnection delays and time-outs shrink alike, while Dovecot
// and the deliveries go in real time (IDLE is event-driven: a delivery is
// pushed when it happens). Through the week, in turn: Dovecot restarted with
// a message delivered while it is down; a suspend with a message delivered
// during it; the server's address removed and given back; its link taken
// down and up; and quiet spells. Every message must be told once, as its
// own "N unseen of N", and velk's descriptors and resident memory must not
// grow from the first third of the week to the last.
//
// A suspend: libfaketime moves CLOCK_MONOTONIC and CLOCK_BOOTTIME together,
// so suspend_clock.so, preloaded before it, puts CLOCK_BOOTTIME ahead by the
// suspend's length while velk is stopped (SIGSTOP); on SIGCONT velk finds
// the clocks as after a suspend of that length. The kernel's side of a real
// suspend (frozen timers, a network that went away) is not part of it.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dovecot.h"
#include "netns.h"
#include "peer.h"
#include "velk_process.h"

#ifndef VELK_SUSPEND_CLOCK
#error "VELK_SUSPEND_CLOCK must name suspend_clock.so"
#endif

namespace {

constexpr double RATE = 3000;             // a week in 202 real seconds
constexpr double WEEK = 7 * 24 * 3600.0;  // velk's seconds
constexpr int ROUNDS = 35;                // five a day; each fault seven times
constexpr long SUSPEND_MS = 2 * 3600 * 1000L;
constexpr double TELL_LIMIT = 30;         // real seconds for a message to be told

// TEST-NET-2 (RFC 5737), only ever on the veth pair here.
const std::string SERVER = "198.51.100.1", CLIENT = "198.51.100.2";

int Shell(const std::string &line)
{
    int r = std::system((line + " >/dev/null 2>&1").c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

std::string Told(int n)
{
    return "You have New Mail!!\\n  " + std::to_string(n) + " unseen of " + std::to_string(n) + "\n";
}

struct Sample {
    double day;  // velk's days since its start
    double roundSeconds = 0;  // real seconds the round before took
    const char *fault = "";
    long rssKb = -1;
    size_t fds = 0;
};

Sample TakeSample(pid_t pid, double day)
{
    Sample s{day};
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        s.fds++;
    std::ifstream st("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(st, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            s.rssKb = std::stol(line.substr(6));
    return s;
}

enum Fault { RESTART, SUSPEND, ADDRESS, LINK, QUIET, FAULTS };
const char *const FAULT_NAMES[FAULTS] = {"restart", "suspend", "address", "link", "quiet"};

// Dovecot on SERVER at one end of a veth pair (vo0, in the test's
// namespace); velk in a namespace of its own at the other end (vo1,
// CLIENT), as a laptop is: its address and its link are what go away.
class DovecotWeek : public DovecotServer {
protected:
    void SetUp() override
    {
        if (!g_netnsNote.empty())
            GTEST_SKIP() << g_netnsNote << "; the network is changed only in a private namespace";
        if (access(FAKETIME_LIB, R_OK) != 0)
            GTEST_SKIP() << FAKETIME_LIB << " is missing (Debian package libfaketime)";
        if (Shell("ip link add vo0 type veth peer name vo1") != 0)
            GTEST_SKIP() << "cannot make a veth pair here";
        veth = true;
        serverNet = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(serverNet, 0);
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "a namespace for velk";
        clientNet = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(setns(serverNet, CLONE_NEWNET), 0);
        ASSERT_GE(clientNet, 0);
        // The namespace by its path, which ip opens through /proc.
        ASSERT_EQ(Shell("ip link set vo1 netns /proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(clientNet)), 0);
        ASSERT_EQ(Shell("ip addr add " + SERVER + "/24 dev vo0 && ip link set vo0 up"), 0);
        ASSERT_EQ(InClient("ip addr add " + CLIENT + "/24 dev vo1 && ip link set vo1 up"), 0);
        address = SERVER;
        protocols = "imap";
        port = 143;
        DovecotServer::SetUp();
    }
    void TearDown() override
    {
        DovecotServer::TearDown();
        if (veth)
            Shell("ip link del vo0");
        if (clientNet >= 0)
            close(clientNet);
        if (serverNet >= 0)
            close(serverNet);
    }
    // A command line run in velk's namespace: its exit status.
    int InClient(const std::string &line)
    {
        if (setns(clientNet, CLONE_NEWNET) != 0)
            return -1;
        int r = Shell(line);
        setns(serverNet, CLONE_NEWNET);
        return r;
    }
    pid_t SpawnClient(const VelkOptions &o, const std::string &out, const std::string &err)
    {
        if (setns(clientNet, CLONE_NEWNET) != 0)
            return -1;
        pid_t pid = SpawnVelk(o, out, err);
        setns(serverNet, CLONE_NEWNET);
        return pid;
    }
    bool veth = false;
    int serverNet = -1, clientNet = -1;
};

// Waits (at most limit real seconds) until done() or velk ended.
bool WaitFor(pid_t pid, double limit, const std::function<bool()> &done)
{
    for (double end = RealNow() + limit; RealNow() < end; usleep(2000)) {
        if (done())
            return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
    }
    return done();
}

TEST_F(DovecotWeek, EveryMessageToldOnceNothingGrows)
{
    const std::string dir = tmp.path + "/velk";
    // A check every 12 minutes, IDLE renewed as often: 840 renewals a week.
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    WriteSettingsFile(dir, SettingsBytes("imap+insecure://" + SERVER, "alice", "secret",
                                         FLAG_MSGBOX | FLAG_NEWONLY | FLAG_ERRORS, 11));
    const std::string clockFile = tmp.path + "/boot-ahead";
    int cf = open(clockFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(cf, 0);
    ASSERT_EQ(ftruncate(cf, sizeof(int64_t)), 0);
    auto *ahead = static_cast<volatile int64_t *>(mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, cf, 0));
    close(cf);
    ASSERT_NE(ahead, MAP_FAILED);

    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = RATE;
    o.env["LD_PRELOAD"] = std::string(VELK_SUSPEND_CLOCK) + ":" + FAKETIME_LIB;
    o.env["SUSPEND_CLOCK_FILE"] = clockFile;
    // Freed memory is reused at once under AddressSanitizer, so that only a
    // real leak grows.
    o.env["ASAN_OPTIONS"] = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    const std::string out = tmp.path + "/out", err = tmp.path + "/err";
    const double started = RealNow();
    pid_t pid = SpawnClient(o, out, err);
    ASSERT_GT(pid, 0);
    struct Kill {
        pid_t pid;
        ~Kill() { kill(pid, SIGKILL); }
    } killer{pid};
    auto day = [&] { return (RealNow() - started) * RATE / 86400; };
    auto told = [&](int n) { return Count(ReadFile(err), Told(n)); };
    auto context = [&] { return "velk said:\n" + ReadFile(err) + "\nDovecot's log:\n" + ReadFile(log); };

    ASSERT_TRUE(WaitFor(pid, TELL_LIMIT, [&] { return told(2) > 0; })) << context();
    int last = 2;  // the messages in the mailbox, each told
    std::vector<Sample> samples;
    int faults[FAULTS] = {};
    size_t offline = 0;
    for (int round = 0; round < ROUNDS; round++) {
        // The round's time on velk's clock, waited for in real time.
        while (day() < 7.0 * round / ROUNDS)
            usleep(10000);
        const Fault f = static_cast<Fault>(round % FAULTS);
        const double roundStart = RealNow();
        const size_t logins = Logins();
        const std::string name = std::to_string(last + 1) + ".velk";
        const std::string message = "From: w@example.org\nSubject: " + name + "\n\nDay " + std::to_string(day()) + ".\n";
        SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", " + FAULT_NAMES[f] + ", message " + name);
        switch (f) {
        case RESTART:
            StopDovecot();
            Deliver(name, message);
            StartDovecot();
            break;
        case SUSPEND:
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
            *ahead = *ahead + SUSPEND_MS;
            Deliver(name, message);
            usleep(100 * 1000);
            ASSERT_EQ(kill(pid, SIGCONT), 0);
            break;
        case ADDRESS:
        case LINK:
            ASSERT_EQ(InClient(f == ADDRESS ? "ip addr del " + CLIENT + "/24 dev vo1" : "ip link set vo1 down"), 0);
            Deliver(name, message);
            // velk finds the network gone: its idle connection ends at the
            // next renewal at the latest, and it waits for the network.
            EXPECT_TRUE(WaitFor(pid, TELL_LIMIT, [&] { return Count(ReadFile(err), "velk: no network") > offline; }))
                << context();
            offline = Count(ReadFile(err), "velk: no network");
            ASSERT_EQ(InClient(f == ADDRESS ? "ip addr add " + CLIENT + "/24 dev vo1" : "ip link set vo1 up"), 0);
            break;
        case QUIET:
        case FAULTS:
            Deliver(name, message);
            break;
        }
        faults[f]++;
        last++;
        ASSERT_TRUE(WaitFor(pid, TELL_LIMIT, [&] { return told(last) > 0; })) << context();
        // Each fault but a quiet spell ends the session; velk logs in again.
        if (f != QUIET) {
            EXPECT_GT(Logins(), logins) << "no new login after the " << FAULT_NAMES[f] << "\n" << context();
        }
        // Idle again, on the connection that told it.
        usleep(100 * 1000);
        samples.push_back(TakeSample(pid, day()));
        samples.back().roundSeconds = RealNow() - roundStart;
        samples.back().fault = FAULT_NAMES[f];
    }
    while (day() < 7)
        usleep(10000);
    samples.push_back(TakeSample(pid, day()));
    const double realSeconds = RealNow() - started;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    VelkResult r = WaitVelk(pid, 20, out, err);
    EXPECT_FALSE(r.timedOut) << "velk did not end on SIGTERM";

    // Every message told once, in order, and nothing else told.
    for (int n = 2; n <= last; n++)
        EXPECT_EQ(Count(r.err, Told(n)), 1u) << "message " << n << "\n" << context();
    EXPECT_EQ(Count(r.err, "You have New Mail!!"), static_cast<size_t>(last - 1)) << context();
    size_t at = 0;
    for (int n = 2; n <= last; n++) {
        size_t next = r.err.find(Told(n), at);
        EXPECT_NE(next, std::string::npos) << "message " << n << " told out of order";
        at = next == std::string::npos ? at : next;
    }

    // The last third of the week against the first: no more descriptors,
    // and resident memory within a generous bound (allocator noise, not a
    // leak: a leak of even 100 bytes per renewal would pass 80 kB).
    const size_t third = samples.size() / 3;
    auto maxOf = [&](size_t from, size_t to, auto field) {
        long m = 0;
        for (size_t i = from; i < to; i++)
            m = std::max(m, static_cast<long>(samples[i].*field));
        return m;
    };
    const long firstRss = maxOf(0, third, &Sample::rssKb), lastRss = maxOf(samples.size() - third, samples.size(), &Sample::rssKb);
    const long firstFds = maxOf(0, third, &Sample::fds), lastFds = maxOf(samples.size() - third, samples.size(), &Sample::fds);
    EXPECT_LE(lastFds, firstFds);
    EXPECT_LE(lastRss, firstRss + 256) << "VmRSS grew over the week";
    std::string dovecotLog = ReadFile(log);
    std::printf("week: %.0f real s for %.1f days of velk's; %d messages told once; %zu logins; faults:", realSeconds,
                realSeconds * RATE / 86400, last - 2, Count(dovecotLog, "Login: user=<alice>"));
    for (int f = 0; f < FAULTS; f++)
        std::printf(" %s %d", FAULT_NAMES[f], faults[f]);
    std::printf("\nweek: VmRSS max %ld kB in the first third, %ld kB in the last; descriptors %ld, %ld\n", firstRss,
                lastRss, firstFds, lastFds);
    for (const Sample &s : samples)
        std::printf("  day %.2f: VmRSS %ld kB, %zu descriptors (after the %s: %.2f real s)\n", s.day, s.rssKb, s.fds,
                    s.fault, s.roundSeconds);
    RecordProperty("real_seconds", static_cast<int>(realSeconds));
    RecordProperty("rss_growth_kb", static_cast<int>(lastRss - firstRss));
}

}  // namespace
