#include "control/oauth.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/conf.h"
#include "config/keyring.h"
#include "config/settings.h"
#include "control/oauthgrant.h"
#include "control/oauthjson.h"
#include "control/state.h"
#include "control/watch.h"
#include "mail/sasl.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/module.h"
#include "platform/savefile.h"
#include "platform/session.h"
#include "platform/visible.h"

const char OAUTH_SIGN_IN_AGAIN[] = "sign in again: velk --authorize";



// Without expires_in a token is renewed after this many seconds.
constexpr long LIFETIME_UNSAID = 600;
// A token is renewed this long before its end (or at half its life, when
// that is shorter than twice this).
constexpr long RENEW_EARLY = 60;

constexpr size_t GRANT_FILE_MAX = 16384;
static const char GRANT_HEAD[] = "velk oauth2 1\n";

// What this process holds of the sign-in, in one record so that a check
// touches as few pages as it can: the small fields and the access token
// first, the buffers that are mostly unused after them.
static struct {
    // When the access token is to be renewed (BootMs: a suspend counts,
    // since the server's clock ran on meanwhile).
    long accessRenewAt;
    // FNV-1a of a refresh token the server refused for good: never sent
    // again by this process, even where its removal failed (a locked keyring).
    uint64_t refusedHash;
    // The watcher keeps the access token in memory only; a --check (a
    // process each time) stores it beside the refresh token.
    int keepInMemory;
    // The server refused the stored access token: not taken from the store again.
    int storedAccessRefused;
    int grantInKeyring;  // where the sign-in was last read from or stored
    int grantFound;      // grantKey and grantPath are set
    size_t grantLen;     // of grantText, wiped after each use
    char grantKey[32];
    char accessToken[OAUTH_TOKEN_SIZE];
    char grantPath[PATH_MAX];
    char grantText[GRANT_FILE_MAX + 1];
} held;

[[gnu::format(printf, 3, 4)]] static void Say(char *why, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(why, size, format, ap);
    va_end(ap);
}

int OAuthUsed()
{
    return ConfOAuthProvider != 0;
}

int OAuthInUse()
{
    const SaslMech *m = SaslMechOf(SaslAsked());
    return OAuthUsed() && m && m->token && !ConfTokenCommand[0];
}

static void WipeGrant();

void OAuthForget()
{
    WipeGrant();
    explicit_bzero(held.accessToken, sizeof held.accessToken);
    held.accessRenewAt = 0;
    explicit_bzero(ConfOAuthClientSecret, sizeof ConfOAuthClientSecret);
}

// Printable ASCII without blanks: what a client id, tenant or token is made of.
static int Word(const char *s)
{
    if (!*s)
        return 0;
    for (; *s; s++)
        if (static_cast<unsigned char>(*s) <= 0x20 || static_cast<unsigned char>(*s) >= 0x7F)
            return 0;
    return 1;
}

static int CheckUrl(const char *key, const char *url, char *why, size_t whySize)
{
    if (!url[0] || OAuthUrlAllowed(url))
        return 0;
    Say(why, whySize, "%s: %s is not an https:// address (http:// only to this machine)", ConfPath(), key);
    return -1;
}

