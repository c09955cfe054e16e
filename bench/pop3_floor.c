/* pop3_floor: the least a whole process can do for one mailbox check, the
 * floor for velk --check: connect, read the greeting, USER, PASS, STAT,
 * print the STAT reply, send QUIT, close. Blocking calls, no time limits,
 * nothing checked but the replies' first byte.
 *
 *   pop3_floor ADDRESS PORT USER PASSWORD
 *
 * Exit status: 0 mail, 1 no mail, 2 no connection, 4 a refused step. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char buf[4096];
static size_t have;

/* Reads one line (up to LF) into line, without its line end. */
static int ReadLine(int s, char *line, size_t size)
{
    for (;;) {
        char *lf = memchr(buf, '\n', have);
        if (lf) {
            size_t n = (size_t)(lf - buf);
            size_t keep = n < size - 1 ? n : size - 1;
            memcpy(line, buf, keep);
            line[keep] = '\0';
            if (keep > 0 && line[keep - 1] == '\r')
                line[keep - 1] = '\0';
            have -= n + 1;
            memmove(buf, lf + 1, have);
            return 0;
        }
        if (have == sizeof buf)
            return -1;
        ssize_t r = recv(s, buf + have, sizeof buf - have, 0);
        if (r <= 0)
            return -1;
        have += (size_t)r;
    }
}

static int Ask(int s, const char *command, char *line, size_t size)
{
    size_t n = strlen(command);
    if (command[0] && send(s, command, n, MSG_NOSIGNAL) != (ssize_t)n)
        return -1;
    return ReadLine(s, line, size) == 0 && line[0] == '+' ? 0 : -1;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fputs("usage: pop3_floor ADDRESS PORT USER PASSWORD\n", stderr);
        return 5;
    }
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &sa.sin_addr) != 1)
        return 5;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || connect(s, (struct sockaddr *)&sa, sizeof sa) < 0)
        return 2;
    char line[600], command[600];
    if (Ask(s, "", line, sizeof line) < 0)
        return 4;
    snprintf(command, sizeof command, "USER %s\r\n", argv[3]);
    if (Ask(s, command, line, sizeof line) < 0)
        return 4;
    snprintf(command, sizeof command, "PASS %s\r\n", argv[4]);
    if (Ask(s, command, line, sizeof line) < 0)
        return 4;
    if (Ask(s, "STAT\r\n", line, sizeof line) < 0)
        return 4;
    puts(line);
    send(s, "QUIT\r\n", 6, MSG_NOSIGNAL);
    close(s);
    return strncmp(line, "+OK 0", 5) == 0 ? 1 : 0;
}
