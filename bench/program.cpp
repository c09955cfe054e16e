// velk_program: the program itself, headless, against the instant peer on
// port 110 of a private network, with the clock sped up by libfaketime.
// Prints rows of the benchmark table: memory, descriptors and the system calls
// between two checks.
//
//   velk_program [--checks N] [--rate R] [--no-header] [--strict] PATH-TO-VELK
//
// --rate sets how much faster than real time velk's clock runs (default
// 10000). velk's 30 s wait for a reply runs at that rate too, so a busy
// machine (ctest) wants a lower one.
//
// The exit status is 1 when a check was not served; with --strict also when
// descriptors or resident memory grew, or more than the sleep ran between two
// checks (what ctest runs: no figure of time is asserted); 77 when no private
// network can be made here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/peer.h"
#include "bench/table.h"
#include "bench/tls.h"

namespace {

const char *const FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

bool WriteFile(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

struct Sample {
    long rssKiB = -1, hwmKiB = -1, fds = -1, sockets = 0;
    long anonKiB = -1;  // of rssKiB: memory of its own (the rest maps files: code, data)
};

// The process whose parent is `parent` (velk under strace), or parent itself.
pid_t ChildOf(pid_t parent)
{
    DIR *d = opendir("/proc");
    if (!d)
        return parent;
    pid_t found = parent;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        std::ifstream status(std::string("/proc/") + e->d_name + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0) {
                if (std::atol(line.c_str() + 5) == parent)
                    found = static_cast<pid_t>(std::atol(e->d_name));
                break;
            }
    }
    closedir(d);
    return found;
}

Sample TakeNow(pid_t pid)
{
    Sample s;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream in(line);
        if (!(in >> key >> value))
            continue;
        if (key == "VmRSS:")
            s.rssKiB = value;
        else if (key == "VmHWM:")
            s.hwmKiB = value;
        else if (key == "RssAnon:")
            s.anonKiB = value;
    }
    if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        s.fds = 0;
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') {
                s.fds++;
                char target[64] = {};
                std::string link = "/proc/" + std::to_string(pid) + "/fd/" + e->d_name;
                if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
                    s.sockets++;
            }
        closedir(d);
    }
    return s;
}

// A sample between two checks: with the sleeps cut short the next check may
// already hold its socket, so wait for a moment without one (a socket that
// stays is a leak, and is counted).
Sample Take(pid_t pid)
{
    Sample s = TakeNow(pid);
    for (int i = 0; i < 50 && s.sockets > 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s = TakeNow(pid);
    }
    return s;
}

// --curve: the memory after checks 1, 2, 5, 10, 20, 50, ... printed as they
// are served, to show where growth stops.
bool curve, curveFloor;

struct Run {
    bool started = false, timedOut = false;
    long served = 0, broken = 0;
    int status = -1;
    Sample first, last;
    std::string stderrText;
};