int OAuthEndpointsOf(OAuthEndpoints *e, char *why, size_t whySize)
{
    std::memset(e, 0, sizeof *e);
    const char *conf = ConfPath();
    if (!ConfOAuthProvider) {
        Say(why, whySize, "%s names no oauth2_provider (microsoft, google or custom)", conf);
        return OAUTH_UNUSABLE;
    }
    e->name = CONF_OAUTH_PROVIDERS[ConfOAuthProvider - 1];
    if (!ConfOAuthClientId[0]) {
        Say(why, whySize, "%s: oauth2_client_id is needed: the id of your app registration (velk(1), OAUTH2)", conf);
        return OAUTH_UNUSABLE;
    }
    if (!Word(ConfOAuthClientId) || (ConfOAuthClientSecret[0] && !Word(ConfOAuthClientSecret))) {
        Say(why, whySize, "%s: %s has a blank or a character that is not ASCII", conf,
            Word(ConfOAuthClientId) ? "oauth2_client_secret" : "oauth2_client_id");
        return OAUTH_UNUSABLE;
    }
    const char *urlKeys[] = {"oauth2_authorize_url", "oauth2_token_url", "oauth2_device_url"};
    const char *urls[] = {ConfOAuthAuthorizeUrl, ConfOAuthTokenUrl, ConfOAuthDeviceUrl};
    if (ConfOAuthProvider != OAUTH_CUSTOM)
        for (int i = 0; i < 3; i++)
            if (urls[i][0]) {
                Say(why, whySize, "%s: %s is for oauth2_provider = custom (%s has its own)", conf, urlKeys[i],
                    e->name);
                return OAUTH_UNUSABLE;
            }
    if (ConfOAuthProvider == OAUTH_MICROSOFT) {
        const char *t = ConfOAuthTenant[0] ? ConfOAuthTenant : "common";
        for (const char *c = t; *c; c++)
            if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.' ||
                  *c == '-')) {
                Say(why, whySize, "%s: oauth2_tenant is a tenant's name or id (letters, digits, dots, dashes)", conf);
                return OAUTH_UNUSABLE;
            }
        static const char base[] = "https://login.microsoftonline.com/%s/oauth2/v2.0/%s";
        std::snprintf(e->authorize, sizeof e->authorize, base, t, "authorize");
        std::snprintf(e->token, sizeof e->token, base, t, "token");
        std::snprintf(e->device, sizeof e->device, base, t, "devicecode");
        std::snprintf(e->scope, sizeof e->scope, "%s",
                      "https://outlook.office.com/IMAP.AccessAsUser.All "
                      "https://outlook.office.com/POP.AccessAsUser.All offline_access");
    } else if (ConfOAuthProvider == OAUTH_GOOGLE) {
        // Google's device flow does not grant the mail scope: the browser only.
        std::snprintf(e->authorize, sizeof e->authorize, "https://accounts.google.com/o/oauth2/v2/auth");
        std::snprintf(e->token, sizeof e->token, "https://oauth2.googleapis.com/token");
        std::snprintf(e->scope, sizeof e->scope, "https://mail.google.com/");
        e->offline = 1;
    } else {
        for (int i = 0; i < 3; i++)
            if (CheckUrl(urlKeys[i], urls[i], why, whySize) < 0)
                return OAUTH_UNUSABLE;
        if (!ConfOAuthTokenUrl[0] || (!ConfOAuthAuthorizeUrl[0] && !ConfOAuthDeviceUrl[0])) {
            Say(why, whySize, "%s: oauth2_provider = custom needs oauth2_token_url and oauth2_authorize_url or "
                "oauth2_device_url", conf);
            return OAUTH_UNUSABLE;
        }
        std::snprintf(e->authorize, sizeof e->authorize, "%s", ConfOAuthAuthorizeUrl);
        std::snprintf(e->token, sizeof e->token, "%s", ConfOAuthTokenUrl);
        std::snprintf(e->device, sizeof e->device, "%s", ConfOAuthDeviceUrl);
    }
    if (ConfOAuthScope[0])
        std::snprintf(e->scope, sizeof e->scope, "%s", ConfOAuthScope);
    return OAUTH_OK;
}

const OAuthHttpOps *OAuthPart(char *why, size_t whySize)
{
    static const OAuthHttpOps *ops;
    if (ops)
        return ops;
    using Entry = const OAuthHttpOps *(*)();
    Entry entry = reinterpret_cast<Entry>(ModuleSymbol(OAUTH_MODULE, OAUTH_ENTRY));
    if (!entry) {
        Say(why, whySize, "OAuth2 not available: %s", ModuleError());
        return nullptr;
    }
    ops = entry();
    return ops;
}

