// velk_recovery_bench: the time from each fault to velk's recovery, velk
// watching a real Dovecot over IMAP with IDLE (an interval of 12 minutes),
// in real time. Dovecot sits at one end of a veth pair in this program's
// network namespace, velk in a namespace of its own at the other end.
//
//   velk_recovery_bench [--rounds N] VELK
//
// - Dovecot restarted (stopped, started at once): from listening again to
//   velk logged in again (Dovecot's log), and from the stop.
// - The push connection dropped (doveadm kick): to velk logged in again.
// - velk's address removed under the idle connection: to velk saying it
//   waits for the network (found by keep-alive, shortened as below); the
//   address given back: to the first check (velk's query pointer).
// - Packets dropped under the idle connection (nftables): to the connection
//   given up. Keep-alive and the user time-out are shortened for this
//   measure only, on velk's own socket borrowed here (1 s idle, 1 s between
//   probes, 3 s user time-out; velk's own add up to about two minutes).
//
// Median and longest of N rounds. Needs root (Dovecot, namespaces, nft);
// exits 77 saying why when it cannot run.
#include "bench/dovecot.h"
#include "tests/lib/velk_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string SERVER = "198.51.100.1", CLIENT = "198.51.100.2";
int serverNet = -1, clientNet = -1;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

int Shell(const std::string &line)
{
    int r = std::system((line + " >/dev/null 2>&1").c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

int InClient(const std::string &line)
{
    if (setns(clientNet, CLONE_NEWNET) != 0)
        return -1;
    int r = Shell(line);
    setns(serverNet, CLONE_NEWNET);
    return r;
}

// Waits until done(), at most limit seconds: the time it came, or 0.
double WaitUntil(double limit, const std::function<bool()> &done)
{
    for (double end = Now() + limit; Now() < end; usleep(1000))
        if (done())
            return Now();
    return 0;
}

pid_t SpawnVelkIn(const std::string &velk, const std::string &dir, const std::string &err)
{
    if (setns(clientNet, CLONE_NEWNET) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(e, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        close_range(3, ~0U, 0);
        std::string home = "HOME=" + dir;
        char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), home.data(), const_cast<char *>("LANG=C"),
                        const_cast<char *>("VELK_UI=log"), const_cast<char *>("ALSA_CONFIG_PATH=/dev/null"), nullptr};
        execle(velk.c_str(), velk.c_str(), "/n", static_cast<char *>(nullptr), envp);
        _exit(127);
    }
    setns(serverNet, CLONE_NEWNET);
    return pid;
}

// velk's connection borrowed, its keep-alive shortened (1 s idle, 1 s
// between probes, a user time-out of 3 s): the descriptor here, or -1.
int Shorten(pid_t pid, std::string *link = nullptr)
{
    std::string l;
    int sock = -1;
    WaitUntil(10, [&] { return (sock = TakeVelkSocket(pid, 143, &l)) >= 0; });
    if (sock < 0)
        return -1;
    int one = 1, limit = 3000;
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &one, sizeof one);
    setsockopt(sock, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &one, sizeof one);
    if (link)
        *link = l;
    else
        close(sock);
    return sock;
}

struct Row {
    const char *what;
    std::vector<double> ms;
    int missed = 0;
};

// Each figure as it comes, on standard error.
void Took(Row &r, double from, double to)
{
    if (to > 0)
        r.ms.push_back((to - from) * 1000);
    else
        r.missed++;
    std::fprintf(stderr, "%s: %s\n", r.what, to > 0 ? Fixed((to - from) * 1000, "ms", 0).c_str() : "never");
}

