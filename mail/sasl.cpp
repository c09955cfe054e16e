#include "mail/sasl.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string.h>  // explicit_bzero

#include "config/conf.h"
#include "config/settings.h"
#include "platform/module.h"

char checkSecret[SECRET_SIZE];
const char *saslFixedNonce;
const CryptoOps *saslCrypto;

void WipeSecret()
{
    explicit_bzero(checkSecret, sizeof checkSecret);
}

static const SaslMech MECHS[] = {
    {SASL_PLAIN, "PLAIN", 0},
    {SASL_SCRAM_SHA_256, "SCRAM-SHA-256", 0},
    {SASL_XOAUTH2, "XOAUTH2", 1},
    {SASL_OAUTHBEARER, "OAUTHBEARER", 1},
};
static_assert(sizeof MECHS / sizeof MECHS[0] == SASL_COUNT - 1, "one row a mechanism");

const SaslMech *SaslMechOf(int id)
{
    for (const SaslMech &m : MECHS)
        if (m.id == id)
            return &m;
    return nullptr;
}

int SaslAsked()
{
    return ConfAuth;
}

const char *SaslPassword()
{
    const SaslMech *m = SaslMechOf(ConfAuth);
    return checkSecret[0] && !(m && m->token) ? checkSecret : POPPass;
}

const char *SaslToken()
{
    const SaslMech *m = SaslMechOf(ConfAuth);
    return m && m->token ? checkSecret : "";
}

static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// RFC 4648 section 5: the URL's alphabet, and no padding (OAuth2's PKCE, RFC 7636).
static const char URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

static void Encode(char *out, const unsigned char *in, size_t n, const char *alphabet, int pad)
{
    for (size_t i = 0; i < n; i += 3) {
        unsigned v = in[i] << 16 | (i + 1 < n ? in[i + 1] << 8 : 0) | (i + 2 < n ? in[i + 2] : 0);
        *out++ = alphabet[v >> 18 & 63];
        *out++ = alphabet[v >> 12 & 63];
        if (i + 1 < n || pad)
            *out++ = i + 1 < n ? alphabet[v >> 6 & 63] : '=';
        if (i + 2 < n || pad)
            *out++ = i + 2 < n ? alphabet[v & 63] : '=';
    }
    *out = '\0';
}

void Base64(char *out, const unsigned char *in, size_t n)
{
    Encode(out, in, n, ALPHABET, 1);
}

void Base64Url(char *out, const unsigned char *in, size_t n)
{
    Encode(out, in, n, URL_ALPHABET, 0);
}

long Unbase64(unsigned char *out, size_t size, const char *text)
{
    size_t len = std::strlen(text);
    if (len % 4 != 0)
        return -1;
    size_t n = 0;
    for (size_t i = 0; i < len; i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (int k = 0; k < 4; k++) {
            char c = text[i + k];
            const char *at = c ? std::strchr(ALPHABET, c) : nullptr;
            if (c == '=' && i + 4 == len && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                pad++;
                v <<= 6;
            } else if (at && !pad) {
                v = v << 6 | static_cast<unsigned>(at - ALPHABET);
            } else {
                return -1;
            }
        }
        for (int k = 0; k < 3 - pad; k++) {
            if (n >= size)
                return -1;
            out[n++] = static_cast<unsigned char>(v >> (16 - 8 * k));
        }
    }
    return static_cast<long>(n);
}

static const CryptoOps *Crypto(char *why, size_t whySize)
{
    const CryptoOps *&ops = saslCrypto;
    if (ops)
        return ops;
    using Entry = const CryptoOps *(*)();
    Entry entry = reinterpret_cast<Entry>(ModuleSymbol(TLS_MODULE, CRYPTO_ENTRY));
    if (!entry) {
        std::snprintf(why, whySize, "(SCRAM-SHA-256 not available: %s)", ModuleError());
        return nullptr;
    }
    ops = entry();
    return ops;
}

