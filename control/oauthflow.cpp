// Signing in once: the device flow (RFC 8628) and the authorization code
// flow with PKCE (RFC 7636) and a loopback redirect (RFC 8252).
#include "control/oauth.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>  // explicit_bzero
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/conf.h"
#include "control/oauthgrant.h"
#include "control/oauthjson.h"
#include "control/outcome.h"
#include "mail/sasl.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/secrets.h"
#include "platform/visible.h"

// The device flow's bounds: its code's life (the server's expires_in, at
// most this), and the interval's (RFC 8628 3.5: 5 s when none is said).
constexpr long DEVICE_LIFE_MAX = 1800, DEVICE_LIFE_UNSAID = 900;
constexpr long INTERVAL_UNSAID = 5, INTERVAL_MAX = 60, SLOW_DOWN = 5;
// The browser flow's: how long velk waits for the redirect, and for one
// request's head once a browser connected.
constexpr long BROWSER_SECONDS = 300, REQUEST_SECONDS = 10;
constexpr size_t REQUEST_MAX = 8192;
constexpr size_t CODE_SIZE = 4096;

[[gnu::format(printf, 3, 4)]] static void Say(char *why, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(why, size, format, ap);
    va_end(ap);
}

[[gnu::format(printf, 2, 3)]] static void Tell(OAuthTell tell, const char *format, ...)
{
    char line[2048 + 512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    tell(line);
}

static void Posted(long status, const char *reason, char *why, size_t whySize)
{
    char shown[OAUTH_WHY_SIZE];
    Visible(shown, sizeof shown, reason);
    Say(why, whySize, "no answer from the authorization server: %s", shown);
    (void)status;
}

// After the sign-in: where the refresh token went, said once.
static void TellStored(OAuthTell tell, int stored)
{
    if (stored && std::strcmp(GrantPlace(), GrantPath()) != 0)
        Tell(tell, "velk: signed in; the refresh token is kept in %s", GrantPlace());
    else if (stored && GrantKeyringRefused()[0])
        Tell(tell, "velk: signed in; the refresh token is kept in %s (mode 0600: the keyring did not take it: %s)",
             GrantPath(), GrantKeyringRefused());
    else if (stored)
        Tell(tell, "velk: signed in; the refresh token is kept in %s (mode 0600: the session has no Secret "
             "Service)", GrantPath());
    else
        Tell(tell, "velk: signed in, but the server gave no refresh token: you will be asked to sign in again "
             "when this access ends");
}

// The device flow.
static int Device(const OAuthEndpoints &e, OAuthTell tell, char *why, size_t whySize)
{
    static OAuthForm form;
    static char reply[OAUTH_REPLY_SIZE];
    static char deviceCode[OAUTH_TOKEN_SIZE];
    char reason[OAUTH_WHY_SIZE];
    FormStart(&form);
    FormClient(&form);
    FormAdd(&form, "scope", e.scope);
    long status = OAuthPost(e.device, &form, reply, sizeof reply, reason, sizeof reason);
    if (status < 0) {
        Posted(status, reason, why, whySize);
        return OAUTH_NO_ANSWER;
    }
    size_t n = std::strlen(reply);
    char userCode[128], uri[1024], shownCode[512], shownUri[4096];
    long life = DEVICE_LIFE_UNSAID, interval = INTERVAL_UNSAID;
    int got = status == 200 ? JsonText(reply, n, "device_code", deviceCode, sizeof deviceCode) : JSON_BAD;
    if (got == JSON_FOUND)
        got = JsonText(reply, n, "user_code", userCode, sizeof userCode);
    if (got == JSON_FOUND) {
        got = JsonText(reply, n, "verification_uri", uri, sizeof uri);
        if (got == JSON_ABSENT)  // as some servers spell it
            got = JsonText(reply, n, "verification_url", uri, sizeof uri);
    }
    if (got == JSON_FOUND && (JsonNumber(reply, n, "expires_in", &life) == JSON_BAD ||
                              JsonNumber(reply, n, "interval", &interval) == JSON_BAD))
        got = JSON_BAD;
    if (got != JSON_FOUND || std::strncmp(uri, "https://", 8) != 0) {
        char error[64];
        int stored;
        int r = status == 200 ? OAUTH_NO_ANSWER : TakeTokenReply(status, reply, error, sizeof error, &stored, why, whySize);
        if (status == 200)
            Say(why, whySize, "the authorization server's device reply holds no code and https:// address velk "
                "can use");
        explicit_bzero(reply, sizeof reply);
        explicit_bzero(deviceCode, sizeof deviceCode);
        return r;
    }
    explicit_bzero(reply, sizeof reply);
    if (life <= 0 || life > DEVICE_LIFE_MAX)
        life = DEVICE_LIFE_MAX;
    if (interval < 1)
        interval = 1;
    if (interval > INTERVAL_MAX)
        interval = INTERVAL_MAX;
    Visible(shownCode, sizeof shownCode, userCode);
    Visible(shownUri, sizeof shownUri, uri);
    Tell(tell, "velk: to sign in, open %s and enter the code %s", shownUri, shownCode);
    long end = BootMs() + life * 1000;
    int r = OAUTH_SIGN_IN;
    for (;;) {
        if (BootMs() + interval * 1000 > end) {
            Say(why, whySize, "the code expired before the sign-in was done: %s", OAUTH_SIGN_IN_AGAIN);
            r = OAUTH_SIGN_IN;
            break;
        }
        if (OAuthSleep(interval) < 0) {
            Say(why, whySize, "interrupted");
            break;
        }
        FormStart(&form);
        FormAdd(&form, "grant_type", "urn:ietf:params:oauth:grant-type:device_code");
        FormAdd(&form, "device_code", deviceCode);
        FormClient(&form);
        status = OAuthPost(e.token, &form, reply, sizeof reply, reason, sizeof reason);
        if (status < 0) {
            // One failed poll is no failed sign-in: the next one may come through.
            continue;
        }
        char error[64];
        int stored;
        r = TakeTokenReply(status, reply, error, sizeof error, &stored, why, whySize);
        explicit_bzero(reply, sizeof reply);
        if (r == OAUTH_OK) {
            TellStored(tell, stored);
            break;
        }
        if (std::strcmp(error, "authorization_pending") == 0)
            continue;
        if (std::strcmp(error, "slow_down") == 0) {
            interval += SLOW_DOWN;
            continue;
        }
        if (std::strcmp(error, "access_denied") == 0) {
            Say(why, whySize, "the sign-in was refused (access_denied)");
            r = OAUTH_SIGN_IN;
        } else if (std::strcmp(error, "expired_token") == 0) {
            Say(why, whySize, "the code expired before the sign-in was done (expired_token): %s",
                OAUTH_SIGN_IN_AGAIN);
            r = OAUTH_SIGN_IN;
        }
        break;
    }
    explicit_bzero(deviceCode, sizeof deviceCode);
    return r;
}

// count random bytes as base64url without padding into out.
static int RandomText(char *out, size_t size, size_t count)
{
    unsigned char bytes[64];
    if (count > sizeof bytes || (count * 4 + 2) / 3 + 1 > size)
        return -1;
    for (size_t got = 0; got < count;) {
        ssize_t n = getrandom(bytes + got, count - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    Base64Url(out, bytes, count);
    explicit_bzero(bytes, sizeof bytes);
    return 0;
}

// Opens url the desktop's usual way: xdg-open, found on PATH, given the
// address alone, in a grandchild (no zombie is left). 0 once it started,
// -1 with why.
static char *childWipe[3];
static int OpenBrowser(const char *url, char *why, size_t whySize)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) {
        Say(why, whySize, "%s", std::strerror(errno));
        return -1;
    }
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        Say(why, whySize, "%s", std::strerror(errno));
        return -1;
    }
    if (child == 0) {
        ForgetSecretsInChild();
        for (char *s : childWipe)
            if (s)
                explicit_bzero(s, std::strlen(s));
        if (fork() != 0)
            _exit(0);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        char *argv[] = {const_cast<char *>("xdg-open"), const_cast<char *>(url), nullptr};
        execvp("xdg-open", argv);
        int err = errno;
        ssize_t w = write(report[1], &err, sizeof err);
        (void)w;
        _exit(127);
    }
    close(report[1]);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes at the exec, or brings its errno.
    int err = 0;
    struct pollfd p = {report[0], POLLIN, 0};
    ssize_t n = 0;
    if (poll(&p, 1, 5000) > 0)
        n = read(report[0], &err, sizeof err);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        Say(why, whySize, "xdg-open: %s", std::strerror(err));
        return -1;
    }
    return 0;
}

