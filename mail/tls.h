// The TLS layer's calls. It lives in a loadable part of its own
// (velk-tls.so, built from tls.cpp), opened only when a TLS server is
// watched, so that a plain check never maps OpenSSL.
#pragma once

#include <cstddef>

// Results besides a count, 0 (done / end of stream) and -1 (failed, with why).
constexpr int TLS_WANT_READ = -2;   // wait until the descriptor is readable, then call again
constexpr int TLS_WANT_WRITE = -3;  // wait until it is writable, then call again
constexpr int TLS_CLOSED = -4;      // the peer closed or reset the connection

struct TlsOps {
    // A client session on the connected descriptor fd for host: the name
    // sent as SNI and checked against the certificate (or the address,
    // checked alone). Null, with why, when none can be made.
    void *(*open)(int fd, const char *host, char *why, size_t whySize);
    // One step of the handshake: 0 once it is done.
    int (*handshake)(void *tls, char *why, size_t whySize);
    // Up to n bytes: the count, 0 at end of stream.
    int (*recv)(void *tls, char *buf, int n, char *why, size_t whySize);
    // All n bytes: n.
    int (*send)(void *tls, const char *buf, int n, char *why, size_t whySize);
    // Frees the session; with notify, first says close_notify (the
    // descriptor is still this connection's).
    void (*close)(void *tls, int notify);
    // Bytes decrypted and not yet handed out.
    int (*pending)(void *tls);
    // 1 when received bytes are held that were not handed out yet:
    // decrypted ones, or a part of a record.
    int (*held)(void *tls);
};

// SCRAM's crypto (RFC 5802, RFC 7677: SHA-256), in the same part so that a
// password check maps OpenSSL no more than it does today: the part is opened
// only for a TLS server or a SCRAM-SHA-256 login. Each returns 0, or -1.
constexpr int CRYPTO_HASH = 32;  // SHA-256's output in bytes
struct CryptoOps {
    int (*random)(unsigned char *out, int n);  // RAND_bytes
    int (*pbkdf2)(const char *pass, size_t passLen, const unsigned char *salt, size_t saltLen, int iterations,
                  unsigned char out[CRYPTO_HASH]);
    int (*hmac)(const unsigned char *key, size_t keyLen, const unsigned char *data, size_t dataLen,
                unsigned char out[CRYPTO_HASH]);
    int (*sha256)(const unsigned char *data, size_t n, unsigned char out[CRYPTO_HASH]);
    int (*equal)(const unsigned char *a, const unsigned char *b, size_t n);  // 1 when equal, in constant time
};
extern "C" __attribute__((visibility("default"))) const CryptoOps *VelkCryptoOps();
constexpr const char *CRYPTO_ENTRY = "VelkCryptoOps";

// The part's TLS entry (it is built with hidden visibility).
extern "C" __attribute__((visibility("default"))) const TlsOps *VelkTlsOps();
constexpr const char *TLS_MODULE = "velk-tls.so";
constexpr const char *TLS_ENTRY = "VelkTlsOps";