std::string ReadAll(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs argv in dir with env; the peer serves `checks` checks, sampling the
// process after the first and the last (velk is the child of argv[0] when
// underStrace); then it refuses, so velk ends itself (auto-exit after two
// failed connections).
Run RunVelk(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &dir,
            long checks, bool underStrace, int limitSeconds, void *tls = nullptr)
{
    Run run;
    std::atomic<pid_t> pid{0};
    pid_t velkPid = 0;
    std::atomic<bool> done{false};
    Peer peer;
    peer.tls = tls;
    peer.served = [&](long n) {
        if (n == 1) {
            velkPid = underStrace ? ChildOf(pid.load()) : pid.load();
            run.first = Take(velkPid);
        }
        long step = 1;  // 1, 2, 5, 10, 20, 50, ...
        while (step * 10 <= n)
            step *= 10;
        if (curve && (n == step || n == 2 * step || n == 5 * step)) {
            Sample s = Take(velkPid);
            std::printf("%s: after check %ld: VmRSS %ld KiB, RssAnon %ld KiB\n", argv[0].c_str(), n, s.rssKiB,
                        s.anonKiB);
            std::fflush(stdout);
        }
        if (n >= checks) {
            run.last = Take(velkPid);
            done = true;
            return false;
        }
        return true;
    };
    std::vector<char *> av, ev;
    for (const std::string &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const std::string &e : env)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    std::string errPath = dir + "/stderr.log";
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (err < 0 || null < 0 || StartPeer(peer, "127.0.0.1", 110) < 0)
        return run;
    // The peer only accepts, so the child's pid is known before the first sample.
    pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) == 0 && dup2(null, 0) == 0 && dup2(null, 1) == 1 && dup2(err, 2) == 2)
            execve(av[0], av.data(), ev.data());
        _exit(127);
    }
    close(err);
    close(null);
    if (child < 0) {
        StopPeer(peer);
        return run;
    }
    pid = child;
    run.started = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
        pid_t w = waitpid(child, &run.status, WNOHANG);
        if (w == child)
            break;
        if (std::chrono::steady_clock::now() > until) {
            run.timedOut = true;
            ::kill(child, SIGKILL);
            waitpid(child, &run.status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    StopPeer(peer);
    run.served = peer.checks.load();
    run.broken = peer.broken.load();
    run.stderrText = ReadAll(errPath);
    return run;
}

struct Between {
    std::vector<std::string> calls;  // one quiet interval
    bool allSame = true;
    int intervals = 0;
    double perCycle = 0;  // system calls from one socket() to the next
};

std::string Name(const std::string &line)
{
    // "PID HH:MM:SS.uuuuuu name(args) = ret"
    std::istringstream in(line);
    std::string pidField, time, rest;
    in >> pidField >> time;
    std::getline(in, rest);
    size_t start = rest.find_first_not_of(' ');
    size_t paren = rest.find('(');
    if (start == std::string::npos || paren == std::string::npos || paren < start)
        return "";
    return rest.substr(start, paren - start);
}

// The calls after a check's close() and before the next check's socket().
Between Analyse(const std::string &trace)
{
    Between b;
    std::vector<std::string> names, lines;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("+++") != std::string::npos || line.find("---") != std::string::npos)
            continue;
        std::string n = Name(line);
        if (n.empty())
            continue;
        names.push_back(n);
        lines.push_back(line);
    }
    std::vector<size_t> sockets, quits;
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i] == "socket" && lines[i].find("AF_INET") != std::string::npos)
            sockets.push_back(i);
        if ((names[i] == "sendto" || names[i] == "write") && lines[i].find("\"QUIT\\r\\n\"") != std::string::npos)
            quits.push_back(i);
    }
    std::vector<std::vector<std::string>> all;
    for (size_t q : quits) {
        size_t next = 0;
        for (size_t s : sockets)
            if (s > q) {
                next = s;
                break;
            }
        if (!next)
            continue;
        size_t i = q + 1;
        while (i < next && names[i] != "close")  // the check's own close
            i++;
        std::vector<std::string> calls(names.begin() + static_cast<long>(i) + 1, names.begin() + static_cast<long>(next));
        all.push_back(calls);
    }
    // The first interval and the last (before the refused connects) are not typical.
    if (all.size() >= 2) {
        b.calls = all[1];
        for (size_t k = 1; k + 1 < all.size(); k++)
            b.allSame = b.allSame && all[k] == all[1];
        b.intervals = static_cast<int>(all.size() > 2 ? all.size() - 2 : 1);
    }
    if (sockets.size() >= 3)
        b.perCycle = static_cast<double>(sockets[2] - sockets[1]);
    return b;
}

std::string Joined(const std::vector<std::string> &calls)
{
    std::map<std::string, int> count;
    std::vector<std::string> order;
    for (const std::string &c : calls)
        if (count[c]++ == 0)
            order.push_back(c);
    std::string s;
    for (const std::string &c : order)
        s += (s.empty() ? "" : ", ") + ("`" + c + "`") + (count[c] > 1 ? " ×" + std::to_string(count[c]) : "");
    return s.empty() ? "none" : s;
}

