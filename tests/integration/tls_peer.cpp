/*
 * Plays scripted connections one after another on a background thread, over a plain socket until a
 * script asks for TLS. Start binds and listens before it launches the thread, so a client may
 * connect as soon as it returns success. Run accepts one connection per script and passes it to
 * Serve, which records the client's lines and server name. Those records have no lock, so they may
 * be read only after Stop has joined the thread. The stop flag is looked at between steps and
 * waits, so Stop can take as long as the read or write in progress.
 */
#include "tls_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// How long the peer waits for the client at most (real seconds).
constexpr int PEER_LIMIT_MS = 10000;

// Members are initialized in the order of their declaration, so conns_ already holds the scripts
// when lines_ and names_ take their sizes from it. Serve relies on there being one entry per
// script.
TlsPeer::TlsPeer(std::string address, int port, std::string cert, std::string key,
                 std::vector<std::vector<TlsStep>> conns)
    : address_(std::move(address)), cert_(std::move(cert)), key_(std::move(key)), port_(port),
      conns_(std::move(conns)), lines_(conns_.size()), names_(conns_.size())
{
}

TlsPeer::~TlsPeer()
{
    Stop();
}

std::string TlsPeer::Start()
{
    sockaddr_storage ss{};
    socklen_t len;
    int family;
    if (address_.find(':') != std::string::npos) {
        auto *sa = reinterpret_cast<sockaddr_in6 *>(&ss);
        family = AF_INET6;
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(static_cast<uint16_t>(port_));
        if (inet_pton(AF_INET6, address_.c_str(), &sa->sin6_addr) != 1)
            return "bad address " + address_;
        len = sizeof *sa;
    } else {
        auto *sa = reinterpret_cast<sockaddr_in *>(&ss);
        family = AF_INET;
        sa->sin_family = AF_INET;
        sa->sin_port = htons(static_cast<uint16_t>(port_));
        if (inet_pton(AF_INET, address_.c_str(), &sa->sin_addr) != 1)
            return "bad address " + address_;
        len = sizeof *sa;
    }
    listener_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a later test bind the same port while closed connections of an earlier one are still in
    // TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&ss), len) < 0 || listen(listener_, 8) < 0) {
        std::string why = "bind/listen " + address_ + " port " + std::to_string(port_) + ": " + std::strerror(errno);
        if (listener_ >= 0)
            close(listener_);
        listener_ = -1;
        return why;
    }
    thread_ = std::thread([this] { Run(); });
    return "";
}

void TlsPeer::Stop()
{
    // The thread is joined before listener_ is touched, because Run closes it too. Calling this
    // again does nothing more, which the destructor depends on after an explicit Stop.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
    listener_ = -1;
}

void TlsPeer::Run()
{
    // A client that goes away while the peer writes is a failed write here,
    // not SIGPIPE for the whole test program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (size_t i = 0; i < conns_.size() && !stop_; i++) {
        int fd = -1;
        while (!stop_ && fd < 0) {
            pollfd p = {listener_, POLLIN, 0};
            // The short wait lets the loop notice stop_ within about 50 ms; a bare accept would
            // block until a client came.
            if (poll(&p, 1, 50) > 0)
                fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0)
            break;
        Serve(i, fd);
        close(fd);
    }
    close(listener_);
    listener_ = -1;
}

namespace {

// One connection's I/O: plain, or through ssl once it is set.
struct Io {
    int fd;
    SSL *ssl = nullptr;
    std::string pending;

