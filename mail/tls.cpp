// OpenSSL 3 for velk: TLS 1.2 or later, the system's trust store (or what
// SSL_CERT_FILE / SSL_CERT_DIR name), SNI, and the server's name checked
// against its certificate. There is no way to turn checking off.
#include "mail/tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

static SSL_CTX *ctx;            // one for the process: the trust store is read once
static BIO_METHOD *sockMethod;  // the descriptor's own BIO, below

static int Fd(BIO *b)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
}

// MSG_NOSIGNAL: a peer that went away is a failed send, never SIGPIPE.
static int BioWrite(BIO *b, const char *data, int len)
{
    BIO_clear_retry_flags(b);
    for (;;) {
        ssize_t w = send(Fd(b), data, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w >= 0)
            return static_cast<int>(w);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(b);
        return -1;
    }
}

static int BioRead(BIO *b, char *data, int len)
{
    BIO_clear_retry_flags(b);
    for (;;) {
        ssize_t r = recv(Fd(b), data, static_cast<size_t>(len), MSG_DONTWAIT);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(b);
        return -1;
    }
}

static long BioCtrl(BIO *, int cmd, long, void *)
{
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

static int BioCreate(BIO *b)
{
    BIO_set_init(b, 1);
    return 1;
}

static int Setup(char *why, size_t whySize)
{
    if (ctx)
        return 0;
    if (!sockMethod) {
        sockMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velk socket");
        if (!sockMethod || !BIO_meth_set_write(sockMethod, BioWrite) || !BIO_meth_set_read(sockMethod, BioRead) ||
            !BIO_meth_set_ctrl(sockMethod, BioCtrl) || !BIO_meth_set_create(sockMethod, BioCreate)) {
            std::snprintf(why, whySize, "(TLS not available: cannot set up OpenSSL)");
            return -1;
        }
    }
    SSL_CTX *c = SSL_CTX_new(TLS_client_method());
    if (!c || !SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) || !SSL_CTX_set_default_verify_paths(c)) {
        SSL_CTX_free(c);
        ERR_clear_error();
        std::snprintf(why, whySize, "(TLS not available: cannot set up OpenSSL)");
        return -1;
    }
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    // A peer that closes without close_notify has ended the stream, as over
    // plain TCP; POP3's line ends tell a whole reply from a cut one.
    SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(c, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A record that carries no data (a key update, a session ticket) brings
    // SSL_read back to the caller, whose waits keep the connection's time: a
    // server that sends such records without end cannot hold it in here.
    SSL_CTX_clear_mode(c, SSL_MODE_AUTO_RETRY);
    ctx = c;
    return 0;
}

// Why the last call failed, as a person reads it.
static int Failed(SSL *ssl, int ret, const char *doing, char *why, size_t whySize)
{
    int sysErr = errno;
    int err = SSL_get_error(ssl, ret);
    if (err == SSL_ERROR_WANT_READ)
        return TLS_WANT_READ;
    if (err == SSL_ERROR_WANT_WRITE)
        return TLS_WANT_WRITE;
    long verify = SSL_get_verify_result(ssl);
    unsigned long e = ERR_peek_error();
    int result = -1;
    if (verify != X509_V_OK) {
        std::snprintf(why, whySize, "(certificate not trusted: %s)", X509_verify_cert_error_string(verify));
    } else if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && e == 0)) {
        int reset = err == SSL_ERROR_SYSCALL && sysErr != 0;
        std::snprintf(why, whySize, "(%s: %s)", doing,
                      reset ? std::strerror(sysErr) : "connection closed by the server");
        result = TLS_CLOSED;
    } else if (const char *reason = ERR_reason_error_string(e)) {
        std::snprintf(why, whySize, "(%s: %s)", doing, reason);
    } else {
        std::snprintf(why, whySize, "(%s)", doing);
    }
    ERR_clear_error();
    return result;
}

static void *Open(int fd, const char *host, char *why, size_t whySize)
{
    if (Setup(why, whySize) < 0)
        return nullptr;
    SSL *ssl = SSL_new(ctx);
    BIO *bio = ssl ? BIO_new(sockMethod) : nullptr;
    if (!bio) {
        SSL_free(ssl);
        ERR_clear_error();
        std::snprintf(why, whySize, "(TLS not available: out of memory)");
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
    SSL_set_bio(ssl, bio, bio);
    unsigned char addr[16];
    int ok;
    if (inet_pton(AF_INET, host, addr) == 1 || inet_pton(AF_INET6, host, addr) == 1) {
        // RFC 6066: no SNI for an address; the certificate must name it.
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host);
    } else {
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = SSL_set_tlsext_host_name(ssl, host) && SSL_set1_host(ssl, host);
    }
    if (!ok) {
        SSL_free(ssl);
        ERR_clear_error();
        std::snprintf(why, whySize, "(TLS: the host name cannot be checked)");
        return nullptr;
    }
    SSL_set_connect_state(ssl);
    return ssl;
}

static int Handshake(void *tls, char *why, size_t whySize)
{
    SSL *ssl = static_cast<SSL *>(tls);
    errno = 0;
    int r = SSL_do_handshake(ssl);
    return r == 1 ? 0 : Failed(ssl, r, "TLS handshake failed", why, whySize);
}

static int Recv(void *tls, char *buf, int n, char *why, size_t whySize)
{
    SSL *ssl = static_cast<SSL *>(tls);
    errno = 0;
    int r = SSL_read(ssl, buf, n);
    if (r > 0)
        return r;
    int sysErr = errno;
    int err = SSL_get_error(ssl, r);
    if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && sysErr == 0)) {
        ERR_clear_error();
        return 0;  // end of stream
    }
    errno = sysErr;
    return Failed(ssl, r, "TLS", why, whySize);
}

static int Send(void *tls, const char *buf, int n, char *why, size_t whySize)
{
    SSL *ssl = static_cast<SSL *>(tls);
    errno = 0;
    int r = SSL_write(ssl, buf, n);
    return r > 0 ? r : Failed(ssl, r, "TLS", why, whySize);
}

static void Close(void *tls, int notify)
{
    SSL *ssl = static_cast<SSL *>(tls);
    if (notify && SSL_is_init_finished(ssl))
        SSL_shutdown(ssl);  // one try, without waiting for the peer's
    SSL_free(ssl);
    ERR_clear_error();
}

static int Pending(void *tls)
{
    return SSL_pending(static_cast<SSL *>(tls));
}

extern "C" const TlsOps *VelkTlsOps()
{
    static const TlsOps ops = {Open, Handshake, Recv, Send, Close, Pending};
    return &ops;
}
