#include "peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netns.h"

double RealNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A script that waits longer than this for the client gives up: velk's own
// waits are far shorter in real time.
constexpr double READ_LIMIT = 10.0;
constexpr double SEND_LIMIT = 5.0;

Peer::Peer(std::string address, int port, std::vector<PeerConn> conns, double rate)
    : address_(std::move(address)), port_(port), conns_(std::move(conns)), rate_(rate > 0 ? rate : 1),
      records_(conns_.size())
{
}

Peer::~Peer()
{
    Stop();
}

int Peer::Listen(std::string *error)
{
    return ListenOn(address_, port_, 16, error);
}

std::string Peer::Start()
{
    startedAt_ = RealNow();
    if (conns_.empty())
        return "";
    std::string error;
    if (conns_[0].closedBefore <= 0) {
        listener_ = Listen(&error);
        if (listener_ < 0)
            return error;
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return "";
}

void Peer::Stop()
{
    stop_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    for (auto &w : workers_)
        if (w.joinable())
            w.join();
    workers_.clear();
    if (listener_ >= 0) {
        close(listener_);
        listener_ = -1;
    }
}

bool Peer::Pause(double realSeconds)
{
    double end = RealNow() + realSeconds;
    while (!stop_) {
        double left = end - RealNow();
        if (left <= 0)
            return true;
        usleep(static_cast<useconds_t>(std::min(left, 0.05) * 1e6));
    }
    return false;
}

void Peer::AcceptLoop()
{
    for (size_t i = 0; i < conns_.size() && !stop_; i++) {
        if (i > 0 && conns_[i].closedBefore > 0) {
            close(listener_);
            listener_ = -1;
        }
        if (listener_ < 0) {
            if (!Pause(conns_[i].closedBefore / rate_))
                return;
            std::string error;
            listener_ = Listen(&error);
            if (listener_ < 0)
                return;
        }
        int fd = -1;
        while (!stop_ && fd < 0) {
            pollfd p = {listener_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
                fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0)
            return;
        // The connection was made when the handshake's last ACK came, which
        // the kernel knows to the millisecond; this thread may have woken
        // much later on a busy machine.
        double madeAt = RealNow();
        tcp_info ti{};
        socklen_t len = sizeof ti;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0)
            madeAt -= ti.tcpi_last_ack_recv / 1000.0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            records_[i].made = true;
            records_[i].acceptedAt = (madeAt - startedAt_) * rate_;
        }
        workers_.emplace_back([this, i, fd] { Serve(i, fd); });
    }
    // The scripts are used up: from now on connections are refused.
    if (listener_ >= 0) {
        close(listener_);
        listener_ = -1;
    }
}

bool Peer::SendAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    double end = RealNow() + SEND_LIMIT;
    while (done < bytes.size() && !stop_ && RealNow() < end) {
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        ssize_t w = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return done == bytes.size();
}

// Returns 1 with a line (line end removed; a bare LF or a missing line end is
// marked), 0 at end of stream or on time-out.
int Peer::ReadLine(int fd, std::string &pending, std::string &line, double realLimit)
{
    double end = RealNow() + realLimit;
    for (;;) {
        size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            else
                line += "<LF without CR>";
            return 1;
        }
        // Stopped (the client has ended) or out of time: what the client
        // sent before is still taken, only the wait ends.
        bool last = stop_ || RealNow() >= end;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, last ? 0 : 50) <= 0) {
            if (last)
                return 0;
            continue;
        }
        char buf[4096];
        ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (r <= 0) {
            if (!pending.empty()) {
                line = pending + "<no line end>";
                pending.clear();
                return 1;
            }
            return 0;
        }
        pending.append(buf, static_cast<size_t>(r));
    }
}

void Peer::Serve(size_t index, int fd)
{
    // Each write goes out at once: Nagle's algorithm would hold a dripped
    // byte until velk's delayed ACK, some 40 real ms, which is 40 s or more
    // on velk's fast clock.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending, line;
    auto record = [&](const std::string &l) {
        std::lock_guard<std::mutex> lock(mutex_);
        records_[index].lines.push_back(l);
    };
    bool drain = true;
    for (const PeerStep &st : conns_[index].steps) {
        bool ok = true;
        switch (st.kind) {
        case PeerStep::SEND:
            ok = SendAll(fd, st.text);
            break;
        case PeerStep::EXPECT:
            ok = ReadLine(fd, pending, line, READ_LIMIT) == 1;
            if (ok)
                record(line);
            break;
        case PeerStep::REPLY:
            ok = ReadLine(fd, pending, line, READ_LIMIT) == 1;
            if (ok) {
                record(line);
                ok = SendAll(fd, st.reply(line) + "\r\n");
            }
            break;
        case PeerStep::QUIET: {
            // The client waits for an answer: nothing beyond the lines read
            // has come (what one write sends arrives together on loopback).
            pollfd p = {fd, POLLIN, 0};
            if (!pending.empty() || poll(&p, 1, 0) > 0)
                record("<sent before the answer it waits for>");
            break;
        }
        case PeerStep::STALL:
            ok = Pause(st.seconds / rate_);
            break;
        case PeerStep::DRIP:
            for (char c : st.text) {
                if (!(ok = SendAll(fd, std::string(1, c)) && Pause(st.seconds / rate_)))
                    break;
            }
            break;
        case PeerStep::FLOOD: {
            std::string chunk(65536, 'A');
            for (size_t left = st.count; left > 0 && ok;) {
                size_t n = std::min(left, chunk.size());
                ok = SendAll(fd, chunk.substr(0, n));
                left -= n;
            }
            break;
        }
        case PeerStep::LINES: {
            // The same line again and again, as fast as velk takes it.
            std::string chunk;
            while (chunk.size() < 65536)
                chunk += st.text;
            for (double end = RealNow() + st.seconds / rate_; ok && !stop_ && RealNow() < end;)
                ok = SendAll(fd, chunk);
            break;
        }
        case PeerStep::CLOSE:
            drain = false;
            break;
        case PeerStep::RESET: {
            linger l = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            drain = false;
            break;
        }
        }
        // A client that has gone away ends the script; what it sent is kept.
        if (!ok || !drain)
            break;
    }
    // Whatever else the client sends is recorded until it closes.
    while (drain && ReadLine(fd, pending, line, READ_LIMIT) == 1)
        record(line);
    close(fd);
}