// Appends text to out (size bytes) at *n; -1 when it does not fit.
static int Put(char *out, size_t size, size_t *n, const char *text, size_t len)
{
    if (*n + len >= size)
        return -1;
    std::memcpy(out + *n, text, len);
    *n += len;
    out[*n] = '\0';
    return 0;
}

static int PutText(char *out, size_t size, size_t *n, const char *text)
{
    return Put(out, size, n, text, std::strlen(text));
}

// RFC 5802 saslname and RFC 5801 gs2 authzid: ',' as =2C, '=' as =3D.
static int PutName(char *out, size_t size, size_t *n, const char *name)
{
    for (const char *p = name; *p; p++) {
        const char *e = *p == ',' ? "=2C" : *p == '=' ? "=3D" : nullptr;
        if (e ? PutText(out, size, n, e) < 0 : Put(out, size, n, p, 1) < 0)
            return -1;
    }
    return 0;
}

// RFC 6750 b64token: a bearer token is printable ASCII without blanks.
static int TokenFit(const char *t)
{
    if (!*t)
        return 0;
    for (; *t; t++)
        if (*t < 0x21 || *t > 0x7e)
            return 0;
    return 1;
}

// The message in base64 into out; the message is wiped.
static int Encode(char *message, size_t n, char *out, size_t size)
{
    int ok = (n + 2) / 3 * 4 + 1 <= size;
    if (ok)
        Base64(out, reinterpret_cast<const unsigned char *>(message), n);
    explicit_bzero(message, n);
    return ok ? 0 : -1;
}

int SaslBegin(SaslState *st, int mech, const char *host, int port, char *out, size_t size, char *why,
              size_t whySize)
{
    std::memset(st, 0, sizeof *st);
    st->mech = SaslMechOf(mech);
    if (!st->mech) {
        std::snprintf(why, whySize, "(no SASL mechanism asked for)");
        return -1;
    }
    if (st->mech->token && !TokenFit(SaslToken())) {
        std::snprintf(why, whySize, SaslToken()[0] ? "(the access token holds a byte no token may hold)"
                                                   : "(no access token: token_command is not set, or gave none)");
        return -1;
    }
    static char message[SASL_SIZE / 4 * 3];
    size_t n = 0;
    int fit = 0;
    const char *user = POPUser, *token = SaslToken();
    switch (st->mech->id) {
    case SASL_PLAIN:
        fit = Put(message, sizeof message, &n, "", 1) == 0 && PutText(message, sizeof message, &n, user) == 0 &&
              Put(message, sizeof message, &n, "", 1) == 0 &&
              PutText(message, sizeof message, &n, SaslPassword()) == 0;
        break;
    case SASL_XOAUTH2:
        fit = PutText(message, sizeof message, &n, "user=") == 0 && PutText(message, sizeof message, &n, user) == 0 &&
              PutText(message, sizeof message, &n, "\1auth=Bearer ") == 0 &&
              PutText(message, sizeof message, &n, token) == 0 && PutText(message, sizeof message, &n, "\1\1") == 0;
        break;
    case SASL_OAUTHBEARER: {
        char tail[320];
        std::snprintf(tail, sizeof tail, ",\1host=%s\1port=%d\1auth=Bearer ", host, port);
        fit = PutText(message, sizeof message, &n, "n,a=") == 0 && PutName(message, sizeof message, &n, user) == 0 &&
              PutText(message, sizeof message, &n, tail) == 0 && PutText(message, sizeof message, &n, token) == 0 &&
              PutText(message, sizeof message, &n, "\1\1") == 0;
        break;
    }
    case SASL_SCRAM_SHA_256: {
        if (saslFixedNonce) {
            std::snprintf(st->nonce, sizeof st->nonce, "%s", saslFixedNonce);
        } else {
            const CryptoOps *c = Crypto(why, whySize);
            unsigned char bytes[18];
            if (!c)
                return -1;
            if (c->random(bytes, sizeof bytes) < 0) {
                std::snprintf(why, whySize, "(no random bytes for the SCRAM nonce)");
                return -1;
            }
            Base64(st->nonce, bytes, sizeof bytes);  // 24 characters, none of them ','
        }
        size_t b = 0;
        fit = PutText(st->firstBare, sizeof st->firstBare, &b, "n=") == 0 &&
              PutName(st->firstBare, sizeof st->firstBare, &b, user) == 0 &&
              PutText(st->firstBare, sizeof st->firstBare, &b, ",r=") == 0 &&
              PutText(st->firstBare, sizeof st->firstBare, &b, st->nonce) == 0 &&
              PutText(message, sizeof message, &n, "n,,") == 0 && PutText(message, sizeof message, &n, st->firstBare) == 0;
        break;
    }
    default:
        break;
    }
    if (!fit || Encode(message, n, out, size) < 0) {
        explicit_bzero(message, sizeof message);
        std::snprintf(why, whySize, "(the %s message is too long)", st->mech->name);
        return -1;
    }
    return 0;
}

