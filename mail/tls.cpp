// OpenSSL 3 for velk: TLS 1.2 or later, the system's trust store (or what
// SSL_CERT_FILE / SSL_CERT_DIR name), SNI, and the server's name checked
// against its certificate. There is no way to turn checking off.
#include "mail/tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

static SSL_CTX *ctx;            // one for the process: the trust store is read once
static BIO_METHOD *sockMethod;  // the descriptor's own BIO, below

// The name the certificate must hold and, when it named another host, the
// first of the names it held (its DNS and IP subjectAltNames, each cut at 64
// bytes) and their count: there is one session at a time. The names are the
// server's text, escaped where they are shown.
static char wanted[256];
constexpr int HELD_MAX = 8;
constexpr size_t HELD_NAME_MAX = 64;
static char held[HELD_MAX][HELD_NAME_MAX + 4];
static int heldCount;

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

static void Hold(const char *name, size_t len)
{
    int cut = len > HELD_NAME_MAX;
    if (heldCount < HELD_MAX)
        std::snprintf(held[heldCount], sizeof held[0], "%.*s%s", static_cast<int>(cut ? HELD_NAME_MAX : len), name,
                      cut ? "..." : "");
    heldCount++;
}

static void HoldNames(X509 *cert)
{
    heldCount = 0;
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(names); i++) {
        const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
        if (g->type == GEN_DNS) {
            Hold(reinterpret_cast<const char *>(ASN1_STRING_get0_data(g->d.dNSName)),
                 static_cast<size_t>(ASN1_STRING_length(g->d.dNSName)));
        } else if (g->type == GEN_IPADD) {
            char text[INET6_ADDRSTRLEN] = "";
            int len = ASN1_STRING_length(g->d.iPAddress);
            const unsigned char *a = ASN1_STRING_get0_data(g->d.iPAddress);
            if ((len == 4 && inet_ntop(AF_INET, a, text, sizeof text)) ||
                (len == 16 && inet_ntop(AF_INET6, a, text, sizeof text)))
                Hold(text, std::strlen(text));
        }
    }
    GENERAL_NAMES_free(names);
}

// The chain is checked as usual; a server certificate for another host has
// its names kept to say so.
static int Verify(int ok, X509_STORE_CTX *store)
{
    int err = X509_STORE_CTX_get_error(store);
    if (!ok && (err == X509_V_ERR_HOSTNAME_MISMATCH || err == X509_V_ERR_IP_ADDRESS_MISMATCH))
        HoldNames(X509_STORE_CTX_get0_cert(store));
    return ok;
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
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, Verify);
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

// An error box shows this much of a reason: the names held are cut to keep
// the name asked for in view (the first is always shown, cut if need be).
constexpr size_t SHOWN = 80;