int UrlEncode(char *out, size_t size, const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; c++) {
        int plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                    std::strchr("-._~", *c);
        if (n + (plain ? 1 : 3) >= size) {
            explicit_bzero(out, n);
            out[0] = '\0';
            return -1;
        }
        if (plain) {
            out[n++] = static_cast<char>(*c);
        } else {
            out[n++] = '%';
            out[n++] = hex[*c >> 4];
            out[n++] = hex[*c & 15];
        }
    }
    out[n] = '\0';
    return 0;
}

void FormStart(OAuthForm *f)
{
    f->len = 0;
    f->full = 0;
    f->text[0] = '\0';
}

void FormAdd(OAuthForm *f, const char *name, const char *value)
{
    size_t room = sizeof f->text - f->len;
    int n = std::snprintf(f->text + f->len, room, "%s%s=", f->len ? "&" : "", name);
    if (n < 0 || static_cast<size_t>(n) >= room ||
        UrlEncode(f->text + f->len + n, room - static_cast<size_t>(n), value) < 0) {
        f->full = 1;
        f->text[f->len] = '\0';
        return;
    }
    f->len += static_cast<size_t>(n) + std::strlen(f->text + f->len + n);
}

void FormClient(OAuthForm *f)
{
    FormAdd(f, "client_id", ConfOAuthClientId);
    if (ConfOAuthClientSecret[0])
        FormAdd(f, "client_secret", ConfOAuthClientSecret);
}

long OAuthPost(const char *url, OAuthForm *f, char *reply, size_t replySize, char *why, size_t whySize)
{
    long status = -1;
    const OAuthHttpOps *ops = OAuthPart(why, whySize);
    if (f->full)
        Say(why, whySize, "a request larger than velk sends");
    else if (ops)
        status = ops->post(url, f->text, f->len, reply, replySize, why, whySize);
    explicit_bzero(f->text, sizeof f->text);
    f->len = 0;
    return status;
}

// The error code of a reply (RFC 6749 5.2: %x20-21 / %x23-5B / %x5D-7E),
// kept only when it is a word velk can show: letters, digits, _ - .
static void ErrorCode(const char *reply, char *error, size_t size)
{
    char got[128];
    error[0] = '\0';
    if (JsonText(reply, std::strlen(reply), "error", got, sizeof got) != JSON_FOUND)
        return;
    for (char *c = got; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              std::strchr("_-.", *c)))
            return;
    std::snprintf(error, size, "%s", got);
    for (char *c = error; *c; c++)
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');
}

// The settings file's key and the stored refresh token's file, found once
// (the settings file a process reads does not change).

static void FindGrant()
{
    if (held.grantFound)
        return;
    held.grantFound = 1;
    // Only for a settings file that can be named: an unkeyed file would be
    // every settings file's.
    if (SettingsKey(held.grantKey, sizeof held.grantKey) == 0)
        std::snprintf(held.grantPath, sizeof held.grantPath, "%s", StatePath("oauth2"));
    else
        held.grantKey[0] = '\0';
    if (!held.grantPath[0])
        held.grantKey[0] = '\0';
}

const char *GrantPath()
{
    FindGrant();
    return held.grantPath;
}

// "" when there is no home for the sign-in.
static const char *GrantKey()
{
    FindGrant();
    return held.grantKey;
}

static void Wipe(char *s)
{
    explicit_bzero(s, std::strlen(s));
}

// How long the keyring's prompt to unlock it is waited for: only where
// someone can answer it (a terminal, a display), as for the password.
static long PromptMs()
{
    const char *display = std::getenv("DISPLAY");
    return isatty(STDIN_FILENO) || (display && *display) ? KEYRING_PROMPT_MS : 0;
}


const char *GrantPlace()
{
    return held.grantInKeyring ? "the desktop's keyring (Secret Service)" : GrantPath();
}

// The stored record: what the sign-in belongs to, the refresh token, and
// (for velk --check, each a process of its own) the access token with the
// wall-clock second it ends. Read, the tokens point into held.grantText.
struct Grant {
    const char *refresh;
    const char *access;  // "" none
    long long until;     // time(): the access token's end; 0 none
};
static Grant grant = {"", "", 0};

static void WipeGrant()
{
    explicit_bzero(held.grantText, held.grantLen);
    held.grantLen = 0;
    grant = {"", "", 0};
}

