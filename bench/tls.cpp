#include "bench/tls.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

void *MakeTlsServer(const std::string &certPath)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    if (!key || !cert)
        return nullptr;
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    // Ten years: under libfaketime a long run's clock passes months (100,000
    // checks a minute apart are 69 days), and an expired certificate would
    // turn every later check into a refusal.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3650L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("velk bench"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    if (!san || !X509_add_ext(cert, san, -1) || !X509_sign(cert, key, EVP_sha256()))
        return nullptr;
    X509_EXTENSION_free(san);
    FILE *f = std::fopen(certPath.c_str(), "w");
    if (!f || !PEM_write_X509(f, cert) || std::fclose(f) != 0)
        return nullptr;
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        return nullptr;
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

void FreeTlsServer(void *ctx)
{
    SSL_CTX_free(static_cast<SSL_CTX *>(ctx));
}

static SSL_CTX *ClientContext()
{
    static SSL_CTX *ctx;
    if (!ctx) {
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(ctx);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    return ctx;
}

int TlsFloorCheck(int port)
{
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<unsigned short>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char in[512];
    int failed = 0;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    failed |= connect(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    SSL *ssl = SSL_new(ClientContext());
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    SSL_set_fd(ssl, s);
    failed |= SSL_connect(ssl) != 1;
    failed |= SSL_read(ssl, in, sizeof in) <= 0;
    failed |= SSL_write(ssl, "USER user\r\n", 11) != 11;
    failed |= SSL_read(ssl, in, sizeof in) <= 0;
    failed |= SSL_write(ssl, "PASS pass\r\n", 11) != 11;
    failed |= SSL_read(ssl, in, sizeof in) <= 0;
    failed |= SSL_write(ssl, "STAT\r\n", 6) != 6;
    failed |= SSL_read(ssl, in, sizeof in) <= 0;
    failed |= SSL_write(ssl, "QUIT\r\n", 6) != 6;
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(s);
    ERR_clear_error();
    return failed ? -1 : 0;
}