// A C program that only sleeps: its memory and descriptors, with env.
Sample Idle(const std::vector<std::string> &env)
{
    const char *path = access("/usr/bin/sleep", X_OK) == 0 ? "/usr/bin/sleep" : "/bin/sleep";
    std::vector<char *> ev;
    for (const std::string &e : env)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        char *av[] = {const_cast<char *>(path), const_cast<char *>("100000"), nullptr};
        execve(av[0], av, ev.data());
        _exit(127);
    }
    if (child < 0)
        return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Sample s = TakeNow(child);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return s;
}

std::string MiB(long kib)
{
    char s[32];
    std::snprintf(s, sizeof s, "%.2f MiB", static_cast<double>(kib) / 1024.0);
    return s;
}

std::string Str(long v)
{
    return std::to_string(v);
}

bool Executable(const char *path)
{
    return access(path, X_OK) == 0;
}

// The rows for velk watching a pop3s server: checks served, peak memory
// beside the TLS floor's over as many checks, and no growth.
int TlsRows(const char *velk, const std::string &dir, std::vector<std::string> base, long checks, long rate,
            bool header, bool strict)
{
    void *ctx = MakeTlsServer(dir + "/cert.pem");
    if (!ctx) {
        std::fprintf(stderr, "velk_program: cannot make the TLS peer's certificate\n");
        return 2;
    }
    base.push_back("SSL_CERT_FILE=" + dir + "/cert.pem");
    // 127.0.0.1 over TLS, port 110 given; AutoExit + Error Notification + Quiet; interval 1 min.
    const std::string ini = std::string("pop3s://127.0.0.1:110|user|pass|") + '\x1a' + '\0' + "||";
    if (!WriteFile(dir + "/velk.ini", ini))
        return 2;
    std::vector<std::string> fastEnv = base;
    fastEnv.push_back(std::string("LD_PRELOAD=") + FAKETIME_LIB);
    fastEnv.push_back("FAKETIME=+0 x" + Str(rate));
    // A TLS check takes some 15 ms of real time at this rate.
    int limit = static_cast<int>(std::max(300L, checks / 30));
    if (curve) {
        // velk under libfaketime, or (--floor) the TLS floor client.
        Run r = curveFloor ? RunVelk({VELK_TLS_FLOOR, "110", Str(checks)}, base, dir, checks, false, limit, ctx)
                           : RunVelk({velk, "/n"}, fastEnv, dir, checks, false, limit, ctx);
        std::printf("served %ld of %ld, broken %ld\n", r.served, checks, r.broken);
        FreeTlsServer(ctx);
        std::string rm = "rm -rf '" + dir + "'";
        if (std::system(rm.c_str()) != 0)
            std::fprintf(stderr, "velk_program: could not remove %s\n", dir.c_str());
        return r.served == checks ? 0 : 1;
    }
    Run fast = RunVelk({velk, "/n"}, fastEnv, dir, checks, false, limit, ctx);
    bool haveStrace = Executable("/usr/bin/strace");
    Run alone;
    if (haveStrace)
        alone = RunVelk({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "inject=clock_nanosleep:retval=0:delay_enter=1000",
                         velk, "/n"},
                        base, dir, checks, true, 300, ctx);
    // The floor: as many checks, then it ends (the peer counts it as served).
    Run floor = RunVelk({VELK_TLS_FLOOR, "110", Str(checks)}, base, dir, checks, false, 300, ctx);
    auto floorFigure = [&](const char *key) {
        size_t at = floor.stderrText.find(key);
        return at == std::string::npos ? -1L : std::atol(floor.stderrText.c_str() + at + std::strlen(key));
    };
    long floorHwm = floorFigure("VmHWM:"), floorAnon1 = floorFigure("RssAnon1:"), floorAnon = floorFigure("RssAnon:");

    if (header)
        TableHeader();
    bool ok = fast.started && !fast.timedOut && fast.served == checks && fast.broken == 0 &&
              (!haveStrace || (alone.started && !alone.timedOut && alone.served == checks && alone.broken == 0));
    std::string n = Str(checks);
    TableRow(("Headless velk watching a pop3s server: checks served (libfaketime ×" + Str(rate) +
              " / sleeps skipped by strace)")
                 .c_str(),
             (Str(fast.served) + " / " + (haveStrace ? Str(alone.served) : "—")).c_str(), n.c_str(), "—", "all",
             ok ? "yes" : "no");
    const Run &measured = haveStrace ? alone : fast;
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f×",
                  floorHwm > 0 ? static_cast<double>(measured.last.hwmKiB) / static_cast<double>(floorHwm) : 0.0);
    TableRow(("Peak resident memory over TLS, velk " + std::string(haveStrace ? "alone" : "under libfaketime") +
              " (VmHWM after check " + n + "; reference: the TLS floor client after " + n + " checks)")
                 .c_str(),
             MiB(measured.last.hwmKiB).c_str(), floorHwm > 0 ? MiB(floorHwm).c_str() : "—", ratio, "reported", "—");
    constexpr long CODE_GROUP_KIB = 64;
    auto steady = [](const Run &r) { return r.first.rssKiB > 0 && r.last.rssKiB <= r.first.rssKiB + CODE_GROUP_KIB; };
    auto growth = [](const Run &r) {
        return MiB(r.first.rssKiB) + " → " + MiB(r.last.rssKiB) + " (" + Str(r.last.rssKiB - r.first.rssKiB) + " KiB)";
    };
    TableRow(("VmRSS over TLS after check 1 → after check " + n + ": libfaketime / alone").c_str(),
             (growth(fast) + " / " + (haveStrace ? growth(alone) : "—")).c_str(), "—", "—", "no growth (flat)",
             steady(fast) && (!haveStrace || steady(alone)) ? "yes" : "no");
    auto anon = [](const Run &r) {
        return MiB(r.first.anonKiB) + " → " + MiB(r.last.anonKiB) + " (" + Str(r.last.anonKiB - r.first.anonKiB) +
               " KiB)";
    };
    std::string floorGrowth = floorAnon1 > 0 && floorAnon > 0
                                  ? MiB(floorAnon1) + " → " + MiB(floorAnon) + " (" + Str(floorAnon - floorAnon1) + " KiB)"
                                  : "—";
    TableRow(("Of it, memory of its own (RssAnon) after check 1 → after check " + n +
              ": libfaketime / alone; reference: the TLS floor client")
                 .c_str(),
             (anon(fast) + " / " + (haveStrace ? anon(alone) : "—")).c_str(), floorGrowth.c_str(), "—", "no growth",
             fast.last.anonKiB <= fast.first.anonKiB + 4 && (!haveStrace || alone.last.anonKiB <= alone.first.anonKiB + 4)
                 ? "yes"
                 : "no");
    if (strict && ok && !(steady(fast) && (!haveStrace || steady(alone)) && fast.last.fds <= fast.first.fds)) {
        std::fprintf(stderr, "velk_program: descriptors or memory grew over TLS\n");
        ok = false;
    }
    if (!ok)
        for (const Run *r : {&fast, &alone})
            std::fprintf(stderr, "velk_program: served %ld of %ld (broken %ld), status %d%s; velk's stderr:\n%s",
                         r->served, checks, r->broken, r->status, r->timedOut ? ", timed out" : "",
                         r->stderrText.c_str());
    FreeTlsServer(ctx);
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "velk_program: could not remove %s\n", dir.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // A check that breaks off (velk's wait ran out on a busy machine) must
    // not end the peer's writes, and the program, with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    long checks = 1000;
    long rate = 0;  // 10000, or 2000 over TLS (a handshake outlasts a 3 ms wait)
    bool header = true, strict = false, tls = false;
    const char *velk = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--checks") == 0 && i + 1 < argc)
            checks = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc)
            rate = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--no-header") == 0)
            header = false;
        else if (std::strcmp(argv[i], "--strict") == 0)
            strict = true;
        else if (std::strcmp(argv[i], "--tls") == 0)
            tls = true;
        else if (std::strcmp(argv[i], "--curve") == 0)
            curve = true;
        else if (std::strcmp(argv[i], "--floor") == 0)
            curveFloor = true;
        else
            velk = argv[i];
    }
    if (rate == 0)
        rate = tls ? 2000 : 10000;
    if (!velk || checks < 3 || rate < 1) {
        std::fprintf(stderr, "usage: velk_program [--checks N>=3] [--rate R>=1] [--no-header] [--strict] [--tls [--curve [--floor]]] "
                             "PATH-TO-VELK\n");
        return 2;
    }
    char full[4096];
    if (!realpath(velk, full) || !Executable(full)) {
        std::fprintf(stderr, "velk_program: %s: not an executable\n", velk);
        return 2;
    }
    if (!Executable(FAKETIME_LIB) && access(FAKETIME_LIB, R_OK) != 0) {
        std::fprintf(stderr, "velk_program: %s missing (Debian package libfaketime)\n", FAKETIME_LIB);
        return 2;
    }
    // Like a missing Xvfb for velk_x11: the machine refuses what the rows
    // need, which is no failure of velk's (77: ctest counts it skipped).
    if (!EnterPrivateNetwork()) {
        std::perror("velk_program: skipped: cannot make a private network (unshare)");
        return 77;
    }
    char dirTemplate[] = "/tmp/velk-program-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("velk_program: mkdtemp");
        return 2;
    }
    std::string dir = dirTemplate;
    // 127.0.0.1, user, pass; AutoExit + Error Notification + Quiet; interval 1 min.
    const std::string ini = std::string("127.0.0.1|user|pass|") + '\x1a' + '\0' + "||";
    if (!WriteFile(dir + "/velk.ini", ini)) {
        std::perror("velk_program: velk.ini");
        return 2;
    }
    std::vector<std::string> base = {"VELK_UI=log", "ALSA_CONFIG_PATH=/dev/null", "HOME=" + dir, "PATH=/usr/bin:/bin"};
    if (tls)
        return TlsRows(full, dir, base, checks, rate, header, strict);
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> env = base;
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    };
    const std::string preload = std::string("LD_PRELOAD=") + FAKETIME_LIB;
    // At the default rate one minute between checks becomes 6 ms, and velk's
    // 30 s waits become 3 ms, which the instant peer beats on a quiet machine.
    const std::string speed = "FAKETIME=+0 x" + Str(rate);

    // The way: the clock sped up, so the minute between checks is 6 ms.
    Run fast = RunVelk({full, "/n"}, with({preload, speed}), dir, checks, false, 300);
    // velk alone, nothing preloaded: strace answers each sleep after 1 ms
    // instead of a minute (and records every call, for the calls between two
    // checks).
    std::string tracePath = dir + "/trace";
    bool haveStrace = Executable("/usr/bin/strace");
    Run alone;
    Between between;
    if (haveStrace) {
        alone = RunVelk({"/usr/bin/strace", "-f", "-tt", "-o", tracePath, "-e", "inject=clock_nanosleep:retval=0:delay_enter=1000", full,
                         "/n"},
                        base, dir, checks, true, 300);
        between = Analyse(ReadAll(tracePath));
    }
    // The reference: a C program that only sleeps, as it is and under the preload.
    Sample idle = Idle(with({}));
    Sample idleFast = Idle(with({preload, speed}));

    if (header)
        TableHeader();
    bool ok = fast.started && !fast.timedOut && fast.served == checks && fast.broken == 0 &&
              (!haveStrace || (alone.started && !alone.timedOut && alone.served == checks && alone.broken == 0));
    auto served = [](const Run &r) { return Str(r.served) + (r.broken ? ", " + Str(r.broken) + " broken" : ""); };
    std::string n = Str(checks);
    TableRow(("Headless velk: checks served through QUIT (libfaketime ×" + Str(rate) + " / sleeps skipped by strace)").c_str(),
             (served(fast) + " / " + (haveStrace ? served(alone) : "—")).c_str(), n.c_str(), "—", "all",
             ok ? "yes" : "no");
    auto ratio = [](long a, long b) {
        char t[32];
        std::snprintf(t, sizeof t, "%.2f×", b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0);
        return std::string(t);
    };
    auto under = [](long kib) { return kib > 0 && kib * 10 <= 18 * 1024 ? "yes" : "no"; };
    if (haveStrace)
        TableRow(("Peak resident memory, velk alone (VmHWM after check " + n + "; reference: `sleep`)").c_str(),
                 MiB(alone.last.hwmKiB).c_str(), MiB(idle.hwmKiB).c_str(), ratio(alone.last.hwmKiB, idle.hwmKiB).c_str(),
                 "≤ 1.8 MiB", under(alone.last.hwmKiB));
    TableRow(("Peak resident memory under libfaketime (VmHWM after check " + n + "; reference: `sleep` under it)").c_str(),
             MiB(fast.last.hwmKiB).c_str(), MiB(idleFast.hwmKiB).c_str(), ratio(fast.last.hwmKiB, idleFast.hwmKiB).c_str(),
             "— (the preload's own share)", "—");
    auto growth = [](const Run &r) {
        return MiB(r.first.rssKiB) + " → " + MiB(r.last.rssKiB) + " (" + Str(r.last.rssKiB - r.first.rssKiB) + " KiB)";
    };
    // The kernel maps a program's code in 64 KiB groups as it first runs, so
    // one group for a path first taken late (a rare retry) is no growth.
    constexpr long CODE_GROUP_KIB = 64;
    auto steadyRss = [](const Run &r) { return r.first.rssKiB > 0 && r.last.rssKiB <= r.first.rssKiB + CODE_GROUP_KIB; };
    TableRow(("VmRSS after check 1 → after check " + n + ": libfaketime / alone").c_str(),
             (growth(fast) + " / " + (haveStrace ? growth(alone) : "—")).c_str(), "—", "—", "no growth",
             steadyRss(fast) && (!haveStrace || steadyRss(alone)) ? "yes" : "no");
    auto fds = [](const Run &r) { return Str(r.first.fds) + " → " + Str(r.last.fds); };
    auto steadyFds = [](const Run &r) { return r.first.fds > 0 && r.last.fds <= r.first.fds; };
    TableRow(("Open descriptors after check 1 → after check " + n + ": libfaketime / alone").c_str(),
             (fds(fast) + " / " + (haveStrace ? fds(alone) : "—")).c_str(), Str(idle.fds).c_str(), "—", "no growth",
             steadyFds(fast) && (!haveStrace || steadyFds(alone)) ? "yes" : "no");
    bool quiet = !haveStrace || (between.calls.size() == 1 && between.calls[0] == "clock_nanosleep" && between.allSame);
    if (haveStrace) {
        TableRow("System calls between two checks (strace, from a check's close to the next socket)",
                 Joined(between.calls).c_str(), "—",
                 between.allSame ? ("same in all " + Str(between.intervals) + " intervals").c_str() : "intervals differ",
                 "the one sleep", quiet ? "yes" : "no");
        TableRow("System calls in one whole cycle (socket to socket)", Str(static_cast<long>(between.perCycle)).c_str(),
                 "—", "—", "—", "—");
    } else {
        TableRow("System calls between two checks", "strace not installed", "—", "—", "the one sleep", "—");
    }
    // A page or two of code first run late (the refused connect) is not growth.
    auto steady = [](const Run &r) {
        return r.first.fds > 0 && r.last.fds <= r.first.fds && r.first.rssKiB > 0 &&
               r.last.rssKiB <= r.first.rssKiB + CODE_GROUP_KIB;
    };
    if (strict && ok && !(steady(fast) && (!haveStrace || steady(alone)) && quiet)) {
        std::fprintf(stderr, "velk_program: descriptors or memory grew, or more than the sleep ran between checks\n");
        ok = false;
    }
    if (!ok) {
        for (const Run *r : {&fast, &alone})
            std::fprintf(stderr, "velk_program: served %ld of %ld (broken %ld), status %d%s; velk's stderr:\n%s",
                         r->served, checks, r->broken, r->status, r->timedOut ? ", timed out" : "",
                         r->stderrText.c_str());
    }
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "velk_program: could not remove %s\n", dir.c_str());
    return ok ? 0 : 1;
}
