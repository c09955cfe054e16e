// velk_imap_bench: velk watching a real Dovecot IMAP on loopback.
//
//   velk_imap_bench [--deliveries N] [--events N] [--rounds N] [--no-header]
//                   VELK IMAP_FLOOR VELK_SPAWN MAKE_CERTS
//
// - Time to tell: a message is written into the maildir (tmp, then new) and
//   the time runs until velk's new-mail notice is on its log screen; the
//   floor is imap_floor idling on the same mailbox in the same run (the time
//   to its EXISTS line). Median of N deliveries, one at a time.
// - Idle cost: velk's context switches while nothing happens (5 s), and its
//   peak resident memory watching imaps:// over N events.
// - One IMAP check: `velk --check` as a whole process beside the floor's
//   check, `fetchmail -c` and curl's IMAP STATUS (each under velk_spawn).
//
// Needs root (Dovecot switches to its users) and a network namespace of its
// own; exits 77 saying why when it cannot run.
#include "bench/dovecot.h"
#include "bench/peer.h"
#include "bench/desktop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// A file that cannot be opened gives an empty string, so a missing log prints as nothing.
std::string Slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Puts one message into alice's maildir. The number must be new on each call, because rename would
// replace an earlier message of the same name.
void Deliver(const std::string &d, int n)
{
    const std::string name = std::to_string(n) + ".bench";
    const std::string temp = d + "/mail/alice/tmp/" + name;
    {
        // The inner block closes the stream, so the text is written out before the file changes
        // owner and moves.
        std::ofstream f(temp);
        f << "From: c@example.org\nSubject: message " << n << "\n\nBody.\n";
    }
    const passwd *nobody = getpwnam("nobody");
    // This program runs as root while Dovecot reads the mail as nobody, so the file is handed over
    // first. On failure the message never reaches new, and the caller notices by its Wait running
    // out.
    if (lchown(temp.c_str(), nobody->pw_uid, nobody->pw_gid) < 0)
        return;
    // A rename within one file system is atomic, so the server never sees a half-written message.
    rename(temp.c_str(), (d + "/mail/alice/new/" + name).c_str());
}

// A field of /proc/PID/status, in its unit (kB for memory).
long Status(pid_t pid, const char *field)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t n = std::strlen(field);
    // The colon must follow the name directly, so a longer field name with the same beginning does
    // not match. From "VmHWM:   5120 kB" atol skips the blanks and stops at the unit, giving 5120.
    // The result is -1 when the process or the field is absent.
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// Adds the times the process gave up the CPU by blocking to the times it was preempted, so either
// kind counts as activity.
long Switches(pid_t pid)
{
    return Status(pid, "voluntary_ctxt_switches") + Status(pid, "nonvoluntary_ctxt_switches");
}

// met is text rather than a bool, so a row without a goal can show a dash.
void Row(const std::string &measure, const std::string &a, const std::string &b, const std::string &ratio,
         const std::string &goal, const char *met)
{
    std::printf("| %s | %s | %s | %s | %s | %s |\n", measure.c_str(), a.c_str(), b.c_str(), ratio.c_str(),
                goal.c_str(), met);
}
const char *Met(bool ok)
{
    return ok ? "yes" : "no";
}

// One process under velk_spawn: wall µs, CPU µs, peak KiB, exit status.
struct Spawned {
    long long wall = 0, cpu = 0, rss = 0;
    // Stays -2 until the launcher's four numbers have been read, so a failed start and an
    // unreadable answer look the same to the caller.
    int status = -2;
};