void Print(const Row &r)
{
    double longest = r.ms.empty() ? 0 : *std::max_element(r.ms.begin(), r.ms.end());
    std::printf("%-52s %9.0f ms %9.0f ms %3zu/%zu\n", r.what, Median(r.ms), longest, r.ms.size(),
                r.ms.size() + static_cast<size_t>(r.missed));
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    std::string velk;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            velk = fs::absolute(argv[i]).string();
    }
    if (velk.empty()) {
        std::fputs("usage: velk_recovery_bench [--rounds N] VELK\n", stderr);
        return 2;
    }
    std::string why;
    if (getuid() != 0)
        why = "not root: Dovecot needs root to switch to its users";
    else if (access("/usr/sbin/dovecot", X_OK) != 0 || access("/usr/lib/dovecot/imap", X_OK) != 0)
        why = "Dovecot's IMAP server is missing (Debian package dovecot-imapd)";
    else if (Shell("command -v nft") != 0 || Shell("command -v ip") != 0)
        why = "no ip or nft command (iproute2, nftables)";
    else if (unshare(CLONE_NEWNET) < 0)
        why = "no network namespace of its own";
    if (why.empty()) {
        serverNet = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (Shell("ip link add vo0 type veth peer name vo1") != 0 || unshare(CLONE_NEWNET) < 0)
            why = "cannot make a veth pair and a second namespace";
        else {
            clientNet = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            setns(serverNet, CLONE_NEWNET);
            if (Shell("ip link set vo1 netns /proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(clientNet)) != 0 ||
                Shell("ip addr add " + SERVER + "/24 dev vo0 && ip link set vo0 up && ip link set lo up") != 0 ||
                InClient("ip addr add " + CLIENT + "/24 dev vo1 && ip link set vo1 up") != 0)
                why = "cannot set the veth pair up";
        }
    }
    if (!why.empty()) {
        std::printf("velk's recovery from faults: skipped (%s)\n", why.c_str());
        return 77;
    }
    char tmpl[] = "/tmp/velk-bench-recovery.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string d = tmpl, log = d + "/dovecot.log", conf = d + "/dovecot.conf";
    DovecotSetup s;
    s.dir = d;
    s.address = SERVER;
    s.protocols = "imap";
    s.settings = "auth_failure_delay = 0\n";
    s.messages = {"From: a@example.org\nSubject: one\n\nHello.\n"};
    if (!WriteDovecotFolder(s).empty())
        return 1;
    auto start = [&] {
        pid_t pid = SpawnDovecot(d);
        WaitUntil(10, [&] { return Accepts(SERVER, 143); });
        return pid;
    };
    auto stop = [&](pid_t pid) {
        kill(-pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        WaitUntil(5, [&] { return kill(-pid, 0) != 0; });
        kill(-pid, SIGKILL);
    };
    pid_t dovecot = start();
    const std::string dir = d + "/velk", err = d + "/velk.err";
    fs::create_directories(dir);
    // MsgBox, Notify New Only, Error Notification, QueryCursor; 12 minutes.
    std::ofstream(dir + "/velk.ini", std::ios::binary) << "imap+insecure://" + SERVER + "|alice|secret|\x8d\x0b||";
    pid_t pid = -1;
    auto logins = [&] { return Count(Slurp(log), "Login: user=<alice>"); };
    // Idle: logged in, and a moment for IDLE to begin.
    auto idle = [&] {
        WaitUntil(20, [&] { return Count(Slurp(err), "You have New Mail") > 0; });
        usleep(300 * 1000);
    };
    // Each fault meets a velk of its own, idling since its start: the
    // reconnection's delay is its first (a second), not one doubled by the
    // faults before.
    auto fresh = [&] {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = SpawnVelkIn(velk, dir, err);
        idle();
    };

    Row restartListen{"Dovecot restart: listening again -> logged in", {}, 0}, restartStop{"Dovecot restart: stopped -> logged in", {}, 0},
        drop{"push connection dropped (doveadm kick) -> logged in", {}, 0},
        offline{"address removed under IDLE -> waiting for the network", {}, 0},
        network{"network back (address re-added) -> first check", {}, 0}, dead{"packets dropped under IDLE -> given up", {}, 0};
    for (int round = 0; round < rounds; round++) {
        fresh();
        size_t before = logins();
        double stopped = Now();
        stop(dovecot);
        dovecot = start();
        double listening = Now(), in = WaitUntil(60, [&] { return logins() > before; });
        Took(restartListen, listening, in);
        Took(restartStop, stopped, in);
        fresh();

        before = logins();
        double kicked = Now();
        Shell("doveadm -c " + conf + " kick alice");
        in = WaitUntil(60, [&] { return logins() > before; });
        Took(drop, kicked, in);
        fresh();

        // While it idles, velk learns that the address went from the
        // connection's keep-alive: shortened, as below.
        size_t waits = Count(Slurp(err), "velk: no network"), checks = Count(Slurp(err), "velk: pointer 202");
        Shorten(pid);
        double removed = Now();
        InClient("ip addr del " + CLIENT + "/24 dev vo1");
        in = WaitUntil(60, [&] { return Count(Slurp(err), "velk: no network") > waits; });
        Took(offline, removed, in);
        usleep(200 * 1000);
        double back = Now();
        InClient("ip addr add " + CLIENT + "/24 dev vo1");
        in = WaitUntil(60, [&] { return Count(Slurp(err), "velk: pointer 202") > checks; });
        Took(network, back, in);
        fresh();

        std::string link;
        int sock = Shorten(pid, &link);
        if (sock < 0) {
            dead.missed++;
            continue;
        }
        Shell("nft add table inet velkdrop");
        Shell("nft 'add chain inet velkdrop in { type filter hook input priority 0; policy accept; }'");
        double dropped = Now();
        Shell("nft add rule inet velkdrop in ip saddr " + CLIENT + " drop");
        double gone = WaitUntil(60, [&] { return !StillOpen(link); });
        close(sock);
        Shell("nft delete table inet velkdrop");
        Took(dead, dropped, gone);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    stop(dovecot);
    std::printf("velk's recovery from faults, Dovecot IMAP with IDLE, %d rounds (median, longest, recovered):\n", rounds);
    for (const Row *r : {&restartListen, &restartStop, &drop, &offline, &network, &dead})
        Print(*r);
    if (!std::getenv("KEEP_BENCH_DIRS"))
        fs::remove_all(d);
    return 0;
}