// RFC 7628 3.2.2: the error status is JSON; only its "status" string is
// read, and only letters, digits and "_.-" of it.
static void JsonStatus(const unsigned char *json, size_t n, char *status, size_t size)
{
    status[0] = '\0';
    const char key[] = "\"status\"";
    for (size_t i = 0; i + sizeof key - 1 <= n; i++) {
        if (std::memcmp(json + i, key, sizeof key - 1) != 0)
            continue;
        size_t p = i + sizeof key - 1;
        while (p < n && (json[p] == ' ' || json[p] == '\t' || json[p] == '\r' || json[p] == '\n'))
            p++;
        if (p >= n || json[p++] != ':')
            continue;
        while (p < n && (json[p] == ' ' || json[p] == '\t' || json[p] == '\r' || json[p] == '\n'))
            p++;
        if (p >= n || json[p++] != '"')
            continue;
        size_t k = 0;
        for (; p < n && json[p] != '"'; p++) {
            unsigned char c = json[p];
            int fitting = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-';
            if (!fitting || k + 1 >= size) {
                k = 0;
                break;
            }
            status[k++] = static_cast<char>(c);
        }
        status[p < n ? k : 0] = '\0';
        return;
    }
}

// The value of attribute name ("r=") in SCRAM's text (attributes parted by
// ','): its start and length, or null.
static const char *Attribute(const char *text, char name, size_t *len)
{
    for (const char *p = text; p && *p;) {
        const char *end = std::strchr(p, ',');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n >= 2 && p[0] == name && p[1] == '=') {
            *len = n - 2;
            return p + 2;
        }
        p = end ? end + 1 : nullptr;
    }
    return nullptr;
}

static int Fail(char *why, size_t whySize, const char *text)
{
    std::snprintf(why, whySize, "%s", text);
    return -1;
}

