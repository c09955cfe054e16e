// The integration tests run in a private network namespace with only the
// loopback device up: nothing they do can reach another machine, ports 110
// and 109 are free whatever the host runs, and ctest -j runs them side by
// side without clashes. As root a new namespace is enough; otherwise a user
// namespace maps us to root inside it (like `unshare --user
// --map-root-user --net`). This happens before gtest starts any thread.
//
// Where no namespace can be made (a container, a chroot, user namespaces
// turned off) the tests go on in the host's network: as root each listens on
// an address of its own, 127.0.0.N, and a test whose port is taken, or that
// is not allowed to bind it, skips saying why (netns.h). VELK_TEST_NO_NETNS=1
// in the environment makes the tests behave as if unshare were refused, so
// that this path is tested too.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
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

static bool Forbidden()
{
    const char *knob = std::getenv("VELK_TEST_NO_NETNS");
    return knob && *knob && std::strcmp(knob, "0") != 0;
}

static int Unshare(int flags)
{
    if (Forbidden())
        return -1;  // not tried: Refused says so
    return unshare(flags);
}

static std::string Refused(const char *call)
{
    if (Forbidden())
        return std::string("no private network (VELK_TEST_NO_NETNS=") + std::getenv("VELK_TEST_NO_NETNS") +
               ": " + call + " not tried)";
    return std::string("no private network (") + call + ": " + std::strerror(errno) + ")";
}

static void PrivateNetwork()
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (uid == 0) {
        if (Unshare(CLONE_NEWNET) < 0) {
            g_netnsNote = Refused("unshare --net") + "; on the host's loopback";
            return;
        }
    } else {
        if (Unshare(CLONE_NEWUSER | CLONE_NEWNET) < 0) {
            g_netnsNote = Refused("unshare --user --net") + "; on the host's loopback, not as root";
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

int ListenOn(const std::string &address, int port, int backlog, std::string *error)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        *error = "bad address " + address;
    else if (bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0 || listen(s, backlog) < 0)
        *error = "bind/listen " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    else
        return s;
    close(s);
    return -1;
}

std::string ListenProblem(const std::string &address, int port)
{
    std::string err;
    int s = ListenOn(address, port, 1, &err);
    if (s >= 0)
        close(s);
    return err;
}

int main(int argc, char **argv)
{
    PrivateNetwork();
    if (!g_netnsNote.empty())
        std::fprintf(stderr, "velk integration: %s\n", g_netnsNote.c_str());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
