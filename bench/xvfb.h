// An Xvfb display of the benchmark's own, for the desktop screen's rows.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A /tmp/.X11-unix (and /var/lib/xkb, where Xvfb as root compiles its
// keymap) of this program's own. Display sockets are files there, shared by
// every network namespace, and Xvfb -displayfd only checks its own network
// before it takes a number and replaces the file: in a private network it
// would take the socket file of display 0 from whoever holds it (another
// test's velk, a desktop). Returns why not, or "".
inline std::string PrivateDisplayFolder()
{
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("unshare --mount: ") + std::strerror(errno);
    // Nothing mounted here may reach the machine's mounts. In a user
    // namespace they are the namespace's own already (the kernel makes them
    // slaves); as root without one, / must be made a slave, which fails
    // where / is not a mount point (a chroot).
    if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
        std::ifstream map("/proc/self/uid_map");
        long inside = -1, outside = -1, count = -1;
        map >> inside >> outside >> count;
        if (inside == 0 && outside == 0 && count == 4294967295L)
            return std::string("mount --make-rslave /: ") + std::strerror(errno);
    }
    struct stat st;
    if (stat("/tmp/.X11-unix", &st) != 0 && mkdir("/tmp/.X11-unix", 01777) != 0)
        return std::string("mkdir /tmp/.X11-unix: ") + std::strerror(errno);
    if (mount("velk-x11", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") != 0)
        return std::string("mount /tmp/.X11-unix: ") + std::strerror(errno);
    if (stat("/var/lib/xkb", &st) == 0 && mount("velk-x11-xkb", "/var/lib/xkb", "tmpfs", 0, nullptr) != 0)
        return std::string("mount /var/lib/xkb: ") + std::strerror(errno);
    return "";
}

// Starts Xvfb (1024x768, 24 bits, no TCP) in the display folder made above;
// its pid, with its display (":N") in display, or -1.
inline pid_t StartXvfb(std::string &display)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 3);  // Xvfb says its display on descriptor 3
        fcntl(3, F_SETFD, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-noreset", "-nolisten",
              "tcp", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(p[1]);
    char number[16] = {};
    ssize_t n = pid > 0 ? read(p[0], number, sizeof number - 1) : -1;
    close(p[0]);
    if (n <= 0) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    display = ":" + std::string(number, std::strcspn(number, "\n"));
    return pid;
}