static int HexValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The query parameter name of query (up to a blank or its end), decoded
// into out. 0, or -1: absent, too long, or a control byte in it.
static int Param(const char *query, const char *name, char *out, size_t size)
{
    size_t len = std::strlen(name);
    for (const char *p = query; *p && *p != ' ';) {
        const char *end = p + std::strcspn(p, "& ");
        if (static_cast<size_t>(end - p) > len && std::strncmp(p, name, len) == 0 && p[len] == '=') {
            size_t o = 0;
            for (const char *c = p + len + 1; c < end; c++) {
                int v = static_cast<unsigned char>(*c);
                if (*c == '+')
                    v = ' ';
                else if (*c == '%') {
                    int hi = c + 2 < end ? HexValue(c[1]) : -1, lo = hi >= 0 ? HexValue(c[2]) : -1;
                    if (lo < 0)
                        return -1;
                    v = hi * 16 + lo;
                    c += 2;
                }
                if (v < 0x20 || v == 0x7F || o + 1 >= size)
                    return -1;
                out[o++] = static_cast<char>(v);
            }
            out[o] = '\0';
            return 0;
        }
        p = *end == '&' ? end + 1 : end;
    }
    return -1;
}

static void Answer(int fd, int code, const char *title, const char *text)
{
    char body[1024], head[256];
    int b = std::snprintf(body, sizeof body,
                          "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>velk</title></head>"
                          "<body><h1>%s</h1><p>%s</p></body></html>\n",
                          title, text);
    int h = std::snprintf(head, sizeof head,
                          "HTTP/1.1 %d %s\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n"
                          "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
                          code, code == 200 ? "OK" : code == 404 ? "Not Found" : "Bad Request", b);
    send(fd, head, static_cast<size_t>(h), MSG_NOSIGNAL);
    send(fd, body, static_cast<size_t>(b), MSG_NOSIGNAL);
}

