// What the desktop screen's time to tell needs: programs whose output is
// read line by line and timed, and a session bus of the run's own with a
// notification daemon (python3-dbusmock's) whose Notify calls are seen
// through dbus-monitor.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/xvfb.h"

inline double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A program whose output (stdout or stderr) is read line by line.
struct Watcher {
    pid_t pid = -1;
    int fd = -1;
    std::string pending;

    bool Start(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &dir,
               bool fromStderr)
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) < 0)
            return false;
        std::vector<std::string> a = argv, e = env;
        std::vector<char *> av, ev;
        for (auto &s : a)
            av.push_back(s.data());
        av.push_back(nullptr);
        for (auto &s : e)
            ev.push_back(s.data());
        ev.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(fromStderr ? null : p[1], 1);
            dup2(fromStderr ? p[1] : null, 2);
            if (chdir(dir.c_str()) == 0)
                execve(av[0], av.data(), ev.data());
            _exit(127);
        }
        close(p[1]);
        fd = p[0];
        return pid > 0;
    }
    // Whether a line read so far holds text (the lines up to it are used up).
    bool Found(const std::string &text)
    {
        size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    // Reads what is there; false at the end of the output.
    bool Read()
    {
        char buf[4096];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0)
            return false;
        pending.append(buf, static_cast<size_t>(r));
        return true;
    }
    // Waits for a line holding text; its arrival time, or -1 after limit seconds.
    double Wait(const std::string &text, double limit)
    {
        double end = Now() + limit;
        for (;;) {
            if (Found(text))
                return Now();
            double left = end - Now();
            if (left <= 0)
                return -1;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0)
                continue;
            if (!Read())
                return -1;
        }
    }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0)
            close(fd);
        pid = fd = -1;
    }
};

// Waits for a line holding texts[i] from each ws[i] at once, so that each
// is timed when it comes, not when the one before it has come; the times,
// -1 where none came within limit seconds.
inline std::vector<double> WaitEach(const std::vector<Watcher *> &ws, const std::vector<std::string> &texts, double limit)
{
    std::vector<double> at(ws.size(), -1);
    std::vector<bool> open(ws.size(), true);
    double end = Now() + limit;
    for (;;) {
        std::vector<pollfd> p;
        std::vector<size_t> which;
        for (size_t i = 0; i < ws.size(); i++) {
            if (at[i] < 0 && open[i] && ws[i]->Found(texts[i]))
                at[i] = Now();
            if (at[i] < 0 && open[i]) {
                p.push_back({ws[i]->fd, POLLIN, 0});
                which.push_back(i);
            }
        }
        double left = end - Now();
        if (p.empty() || left <= 0)
            return at;
        if (poll(p.data(), p.size(), static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        for (size_t k = 0; k < p.size(); k++)
            if (p[k].revents && !ws[which[k]]->Read())
                open[which[k]] = false;
    }
}

// A process with nothing on its standard descriptors; its pid.
inline pid_t SpawnQuiet(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        std::vector<char *> av, ev;
        for (const std::string &a : argv)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        for (const std::string &e : env)
            ev.push_back(const_cast<char *>(e.c_str()));
        ev.push_back(nullptr);
        execve(av[0], av.data(), ev.data());
        _exit(127);
    }
    return pid;
}

inline void EndQuiet(pid_t &pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

// The desktop a user watching with notifications has: an Xvfb display and a
// session bus of the run's own, with a notification daemon on it.
struct Desktop {
    pid_t xvfb = -1, bus = -1, daemon = -1;
    std::string display, address;
};

// The bus and the daemon, in folder d: "" when up, else why not.
inline std::string StartNotifications(const std::string &d, Desktop &x)
{
    if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/bin/dbus-monitor", X_OK) != 0 ||
        access("/usr/bin/dbus-send", X_OK) != 0)
        return "no dbus-daemon, dbus-monitor or dbus-send (Debian packages dbus-daemon, dbus-bin)";
    if (std::system("/usr/bin/python3 -c 'import dbus, dbusmock' >/dev/null 2>&1") != 0)
        return "no python3-dbusmock";
    x.address = "unix:path=" + d + "/bus";
    std::ofstream(d + "/bus.conf") << "<busconfig><type>session</type><listen>" << x.address
                                   << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                      "<allow own=\"*\"/></policy></busconfig>";
    x.bus = SpawnQuiet({"/usr/bin/dbus-daemon", "--config-file=" + d + "/bus.conf", "--nofork", "--nopidfile"}, {});
    for (int i = 0; i < 500 && access((d + "/bus").c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    x.daemon = SpawnQuiet({"/usr/bin/python3", "-m", "dbusmock", "-t", "notification_daemon"},
                          {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + x.address});
    std::string ask = "/usr/bin/dbus-send --bus='" + x.address +
                      "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | "
                      "grep -q true";
    for (int i = 0; i < 250; i++) {
        if (std::system(ask.c_str()) == 0)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return "the notification daemon did not start";
}

// A display of its own too (the process enters a mount namespace of its own).
inline std::string StartDesktop(const std::string &d, Desktop &x)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        return "no Xvfb (Debian package xvfb)";
    std::string why = PrivateDisplayFolder();
    if (!why.empty())
        return "no display folder of its own (" + why + ")";
    x.xvfb = StartXvfb(x.display);
    if (x.xvfb < 0)
        return "Xvfb did not start";
    return StartNotifications(d, x);
}

inline void StopDesktop(Desktop &x)
{
    EndQuiet(x.daemon);
    EndQuiet(x.bus);
    EndQuiet(x.xvfb);
}


