// velk's connection to a server, taken into the test's or the benchmark's
// own process (pidfd_getfd: the same socket, so options set here are set on
// velk's), and whether velk still holds it. Shared by the integration tests
// (tests/integration/offline_test.cpp) and the benchmarks (bench/recovery.cpp).
#pragma once

#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

// velk's connection to port, as a descriptor here, or -1; *link is its
// /proc entry and target, for StillOpen.
inline int TakeVelkSocket(pid_t pid, int port, std::string *link)
{
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return -1;
    int found = -1;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.rfind("socket:", 0) != 0)
            continue;
        int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, std::stoi(e.path().filename().string()), 0));
        if (fd < 0)
            continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port) {
            found = fd;
            *link = e.path().string() + " " + target;
            break;
        }
        close(fd);
    }
    close(pidfd);
    return found;
}

// Whether velk's descriptor named by TakeVelkSocket's link is still that socket.
inline bool StillOpen(const std::string &link)
{
    size_t sp = link.find(' ');
    std::error_code ec;
    return std::filesystem::read_symlink(link.substr(0, sp), ec).string() == link.substr(sp + 1);
}
