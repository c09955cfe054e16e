// An instant POP3 peer on loopback: greets, answers USER, PASS and STAT with
// +OK (STAT "+OK 0 0" unless told otherwise, so a check finds no mail), reads QUIT and waits for the
// client to close. One connection at a time, in a thread of its own; over
// TLS from the first byte when given a server context.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

struct Peer {
    int listenFd = -1;
    int port = 0;
    std::atomic<long> checks{0};   // connections served up to QUIT and the client's close
    std::atomic<long> broken{0};   // connections that ended any other way
    // Called after each served check with the count so far; false stops the peer
    // (it closes its listening socket, so the next connect is refused).
    std::function<bool(long)> served;
    void *tls = nullptr;  // an SSL_CTX *: each connection starts with its handshake
    const char *stat = "+OK 0 0";  // STAT's answer, without the line end
    std::atomic<double> quitAt{0};  // when the last QUIT came, in seconds of the steady clock
    std::thread thread;
};

// Listens on address:port (0: any free port) and starts serving. -1 on failure.
int StartPeer(Peer &peer, const char *address, int port);
// Stops serving and joins the thread.
void StopPeer(Peer &peer);

// Enters a user and network namespace of its own with loopback up (or only a
// network namespace, as root where user namespaces are off): port 110 is
// free there and nothing leaves this machine.
bool EnterPrivateNetwork();
// Brings up loopback in a network namespace just entered.
bool LoopbackUp();