// RFC 5802 3: server-first-message in, client-final-message out.
static int ScramFinal(SaslState *st, const char *first, char *out, size_t size, char *why, size_t whySize)
{
    if (first[0] == 'm' && first[1] == '=')
        return Fail(why, whySize, "(the server asks for a SCRAM extension velk does not know)");
    size_t rlen, slen, ilen;
    const char *r = Attribute(first, 'r', &rlen), *s = Attribute(first, 's', &slen), *i = Attribute(first, 'i', &ilen);
    size_t nlen = std::strlen(st->nonce);
    if (!r || !s || !i)
        return Fail(why, whySize, "(the server's SCRAM challenge lacks its nonce, salt or iteration count)");
    if (rlen <= nlen || std::strncmp(r, st->nonce, nlen) != 0)
        return Fail(why, whySize, "(the server's SCRAM nonce does not begin with velk's)");
    for (size_t k = 0; k < rlen; k++)
        if (r[k] < 0x21 || r[k] > 0x7e)
            return Fail(why, whySize, "(the server's SCRAM nonce holds a byte a nonce may not)");
    long iterations = 0;
    for (size_t k = 0; k < ilen; k++) {
        if ((i[k] < '0' || i[k] > '9'))
            return Fail(why, whySize, "(the server's SCRAM iteration count is not a number)");
        iterations = iterations * 10 + (i[k] - '0');
        if (iterations > SCRAM_ITERATIONS_MAX)
            return Fail(why, whySize, "(the server's SCRAM iteration count is beyond a million)");
    }
    if (ilen == 0 || iterations < 1)
        return Fail(why, whySize, "(the server's SCRAM iteration count is not a number)");
    if (iterations < SCRAM_ITERATIONS_MIN) {
        std::snprintf(why, whySize, "(the server's SCRAM iteration count %ld is below the %ld RFC 7677 asks for)",
                      iterations, SCRAM_ITERATIONS_MIN);
        return -1;
    }
    char saltText[256];
    unsigned char salt[192];
    if (slen == 0 || slen >= sizeof saltText)
        return Fail(why, whySize, "(the server's SCRAM salt is empty or too long)");
    std::memcpy(saltText, s, slen);
    saltText[slen] = '\0';
    long saltLen = Unbase64(salt, sizeof salt, saltText);
    if (saltLen <= 0)
        return Fail(why, whySize, "(the server's SCRAM salt is not base64)");
    const CryptoOps *c = Crypto(why, whySize);
    if (!c)
        return -1;

    static char final[SASL_CHALLENGE_MAX + 128], auth[2 * SASL_CHALLENGE_MAX + 1024];
    size_t fn = 0, an = 0;
    if (PutText(final, sizeof final, &fn, "c=biws,r=") < 0 || Put(final, sizeof final, &fn, r, rlen) < 0 ||
        PutText(auth, sizeof auth, &an, st->firstBare) < 0 || PutText(auth, sizeof auth, &an, ",") < 0 ||
        PutText(auth, sizeof auth, &an, first) < 0 || PutText(auth, sizeof auth, &an, ",") < 0 ||
        PutText(auth, sizeof auth, &an, final) < 0)
        return Fail(why, whySize, "(the server's SCRAM challenge is too long)");
    const char *pass = SaslPassword();
    unsigned char salted[CRYPTO_HASH], clientKey[CRYPTO_HASH], storedKey[CRYPTO_HASH], clientSig[CRYPTO_HASH],
        serverKey[CRYPTO_HASH];
    const auto *a = reinterpret_cast<const unsigned char *>(auth);
    int ok = c->pbkdf2(pass, std::strlen(pass), salt, static_cast<size_t>(saltLen), static_cast<int>(iterations),
                       salted) == 0 &&
             c->hmac(salted, sizeof salted, reinterpret_cast<const unsigned char *>("Client Key"), 10, clientKey) == 0 &&
             c->sha256(clientKey, sizeof clientKey, storedKey) == 0 &&
             c->hmac(storedKey, sizeof storedKey, a, an, clientSig) == 0 &&
             c->hmac(salted, sizeof salted, reinterpret_cast<const unsigned char *>("Server Key"), 10, serverKey) == 0 &&
             c->hmac(serverKey, sizeof serverKey, a, an, st->serverSig) == 0;
    unsigned char proof[CRYPTO_HASH];
    for (size_t k = 0; k < sizeof proof; k++)
        proof[k] = clientKey[k] ^ clientSig[k];
    char proofText[CRYPTO_HASH * 2];
    Base64(proofText, proof, sizeof proof);
    ok = ok && PutText(final, sizeof final, &fn, ",p=") == 0 && PutText(final, sizeof final, &fn, proofText) == 0;
    for (unsigned char *b : {salted, clientKey, storedKey, clientSig, serverKey, proof})
        explicit_bzero(b, CRYPTO_HASH);
    explicit_bzero(proofText, sizeof proofText);
    explicit_bzero(auth, sizeof auth);
    if (!ok || Encode(final, fn, out, size) < 0) {
        explicit_bzero(final, sizeof final);
        return Fail(why, whySize, "(SCRAM-SHA-256's keys could not be computed)");
    }
    return 0;
}

