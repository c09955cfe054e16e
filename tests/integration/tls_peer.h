// A scripted POP3 peer that can speak TLS (OpenSSL), on IPv4 or IPv6: one
// script per accepted connection, played in turn on one thread. Plain text
// until a HANDSHAKE step, TLS after it. It stops listening once the scripts
// are used up, so further connections are refused.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct TlsStep {
    enum Kind {
        SEND,       // text as it stands
        EXPECT,     // one line from the client (recorded whatever it is)
        HANDSHAKE,  // TLS as the server, with the peer's certificate
        STALL,      // read and drop whatever comes until the client closes
        FLOOD,      // TLS key updates, one after another, until the client closes
    } kind;
    std::string text;
};

class TlsPeer {
public:
    // address: 127.0.0.N or ::1. cert and key: PEM files.
    TlsPeer(std::string address, int port, std::string cert, std::string key, std::vector<std::vector<TlsStep>> conns);
    ~TlsPeer();
    TlsPeer(const TlsPeer &) = delete;
    TlsPeer &operator=(const TlsPeer &) = delete;

    std::string Start();  // "" or why it cannot listen
    void Stop();
    // After Stop: per connection, the lines the client sent; "<TLS failed>"
    // where a handshake did not complete.
    const std::vector<std::vector<std::string>> &Lines() const { return lines_; }
    // After Stop: per connection, the name the client sent as SNI ("" none).
    const std::vector<std::string> &Names() const { return names_; }

private:
    void Run();
    void Serve(size_t index, int fd);

    std::string address_, cert_, key_;
    int port_;
    std::vector<std::vector<TlsStep>> conns_;
    std::vector<std::vector<std::string>> lines_;
    std::vector<std::string> names_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