// Why the session's keyring did not take the sign-in at the last store; ""
// when there is none.
static char keyringRefused[OAUTH_WHY_SIZE];

const char *GrantKeyringRefused()
{
    return keyringRefused;
}

// Removes the stored sign-in wherever it is (the keyring and the file).
static void RemoveGrant()
{
    char why[OAUTH_WHY_SIZE];
    if (GrantKey()[0])
        KeyringGrantRemove(GrantKey(), PromptMs(), why, sizeof why);
    const char *path = GrantPath();
    if (path[0])
        unlink(path);
}

// Stores g: in the keyring where the session has one (the file removed
// then), else in the 0600 file. Returns 0, or -1 with why.
static int StoreGrant(const Grant &g, char *why, size_t whySize)
{
    const char *path = GrantPath(), *key = GrantKey();
    if (!key[0]) {
        Say(why, whySize, "no place for the refresh token: the settings file cannot be named (save the settings "
            "first) or there is no home folder");
        return -1;
    }
    OAuthEndpoints e;
    char ignored[256];
    OAuthEndpointsOf(&e, ignored, sizeof ignored);
    static char text[GRANT_FILE_MAX];
    int n = std::snprintf(text, sizeof text, "%stoken_url %s\nclient_id %s\nrefresh_token %s\n", GRANT_HEAD, e.token,
                          ConfOAuthClientId, g.refresh);
    if (n >= 0 && static_cast<size_t>(n) < sizeof text && g.access[0] && g.until > 0)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "access_token %s\naccess_until %lld\n",
                           g.access, g.until);
    int r = -1;
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        Say(why, whySize, "the refresh token is longer than velk keeps");
    } else {
        char label[TEXT_SIZE * 2 + 64], kwhy[OAUTH_WHY_SIZE];
        std::snprintf(label, sizeof label, "velk: OAuth2 sign-in for %s@%s", POPUser, POPServer);
        int k = KeyringGrantStore(key, label, text, PromptMs(), kwhy, sizeof kwhy);
        if (k == 0) {
            held.grantInKeyring = 1;
            unlink(path);  // an older sign-in's file, so that no copy stays behind
            r = 0;
        } else {
            // No keyring here, or it would not take it (locked, refused): the file.
            held.grantInKeyring = 0;
            if (k == KEYRING_NONE)
                keyringRefused[0] = '\0';
            else
                Visible(keyringRefused, sizeof keyringRefused, kwhy);
            if (MakeFolders(path) < 0 || ReplaceFile(path, text, static_cast<size_t>(n), 1) != 0)
                Say(why, whySize, "cannot keep the refresh token in %s: %s", path, std::strerror(errno));
            else
                r = 0;
        }
    }
    explicit_bzero(text, n > 0 && static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text);
    return r;
}

// The stored record's text into text, its length in *len: the keyring's
// first, else the file's. Returns OAUTH_OK; OAUTH_SIGN_IN when none is
// stored; OAUTH_UNUSABLE with why.
static int ReadGrantText(char *text, size_t size, size_t *len, char *why, size_t whySize)
{
    text[0] = '\0';
    *len = 0;
    const char *path = GrantPath(), *key = GrantKey();
    if (!key[0]) {
        Say(why, whySize, "%s (no sign-in stored: the settings file cannot be named)", OAUTH_SIGN_IN_AGAIN);
        return OAUTH_SIGN_IN;
    }
    char kwhy[OAUTH_WHY_SIZE];
    int k = SessionBusNamed() ? KeyringGrantRead(key, PromptMs(), text, size, kwhy, sizeof kwhy) : KEYRING_NONE;
    if (k == 1) {
        held.grantInKeyring = 1;
        *len = std::strlen(text);
        return OAUTH_OK;
    }
    if (k == -1) {
        char shown[OAUTH_WHY_SIZE];
        Visible(shown, sizeof shown, kwhy);
        Say(why, whySize, "cannot read the sign-in from the keyring: %s", shown);
        return OAUTH_UNUSABLE;
    }
    held.grantInKeyring = 0;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        Say(why, whySize, "%s (not signed in)", OAUTH_SIGN_IN_AGAIN);
        return OAUTH_SIGN_IN;
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        Say(why, whySize, "cannot read %s: %s", path, std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return OAUTH_UNUSABLE;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077)) {
        close(fd);
        Say(why, whySize, "refused: %s %s (it holds the refresh token: chmod 600 it, or remove it and %s)", path,
            !S_ISREG(st.st_mode) ? "is not a regular file" : st.st_uid != geteuid() ? "is not yours"
                                                                                   : "may be read by others",
            OAUTH_SIGN_IN_AGAIN);
        return OAUTH_UNUSABLE;
    }
    ssize_t n = read(fd, text, size);
    close(fd);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        Say(why, whySize, "cannot read %s: %s", path, n < 0 ? std::strerror(errno) : "larger than velk writes");
        explicit_bzero(text, size);
        return OAUTH_UNUSABLE;
    }
    text[n] = '\0';
    *len = static_cast<size_t>(n);
    return OAUTH_OK;
}