// One request's head from fd, read within REQUEST_SECONDS: its first line
// into line. 0, or -1.
static int RequestLine(int fd, char *line, size_t size)
{
    char head[REQUEST_MAX + 1];
    size_t got = 0;
    long end = NowMs() + REQUEST_SECONDS * 1000;
    while (got < REQUEST_MAX && !std::memchr(head, '\n', got)) {
        long left = end - NowMs();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return -1;
        ssize_t n = recv(fd, head + got, REQUEST_MAX - got, 0);
        if (n <= 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    const char *lf = static_cast<const char *>(std::memchr(head, '\n', got));
    if (!lf || static_cast<size_t>(lf - head) >= size)
        return -1;
    size_t n = static_cast<size_t>(lf - head);
    if (n > 0 && head[n - 1] == '\r')
        n--;
    std::memcpy(line, head, n);
    line[n] = '\0';
    explicit_bzero(head, got);
    return 0;
}

// Waits for the browser's redirect carrying state; its code into code.
// OAUTH_OK, OAUTH_SIGN_IN (refused in the browser, or no redirect in time)
// with why.
static int Redirect(int listener, const char *state, char *code, size_t codeSize, char *why, size_t whySize)
{
    long end = BootMs() + BROWSER_SECONDS * 1000;
    static char line[REQUEST_MAX + 1];
    for (;;) {
        long left = end - BootMs();
        struct pollfd p = {listener, POLLIN, 0};
        if (left <= 0) {
            Say(why, whySize, "no sign-in came back from the browser within %ld minutes: %s", BROWSER_SECONDS / 60,
                OAUTH_SIGN_IN_AGAIN);
            return OAUTH_SIGN_IN;
        }
        int ready = poll(&p, 1, static_cast<int>(left > 60000 ? 60000 : left));
        if (ready < 0 && errno == EINTR && LeaveSignal()) {
            Say(why, whySize, "interrupted");
            return OAUTH_SIGN_IN;
        }
        if (ready < 0 && errno != EINTR) {
            Say(why, whySize, "the wait for the browser failed: %s", std::strerror(errno));
            return OAUTH_UNUSABLE;
        }
        if (ready <= 0)
            continue;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (RequestLine(fd, line, sizeof line) < 0) {
            close(fd);
            continue;
        }
        char got[64];
        if (std::strncmp(line, "GET /?", 6) != 0 || Param(line + 6, "state", got, sizeof got) < 0 ||
            std::strcmp(got, state) != 0) {
            // Not the redirect of this sign-in (a favicon, another page, a
            // forged one): answered, and waited on.
            Answer(fd, 404, "Not here", "This address is velk's sign-in, and it waits for its own.");
            close(fd);
            explicit_bzero(line, sizeof line);
            continue;
        }
        char error[64];
        int r = OAUTH_OK;
        if (Param(line + 6, "code", code, codeSize) == 0 && code[0]) {
            Answer(fd, 200, "velk is signed in", "You may close this page.");
        } else {
            if (Param(line + 6, "error", error, sizeof error) < 0)
                std::snprintf(error, sizeof error, "no code");
            char shown[256];
            Visible(shown, sizeof shown, error);
            for (char *c = shown; *c; c++)
                if (std::strchr("<>&\"'", *c))
                    *c = '?';  // the page's text, not its markup
            Answer(fd, 400, "velk is not signed in", shown);
            Say(why, whySize, "the sign-in was refused in the browser (%s)", shown);
            r = OAUTH_SIGN_IN;
        }
        close(fd);
        explicit_bzero(line, sizeof line);
        return r;
    }
}

// The authorization code flow in the browser.
static int Browser(const OAuthEndpoints &e, OAuthTell tell, char *why, size_t whySize)
{
    const OAuthHttpOps *ops = OAuthPart(why, whySize);
    if (!ops)
        return OAUTH_UNUSABLE;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(listener, 8) < 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &alen) < 0) {
        Say(why, whySize, "cannot listen on 127.0.0.1 for the browser: %s", std::strerror(errno));
        if (listener >= 0)
            close(listener);
        return OAUTH_UNUSABLE;
    }
    static char verifier[64], state[32], challenge[64], code[CODE_SIZE];
    char redirect[64];
    std::snprintf(redirect, sizeof redirect, "http://127.0.0.1:%u/", static_cast<unsigned>(ntohs(a.sin_port)));
    // RFC 7636 4.1: 32 random bytes make a verifier of 43 characters.
    if (RandomText(verifier, sizeof verifier, 32) < 0 || RandomText(state, sizeof state, 16) < 0 ||
        ops->s256(verifier, challenge, sizeof challenge) < 0) {
        close(listener);
        explicit_bzero(verifier, sizeof verifier);
        Say(why, whySize, "no random bytes for the sign-in");
        return OAUTH_UNUSABLE;
    }
    char url[8192], client[768], redirectE[128], scope[3 * OAUTH_SCOPE_SIZE];
    UrlEncode(client, sizeof client, ConfOAuthClientId);
    UrlEncode(redirectE, sizeof redirectE, redirect);
    UrlEncode(scope, sizeof scope, e.scope);
    int n = std::snprintf(url, sizeof url,
                          "%s%cresponse_type=code&client_id=%s&redirect_uri=%s&scope=%s&state=%s"
                          "&code_challenge=%s&code_challenge_method=S256%s",
                          e.authorize, std::strchr(e.authorize, '?') ? '&' : '?', client, redirectE, scope, state,
                          challenge, e.offline ? "&access_type=offline&prompt=consent" : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof url) {
        close(listener);
        explicit_bzero(verifier, sizeof verifier);
        Say(why, whySize, "the sign-in address is longer than velk makes");
        return OAUTH_UNUSABLE;
    }
    char opened[OAUTH_WHY_SIZE];
    childWipe[0] = verifier;
    int browser = OpenBrowser(url, opened, sizeof opened);
    childWipe[0] = nullptr;
    if (browser == 0)
        Tell(tell, "velk: signing in in the browser; if none opened, open %s", url);
    else
        Tell(tell, "velk: no browser opened (%s): open %s", opened, url);
    int r = Redirect(listener, state, code, sizeof code, why, whySize);
    close(listener);
    if (r == OAUTH_OK) {
        static OAuthForm form;
        static char reply[OAUTH_REPLY_SIZE];
        char reason[OAUTH_WHY_SIZE];
        FormStart(&form);
        FormAdd(&form, "grant_type", "authorization_code");
        FormAdd(&form, "code", code);
        FormAdd(&form, "redirect_uri", redirect);
        FormAdd(&form, "code_verifier", verifier);
        FormClient(&form);
        explicit_bzero(code, sizeof code);
        long status = OAuthPost(e.token, &form, reply, sizeof reply, reason, sizeof reason);
        if (status < 0) {
            Posted(status, reason, why, whySize);
            r = OAUTH_NO_ANSWER;
        } else {
            char error[64];
            int stored;
            r = TakeTokenReply(status, reply, error, sizeof error, &stored, why, whySize);
            if (r == OAUTH_OK)
                TellStored(tell, stored);
        }
        explicit_bzero(reply, sizeof reply);
    }
    explicit_bzero(verifier, sizeof verifier);
    explicit_bzero(code, sizeof code);
    return r;
}

