#include "mail/check.h"

#include <climits>
#include <cstdio>
#include <cstring>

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

void Masked(char *out, size_t size, const char *text)
{
    size_t plen = std::strlen(POPPass), n = 0;
    while (*text && n + 1 < size) {
        if (plen && std::strncmp(text, POPPass, plen) == 0) {
            for (const char *m = "***"; *m && n + 1 < size; m++)
                out[n++] = *m;
            text += plen;
        } else {
            out[n++] = *text++;
        }
    }
    out[n] = '\0';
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
