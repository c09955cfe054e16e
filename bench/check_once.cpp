// velk_check_bench: one whole `velk --check` process against a real Dovecot
// on loopback, side by side with the floor (pop3_floor, a minimal C client
// doing the same exchanges), `fetchmail -c` and curl's POP3 STAT. Each
// process is started by velk_spawn, which measures its wall time, CPU time
// and peak resident memory; the clients take turns in a shuffled order each
// round, and the medians are printed as rows of the benchmark table.
//
//   velk_check_bench [--rounds N] [--no-header] [--curses-floor PATH] VELK POP3_FLOOR VELK_SPAWN
//
// --curses-floor adds the floor linked with the terminal library a screen
// would bring (pop3_floor_curses): what linking one in would cost.
//
// Needs root (Dovecot switches to its own users) and a network namespace of
// its own (so port 110 is free); exits 77 saying why when it cannot run.
#include "bench/dovecot.h"
#include "bench/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const DOVECOT = "/usr/sbin/dovecot";
const char *const FETCHMAIL = "/usr/bin/fetchmail";
const char *const CURL = "/usr/bin/curl";
const char *const ADDRESS = "127.0.0.1";

struct Client {
    std::string name;  // for the table
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string dir;
    std::vector<long long> wall, cpu, rss;  // µs, µs, KiB
};

// One run of a client under velk_spawn: fills wall, cpu, rss; returns the
// client's exit status, or -2 when the launcher failed.
int RunOnce(const std::string &spawn, Client &c, bool keep)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0)
        return -2;
    std::vector<std::string> argv = {spawn};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    std::vector<char *> av, ev;
    for (auto &a : argv)
        av.push_back(a.data());
    av.push_back(nullptr);
    for (auto &e : c.env)
        ev.push_back(e.data());
    ev.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        if (chdir(c.dir.c_str()) == 0 && dup2(null, 0) == 0 && dup2(fds[1], 1) == 1)
            execve(av[0], av.data(), ev.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int ws;
    waitpid(pid, &ws, 0);
    long long wall, cpu, rss;
    int status;
    if (std::sscanf(out.c_str(), "%lld %lld %lld %d", &wall, &cpu, &rss, &status) != 4)
        return -2;
    if (keep) {
        c.wall.push_back(wall);
        c.cpu.push_back(cpu);
        c.rss.push_back(rss);
    }
    return status;
}

void Row(const std::string &measure, const std::string &a, const std::string &b, const std::string &ratio,
         const std::string &goal, bool met)
{
    std::printf("| %s | %s | %s | %s | %s | %s |\n", measure.c_str(), a.c_str(), b.c_str(), ratio.c_str(),
                goal.c_str(), met ? "yes" : "no");
}

