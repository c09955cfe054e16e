// SASL for both conversations (IMAP AUTHENTICATE, RFC 9051 6.2.2 and RFC
// 4959; POP3 AUTH, RFC 5034): one table of mechanisms, each with its
// initial response and its answer to a server's challenge. The framing
// (how a challenge comes and a response goes) is each protocol's; what is
// said is here. Every message that holds a secret is wiped once sent.
#pragma once

#include <cstddef>

#include "mail/tls.h"  // CRYPTO_HASH

// The mechanisms, in the order of the auth key's words (config/conf_keys.cpp).
enum SaslMechanism {
    SASL_NONE,           // no key: the conversation of old (POP3 USER/PASS, IMAP LOGIN)
    SASL_PLAIN,          // RFC 4616
    SASL_SCRAM_SHA_256,  // RFC 7677, RFC 5802
    SASL_XOAUTH2,        // Google's and Microsoft's bearer token format
    SASL_OAUTHBEARER,    // RFC 7628
    SASL_COUNT,
};

// The largest secret a command may give (an access token is a few
// kilobytes at most), its NUL included.
constexpr size_t SECRET_SIZE = 8192;
// A message in base64: the secret, the user name, the framing.
constexpr size_t SASL_SIZE = (SECRET_SIZE + 2 * 256 + 64) / 3 * 4 + 8;
// A challenge is read up to this many bytes decoded; a longer one is
// refused (a SCRAM server-first or an error status is some hundred bytes).
constexpr size_t SASL_CHALLENGE_MAX = 2048;
// RFC 7677 4 (and RFC 5802 9) asks for 4096 iterations at least: fewer
// make the proof velk sends cheap to guess the password from, which is what
// a server posing as the real one would ask for. More than the maximum is a
// server that would keep velk busy for seconds on every check.
constexpr long SCRAM_ITERATIONS_MIN = 4096;
constexpr long SCRAM_ITERATIONS_MAX = 1000000;

struct SaslMech {
    SaslMechanism id;
    const char *name;  // as the protocols name it: "SCRAM-SHA-256"
    int token;         // 1: takes the access token, 0: the password
};

// The row of id; null for SASL_NONE.
const SaslMech *SaslMechOf(int id);

// One exchange, from the initial response to the server's last word.
struct SaslState {
    const SaslMech *mech;
    int challenges;   // answered so far
    int verified;     // SCRAM: the server's signature was checked and is right
    int tokenError;   // XOAUTH2, OAUTHBEARER: the server sent its error status (the dummy went back)
    char status[64];  // that status ("invalid_token"), printable; "" when it named none
    char nonce[48];   // SCRAM: the client's nonce
    char firstBare[2 * 256 + 64];       // SCRAM: client-first-message-bare
    unsigned char serverSig[CRYPTO_HASH];  // SCRAM: the signature the server must send
};

// The secret of this check from the password or token command, "" when
// none: filled by control/ before each check, wiped after it (WipeSecret),
// and forgotten in a forked child. One buffer, never copied whole.
extern char checkSecret[SECRET_SIZE];
void WipeSecret();

// The mechanism the auth key asks for (SASL_NONE without the key).
int SaslAsked();
// The secret a mechanism is given: the password (the command's, else the
// settings'), or the access token (the command's; "" when there is none).
const char *SaslPassword();
const char *SaslToken();

// The initial response of mech (RFC 4422: every mechanism here has one) in
// base64 into out (SASL_SIZE bytes); -1 with why when it cannot be made
// (no token, no crypto for SCRAM). host and port name the server
// (OAUTHBEARER sends them).
int SaslBegin(SaslState *st, int mech, const char *host, int port, char *out, size_t size, char *why,
              size_t whySize);

// The response to the server's challenge (its base64 text as it came):
// 0 with the response in base64 in out ("" for an empty one), or -1 with
// why: the exchange is to be cancelled ("*") and refused; -2 the same, the
// server having refused the password (SCRAM's invalid-proof, unknown-user).
int SaslStep(SaslState *st, const char *challenge, char *out, size_t size, char *why, size_t whySize);

// The server said the login succeeded: 0, or -1 with why when the
// mechanism does not take its word (SCRAM without the server's proof).
int SaslSucceeded(const SaslState *st, char *why, size_t whySize);

// The exchange forgotten, its every byte wiped.
void SaslWipe(SaslState *st);

// RFC 4648 base64 of n bytes into out (4 * ((n + 2) / 3) + 1 bytes).
void Base64(char *out, const unsigned char *in, size_t n);
// The same in RFC 4648's URL alphabet without padding ((4 * n + 2) / 3 + 1
// bytes), as OAuth2's PKCE takes it.
void Base64Url(char *out, const unsigned char *in, size_t n);
// Decodes base64 text (no blanks; padding as RFC 4648 has it) into out:
// the count, or -1 when it is not base64 or does not fit size.
long Unbase64(unsigned char *out, size_t size, const char *text);

// For the tests: the crypto table to use (null: the TLS part's, opened at
// the first SCRAM login).
extern const CryptoOps *saslCrypto;
// For the tests: a fixed SCRAM client nonce instead of a random one; null:
// random (the part's RAND_bytes).
extern const char *saslFixedNonce;
