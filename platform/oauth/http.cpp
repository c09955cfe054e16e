// The OAuth2 part: libcurl for the requests, OpenSSL's SHA-256 for PKCE.
#include "platform/oauthhttp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <openssl/sha.h>
#include <string.h>  // explicit_bzero

#include "resources/version.h"

namespace {

struct Sink {
    char *buf;
    size_t size;  // of buf, its NUL counted
    size_t len;
    int tooLong;
};

size_t Take(char *data, size_t one, size_t count, void *user)
{
    Sink *s = static_cast<Sink *>(user);
    size_t n = one * count;
    if (n >= s->size - s->len) {
        s->tooLong = 1;
        return 0;  // ends the transfer: a reply larger than velk reads
    }
    std::memcpy(s->buf + s->len, data, n);
    s->len += n;
    s->buf[s->len] = '\0';
    return n;
}

int curlReady;

long Post(const char *url, const char *body, size_t bodyLen, char *reply, size_t replySize, char *why,
          size_t whySize)
{
    reply[0] = '\0';
    if (!OAuthUrlAllowed(url)) {
        std::snprintf(why, whySize, "not an https:// address (http:// only to this machine)");
        return -1;
    }
    if (!curlReady) {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            std::snprintf(why, whySize, "libcurl cannot start");
            return -1;
        }
        curlReady = 1;
    }
    CURL *c = curl_easy_init();
    if (!c) {
        std::snprintf(why, whySize, "libcurl cannot start");
        return -1;
    }
    Sink sink = {reply, replySize, 0, 0};
    char error[CURL_ERROR_SIZE] = "";
    struct curl_slist *headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url);
    // The scheme is checked above; libcurl is held to it too, and to no
    // redirect (a token endpoint has no reason to send one elsewhere).
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // OpenSSL's usual variables name a private authority, as for the mail
    // connections; else libcurl's default, the system's trust store.
    if (const char *file = std::getenv("SSL_CERT_FILE"); file && *file)
        curl_easy_setopt(c, CURLOPT_CAINFO, file);
    if (const char *dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
        curl_easy_setopt(c, CURLOPT_CAPATH, dir);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, OAUTH_CONNECT_SECONDS);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, OAUTH_REQUEST_SECONDS);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for the lookup
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "velk/" VELK_VERSION);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);  // not copied: the caller wipes it
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLen));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Take);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    CURLcode r = curl_easy_perform(c);
    long status = -1;
    if (r == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    } else if (sink.tooLong) {
        std::snprintf(why, whySize, "a reply larger than %zu bytes", replySize - 1);
    } else {
        // libcurl's words name the host and the reason, never the body.
        std::snprintf(why, whySize, "%s", error[0] ? error : curl_easy_strerror(r));
    }
    if (status < 0) {
        explicit_bzero(reply, sink.len);
        reply[0] = '\0';
    }
    curl_easy_cleanup(c);
    curl_slist_free_all(headers);
    return status;
}

int S256(const char *verifier, char *out, size_t outSize)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (outSize < 44 || !SHA256(reinterpret_cast<const unsigned char *>(verifier), std::strlen(verifier), digest))
        return -1;
    size_t o = 0;
    unsigned bits = 0;
    int have = 0;
    for (unsigned char byte : digest) {
        bits = (bits << 8) | byte;
        have += 8;
        while (have >= 6) {
            have -= 6;
            out[o++] = alphabet[(bits >> have) & 63];
        }
    }
    if (have > 0)
        out[o++] = alphabet[(bits << (6 - have)) & 63];
    out[o] = '\0';
    return 0;
}

const OAuthHttpOps ops = {Post, S256};

}  // namespace

extern "C" const OAuthHttpOps *VelkOAuthOps()
{
    return &ops;
}