// A row with no goal: it only explains another.
void Info(const std::string &measure, const std::string &a, const std::string &b, const std::string &ratio)
{
    std::printf("| %s | %s | %s | %s | — | — |\n", measure.c_str(), a.c_str(), b.c_str(), ratio.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = 40;
    bool header = true;
    std::string cursesFloor;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-header") == 0)
            header = false;
        else if (std::strcmp(argv[i], "--curses-floor") == 0 && i + 1 < argc)
            cursesFloor = fs::absolute(argv[++i]).string();
        else
            paths.push_back(argv[i]);
    }
    if (paths.size() != 3) {
        std::fputs("usage: velk_check_bench [--rounds N] [--no-header] [--curses-floor PATH] VELK POP3_FLOOR "
                   "VELK_SPAWN\n",
                   stderr);
        return 2;
    }
    for (std::string &p : paths)
        p = fs::absolute(p).string();
    const std::string velk = paths[0], floor = paths[1], spawn = paths[2];

    std::string why;
    if (getuid() != 0)
        why = "not root: Dovecot needs root to switch to its users";
    else if (access(DOVECOT, X_OK) != 0)
        why = std::string(DOVECOT) + " is missing (Debian package dovecot-pop3d)";
    else if (unshare(CLONE_NEWNET) < 0)
        why = std::string("no network namespace of its own (unshare --net: ") + std::strerror(errno) + ")";
    else if (!LoopbackUp())
        why = std::string("no loopback in its own network (") + std::strerror(errno) + ")";
    if (!why.empty()) {
        std::printf("velk --check against Dovecot: skipped (%s)\n", why.c_str());
        return 77;
    }

    char tmpl[] = "/tmp/velk-bench-check.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string d = tmpl;
    pid_t dovecot = StartBenchDovecot(d, ADDRESS, false);
    int result = 0;
    if (dovecot < 0) {
        std::printf("velk --check against Dovecot: Dovecot did not start; its log:\n%s\n",
                    [&] { std::ifstream f(d + "/dovecot.log"); std::stringstream s; s << f.rdbuf(); return s.str(); }().c_str());
        result = 1;
    } else {
        fs::create_directories(d + "/velk");
        fs::create_directories(d + "/home");
        {
            std::ofstream ini(d + "/velk/velk.ini", std::ios::binary);
            ini << ADDRESS << "|alice|secret|\x87" << '\0' << "||";
        }
        chmod((d + "/velk/velk.ini").c_str(), 0600);
        {
            std::ofstream rc(d + "/home/fetchmailrc");
            rc << "set no syslog\npoll " << ADDRESS << " proto pop3 port 110 user \"alice\" password \"secret\" sslproto \x27\x27\n";
        }
        chmod((d + "/home/fetchmailrc").c_str(), 0600);
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C", "HOME=" + d + "/home",
                                              "XDG_STATE_HOME=" + d + "/home/state", "FETCHMAILHOME=" + d + "/home"};
        std::vector<Client> clients;
        clients.push_back({"velk", {velk, "--check"}, env, d + "/velk", {}, {}, {}});
        clients.push_back({"floor", {floor, ADDRESS, "110", "alice", "secret"}, env, d, {}, {}, {}});
        if (!cursesFloor.empty())
            clients.push_back({"curses", {cursesFloor, ADDRESS, "110", "alice", "secret"}, env, d, {}, {}, {}});
        if (access(FETCHMAIL, X_OK) == 0)
            // As root fetchmail's lock is /var/run/fetchmail.pid whatever
            // FETCHMAILHOME says: a lock of its own, so that another fetchmail
            // on this machine does not end every run with status 8.
            clients.push_back({"fetchmail",
                               {FETCHMAIL, "-c", "-f", d + "/home/fetchmailrc", "--pidfile", d + "/home/fetchmail.pid"},
                               env, d, {}, {}, {}});
        if (access(CURL, X_OK) == 0)
            clients.push_back({"curl", {CURL, "-s", "-u", "alice:secret", "-X", "STAT", "-I",
                                        std::string("pop3://") + ADDRESS + "/"}, env, d, {}, {}, {}});

        // Warm up (Dovecot starts its login and auth processes at the first
        // login) and check that every client finds the two messages.
        for (int w = 0; w < 3; w++)
            for (Client &c : clients) {
                int status = RunOnce(spawn, c, false);
                if (status != 0) {
                    std::printf("velk --check against Dovecot: %s ended with status %d\n", c.name.c_str(), status);
                    result = 1;
                }
            }
        std::mt19937 random(1);
        std::vector<size_t> order(clients.size());
        for (size_t i = 0; i < order.size(); i++)
            order[i] = i;
        for (int r = 0; r < rounds && result == 0; r++) {
            std::shuffle(order.begin(), order.end(), random);
            for (size_t i : order)
                RunOnce(spawn, clients[i], true);
        }
        kill(dovecot, SIGTERM);
        waitpid(dovecot, nullptr, 0);

        if (result == 0) {
            if (header) {
                std::puts("| Measure | velk | Reference | Ratio | Goal | Met |");
                std::puts("|---|---|---|---|---|---|");
            }
            const Client &v = clients[0], &f = clients[1];
            double vw = Median(v.wall) / 1000, fw = Median(f.wall) / 1000;
            double vc = Median(v.cpu) / 1000, fc = Median(f.cpu) / 1000;
            double vr = Median(v.rss) / 1024, fr = Median(f.rss) / 1024;
            std::string n = " (median of " + std::to_string(rounds) + ")";
            Row("`velk --check` against Dovecot, wall time of the whole process (reference: the C floor)" + n,
                Fixed(vw, "ms"), Fixed(fw, "ms"), Fixed(vw / fw, "×", 3), "≤ 1.1×", vw <= 1.1 * fw);
            Row("`velk --check`, CPU time, user + system", Fixed(vc, "ms", 3), Fixed(fc, "ms", 3),
                Fixed(vc / fc, "×", 3), "≤ 1.2×", vc <= 1.2 * fc);
            Row("`velk --check`, peak resident memory (ru_maxrss)", Fixed(vr, "MiB"), Fixed(fr, "MiB"),
                "+" + Fixed(vr - fr, "MiB"), "≤ +0.5 MiB", vr - fr <= 0.5);
            for (size_t k = 2; k < clients.size(); k++) {
                const Client &o = clients[k];
                if (o.name == "curses") {
                    double ow = Median(o.wall) / 1000, oc = Median(o.cpu) / 1000, orss = Median(o.rss) / 1024;
                    Info("`velk --check` against the floor linked with the terminal library, wall time", Fixed(vw, "ms"),
                        Fixed(ow, "ms"), Fixed(vw / ow, "×", 3));
                    Info("`velk --check` against the floor linked with the terminal library, CPU time",
                        Fixed(vc, "ms", 3), Fixed(oc, "ms", 3), Fixed(vc / oc, "×", 3));
                    Info("`velk --check` against the floor linked with the terminal library, peak resident memory",
                        Fixed(vr, "MiB"), Fixed(orss, "MiB"), "+" + Fixed(vr - orss, "MiB"));
                    continue;
                }
                double ow = Median(o.wall) / 1000, oc = Median(o.cpu) / 1000, orss = Median(o.rss) / 1024;
                std::string who = o.name == "curl" ? "`curl -X STAT -I pop3://`" : "`fetchmail -c`";
                Row("`velk --check` against " + who + ", wall time", Fixed(vw, "ms"), Fixed(ow, "ms"),
                    Fixed(vw / ow, "×", 3), "< 1×", vw < ow);
                Row("`velk --check` against " + who + ", CPU time", Fixed(vc, "ms", 3), Fixed(oc, "ms", 3),
                    Fixed(vc / oc, "×", 3), "< 1×", vc < oc);
                Row("`velk --check` against " + who + ", peak resident memory", Fixed(vr, "MiB"),
                    Fixed(orss, "MiB"), Fixed(vr / orss, "×", 3), "< 1×", vr < orss);
            }
        }
    }
    if (!std::getenv("KEEP_BENCH_DIRS")) {
        std::error_code ec;
        fs::remove_all(d, ec);
    }
    return result;
}
