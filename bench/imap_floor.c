/* imap_floor: the least an IMAP client can do, as the floor velk's IMAP
 * figures are measured against. Plain TCP, blocking, no checks beyond what
 * the exchange needs.
 *
 *   imap_floor check ADDRESS PORT USER PASSWORD
 *       LOGIN, STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY), LOGOUT;
 *       exit 0 when unseen messages wait, 1 when none, 2 on failure.
 *   imap_floor idle ADDRESS PORT USER PASSWORD
 *       LOGIN, EXAMINE INBOX, IDLE; prints "idling" once idling, then one
 *       line "EXISTS" for each untagged EXISTS, until the server closes. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int fd;
static char buf[65536];
static size_t have;

/* One line into line (without CR LF); -1 at end of stream. */
static int Line(char *line, size_t size)
{
    for (;;) {
        char *lf = memchr(buf, '\n', have);
        if (lf) {
            size_t n = (size_t)(lf - buf) + 1, keep = n - 1;
            if (keep > 0 && buf[keep - 1] == '\r')
                keep--;
            if (keep >= size)
                keep = size - 1;
            memcpy(line, buf, keep);
            line[keep] = '\0';
            memmove(buf, buf + n, have - n);
            have -= n;
            return 0;
        }
        if (have == sizeof buf)
            have = 0;
        ssize_t r = recv(fd, buf + have, sizeof buf - have, 0);
        if (r <= 0)
            return -1;
        have += (size_t)r;
    }
}

static int Say(const char *text)
{
    size_t n = strlen(text);
    return send(fd, text, n, MSG_NOSIGNAL) == (ssize_t)n ? 0 : -1;
}

/* Reads until the line tagged tag; 0 when it says OK. */
static int Tagged(const char *tag, long *unseen)
{
    char line[8192];
    size_t n = strlen(tag);
    while (Line(line, sizeof line) == 0) {
        const char *u = strstr(line, "UNSEEN ");
        if (unseen && line[0] == '*' && u)
            *unseen = atol(u + 7);
        if (strncmp(line, tag, n) == 0 && line[n] == ' ')
            return strncmp(line + n + 1, "OK", 2) == 0 ? 0 : -1;
    }
    return -1;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fputs("usage: imap_floor check|idle ADDRESS PORT USER PASSWORD\n", stderr);
        return 2;
    }
    struct sockaddr_in sa = {0};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)atoi(argv[3]));
    inet_pton(AF_INET, argv[2], &sa.sin_addr);
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&sa, sizeof sa) < 0)
        return 2;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char line[8192];
    if (Line(line, sizeof line) < 0)
        return 2;
    snprintf(line, sizeof line, "a LOGIN \"%s\" \"%s\"\r\n", argv[4], argv[5]);
    if (Say(line) < 0 || Tagged("a", NULL) < 0)
        return 2;
    if (strcmp(argv[1], "check") == 0) {
        long unseen = -1;
        if (Say("b STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)\r\n") < 0 || Tagged("b", &unseen) < 0)
            return 2;
        Say("c LOGOUT\r\n");
        close(fd);
        return unseen > 0 ? 0 : 1;
    }
    if (Say("b EXAMINE INBOX\r\n") < 0 || Tagged("b", NULL) < 0 || Say("c IDLE\r\n") < 0)
        return 2;
    while (Line(line, sizeof line) == 0) {
        if (line[0] == '+') {
            puts("idling");
            fflush(stdout);
        } else if (line[0] == '*' && strstr(line, " EXISTS")) {
            puts("EXISTS");
            fflush(stdout);
        }
    }
    return 0;
}
