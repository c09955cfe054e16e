// The machine's network as the kernel tells it: whether there is one at all
// (an address on an interface that is up, loopback aside), and the changes
// of links, addresses and routes (rtnetlink, RFC 3549), so that a wait for
// the network ends when it comes back.
#pragma once

#include <sys/socket.h>

// A NETLINK_ROUTE socket told of every change of a link, an IPv4 or IPv6
// address or route: the descriptor (non-blocking, close-on-exec), or -1.
int NetlinkOpen();

// Reads what the kernel queued on fd, never waiting: 1 when any of it told
// a change (or the queue overflowed, so that changes were lost), else 0.
int NetlinkChanged(int fd);

// 1 when an interface that is up and running holds an address other than a
// loopback or link-local one: without one no server off this machine can
// be reached.
int HasNetwork();

// 0 when the local address of the connected socket s is no longer on an
// interface that is up (the laptop's address went away, the link went
// down): the connection cannot carry anything more. 1 otherwise, and for a
// loopback connection or one whose address cannot be had.
int AddressHeld(int s);

// 1 for an address of this machine's loopback (127/8, ::1, ::ffff:127/104).
int IsLoopback(const struct sockaddr *sa);
