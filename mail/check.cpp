#include "mail/check.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "config/settings.h"
#include "mail/socket.h"
#include "notify/notify.h"

char oldMailMsg[STATUS_SIZE];

// The title of each step's error box.
static const char *const T_CONNECT = "Error on Connect:";
static const char *const T_USER = "User Unknown MSG:";
static const char *const T_PASS = "Password Wrong MSG:";
static const char *const T_STAT = "Error on STAT:";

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

static void Refused(int s, const char *title, const char *detail)
{
    if (ReportErrors)
        SockErrorBox(title, detail);
    close(s);
}

// Sends the command in line and reads the reply into it. Returns 0 when the
// reply is positive; otherwise the step is refused and s is closed.
static int Ask(int s, char *line, const char *title)
{
    if (Send(s, line) < 0 || Read(s, line) < 0) {
        Refused(s, title, "(no answer from the server)");
        return -1;
    }
    if (!Positive(line)) {
        Refused(s, title, line);
        return -1;
    }
    return 0;
}

static int Login(int s, char *line, const char *command, const char *argument, const char *title)
{
    if (std::strpbrk(argument, "\r\n")) {
        // A line break would end the command early and start another one.
        Refused(s, title, "(holds a line break: not sent)");
        return -1;
    }
    std::snprintf(line, LINE_SIZE, "%s %s\r\n", command, argument);
    return Ask(s, line, title);
}

void RunCheck(int hSock)
{
    char line[LINE_SIZE];
    // What an earlier server sent ahead belongs to its connection, not this one.
    buffer = buffer1;
    bufsize = 0;
    if (Read(hSock, line) < 0) {
        Refused(hSock, T_CONNECT, "(no answer from the server)");
        return;
    }
    if (line[0] != '+') {
        Refused(hSock, T_CONNECT, line);
        return;
    }
    if (Login(hSock, line, "USER", POPUser, T_USER) < 0 || Login(hSock, line, "PASS", POPPass, T_PASS) < 0)
        return;
    std::snprintf(line, LINE_SIZE, "STAT\r\n");
    if (Ask(hSock, line, T_STAT) < 0)
        return;

    size_t at = line[0] == ' ' ? 5 : 4;
    if (std::strlen(line) <= at || line[at] != '0') {
        char status[STATUS_SIZE] = {};
        std::memcpy(status, line, strnlen(line, STATUS_SIZE - 1));
        if (std::strcmp(status, oldMailMsg) != 0)
            NotifyMail(hNewMailPointer, status);
        else if (!ShowNewOnly)
            NotifyMail(hMailPointer, status);
        std::memcpy(oldMailMsg, status, sizeof status);
    }
    Send(hSock, "QUIT\r\n");
    close(hSock);
}
