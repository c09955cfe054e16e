#include "platform/netlink.h"

#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

int NetlinkOpen()
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl sa = {};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int NetlinkChanged(int fd)
{
    int changed = 0;
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        sockaddr_nl from = {};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS) {
            changed = 1;  // the queue overflowed: something changed, unread
            continue;
        }
        if (n <= 0)
            return changed;
        // Only the kernel's messages count: another process may send here.
        if (from.nl_pid != 0)
            continue;
        // NLMSG_OK's own walk, written out: its macro mixes signed and
        // unsigned lengths.
        size_t len = static_cast<size_t>(n);
        for (size_t at = 0; len - at >= sizeof(nlmsghdr);) {
            const auto *h = reinterpret_cast<const nlmsghdr *>(buf + at);
            if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > len - at)
                break;
            at += NLMSG_ALIGN(h->nlmsg_len) < len - at ? NLMSG_ALIGN(h->nlmsg_len) : len - at;
            switch (h->nlmsg_type) {
            case RTM_NEWLINK: case RTM_DELLINK:
            case RTM_NEWADDR: case RTM_DELADDR:
            case RTM_NEWROUTE: case RTM_DELROUTE:
                changed = 1;
                break;
            default:
                break;
            }
        }
    }
}

static int LinkLocal(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET) {
        uint32_t a = ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
        return (a >> 16) == 0xA9FE;  // 169.254/16
    }
    const in6_addr *a = &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
    return IN6_IS_ADDR_LINKLOCAL(a);
}

int IsLoopback(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr) >> 24) == 127;
    if (sa->sa_family != AF_INET6)
        return 0;
    const in6_addr *a = &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(a) || (IN6_IS_ADDR_V4MAPPED(a) && a->s6_addr[12] == 127);
}

int HasNetwork()
{
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) < 0)
        return 1;  // not known: taken as there, so that failures count as before
    int found = 0;
    for (ifaddrs *i = all; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        if ((i->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        found = !IsLoopback(i->ifa_addr) && !LinkLocal(i->ifa_addr);
    }
    freeifaddrs(all);
    return found;
}

int AddressHeld(int s)
{
    sockaddr_storage local = {};
    socklen_t len = sizeof local;
    const sockaddr *sa = reinterpret_cast<const sockaddr *>(&local);
    if (getsockname(s, reinterpret_cast<sockaddr *>(&local), &len) < 0 ||
        (sa->sa_family != AF_INET && sa->sa_family != AF_INET6) || IsLoopback(sa))
        return 1;  // nothing to check: the connection is left to keep-alive
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) < 0)
        return 1;
    int held = 0;
    for (ifaddrs *i = all; i && !held; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != sa->sa_family || !(i->ifa_flags & IFF_UP))
            continue;
        if (sa->sa_family == AF_INET)
            held = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr ==
                   reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr;
        else
            held = std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr,
                               &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    freeifaddrs(all);
    return held;
}