// The stored sign-in into g. Returns OAUTH_OK; OAUTH_SIGN_IN when none is
// stored for this provider and app; OAUTH_UNUSABLE with why.
static int LoadGrant(Grant *g, const char *tokenUrl, char *why, size_t whySize)
{
    WipeGrant();
    char *text = held.grantText;
    int r = ReadGrantText(text, sizeof held.grantText, &held.grantLen, why, whySize);
    if (r != OAUTH_OK)
        return r;
    r = OAUTH_UNUSABLE;
    const char *url = nullptr, *client = nullptr, *refresh = nullptr, *access = nullptr, *until = nullptr;
    if (std::strncmp(text, GRANT_HEAD, sizeof GRANT_HEAD - 1) == 0) {
        for (char *line = text + sizeof GRANT_HEAD - 1, *next; *line; line = next) {
            char *lf = std::strchr(line, '\n');
            next = lf ? lf + 1 : line + std::strlen(line);
            if (lf)
                *lf = '\0';
            if (std::strncmp(line, "token_url ", 10) == 0)
                url = line + 10;
            else if (std::strncmp(line, "client_id ", 10) == 0)
                client = line + 10;
            else if (std::strncmp(line, "refresh_token ", 14) == 0)
                refresh = line + 14;
            else if (std::strncmp(line, "access_token ", 13) == 0)
                access = line + 13;
            else if (std::strncmp(line, "access_until ", 13) == 0)
                until = line + 13;
        }
    }
    const char *where = held.grantInKeyring ? "the keyring's sign-in" : GrantPath();
    if (!url || !client || !refresh || !Word(refresh) || std::strlen(refresh) >= OAUTH_TOKEN_SIZE) {
        Say(why, whySize, "%s is not velk's: remove it and %s", where, OAUTH_SIGN_IN_AGAIN);
    } else if (std::strcmp(url, tokenUrl) != 0 || std::strcmp(client, ConfOAuthClientId) != 0) {
        Say(why, whySize, "%s (the stored sign-in is for another provider or app registration)", OAUTH_SIGN_IN_AGAIN);
        r = OAUTH_SIGN_IN;
    } else {
        g->refresh = refresh;
        // A kept access token that is not whole is only not used.
        char *end = nullptr;
        long long t = until ? std::strtoll(until, &end, 10) : 0;
        if (access && Word(access) && std::strlen(access) < OAUTH_TOKEN_SIZE && end && !*end && t > 0) {
            g->access = access;
            g->until = t;
        }
        r = OAUTH_OK;
    }
    if (r != OAUTH_OK)
        WipeGrant();
    return r;
}

int OAuthSignedIn()
{
    char why[OAUTH_WHY_SIZE];
    OAuthEndpoints e;
    if (OAuthEndpointsOf(&e, why, sizeof why) != OAUTH_OK)
        return 1;  // nothing to sign in to: the check says why
    int r = LoadGrant(&grant, e.token, why, sizeof why);
    WipeGrant();
    return r != OAUTH_SIGN_IN;
}

