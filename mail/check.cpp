#include "mail/check.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string.h>  // explicit_bzero

#include "config/settings.h"
#include "mail/protocol.h"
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

// RFC 4648 base64.
static void Base64(char *out, const unsigned char *in, size_t n)
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < n; i += 3) {
        unsigned v = in[i] << 16 | (i + 1 < n ? in[i + 1] << 8 : 0) | (i + 2 < n ? in[i + 2] : 0);
        *out++ = ALPHABET[v >> 18 & 63];
        *out++ = ALPHABET[v >> 12 & 63];
        *out++ = i + 1 < n ? ALPHABET[v >> 6 & 63] : '=';
        *out++ = i + 2 < n ? ALPHABET[v & 63] : '=';
    }
    *out = '\0';
}

void PlainResponse(char *out)
{
    unsigned char message[2 * TEXT_SIZE + 2];
    size_t u = strnlen(POPUser, TEXT_SIZE - 1), p = strnlen(POPPass, TEXT_SIZE - 1);
    message[0] = '\0';
    std::memcpy(message + 1, POPUser, u);
    message[1 + u] = '\0';
    std::memcpy(message + 2 + u, POPPass, p);
    Base64(out, message, 2 + u + p);
    explicit_bzero(message, sizeof message);
}

void Masked(char *out, size_t size, const char *text)
{
    // The password's forms, the longer first where one begins another.
    char plain[PLAIN_SIZE], unpadded[PLAIN_SIZE], quoted[2 * TEXT_SIZE];
    size_t n = 0;
    for (const char *p = POPPass; *p && n + 2 < sizeof quoted; p++) {
        if (*p == '"' || *p == '\\')
            quoted[n++] = '\\';
        quoted[n++] = *p;
    }
    quoted[n] = '\0';
    PlainResponse(plain);
    std::memcpy(unpadded, plain, sizeof plain);
    if (char *pad = std::strchr(unpadded, '='))
        *pad = '\0';
    const char *const forms[] = {plain, unpadded, quoted, POPPass};
    n = 0;
    while (*text && n + 1 < size) {
        size_t len = 0;
        for (const char *form : forms) {
            size_t flen = std::strlen(form);
            if (POPPass[0] && std::strncmp(text, form, flen) == 0) {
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