// Uses Watcher only to start the process. Stop would send SIGTERM, so the output is read to its
// end and the process is then waited for here.
Spawned Spawn(const std::string &spawn, const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const std::string &dir)
{
    Watcher w;
    std::vector<std::string> all = {spawn};
    all.insert(all.end(), argv.begin(), argv.end());
    Spawned s;
    if (!w.Start(all, env, dir, false))
        return s;
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(w.fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    waitpid(w.pid, nullptr, 0);
    close(w.fd);
    if (std::sscanf(out.c_str(), "%lld %lld %lld %d", &s.wall, &s.cpu, &s.rss, &s.status) != 4)
        s.status = -2;
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    int deliveries = 50, events = 1000, rounds = 40;
    bool header = true;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--deliveries") == 0 && i + 1 < argc)
            deliveries = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc)
            events = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-header") == 0)
            header = false;
        else
            paths.push_back(argv[i]);
    }
    if (paths.size() != 4) {
        std::fputs("usage: velk_imap_bench [--deliveries N] [--events N] [--rounds N] [--no-header] VELK IMAP_FLOOR "
                   "VELK_SPAWN MAKE_CERTS\n",
                   stderr);
        return 2;
    }
    for (std::string &p : paths)
        p = fs::absolute(p).string();
    const std::string velk = paths[0], floor = paths[1], spawn = paths[2], certs = paths[3];
    std::string why;
    if (getuid() != 0)
        why = "not root: Dovecot needs root to switch to its users";
    else if (access(DOVECOT, X_OK) != 0 || access("/usr/lib/dovecot/imap", X_OK) != 0)
        why = "Dovecot's IMAP server is missing (Debian package dovecot-imapd)";
    else if (unshare(CLONE_NEWNET) < 0 || !LoopbackUp())
        why = "no network namespace of its own";
    if (!why.empty()) {
        std::printf("velk watching Dovecot IMAP: skipped (%s)\n", why.c_str());
        return 77;
    }
    char tmpl[] = "/tmp/velk-bench-imap.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string d = tmpl;
    std::string make = "sh '" + certs + "' '" + d + "' 'IP:127.0.0.1' >/dev/null 2>&1";
    pid_t dovecot = std::system(make.c_str()) == 0 ? StartBenchDovecot(d, ADDRESS, true) : -1;
    if (dovecot < 0) {
        std::printf("velk watching Dovecot IMAP: Dovecot did not start; its log:\n%s\n",
                    Slurp(d + "/dovecot.log").c_str());
        return 1;
    }
    int result = 0;
    fs::create_directories(d + "/velk");
    fs::create_directories(d + "/velks");
    fs::create_directories(d + "/velkp");
    fs::create_directories(d + "/velkt");
    fs::create_directories(d + "/velkv");
    fs::create_directories(d + "/home");
    auto ini = [&](const std::string &dir, const std::string &server, char flags) {
        std::ofstream(dir + "/velk.ini", std::ios::binary) << server << "|alice|secret|" << flags << '\0' << "||";
        chmod((dir + "/velk.ini").c_str(), 0600);
    };
    // ShowMsgBox, EnableEnd, ShowNewOnly: the box line is the notice.
    ini(d + "/velk", std::string("imap+insecure://") + ADDRESS, '\x07');
    ini(d + "/velks", std::string("imaps://") + ADDRESS, '\x07');
    ini(d + "/velkp", std::string("pop3s://") + ADDRESS, '\x07');
    // The same as velk/ with the preview on: the senders and subjects of the
    // new messages fetched in the count's step.
    ini(d + "/velkv", std::string("imap+insecure://") + ADDRESS, '\x07');
    std::ofstream(d + "/velkv/velk.conf") << "preview = yes\n";
    chmod((d + "/velkv/velk.conf").c_str(), 0600);
    {
        std::ofstream rc(d + "/home/fetchmailrc");
        rc << "set no syslog\npoll " << ADDRESS << " proto imap port 143 user \"alice\" password \"secret\" sslproto \x27\x27\n";
    }
    chmod((d + "/home/fetchmailrc").c_str(), 0600);
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C", "HOME=" + d + "/home",
                                          "XDG_STATE_HOME=" + d + "/home/state", "FETCHMAILHOME=" + d + "/home",
                                          "VELK_UI=log", "ALSA_CONFIG_PATH=/dev/null",
                                          "SSL_CERT_FILE=" + d + "/ca.crt"};
    if (header) {
        std::puts("| Measure | velk | Reference | Ratio | Goal | Met |");
        std::puts("|---|---|---|---|---|---|");
    }

    // One IMAP check, whole processes, in a shuffled order each round: in
    // plain text beside the floor, fetchmail and curl, and over STARTTLS
    // beside fetchmail and curl (curl checks the certificate, as velk does;
    // fetchmail checks DNS names only, and this one names an address).
    struct Client {
        std::string name;
        std::vector<std::string> argv;
        std::string dir;
        std::vector<double> wall, cpu, rss;
    };
    ini(d + "/velkt", std::string("imap://") + ADDRESS, '\x07');
    {
        std::ofstream rc(d + "/home/fetchmailrc-tls");
        rc << "set no syslog\npoll " << ADDRESS << " proto imap port 143 user \"alice\" password \"secret\" "
           << "sslproto 'TLS1.2+' no sslcertck\n";
    }
    chmod((d + "/home/fetchmailrc-tls").c_str(), 0600);
    const std::vector<std::string> curlStatus = {"-s", "-u", "alice:secret", "-X", "STATUS INBOX (MESSAGES UNSEEN)"};
    auto measure = [&](std::vector<Client> clients, const std::string &what) {
        if (access(FETCHMAIL, X_OK) != 0 || access(CURL, X_OK) != 0)
            std::printf("velk watching Dovecot IMAP: no fetchmail or no curl; their rows are left out\n");
        for (int w = 0; w < 3; w++)
            for (Client &c : clients) {
                Spawned s = Spawn(spawn, c.argv, env, c.dir);
                if (s.status != 0) {
                    std::printf("velk watching Dovecot IMAP: %s ended with status %d\n", c.name.c_str(), s.status);
                    result = 1;
                }
            }
        std::mt19937 random(1);
        std::vector<size_t> order(clients.size());
        for (size_t i = 0; i < order.size(); i++)
            order[i] = i;
        for (int r = 0; r < rounds && result == 0; r++) {
            std::shuffle(order.begin(), order.end(), random);
            for (size_t i : order) {
                Spawned s = Spawn(spawn, clients[i].argv, env, clients[i].dir);
                clients[i].wall.push_back(static_cast<double>(s.wall) / 1000);
                clients[i].cpu.push_back(static_cast<double>(s.cpu) / 1000);
                clients[i].rss.push_back(static_cast<double>(s.rss) / 1024);
            }
        }
        if (result != 0)
            return;
        const Client &v = clients[0];
        double vw = Median(v.wall), vc = Median(v.cpu), vr = Median(v.rss);
        for (size_t k = 1; k < clients.size(); k++) {
            const Client &o = clients[k];
            double ow = Median(o.wall), oc = Median(o.cpu), orss = Median(o.rss);
            bool floorRow = o.name == "the C floor";
            std::string n = " (median of " + std::to_string(rounds) + ")";
            Row(what + " against " + o.name + ", wall time" + n, Fixed(vw, "ms"), Fixed(ow, "ms"),
                Fixed(vw / ow, "×", 3), floorRow ? "≤ 1.1×" : "< 1×", Met(floorRow ? vw <= 1.1 * ow : vw < ow));
            Row(what + " against " + o.name + ", CPU time", Fixed(vc, "ms", 3), Fixed(oc, "ms", 3),
                Fixed(vc / oc, "×", 3), floorRow ? "≤ 1.2×" : "< 1×", Met(floorRow ? vc <= 1.2 * oc : vc < oc));
            Row(what + " against " + o.name + ", peak resident memory", Fixed(vr, "MiB"), Fixed(orss, "MiB"),
                Fixed(vr / orss, "×", 3), floorRow ? "—" : "< 1×", floorRow ? "—" : Met(vr < orss));
        }
    };
    std::vector<Client> plain = {
        {"velk", {velk, "--check"}, d + "/velk", {}, {}, {}},
        {"the C floor", {floor, "check", ADDRESS, "143", "alice", "secret"}, d, {}, {}, {}},
    };
    std::vector<Client> starttls = {{"velk", {velk, "--check"}, d + "/velkt", {}, {}, {}}};
    if (access(FETCHMAIL, X_OK) == 0) {
        plain.push_back({"`fetchmail -c`", {FETCHMAIL, "-c", "-f", d + "/home/fetchmailrc"}, d, {}, {}, {}});
        starttls.push_back({"`fetchmail -c` (STARTTLS)", {FETCHMAIL, "-c", "-f", d + "/home/fetchmailrc-tls"}, d, {}, {}, {}});
    }
    if (access(CURL, X_OK) == 0) {
        std::vector<std::string> c = {CURL};
        c.insert(c.end(), curlStatus.begin(), curlStatus.end());
        c.push_back(std::string("imap://") + ADDRESS + "/");
        plain.push_back({"`curl imap:// -X STATUS`", c, d, {}, {}, {}});
        c.insert(c.begin() + 1, {"--ssl-reqd", "--cacert", d + "/ca.crt"});
        starttls.push_back({"`curl --ssl-reqd imap:// -X STATUS`", c, d, {}, {}, {}});
    }
    measure(plain, "One IMAP `velk --check`");
    measure(starttls, "One IMAP `velk --check` over STARTTLS");

    // Time to tell: velk and the floor idle on the same mailbox.
    Watcher v, f, pv;
    bool up = v.Start({velk, "/n"}, env, d + "/velk", true) &&
              v.Wait("You have New Mail!!", 10) > 0 && pv.Start({velk, "/n"}, env, d + "/velkv", true) &&
              pv.Wait("You have New Mail!!", 10) > 0 &&
              f.Start({floor, "idle", ADDRESS, "143", "alice", "secret"}, env, d, false) && f.Wait("idling", 10) > 0;
    // The same on the desktop screen, in the same runs: velk with desktop
    // notifications (they take the box's place) on its own display and bus;
    // its tell is the Notify call on the bus (dbus-monitor's line). No sound
    // device: the tone is the X bell, held for the tone's length.
    Desktop desk;
    Watcher x, m;
    std::string deskWhy = up ? StartDesktop(d, desk) : "velk or the floor did not start";
    if (deskWhy.empty()) {
        fs::create_directories(d + "/velkx");
        fs::create_directories(d + "/run");
        chmod((d + "/run").c_str(), 0700);
        ini(d + "/velkx", std::string("imap+insecure://") + ADDRESS, '\x07');
        std::vector<std::string> xenv;
        for (const std::string &e : env)
            if (e != "VELK_UI=log")
                xenv.push_back(e);
        for (const std::string &e : std::vector<std::string>{"VELK_UI=x11", "VELK_NOTIFY=1", "DISPLAY=" + desk.display,
                                     "DBUS_SESSION_BUS_ADDRESS=" + desk.address, "XDG_RUNTIME_DIR=" + d + "/run"})
            xenv.push_back(e);
        bool deskUp = m.Start({"/usr/bin/dbus-monitor", "--address", desk.address,
                               "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
                              env, d, false) &&
                      x.Start({velk, "/n"}, xenv, d + "/velkx", true) && m.Wait("member=Notify", 20) > 0;
        if (!deskUp)
            deskWhy = "velk on the desktop screen sent no first notification";
    }
    std::vector<double> velkTimes, floorTimes, shares, deskTimes, previewTimes;
    int next = 100;
    if (!up) {
        std::printf("velk watching Dovecot IMAP: velk or the floor did not start idling\n");
        result = 1;
    }
    // velk's own IDLE may start a moment after its first notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < deliveries && up; i++) {
        double t0 = Now();
        Deliver(d, next++);
        std::vector<Watcher *> ws = {&f, &v, &pv};
        std::vector<std::string> texts = {"EXISTS", "You have New Mail!!", "You have New Mail!!"};
        if (deskWhy.empty())
            ws.push_back(&m), texts.push_back("member=Notify");
        std::vector<double> at = WaitEach(ws, texts, 10);
        double tf = at[0], tv = at[1], tp = at[2];
        if (tf < 0 || tv < 0 || tp < 0 || (at.size() > 3 && at[3] < 0)) {
            std::printf("velk watching Dovecot IMAP: delivery %d was not told within 10 s (velk %s, floor %s, "
                        "preview %s%s)\n",
                        i, tv < 0 ? "no" : "yes", tf < 0 ? "no" : "yes", tp < 0 ? "no" : "yes",
                        at.size() > 3 ? at[3] < 0 ? ", desktop no" : ", desktop yes" : "");
            result = 1;
            break;
        }
        floorTimes.push_back((tf - t0) * 1000);
        velkTimes.push_back((tv - t0) * 1000);
        previewTimes.push_back((tp - t0) * 1000);
        shares.push_back((tv - tf) * 1000);
        if (at.size() > 3)
            deskTimes.push_back((at[3] - t0) * 1000);
        // velk counts at most once in 5 s (a server that says EXISTS without
        // end is counted at that rate): deliveries spaced beyond it are each
        // told as a change after a quiet mailbox, as a user's mail comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5200));
    }
    x.Stop();
    m.Stop();
    StopDesktop(desk);
    long idleSwitches = -1;
    if (up && result == 0) {
        long before = Switches(v.pid);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        idleSwitches = Switches(v.pid) - before;
    }
    v.Stop();
    f.Stop();
    pv.Stop();
    if (!velkTimes.empty() && result == 0) {
        double vt = Median(velkTimes), ft = Median(floorTimes);
        std::string n = " (median of " + std::to_string(velkTimes.size()) + ")";
        Row("Time to tell, maildir write to the new-mail notice on the log screen (reference: minimal IDLE client's "
            "EXISTS, same mailbox, same run; Dovecot tells idling clients " +
                std::string(ft < 5000 ? "by inotify, after a delay of its own of about 0.5 s"
                                       : "at its mailbox_idle_check_interval") + ")" + n,
            Fixed(vt, "ms"), Fixed(ft, "ms"), Fixed(vt / ft, "×", 3), "≤ 1.2×", Met(vt <= 1.2 * ft));
        Row("Of it, velk's own share: its notice after the floor's EXISTS, each delivery (DONE, the count, IDLE "
            "again, the notice in one round trip)" + n,
            Fixed(Median(shares), "ms"), "—", "—", "—", "—");
        double pt = Median(previewTimes);
        Row("Time to tell with the preview on (the new message's sender, subject and date fetched in the count's "
            "step) against the count alone (two velks on the same mailbox, same deliveries)" + n,
            Fixed(pt, "ms"), Fixed(vt, "ms"), Fixed(pt / vt, "×", 3), "≤ 1.05×", Met(pt <= 1.05 * vt));
        if (!deskTimes.empty()) {
            double xt = Median(deskTimes);
            Row("Time to tell on the desktop screen, maildir write to velk's desktop notification (Xvfb, a "
                "notification daemon on a session bus of its own; reference: the same minimal IDLE client's EXISTS, "
                "same deliveries)" + n,
                Fixed(xt, "ms"), Fixed(ft, "ms"), Fixed(xt / ft, "×", 3), "≤ 1.2×", Met(xt <= 1.2 * ft));
            Row("The desktop screen's time to tell against the log screen's (same deliveries)" + n, Fixed(xt, "ms"),
                Fixed(vt, "ms"), Fixed(xt / vt, "×", 3), "≤ 1.1×", Met(xt <= 1.1 * vt));
        } else {
            Row("Time to tell on the desktop screen: not measured (" + deskWhy + ")", "—", "—", "—", "—", "—");
        }
        Row("The same for POP3 polling: half the interval on average (the shortest interval, 1 minute)",
            Fixed(30000, "ms", 0), Fixed(ft, "ms"), Fixed(30000 / ft, "×", 0), "—", "—");
        Row("Wake-ups of velk idling between events (context switches in 5 s; the renewal is at the interval)",
            std::to_string(idleSwitches), "—", "—", "0", Met(idleSwitches == 0));
    }

    // The POP3-over-TLS figure against the same server: velk watching
    // pop3s:// after its first check.
    long pop3Hwm = -1;
    if (result == 0) {
        Watcher p;
        if (p.Start({velk, "/n"}, env, d + "/velkp", true) && p.Wait("You have New Mail!!", 10) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            pop3Hwm = Status(p.pid, "VmHWM");
        }
        p.Stop();
    }

    // Memory watching imaps:// over many events.
    if (result == 0) {
        Watcher s;
        bool sUp = s.Start({velk, "/n"}, env, d + "/velks", true) && s.Wait("You have New Mail!!", 10) > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long rssFirst = -1, rssLast = -1;
        int told = 0;
        for (int i = 0; i < events && sUp; i++) {
            Deliver(d, next++);
            if (s.Wait("You have New Mail!!", 10) < 0)
                break;
            told++;
            if (i == 0)
                rssFirst = Status(s.pid, "VmRSS");
        }
        rssLast = Status(s.pid, "VmRSS");
        long hwm = Status(s.pid, "VmHWM");
        s.Stop();
        Row("Headless velk watching imaps:// with IDLE: events told", std::to_string(told), std::to_string(events), "—",
            "all", Met(told == events));
        Row("Peak resident memory watching imaps:// (VmHWM after " + std::to_string(told) +
                " events; reference: velk watching pop3s:// on the same Dovecot, after its first check)",
            Fixed(static_cast<double>(hwm) / 1024, "MiB"), Fixed(static_cast<double>(pop3Hwm) / 1024, "MiB"),
            Fixed(static_cast<double>(hwm) / static_cast<double>(pop3Hwm), "×", 3), "≤ 1×",
            Met(pop3Hwm > 0 && hwm <= pop3Hwm));
        Row("VmRSS watching imaps:// after event 1 → after event " + std::to_string(told),
            Fixed(static_cast<double>(rssFirst) / 1024, "MiB") + " → " + Fixed(static_cast<double>(rssLast) / 1024, "MiB") +
                " (" + std::to_string(rssLast - rssFirst) + " KiB)",
            "—", "—", "flat", Met(rssLast - rssFirst <= 64));
    }
    kill(dovecot, SIGTERM);
    waitpid(dovecot, nullptr, 0);
    if (!std::getenv("KEEP_BENCH_DIRS")) {
        std::error_code ec;
        fs::remove_all(d, ec);
    }
    return result;
}