// A desktop the browser and its redirect can reach: a display, velk's
// desktop screen not refused (VELK_UI, velk.conf's screen), and not over
// ssh (where the browser would run on another machine than velk's
// loopback).
static int OnDesktop()
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display || std::getenv("SSH_CONNECTION") || std::getenv("SSH_TTY"))
        return 0;
    if (const char *ui = std::getenv("VELK_UI"); ui && *ui)
        return std::strcmp(ui, "x11") == 0;
    return !ConfScreen || std::strcmp(CONF_SCREENS[ConfScreen - 1], "x11") == 0;
}

int OAuthSignIn(OAuthTell tell, char *why, size_t whySize)
{
    OAuthEndpoints e;
    int r = OAuthEndpointsOf(&e, why, whySize);
    if (r != OAUTH_OK)
        return r;
    if (!GrantPath()[0]) {
        Say(why, whySize, "no place for the refresh token: the settings file cannot be named (save the settings "
            "first) or there is no home folder");
        return OAUTH_UNUSABLE;
    }
    // With both flows the desktop takes the browser's; without a device
    // flow any display will do (a terminal on the desktop), but not ssh.
    int desktop = OnDesktop();
    const char *display = std::getenv("DISPLAY");
    int local = display && *display && !std::getenv("SSH_CONNECTION") && !std::getenv("SSH_TTY");
    if (e.authorize[0] && (desktop || (!e.device[0] && local)))
        return Browser(e, tell, why, whySize);
    if (!e.device[0]) {
        Say(why, whySize, "%s offers no device flow for its mail scope: run velk --authorize on the desktop "
            "(with DISPLAY set, not over ssh)", ConfOAuthProvider == OAUTH_GOOGLE ? "Google" : "the provider");
        return OAUTH_UNUSABLE;
    }
    return Device(e, tell, why, whySize);
}

static void ToStdout(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int OAuthAuthorize()
{
    char why[OAUTH_WHY_SIZE];
    int r = OAuthSignIn(ToStdout, why, sizeof why);
    if (r == OAUTH_OK)
        return 0;
    char shown[OAUTH_WHY_SIZE * 4];
    Visible(shown, sizeof shown, why);
    std::fprintf(stderr, "velk: %s\n", shown);
    return r == OAUTH_NO_ANSWER ? EXIT_NO_CONNECT : r == OAUTH_SIGN_IN ? EXIT_SIGN_IN : EXIT_UNUSABLE;
}
