// The integration tests run in a private network namespace with only the
// loopback device up: nothing they do can reach another machine, ports 110
// and 109 are free whatever the host runs, and ctest -j runs them side by
// side without clashes. As root a new namespace is enough; otherwise a user
// namespace maps us to root inside it (like `unshare --user
// --map-root-user --net`). This happens before gtest starts any thread.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netns.h"

std::string g_netnsNote;
bool g_userNamespace = false;

static bool WriteTo(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

static std::string LoopbackUp()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string err;
    if (ioctl(s, SIOCGIFFLAGS, &ifr) < 0)
        err = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
    else if (!(ifr.ifr_flags & IFF_UP)) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        if (ioctl(s, SIOCSIFFLAGS, &ifr) < 0)
            err = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    }
    close(s);
    return err;
}

static void PrivateNetwork()
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNET) < 0) {
            g_netnsNote = std::string("no private network (unshare: ") + std::strerror(errno) +
                          "); using the host's loopback";
            return;
        }
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) < 0) {
            g_netnsNote = std::string("no private network (unshare --user --net: ") + std::strerror(errno) +
                          "); ports 110 and 109 will not bind";
            return;
        }
        g_userNamespace = true;
        WriteTo("/proc/self/setgroups", "deny");
        WriteTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        WriteTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    std::string err = LoopbackUp();
    if (!err.empty())
        g_netnsNote = "private network without loopback: " + err;
}

int main(int argc, char **argv)
{
    PrivateNetwork();
    if (!g_netnsNote.empty())
        std::fprintf(stderr, "velk integration: %s\n", g_netnsNote.c_str());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