void OAuthKeepInMemory()
{
    held.keepInMemory = 1;
}

void OAuthTokenRefused()
{
    int had = held.accessToken[0];
    Wipe(held.accessToken);
    held.accessRenewAt = 0;
    if (held.keepInMemory || !had)
        return;
    // Kept for the next --check: stored again without it.
    held.storedAccessRefused = 1;
    char why[OAUTH_WHY_SIZE];
    OAuthEndpoints e;
    if (OAuthEndpointsOf(&e, why, sizeof why) == OAUTH_OK && LoadGrant(&grant, e.token, why, sizeof why) == OAUTH_OK &&
        grant.access[0]) {
        grant.access = "";
        grant.until = 0;
        StoreGrant(grant, why, sizeof why);
    }
    WipeGrant();
}

int TakeTokenReply(long status, const char *reply, char *error, size_t errorSize, int *stored, char *why,
                   size_t whySize)
{
    error[0] = '\0';
    *stored = 0;
    size_t n = std::strlen(reply);
    if (status == 200) {
        static char token[OAUTH_TOKEN_SIZE], refresh[OAUTH_TOKEN_SIZE];
        char type[32];
        long expires = LIFETIME_UNSAID;
        int got = JsonText(reply, n, "access_token", token, sizeof token);
        int typed = JsonText(reply, n, "token_type", type, sizeof type);
        int refreshed = JsonText(reply, n, "refresh_token", refresh, sizeof refresh);
        int lifetime = JsonNumber(reply, n, "expires_in", &expires);
        int r = OAUTH_OK;
        if (got != JSON_FOUND || !Word(token) || refreshed == JSON_BAD || refreshed == JSON_TOO_LONG ||
            lifetime == JSON_BAD || (refreshed == JSON_FOUND && !Word(refresh))) {
            Say(why, whySize, "the authorization server's reply holds no access token velk can use");
            r = OAUTH_NO_ANSWER;
        } else if (typed == JSON_FOUND && strcasecmp(type, "bearer") != 0) {
            Say(why, whySize, "the authorization server gave a token of a type velk cannot send (not Bearer)");
            r = OAUTH_UNUSABLE;
        } else {
            // A new refresh token is stored; for a --check, the access token
            // beside the refresh token (the one just sent where none came).
            const char *keep = refreshed == JSON_FOUND ? refresh : grant.refresh;
            if (refreshed == JSON_FOUND || (!held.keepInMemory && keep[0])) {
                Grant g = {keep, "", 0};
                if (!held.keepInMemory) {
                    g.access = token;
                    g.until = static_cast<long long>(time(nullptr)) + expires;
                }
                if (StoreGrant(g, why, whySize) == 0)
                    *stored = refreshed == JSON_FOUND;
                else if (refreshed == JSON_FOUND)
                    r = OAUTH_UNUSABLE;
            }
            if (r == OAUTH_OK) {
                std::memcpy(held.accessToken, token, std::strlen(token) + 1);
                long early = expires > 2 * RENEW_EARLY ? RENEW_EARLY : expires / 2;
                held.accessRenewAt = BootMs() + (expires - early) * 1000;
            }
        }
        explicit_bzero(token, sizeof token);
        explicit_bzero(refresh, sizeof refresh);
        return r;
    }
    if (status == 400 || status == 401) {
        ErrorCode(reply, error, errorSize);
        if (std::strcmp(error, "invalid_grant") == 0) {
            Say(why, whySize, "%s (the authorization server refused the sign-in: invalid_grant: revoked, expired "
                "or the password changed)", OAUTH_SIGN_IN_AGAIN);
            return OAUTH_SIGN_IN;
        }
        if (std::strcmp(error, "temporarily_unavailable") == 0 || std::strcmp(error, "server_error") == 0) {
            Say(why, whySize, "the authorization server failed for now (%s)", error);
            return OAUTH_NO_ANSWER;
        }
        if (error[0])
            Say(why, whySize, "the authorization server refused the request (%s)%s", error,
                std::strcmp(error, "invalid_client") == 0 || std::strcmp(error, "unauthorized_client") == 0
                    ? ": check oauth2_client_id and your app registration"
                    : "");
        else
            Say(why, whySize, "the authorization server refused the request (HTTP %ld)", status);
        return OAUTH_UNUSABLE;
    }
    Say(why, whySize, "the authorization server answered HTTP %ld", status);
    return OAUTH_NO_ANSWER;
}