    bool Readable()
    {
        // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll alone
        // could wait the full limit with data at hand.
        if (ssl && SSL_pending(ssl) > 0)
            return true;
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, PEER_LIMIT_MS) > 0;
    }
    // Some bytes: the count, 0 at end, -1 on error or time-out.
    int Read(char *buf, int n)
    {
        if (!Readable())
            return -1;
        if (ssl) {
            int r = SSL_read(ssl, buf, n);
            // Only a proper TLS close counts as the end; a connection dropped without one gives
            // -1.
            return r > 0 ? r : (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        return static_cast<int>(recv(fd, buf, static_cast<size_t>(n), 0));
    }
    bool Send(const std::string &text)
    {
        if (ssl)
            return SSL_write(ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
        return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // What arrives beyond the first line feed stays in pending for the next call: "USER a\r\nPASS
    // b\r\n" in one read yields two lines. An unfinished line at the end of the stream is not
    // returned.
    bool Line(std::string &line)
    {
        for (;;) {
            size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                line = pending.substr(0, nl);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                pending.erase(0, nl + 1);
                return true;
            }
            char buf[1024];
            int r = Read(buf, sizeof buf);
            if (r <= 0)
                return false;
            pending.append(buf, static_cast<size_t>(r));
        }
    }
};

}  // namespace

void TlsPeer::Serve(size_t index, int fd)
{
    // Readable limits only the wait before a read. These limits also cover SSL_accept, writes and
    // the direct recv calls, each blocking for 10 s at most.
    timeval tv = {PEER_LIMIT_MS / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    Io io{fd, nullptr, {}};
    SSL_CTX *ctx = nullptr;
    // A step that fails ends the script but not the connection: control goes on to the reading
    // loop and the cleanup below.
    for (const TlsStep &step : conns_[index]) {
        if (stop_)
            break;
        if (step.kind == TlsStep::SEND) {
            if (!io.Send(step.text))
                break;
        } else if (step.kind == TlsStep::EXPECT) {
            std::string line;
            if (!io.Line(line))
                break;
            lines_[index].push_back(line);
        } else if (step.kind == TlsStep::HANDSHAKE) {
            ctx = SSL_CTX_new(TLS_server_method());
            if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert_.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) != 1) {
                // Recorded like a client's line, so that a test comparing the lines sees why the
                // script ended.
                lines_[index].push_back("<TLS failed: certificate>");
                break;
            }
            io.ssl = SSL_new(ctx);
            SSL_set_fd(io.ssl, fd);
            int accepted = SSL_accept(io.ssl);
            // Read before the result is checked, so the name is kept even when the client breaks
            // off the handshake, for example over the certificate.
            const char *sni = SSL_get_servername(io.ssl, TLSEXT_NAMETYPE_host_name);
            names_[index] = sni ? sni : "";
            if (accepted != 1) {
                lines_[index].push_back("<TLS failed>");
                break;
            }
        } else if (step.kind == TlsStep::FLOOD) {
            // Records that carry no data, as fast as they go: a client
            // that reads on for want of data never gets out of its read.
            auto start = std::chrono::steady_clock::now();
            // Each round queues one key update and sends it, without asking the client for one in
            // return. Key updates exist only in TLS 1.3, so with an older protocol the loop ends
            // at once.
            while (!stop_ && io.ssl && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(PEER_LIMIT_MS) &&
                   SSL_key_update(io.ssl, SSL_KEY_UPDATE_NOT_REQUESTED) == 1 && SSL_do_handshake(io.ssl) == 1) {
            }
            ERR_clear_error();
        } else if (step.kind == TlsStep::STALL) {
            char buf[4096];
            // Reads the socket directly, so under TLS the encrypted bytes are dropped
            // undeciphered. Ten seconds of silence end it as well as a close.
            while (!stop_ && recv(fd, buf, sizeof buf, 0) > 0) {
            }
        }
    }
    // Until the client closes, so that it never meets a reset.
    if (!stop_) {
        char buf[4096];
        while (io.Read(buf, sizeof buf) > 0) {
        }
    }
    // SSL_set_fd leaves the descriptor with its owner, so freeing the session does not close it;
    // Run does that. SSL_CTX_free accepts the null left by a script without a handshake.
    if (io.ssl)
        SSL_free(io.ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
}
