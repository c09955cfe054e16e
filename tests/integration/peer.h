// A scripted line-protocol peer for the integration tests: a plain-text
// server that knows no protocol of its own (its scripts speak POP3 or IMAP).
// It listens on one address and port, plays one script per accepted
// connection (each in its own thread, so a stalled connection never delays
// the next one), records every line the client sent, and stops listening
// once the scripts are used up, so further connections are refused.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct PeerStep {
    enum Kind { SEND, EXPECT, QUIET, STALL, DRIP, FLOOD, LINES, CLOSE, RESET, REPLY } kind;
    std::string text;      // SEND, DRIP, LINES: bytes to send; EXPECT: the line expected
    double seconds = 0;    // STALL: the pause; DRIP: the pause after each byte; LINES: how long (velk's seconds)
    size_t count = 0;      // FLOOD: bytes of 'A' with no line end
    // REPLY: one line read and recorded as EXPECT does, then what this
    // makes of it sent with CR LF (an answer that depends on the client's
    // words, such as a SCRAM server-first message on its nonce).
    std::function<std::string(const std::string &line)> reply = nullptr;
};

struct PeerConn {
    double closedBefore = 0;  // velk's seconds the peer stops listening before accepting this one
    std::vector<PeerStep> steps;
};

struct PeerRecord {
    bool made = false;
    double acceptedAt = 0;           // velk's seconds from the peer's start to the handshake's end
    std::vector<std::string> lines;  // what the client sent, line ends removed
};

class Peer {
public:
    // rate: how much faster velk's clock runs than the real one; the peer
    // turns the scripts' seconds into real time with it.
    Peer(std::string address, int port, std::vector<PeerConn> conns, double rate);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Binds and listens (not when there are no scripts: then every
    // connection is refused). Returns "" or the reason it failed.
    std::string Start();
    // Ends every wait, joins every thread. Idempotent.
    void Stop();
    // Valid after Stop.
    const std::vector<PeerRecord> &Records() const { return records_; }

private:
    int Listen(std::string *error);
    void AcceptLoop();
    void Serve(size_t index, int fd);
    bool Pause(double realSeconds);
    bool SendAll(int fd, const std::string &bytes);
    int ReadLine(int fd, std::string &pending, std::string &line, double realLimit);

    std::string address_;
    int port_;
    std::vector<PeerConn> conns_;
    double rate_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::vector<PeerRecord> records_;
    double startedAt_ = 0;
};

// Seconds on a monotonic real clock.
double RealNow();