static int CopyToken(char *out, size_t size, char *why, size_t whySize)
{
    size_t n = std::strlen(held.accessToken);
    if (n >= size) {
        Say(why, whySize, "the access token is longer than the caller takes");
        return OAUTH_UNUSABLE;
    }
    std::memcpy(out, held.accessToken, n + 1);
    return OAUTH_OK;
}


static uint64_t Fnv(const char *s)
{
    uint64_t h = 1469598103934665603ULL;
    for (; *s; s++)
        h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ULL;
    return h;
}

int OAuthAccessToken(char *out, size_t size, char *why, size_t whySize)
{
    out[0] = '\0';
    if (held.accessToken[0] && BootMs() < held.accessRenewAt)
        return CopyToken(out, size, why, whySize);
    Wipe(held.accessToken);
    held.accessRenewAt = 0;
    OAuthEndpoints e;
    int r = OAuthEndpointsOf(&e, why, whySize);
    if (r != OAUTH_OK)
        return r;
    r = LoadGrant(&grant, e.token, why, whySize);
    if (r == OAUTH_OK && held.refusedHash && Fnv(grant.refresh) == held.refusedHash) {
        Say(why, whySize, "%s (the authorization server refused the sign-in: invalid_grant)", OAUTH_SIGN_IN_AGAIN);
        r = OAUTH_SIGN_IN;
    }
    if (r != OAUTH_OK) {
        WipeGrant();
        return r;
    }
    // The access token a --check before this one kept, while more than a
    // minute of it is left.
    long long left = grant.until - static_cast<long long>(time(nullptr));
    if (!held.keepInMemory && !held.storedAccessRefused && grant.access[0] && left > RENEW_EARLY) {
        std::memcpy(held.accessToken, grant.access, std::strlen(grant.access) + 1);
        held.accessRenewAt = BootMs() + (left - RENEW_EARLY) * 1000;
        WipeGrant();
        return CopyToken(out, size, why, whySize);
    }
    static OAuthForm form;
    static char reply[OAUTH_REPLY_SIZE];
    FormStart(&form);
    FormAdd(&form, "grant_type", "refresh_token");
    FormAdd(&form, "refresh_token", grant.refresh);
    FormClient(&form);
    char reason[OAUTH_WHY_SIZE];
    long status = OAuthPost(e.token, &form, reply, sizeof reply, reason, sizeof reason);
    if (status < 0) {
        WipeGrant();
        char shown[OAUTH_WHY_SIZE];
        Visible(shown, sizeof shown, reason);
        Say(why, whySize, "no answer from the authorization server: %s", shown);
        return OAUTH_NO_ANSWER;
    }
    char error[64];
    int stored;
    r = TakeTokenReply(status, reply, error, sizeof error, &stored, why, whySize);
    explicit_bzero(reply, sizeof reply);
    if (r == OAUTH_SIGN_IN) {
        // Refused for good: never asked again with it, in this process or the next.
        held.refusedHash = Fnv(grant.refresh);
        WipeGrant();
        RemoveGrant();
        return r;
    }
    WipeGrant();
    if (r != OAUTH_OK)
        return r;
    held.storedAccessRefused = 0;
    // The token just got, however short its life: one request a call.
    return CopyToken(out, size, why, whySize);
}

int OAuthSleep(long seconds)
{
    struct timespec t = {seconds, 0};
    // A signal velk ends by (the watcher's SIGTERM, SIGINT, SIGHUP) ends
    // the wait; any other one does not.
    while (nanosleep(&t, &t) != 0)
        if (errno != EINTR || LeaveSignal())
            return -1;
    return 0;
}
