#include "mail/check.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "config/settings.h"
#include "mail/socket.h"
#include "notify/notify.h"

char oldMailMsg[STATUS_SIZE];
CheckResult lastCheck;

const char *StepTitle(CheckStep step)
{
    switch (step) {
    case STEP_GREETING:
    case STEP_TLS:
        return "Error on Connect:";
    case STEP_USER:
        return "User Unknown MSG:";
    case STEP_PASS:
        return "Password Wrong MSG:";
    case STEP_STAT:
        return "Error on STAT:";
    case STEP_NONE:
        break;
    }
    return "";
}

static int Positive(const char *line)
{
    return line[0] == '+' || (line[0] != '\0' && line[1] == '+');
}

static int Read(int s, char *line)
{
    for (int i = 0; i < MAX_TRIES; i++)
        if (SockGets(s, line, LINE_SIZE) == 0)
            return 0;
    return -1;
}

static int Send(int s, const char *line)
{
    for (int i = 0; i < MAX_TRIES; i++)
        if (SockPrintf(s, "%s", line) == 0)
            return 0;
    return -1;
}

static void Refused(int s, CheckStep step, const char *detail, int noAnswer)
{
    lastCheck.refused = step;
    lastCheck.noAnswer = noAnswer;
    std::snprintf(lastCheck.detail, sizeof lastCheck.detail, "%s", detail);
    close(s);
}

// Sends the command in line and reads the reply into it. Returns 0 when the
// reply is positive; otherwise the step is refused and s is closed.
static int Ask(int s, char *line, CheckStep step)
{
    if (Send(s, line) < 0 || Read(s, line) < 0) {
        Refused(s, step, "(no answer from the server)", 1);
        return -1;
    }
    if (!Positive(line)) {
        Refused(s, step, line, 0);
        return -1;
    }
    return 0;
}

static int Login(int s, char *line, const char *command, const char *argument, CheckStep step)
{
    if (std::strpbrk(argument, "\r\n")) {
        // A line break would end the command early and start another one.
        Refused(s, step, "(holds a line break: not sent)", 0);
        return -1;
    }
    std::snprintf(line, LINE_SIZE, "%s %s\r\n", command, argument);
    return Ask(s, line, step);
}

// Reads "+OK count octets" as RFC 1939 writes it; -1 for a part not there.
static void StatNumbers(const char *reply, long *count, long *octets)
{
    *count = *octets = -1;
    long c, o;
    if (std::sscanf(reply, "%*s %ld %ld", &c, &o) == 2) {
        *count = c;
        *octets = o;
    }
}

void CheckMailbox(int hSock)
{
    std::memset(&lastCheck, 0, sizeof lastCheck);
    lastCheck.count = lastCheck.octets = -1;
    char line[LINE_SIZE];
    // What an earlier server sent ahead belongs to its connection, not this one.
    buffer = buffer1;
    bufsize = 0;
    if (Read(hSock, line) < 0) {
        Refused(hSock, STEP_GREETING, "(no answer from the server)", 1);
        return;
    }
    if (line[0] != '+') {
        Refused(hSock, STEP_GREETING, line, 0);
        return;
    }
    if (Login(hSock, line, "USER", POPUser, STEP_USER) < 0 || Login(hSock, line, "PASS", POPPass, STEP_PASS) < 0)
        return;
    std::snprintf(line, LINE_SIZE, "STAT\r\n");
    if (Ask(hSock, line, STEP_STAT) < 0)
        return;

    std::memcpy(lastCheck.reply, line, sizeof line);
    StatNumbers(line, &lastCheck.count, &lastCheck.octets);
    size_t at = line[0] == ' ' ? 5 : 4;
    if (std::strlen(line) <= at || line[at] != '0') {
        lastCheck.mail = 1;
        std::memcpy(lastCheck.status, line, strnlen(line, STATUS_SIZE - 1));
        lastCheck.isNew = std::strcmp(lastCheck.status, oldMailMsg) != 0;
        std::memcpy(oldMailMsg, lastCheck.status, sizeof oldMailMsg);
    }
    Send(hSock, "QUIT\r\n");
    close(hSock);
}

void ReportCheck()
{
    const CheckResult &r = lastCheck;
    if (r.refused != STEP_NONE) {
        if (ReportErrors)
            SockErrorBox(StepTitle(r.refused), r.detail);
        return;
    }
    if (!r.mail)
        return;
    if (r.isNew)
        NotifyMail(hNewMailPointer, r.status);
    else if (!ShowNewOnly)
        NotifyMail(hMailPointer, r.status);
}

void RunCheck(int hSock)
{
    CheckMailbox(hSock);
    ReportCheck();
}
