// OAuth2 sign-in (RFC 6749) for the providers that take no password:
// velk.conf's oauth2_* keys name the provider and the user's own app
// registration. The access token is renewed before it expires (and after a
// server refused it) with the refresh token, which is kept, one per settings
// file, in the desktop's keyring (Secret Service, config/keyring.h) where the
// session has one, else in a file of mode 0600 in the state folder
// ("oauth2-KEY", control/state.h). The watcher holds the access token in
// memory only; velk --check, a process each time, keeps it beside the
// refresh token with its end, so that checks within one token's life make
// one request. The requests go through the OAuth2 part
// (platform/oauthhttp.h), opened at the first one.
#pragma once

#include <cstddef>

// What OAuthAccessToken and OAuthSignIn come to.
enum OAuthGot {
    OAUTH_OK = 0,
    OAUTH_SIGN_IN = 1,    // no sign-in stored, or the server refused it for good: "sign in again: velk --authorize"
    OAUTH_NO_ANSWER = 2,  // the authorization server could not be reached or failed for now: try later
    OAUTH_UNUSABLE = 3,   // velk.conf's oauth2 keys, the app registration or the state file cannot be used
};

constexpr size_t OAUTH_TOKEN_SIZE = 8192;  // an access or refresh token with its NUL (a JWT fits)
constexpr size_t OAUTH_WHY_SIZE = 1024;
extern const char OAUTH_SIGN_IN_AGAIN[];  // "sign in again: velk --authorize"

// 1 when velk.conf names an oauth2_provider.
int OAuthUsed();

// A valid access token into out: the one in memory while it is not within
// a minute of its end, else a new one got with the stored refresh token (at
// most one request a call). Returns OAUTH_OK, or another OAuthGot with why:
// OAUTH_SIGN_IN once the server refused the refresh token (invalid_grant:
// revoked, the password changed; the stored one is then removed, so later
// calls say the same without asking the server again), or while none is
// stored. The caller shows OAUTH_SIGN_IN once; nothing here prints.
int OAuthAccessToken(char *out, size_t size, char *why, size_t whySize);

// A server refused the access token OAuthAccessToken gave: the next call
// renews it (and a kept one is no longer kept).
void OAuthTokenRefused();

// The watcher's choice, before its first check: the access token is held
// in memory only, never stored.
void OAuthKeepInMemory();

// 1 when a sign-in is stored (or one that cannot be read is there), 0 when
// none is: the first watch then signs in. Sends nothing.
int OAuthSignedIn();

// 1 when the checks take their token from the built-in sign-in: an
// oauth2_provider, a token mechanism, no token_command.
int OAuthInUse();

// Wipes every OAuth2 secret held in memory (a forked child's first step).
void OAuthForget();

// Says a line to the user during the sign-in: the address and code of the
// device flow, the address the browser was sent to, where the refresh token
// is kept. Text the server chose is made visible first.
typedef void (*OAuthTell)(const char *line);

// Signs the user in once: on the desktop (a display, the desktop screen
// not refused, not over ssh) the authorization code flow with PKCE
// (RFC 7636) and a loopback redirect (RFC 8252) in the browser the desktop
// opens (xdg-open); elsewhere the device flow (RFC 8628). Stores the refresh
// token. Returns OAUTH_OK or another OAuthGot with why (OAUTH_SIGN_IN: the
// user denied it, or its code expired).
int OAuthSignIn(OAuthTell tell, char *why, size_t whySize);

// The watcher, before its first check: the access token kept in memory
// only (OAuthKeepInMemory), and, where the built-in sign-in is used and none
// is stored yet, OAuthSignIn with its lines on the running screen (a box, a
// notification, the log screen's line). Ends when the sign-in does.
void OAuthWatchStart();

// velk --authorize, after the settings file and velk.conf are read: the
// sign-in told on standard output. Returns the exit status: 0 signed in, 2
// no answer from the authorization server, 5 unusable settings, 6 not
// signed in (EXIT_SIGN_IN).
int OAuthAuthorize();
