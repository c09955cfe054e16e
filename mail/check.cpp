#include "mail/check.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string.h>  // explicit_bzero

#include "config/settings.h"
#include "mail/protocol.h"
#include "mail/sasl.h"
#include "mail/server.h"
#include "mail/socket.h"

CheckResult lastCheck;

int CheckMailbox(int hSock, int keep)
{
    return SockProtocol(hSock)->check(hSock, keep);
}

void ResetCheck()
{
    std::memset(&lastCheck, 0, sizeof lastCheck);
    lastCheck.count = lastCheck.octets = -1;
    lastCheck.unseen = lastCheck.uidnext = lastCheck.uidvalidity = -1;
}

int ServerStepRefused()
{
    if (!sockRefused[0])
        return 0;
    ResetCheck();
    lastCheck.refused = STEP_SERVER;
    std::snprintf(lastCheck.detail, sizeof lastCheck.detail, "%s", sockRefused);
    return 1;
}

void PlainResponse(char *out)
{
    unsigned char message[2 * TEXT_SIZE + 2];
    const char *pass = SaslPassword();
    size_t u = strnlen(POPUser, TEXT_SIZE - 1), p = strnlen(pass, TEXT_SIZE - 1);
    message[0] = '\0';
    std::memcpy(message + 1, POPUser, u);
    message[1 + u] = '\0';
    std::memcpy(message + 2 + u, pass, p);
    Base64(out, message, 2 + u + p);
    explicit_bzero(message, sizeof message);
}

// The token mechanism's initial response in base64, as it was sent, into
// out (SASL_SIZE bytes); "" when no token is used.
static void TokenResponse(char *out)
{
    out[0] = '\0';
    const SaslMech *m = SaslMechOf(SaslAsked());
    if (!m || !m->token || !SaslToken()[0])
        return;
    Server server;
    char why[REFUSED_SIZE];
    if (ParseServer(POPServer, POPPort, &server, why, sizeof why) < 0)
        return;
    SaslState st;
    if (SaslBegin(&st, m->id, server.host, server.port, out, SASL_SIZE, why, sizeof why) < 0)
        out[0] = '\0';
    SaslWipe(&st);
}

void Masked(char *out, size_t size, const char *text)
{
    // The secret's forms, the longer first where one begins another.
    static char token[SASL_SIZE], tokenUnpadded[SASL_SIZE];
    char plain[PLAIN_SIZE], unpadded[PLAIN_SIZE], quoted[2 * TEXT_SIZE];
    const char *pass = SaslPassword();
    size_t n = 0;
    for (const char *p = pass; *p && n + 2 < sizeof quoted; p++) {
        if (*p == '"' || *p == '\\')
            quoted[n++] = '\\';
        quoted[n++] = *p;
    }
    quoted[n] = '\0';
    PlainResponse(plain);
    std::memcpy(unpadded, plain, sizeof plain);
    if (char *pad = std::strchr(unpadded, '='))
        *pad = '\0';
    TokenResponse(token);
    std::memcpy(tokenUnpadded, token, sizeof token);
    if (char *pad = std::strchr(tokenUnpadded, '='))
        *pad = '\0';
    const char *const forms[] = {token, tokenUnpadded, SaslToken(), plain, unpadded, quoted, pass};
    n = 0;
    while (*text && n + 1 < size) {
        size_t len = 0;
        for (const char *form : forms) {
            size_t flen = std::strlen(form);
            if (flen && std::strncmp(text, form, flen) == 0 && (form != plain && form != unpadded ? 1 : pass[0])) {
                len = flen;
                break;
            }
        }
        if (len) {
            for (const char *m = "***"; *m && n + 1 < size; m++)
                out[n++] = *m;
            text += len;
        } else {
            out[n++] = *text++;
        }
    }
    out[n] = '\0';
    explicit_bzero(plain, sizeof plain);
    explicit_bzero(unpadded, sizeof unpadded);
    explicit_bzero(quoted, sizeof quoted);
    explicit_bzero(token, sizeof token);
    explicit_bzero(tokenUnpadded, sizeof tokenUnpadded);
}

void Refused(CheckStep step, const char *reason, int noAnswer)
{
    lastCheck.refused = step;
    lastCheck.noAnswer = noAnswer;
    std::snprintf(lastCheck.detail, sizeof lastCheck.detail, "%s", reason);
}

void RefusedReply(CheckStep step, const char *reply)
{
    lastCheck.refused = step;
    lastCheck.noAnswer = 0;
    Masked(lastCheck.detail, sizeof lastCheck.detail, reply);
    std::memcpy(lastCheck.serverLine, lastCheck.detail, sizeof lastCheck.serverLine);
}

int LineBreakRefused(CheckStep step, const char *text)
{
    if (!std::strpbrk(text, "\r\n"))
        return 0;
    Refused(step, "(holds a line break: not sent)", 0);
    return 1;
}

int StartTls(int s)
{
    char why[LINE_SIZE];
    int r = SockStartTls(s, why, sizeof why);
    if (r < 0) {
        Refused(STEP_TLS, why, r == -2);
        return -1;
    }
    return 0;
}

void UpgradeRefused(const char *command, const char *reply)
{
    Masked(lastCheck.serverLine, sizeof lastCheck.serverLine, reply);
    char detail[LINE_SIZE];
    std::snprintf(detail, sizeof detail, "(%s refused: %.400s)", command, lastCheck.serverLine);
    Refused(STEP_TLS, detail, 0);
}

const char *DecimalNumber(const char *p, long *value)
{
    if (*p < '0' || *p > '9')
        return nullptr;
    long v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        v = v > (LONG_MAX - (*p - '0')) / 10 ? LONG_MAX : v * 10 + (*p - '0');
    *value = v;
    return p;
}

int SendSecretLine(int s, const char *prefix, const char *text)
{
    static char line[SASL_SIZE + 128];
    int n = std::snprintf(line, sizeof line, "%s%s\r\n", prefix, text);
    int r = n > 0 && static_cast<size_t>(n) < sizeof line ? SockWrite(s, line, n) : -1;
    // What was written, not the whole buffer: a page untouched stays unmapped.
    explicit_bzero(line, n > 0 && static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line);
    return r;
}

void TokenRefused(const char *reply, const char *status)
{
    RefusedReply(STEP_TOKEN, reply);
    if (status[0])
        std::snprintf(lastCheck.detail, sizeof lastCheck.detail, "the server refused the token (%s)", status);
    else
        std::snprintf(lastCheck.detail, sizeof lastCheck.detail, "the server refused the token: %.400s",
                      lastCheck.serverLine);
}
