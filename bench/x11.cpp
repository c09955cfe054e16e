// velk_x11: velk on the desktop screen beside the smallest FLTK program
// showing one window, on an Xvfb display of its own, in a private network
// with the instant peer on port 110. Prints rows of the benchmark table:
// start to window mapped, peak resident memory with the dialog up, the
// wake-ups of velk idle between checks, and the time from a check finding
// new mail to its desktop notification beside the log screen's (with a
// notification daemon on a session bus of the run's own; not measured,
// saying why, without dbus-daemon or python3-dbusmock).
//
//   velk_x11 [--no-header] [--runs N] PATH-TO-VELK PATH-TO-FLTK-MINIMAL
//
// The exit status is 1 when a window never showed, velk woke up between
// checks or its notification on the desktop screen took more than 20 times
// the log screen's (what ctest runs: no figure of time or memory is
// asserted), 77 when it cannot run here.
#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/peer.h"
#include "bench/table.h"
#include "bench/desktop.h"

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &dir)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (!dir.empty() && chdir(dir.c_str()) != 0)
        _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    for (const std::string &e : env)
        putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

void End(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

long ProcField(pid_t pid, const char *key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long sum = 0;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            sum += std::atol(line.c_str() + std::strlen(key));
    return sum;
}

std::string Fmt(const char *format, double v)
{
    char t[64];
    std::snprintf(t, sizeof t, format, v);
    return t;
}

// Runs the program and waits until a top-level window of it is mapped and
// stays so for quiet ms; returns the time of its last map in ms (-1: never)
// and the peak resident memory then.
struct Shown {
    double ms = -1;
    long hwmKiB = 0;
};

Shown Show(Display *d, const std::vector<std::string> &argv, const std::vector<std::string> &env,
           const std::string &dir, int minWidth)
{
    XSync(d, True);  // forget earlier events
    Clock::time_point t0 = Clock::now(), last{};
    pid_t pid = Spawn(argv, env, dir);
    bool mapped = false;
    for (;;) {
        int waitMs = mapped ? 300 : 20000;
        if (!XPending(d)) {
            pollfd p = {ConnectionNumber(d), POLLIN, 0};
            if (poll(&p, 1, waitMs) == 0)
                break;
        }
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != MapNotify || e.xmap.override_redirect)
                continue;
            XWindowAttributes a;
            if (XGetWindowAttributes(d, e.xmap.window, &a) && a.width >= minWidth)
                mapped = true, last = Clock::now();
        }
    }
    Shown s;
    if (mapped) {
        s.ms = std::chrono::duration<double, std::milli>(last - t0).count();
        s.hwmKiB = ProcField(pid, "VmHWM:");
    }
    End(pid);
    return s;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    bool header = true;
    int runs = 5;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--no-header"))
            header = false;
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            paths.push_back(argv[i]);
    }
    if (paths.size() != 2 || runs < 1) {
        std::fprintf(stderr, "usage: velk_x11 [--no-header] [--runs N] PATH-TO-VELK PATH-TO-FLTK-MINIMAL\n");
        return 2;
    }
    char velk[4096], minimal[4096];
    if (!realpath(paths[0].c_str(), velk) || !realpath(paths[1].c_str(), minimal)) {
        std::fprintf(stderr, "velk_x11: no such program\n");
        return 2;
    }
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
        std::fprintf(stderr, "velk_x11: no Xvfb (Debian package xvfb)\n");
        return 77;
    }
    if (!EnterPrivateNetwork()) {
        std::perror("velk_x11: cannot make a private network (unshare)");
        return 77;
    }
    std::string why = PrivateDisplayFolder();
    if (!why.empty()) {
        std::fprintf(stderr, "velk_x11: no display folder of its own (%s)\n", why.c_str());
        return 77;
    }
    std::string display;
    pid_t xvfb = StartXvfb(display);
    if (xvfb < 0) {
        std::fprintf(stderr, "velk_x11: Xvfb did not start\n");
        return 77;
    }
    Display *d = XOpenDisplay(display.c_str());
    if (!d) {
        End(xvfb);
        return 2;
    }
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);

    char dirTemplate[] = "/tmp/velk-x11-XXXXXX";
    std::string dir = mkdtemp(dirTemplate) ? dirTemplate : "/tmp";
    // No mail, no query pointer, no tones: what shows is the dialog alone.
    {
        std::ofstream ini(dir + "/velk.ini", std::ios::binary);
        ini << std::string("127.0.0.1|user|pass|") + '\x1a' + '\0' + "||";
    }
    std::vector<std::string> env = {"DISPLAY=" + display, "VELK_UI=x11", "ALSA_CONFIG_PATH=/dev/null", "HOME=" + dir};

    std::vector<double> velkMs, minMs;
    long velkHwm = 0, minHwm = 0;
    for (int i = 0; i < runs; i++) {
        Shown m = Show(d, {minimal}, env, dir, 200);
        Shown v = Show(d, {velk}, env, dir, 400);
        if (m.ms < 0 || v.ms < 0) {
            std::fprintf(stderr, "velk_x11: a window was never mapped\n");
            XCloseDisplay(d);
            End(xvfb);
            return 1;
        }
        minMs.push_back(m.ms), velkMs.push_back(v.ms);
        minHwm = std::max(minHwm, m.hwmKiB), velkHwm = std::max(velkHwm, v.hwmKiB);
    }

    // velk polling with "/n": after the first check it sleeps a minute; its
    // context switches over a few seconds of that are its wake-ups.
    Peer peer;
    bool idleOk = StartPeer(peer, "127.0.0.1", 110) == 0;
    long switches = -1, idleHwm = 0;
    constexpr int IDLE_S = 5;
    if (idleOk) {
        pid_t pid = Spawn({velk, "/n"}, env, dir);
        for (int i = 0; i < 200 && peer.checks.load() < 1; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (peer.checks.load() >= 1) {
            long before = ProcField(pid, "voluntary_ctxt_switches:") + ProcField(pid, "nonvoluntary_ctxt_switches:");
            std::this_thread::sleep_for(std::chrono::seconds(IDLE_S));
            switches = ProcField(pid, "voluntary_ctxt_switches:") + ProcField(pid, "nonvoluntary_ctxt_switches:") - before;
            idleHwm = ProcField(pid, "VmHWM:");
        }
        End(pid);
        StopPeer(peer);
    }
    // Time to tell with desktop notifications: from the end of a check that
    // finds new mail (the peer reads QUIT) to velk's Notify call on a bus of
    // the run's own, on the desktop screen beside the log screen, fresh velks
    // in turn. No sound device: on the desktop the tone is the X bell, held
    // for the tone's length (200 ms), which the notification must not wait for.
    constexpr int TELL_ROUNDS = 7;
    constexpr double TELL_GOAL = 20;  // times the log screen's
    Desktop bus;
    std::string busWhy = StartNotifications(dir, bus);
    std::vector<double> deskTell, logTell;
    Peer mail;
    mail.stat = "+OK 2 320";
    Watcher monitor;
    if (busWhy.empty() && StartPeer(mail, "127.0.0.1", 110) != 0)
        busWhy = "no POP3 peer";
    if (busWhy.empty() &&
        !monitor.Start({"/usr/bin/dbus-monitor", "--address", bus.address,
                        "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
                       {}, dir, false))
        busWhy = "no dbus-monitor";
    if (busWhy.empty()) {
        const std::string tellDir = dir + "/tell";
        mkdir(tellDir.c_str(), 0700);
        // The box (its place taken by the notification) and the tone.
        std::ofstream(tellDir + "/velk.ini", std::ios::binary) << std::string("127.0.0.1|user|pass|") + '\x01' + '\0' + "||";
        std::vector<std::string> tellEnv = {"DISPLAY=" + display, "ALSA_CONFIG_PATH=/dev/null", "HOME=" + tellDir,
                                            "VELK_NOTIFY=1", "DBUS_SESSION_BUS_ADDRESS=" + bus.address};
        for (int i = 0; i < TELL_ROUNDS && busWhy.empty(); i++)
            for (const char *screen : {"VELK_UI=log", "VELK_UI=x11"}) {
                mail.quitAt = 0;
                std::vector<std::string> e = tellEnv;
                e.push_back(screen);
                pid_t pid = Spawn({velk, "/n"}, e, tellDir);
                double told = monitor.Wait("member=Notify", 20), quit = mail.quitAt.load();
                End(pid);
                if (told < 0 || quit <= 0) {
                    busWhy = std::string("no notification from velk with ") + screen;
                    break;
                }
                (screen[8] == 'x' ? deskTell : logTell).push_back((told - quit) * 1000);
            }
    }
    monitor.Stop();
    StopPeer(mail);
    StopDesktop(bus);
    XCloseDisplay(d);
    End(xvfb);
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "velk_x11: could not remove %s\n", dir.c_str());

    if (header)
        TableHeader();
    double vm = Median(velkMs), mm = Median(minMs);
    double timeRatio = vm / mm, memRatio = static_cast<double>(velkHwm) / static_cast<double>(minHwm);
    std::string runsText = " (Xvfb, median of " + std::to_string(runs) + ")";
    TableRow(("Start to window mapped: velk's dialog; reference: minimal FLTK window" + runsText).c_str(),
             Fmt("%.1f ms", vm).c_str(), Fmt("%.1f ms", mm).c_str(), Fmt("%.2f×", timeRatio).c_str(), "≤ 1.3×",
             timeRatio <= 1.3 ? "yes" : "no");
    TableRow("Peak resident memory with the window up: velk's dialog; reference: minimal FLTK window",
             Fmt("%.2f MiB", static_cast<double>(velkHwm) / 1024.0).c_str(), Fmt("%.2f MiB", static_cast<double>(minHwm) / 1024.0).c_str(),
             Fmt("%.2f×", memRatio).c_str(), "≤ 1.5×", memRatio <= 1.5 ? "yes" : "no");
    TableRow("Peak resident memory of velk polling on the desktop screen (\"/n\", after the first check)",
             idleHwm ? Fmt("%.2f MiB", static_cast<double>(idleHwm) / 1024.0).c_str() : "—", Fmt("%.2f MiB", static_cast<double>(minHwm) / 1024.0).c_str(),
             idleHwm ? Fmt("%.2f×", static_cast<double>(idleHwm) / static_cast<double>(minHwm)).c_str() : "—", "—",
             "—");
    TableRow(("Wake-ups of velk idle between checks on the desktop screen (context switches in " +
              std::to_string(IDLE_S) + " s)").c_str(),
             switches >= 0 ? std::to_string(switches).c_str() : "—", "—", "—", "0", switches == 0 ? "yes" : "no");
    bool toldInTime = true;
    if (busWhy.empty()) {
        double dt = Median(deskTell), lt = Median(logTell);
        toldInTime = dt <= TELL_GOAL * lt;
        TableRow(("Time to tell with desktop notifications, the end of a check finding new mail to the Notify "
                  "call: the desktop screen (Xvfb, no sound device); reference: the log screen (median of " +
                  std::to_string(TELL_ROUNDS) + ")").c_str(),
                 Fmt("%.2f ms", dt).c_str(), Fmt("%.2f ms", lt).c_str(), Fmt("%.1f×", dt / lt).c_str(), "≤ 20×",
                 toldInTime ? "yes" : "no");
    } else {
        TableRow(("Time to tell with desktop notifications on the desktop screen: not measured (" + busWhy + ")").c_str(),
                 "—", "—", "—", "—", "—");
    }
    return switches == 0 && toldInTime ? 0 : 1;
}