static void Mismatch(char *why, size_t whySize)
{
    if (heldCount == 0) {
        // RFC 9525 section 6.3: the subject's CN is never read as a name.
        std::snprintf(why, whySize, "(certificate not trusted: it names no host in its subjectAltName)");
        return;
    }
    const size_t fixed = std::strlen("(certificate not trusted: it names , not )") + std::strlen(wanted);
    auto More = [](char *out, size_t size, int n) {
        if (n > 0)
            std::snprintf(out, size, " and %d more", n);
        else
            out[0] = '\0';
        return std::strlen(out);
    };
    char list[HELD_MAX * (HELD_NAME_MAX + 6)] = "", more[32] = "";
    int shown = 0;
    for (; shown < heldCount && shown < HELD_MAX; shown++) {
        size_t at = std::strlen(list);
        size_t need = fixed + at + (shown ? 2 : 0) + std::strlen(held[shown]);
        int fits = need + More(more, sizeof more, heldCount - shown - 1) <= SHOWN;
        // One more whole name, then ", ...", is worth more than the count.
        if (fits || need + std::strlen(", ...") <= SHOWN)
            std::snprintf(list + at, sizeof list - at, "%s%s", shown ? ", " : "", held[shown]);
        if (!fits) {
            shown += need + std::strlen(", ...") <= SHOWN;
            break;
        }
    }
    size_t tail = More(more, sizeof more, heldCount - shown);
    if (shown == 0) {
        // Not even the first fits whole: it is cut, down to 8 bytes.
        tail = More(more, sizeof more, heldCount - 1);
        size_t room = SHOWN > fixed + tail + 3 ? SHOWN - fixed - tail - 3 : 0;
        std::snprintf(list, sizeof list, "%.*s...", static_cast<int>(room < 8 ? 8 : room), held[0]);
    } else if (fixed + std::strlen(list) + tail > SHOWN) {
        std::snprintf(more, sizeof more, ", ...");  // no room to count them
    }
    std::snprintf(why, whySize, "(certificate not trusted: it names %s%s, not %s)", list, more, wanted);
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
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        Mismatch(why, whySize);
    } else if (verify != X509_V_OK) {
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
    // "pop.example.org." names the same host: the dot ends the name for the
    // resolver, and neither SNI (RFC 6066 section 3) nor a certificate has it.
    std::snprintf(wanted, sizeof wanted, "%s", host);
    size_t len = std::strlen(wanted);
    if (len > 1 && wanted[len - 1] == '.')
        wanted[len - 1] = '\0';
    heldCount = 0;
    unsigned char addr[16];
    int ok;
    if (inet_pton(AF_INET, wanted, addr) == 1 || inet_pton(AF_INET6, wanted, addr) == 1) {
        // RFC 6066: no SNI for an address; the certificate must name it.
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), wanted);
    } else {
        // RFC 9525: only the subjectAltName names the host, never the CN.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        ok = SSL_set_tlsext_host_name(ssl, wanted) && SSL_set1_host(ssl, wanted);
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

// SSL_has_pending counts the bytes of a record not yet read whole, but not
// once its header is read and none of its body: the state says that.
static int Held(void *tls)
{
    SSL *ssl = static_cast<SSL *>(tls);
    return SSL_has_pending(ssl) || std::strcmp(SSL_rstate_string(ssl), "RB") == 0;
}

extern "C" const TlsOps *VelkTlsOps()
{
    static const TlsOps ops = {Open, Handshake, Recv, Send, Close, Pending, Held};
    return &ops;
}

static int Random(unsigned char *out, int n)
{
    return RAND_bytes(out, n) == 1 ? 0 : -1;
}

static int Pbkdf2(const char *pass, size_t passLen, const unsigned char *salt, size_t saltLen, int iterations,
                  unsigned char out[CRYPTO_HASH])
{
    return PKCS5_PBKDF2_HMAC(pass, static_cast<int>(passLen), salt, static_cast<int>(saltLen), iterations,
                             EVP_sha256(), CRYPTO_HASH, out) == 1
               ? 0
               : -1;
}

static int Hmac(const unsigned char *key, size_t keyLen, const unsigned char *data, size_t dataLen,
                unsigned char out[CRYPTO_HASH])
{
    unsigned int n = 0;
    return HMAC(EVP_sha256(), key, static_cast<int>(keyLen), data, dataLen, out, &n) && n == CRYPTO_HASH ? 0 : -1;
}

static int Sha256(const unsigned char *data, size_t n, unsigned char out[CRYPTO_HASH])
{
    unsigned int len = 0;
    return EVP_Digest(data, n, out, &len, EVP_sha256(), nullptr) == 1 && len == CRYPTO_HASH ? 0 : -1;
}

static int Equal(const unsigned char *a, const unsigned char *b, size_t n)
{
    return CRYPTO_memcmp(a, b, n) == 0;
}

extern "C" const CryptoOps *VelkCryptoOps()
{
    static const CryptoOps ops = {Random, Pbkdf2, Hmac, Sha256, Equal};
    return &ops;
}