// RFC 5802 3: server-final-message, "v=" the server's signature.
static int ScramVerify(SaslState *st, const char *last, char *out, char *why, size_t whySize)
{
    size_t vlen, elen;
    if (const char *e = Attribute(last, 'e', &elen)) {
        char shown[64];
        size_t k = 0;
        for (; k < elen && k + 1 < sizeof shown; k++)
            shown[k] = e[k] >= 0x21 && e[k] <= 0x7e ? e[k] : '?';
        shown[k] = '\0';
        // RFC 5802 7: the proof or the user refused is the password refused.
        if (std::strcmp(shown, "invalid-proof") == 0 || std::strcmp(shown, "unknown-user") == 0) {
            std::snprintf(why, whySize, "(the server refused the password: SCRAM %s)", shown);
            return -2;
        }
        std::snprintf(why, whySize, "(the server ended SCRAM with an error: %s)", shown);
        return -1;
    }
    const char *v = Attribute(last, 'v', &vlen);
    char text[64];
    unsigned char sig[64];
    if (!v || vlen >= sizeof text)
        return Fail(why, whySize, "(the server's last SCRAM message holds no signature)");
    std::memcpy(text, v, vlen);
    text[vlen] = '\0';
    const CryptoOps *c = Crypto(why, whySize);
    if (!c)
        return -1;
    if (Unbase64(sig, sizeof sig, text) != CRYPTO_HASH || !c->equal(sig, st->serverSig, CRYPTO_HASH))
        return Fail(why, whySize,
                    "(the server's SCRAM signature is wrong: it does not know the password; refused, since it "
                    "may be another server posing as it)");
    st->verified = 1;
    out[0] = '\0';
    return 0;
}

int SaslStep(SaslState *st, const char *challenge, char *out, size_t size, char *why, size_t whySize)
{
    static unsigned char decoded[SASL_CHALLENGE_MAX + 1];
    long n = std::strlen(challenge) > (SASL_CHALLENGE_MAX + 2) / 3 * 4
                 ? -2
                 : Unbase64(decoded, SASL_CHALLENGE_MAX, challenge);
    if (n == -2)
        return Fail(why, whySize, "(the server's challenge is longer than velk reads)");
    if (n < 0)
        return Fail(why, whySize, "(the server's challenge is not base64)");
    decoded[n] = '\0';
    int index = st->challenges++;
    out[0] = '\0';
    switch (st->mech->id) {
    case SASL_XOAUTH2:
    case SASL_OAUTHBEARER:
        // RFC 7628 3.2.3: an error status; the dummy response ends the
        // exchange so that the server can say its final word. XOAUTH2's
        // is the empty response.
        if (index > 0)
            return Fail(why, whySize, "(the server sent a second challenge after its error status)");
        JsonStatus(decoded, static_cast<size_t>(n), st->status, sizeof st->status);
        st->tokenError = 1;
        if (st->mech->id == SASL_OAUTHBEARER)
            std::snprintf(out, size, "AQ==");  // "\1"
        return 0;
    case SASL_SCRAM_SHA_256:
        if (std::memchr(decoded, '\0', static_cast<size_t>(n)))
            return Fail(why, whySize, "(the server's SCRAM challenge holds a NUL byte)");
        if (index == 0)
            return ScramFinal(st, reinterpret_cast<const char *>(decoded), out, size, why, whySize);
        if (index == 1)
            return ScramVerify(st, reinterpret_cast<const char *>(decoded), out, why, whySize);
        return Fail(why, whySize, "(the server sent more SCRAM challenges than there are)");
    default:
        return Fail(why, whySize, "(the server sent a challenge PLAIN has no answer to)");
    }
}

int SaslSucceeded(const SaslState *st, char *why, size_t whySize)
{
    if (st->mech && st->mech->id == SASL_SCRAM_SHA_256 && !st->verified)
        return Fail(why, whySize,
                    "(the server said yes without proving that it knows the password: refused, since it may be "
                    "another server posing as it)");
    return 0;
}

void SaslWipe(SaslState *st)
{
    explicit_bzero(st, sizeof *st);
}
