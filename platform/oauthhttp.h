// The OAuth2 part (velk-oauth.so, built from platform/oauth/): HTTPS
// requests to an authorization server through libcurl, and the PKCE
// challenge's hash. It is opened only when OAuth2 is used (control/oauth.h),
// so a velk that signs in with a password maps neither libcurl nor its
// libraries. What the server says is read by velk's own code.
#pragma once

#include <cstddef>

// Every request's waits, as velk's mail connections wait: connecting, and
// the whole request from the lookup on.
constexpr long OAUTH_CONNECT_SECONDS = 30;
constexpr long OAUTH_REQUEST_SECONDS = 60;

struct OAuthHttpOps {
    // POSTs body (application/x-www-form-urlencoded, bodyLen bytes) to url
    // and reads the reply's body into reply (at most replySize - 1 bytes,
    // NUL-terminated; a larger reply fails). url is https://, or http:// to
    // a loopback address only; certificates are checked against the
    // system's trust store (or SSL_CERT_FILE / SSL_CERT_DIR), redirects are
    // not followed. Returns the HTTP status (200, 400, ...), or -1 with why
    // when no reply came. The part keeps no copy of body or reply.
    long (*post)(const char *url, const char *body, size_t bodyLen, char *reply, size_t replySize, char *why,
                 size_t whySize);
    // The S256 code challenge of verifier (RFC 7636 4.2): base64url of its
    // SHA-256, without padding (43 characters) into out (at least 44 bytes).
    // Returns 0, or -1.
    int (*s256)(const char *verifier, char *out, size_t outSize);
};

extern "C" __attribute__((visibility("default"))) const OAuthHttpOps *VelkOAuthOps();
constexpr const char *OAUTH_MODULE = "velk-oauth.so";
constexpr const char *OAUTH_ENTRY = "VelkOAuthOps";

// Whether url may be asked: https://, or http:// to 127.0.0.0/8, [::1] or
// localhost (the tests' servers and the RFC 8252 redirect itself). Shared by
// the part and velk's own checks of the settings.
int OAuthUrlAllowed(const char *url);
