// What the token (control/oauth.cpp) and the sign-in flows
// (control/oauthflow.cpp) share: the provider's endpoints, the form sent,
// the token endpoint's reply taken.
#pragma once

#include <cstddef>

#include "config/conf.h"
#include "platform/oauthhttp.h"

struct OAuthEndpoints {
    const char *name;  // microsoft, google, custom
    char authorize[OAUTH_URL_SIZE + OAUTH_TENANT_SIZE];  // "" none: no browser flow
    char token[OAUTH_URL_SIZE + OAUTH_TENANT_SIZE];
    char device[OAUTH_URL_SIZE + OAUTH_TENANT_SIZE];     // "" none: no device flow
    char scope[OAUTH_SCOPE_SIZE];
    int offline;  // the browser flow asks for offline access by parameters (Google)
};

// The endpoints velk.conf names, checked. Returns OAUTH_OK or
// OAUTH_UNUSABLE with why.
int OAuthEndpointsOf(OAuthEndpoints *e, char *why, size_t whySize);

// The part's table, opened at the first call; null with why.
const OAuthHttpOps *OAuthPart(char *why, size_t whySize);

// A form body (application/x-www-form-urlencoded), bounded; wiped after
// it is sent, as it holds secrets.
constexpr size_t OAUTH_FORM_SIZE = 24576;
struct OAuthForm {
    char text[OAUTH_FORM_SIZE];
    size_t len;
    int full;  // a field did not fit: the form must not be sent
};
void FormStart(OAuthForm *f);
void FormAdd(OAuthForm *f, const char *name, const char *value);
// client_id, and client_secret where velk.conf gives one.
void FormClient(OAuthForm *f);
// Percent-encodes text (RFC 3986 unreserved characters kept) into out; -1
// when it does not fit.
int UrlEncode(char *out, size_t size, const char *text);

constexpr size_t OAUTH_REPLY_SIZE = 65536;

// POSTs the form to url and wipes it. The reply's HTTP status, or -1 with
// why.
long OAuthPost(const char *url, OAuthForm *f, char *reply, size_t replySize, char *why, size_t whySize);

// The token endpoint's reply (RFC 6749 5.1, 5.2) taken: on success the
// access token is kept in memory and the refresh token, if one came, stored
// (1 in *stored then). Returns OAUTH_OK; or the error's code into error
// (lower case, at most errorSize - 1 bytes; "" when the reply named none)
// with OAUTH_SIGN_IN for invalid_grant, OAUTH_NO_ANSWER for a failure for
// now, else OAUTH_UNUSABLE, and why in words.
int TakeTokenReply(long status, const char *reply, char *error, size_t errorSize, int *stored, char *why,
                   size_t whySize);

// The stored refresh token's file ("" when there is no home for it).
const char *GrantPath();
// Where the sign-in was last stored or read: the keyring's words, or GrantPath().
const char *GrantPlace();
// Why the keyring did not take the sign-in it was last offered ("" when the
// session has none), made visible.
const char *GrantKeyringRefused();

// Sleeps seconds; 0, or -1 when a signal to end came.
int OAuthSleep(long seconds);
