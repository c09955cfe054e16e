#include "bench/floor.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/settings.h"
#include "control/report.h"
#include "mail/check.h"
#include "mail/pop3.h"
#include "mail/socket.h"

int FloorCheck(int port)
{
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<unsigned short>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char in[512];
    // Each |= still evaluates its right side, so the later calls run even after a failure.
    int failed = 0;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    failed |= connect(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    failed |= recv(s, in, sizeof in, 0) <= 0;
    failed |= send(s, "USER user\r\n", 11, MSG_NOSIGNAL) != 11;
    failed |= recv(s, in, sizeof in, 0) <= 0;
    failed |= send(s, "PASS pass\r\n", 11, MSG_NOSIGNAL) != 11;
    failed |= recv(s, in, sizeof in, 0) <= 0;
    failed |= send(s, "STAT\r\n", 6, MSG_NOSIGNAL) != 6;
    failed |= recv(s, in, sizeof in, 0) <= 0;
    failed |= send(s, "QUIT\r\n", 6, MSG_NOSIGNAL) != 6;
    close(s);
    return failed ? -1 : 0;
}

void PrepareVelkCheck()
{
    DefaultSettings();
    std::strcpy(POPServer, "127.0.0.1");
    std::strcpy(POPUser, "user");
    std::strcpy(POPPass, "pass");
    Quiet = 1;
    ReportErrors = 0;
    QueryCursor = 0;
    oldMailMsg[0] = '\0';
    SockResetForTest();
}

void VelkCheck(int port)
{
    int s = Socket(POPServer, port);
    if (s >= 0)
        RunCheck(s);
}

void VelkTlsCheck(int port)
{
    // Ample room: with port 65535 the text has 23 characters.
    char server[64];
    std::snprintf(server, sizeof server, "pop3s://127.0.0.1:%d", port);
    int s = Socket(server, 110);
    if (s >= 0)
        RunCheck(s);
}
