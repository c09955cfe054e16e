// The preview over POP3: CAPA, UIDL and TOP n 0 after STAT.
#include "mail/pop3preview.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "config/conf.h"
#include "mail/check.h"
#include "mail/preview.h"
#include "mail/socket.h"

// The UIDs of the newest messages at the last notice, oldest first, as
// 64-bit FNV-1a hashes (a UID is up to 70 bytes, RFC 1939 7, and the status
// file keeps a line).
static unsigned long long seenUid[POP3_UIDS_KEPT];
static int seenCount;

// RFC 2449 6: a capability list is short; one that never ends is refused.
constexpr int CAPA_LINES_MAX = 100;
// TOP's answer is read this far at most: its first PREVIEW_HEADER_MAX
// bytes kept, the rest dropped.
constexpr long TOP_BYTES_MAX = 1L << 20;

static unsigned long long Hash(const char *p, size_t n)
{
    unsigned long long h = 14695981039346656037ull;
    for (size_t i = 0; i < n; i++) {
        h ^= static_cast<unsigned char>(p[i]);
        h *= 1099511628211ull;
    }
    return h;
}

// One line (or a piece of a long one: *cut 1), waiting as a check waits.
// Returns 0, or -1 when none came.
static int Piece(int s, char *line, int *cut)
{
    for (int i = 0; i < MAX_TRIES; i++) {
        int r = SockGetLine(s, line, LINE_SIZE);
        if (r == LINE_WHOLE || r == LINE_CUT) {
            *cut = r == LINE_CUT;
            return 0;
        }
        if (r != LINE_WAITED)
            return -1;
    }
    return -1;
}

// A whole line no longer than LINE_SIZE: 0, or -1 (none, or longer).
static int Line(int s, char *line)
{
    int cut;
    return Piece(s, line, &cut) < 0 || cut ? -1 : 0;
}

// The first word of a line, as a capability's name.
static int IsCapability(const char *line, const char *name)
{
    size_t n = std::strlen(name);
    return strncasecmp(line, name, n) == 0 && (line[n] == '\0' || line[n] == ' ');
}

// CAPA: 1 when it lists UIDL and TOP, 0 when not (or is refused), -1.
static int Offers(int s)
{
    char line[LINE_SIZE];
    if (SockPrintf(s, "CAPA\r\n") < 0 || Line(s, line) < 0)
        return -1;
    if (line[0] != '+')
        return 0;
    int uidl = 0, top = 0;
    for (int i = 0; i < CAPA_LINES_MAX; i++) {
        if (Line(s, line) < 0)
            return -1;
        if (std::strcmp(line, ".") == 0)
            return uidl && top;
        uidl |= IsCapability(line, "UIDL");
        top |= IsCapability(line, "TOP");
    }
    return -1;
}

// What UIDL said: how many it listed, the newest listed (message numbers
// and UIDs), and where the last notice's newest known one stands.
static struct Listing {
    long listed;
    int newest;  // entries in num and uid, oldest first
    long num[POP3_UIDS_KEPT];
    unsigned long long uid[POP3_UIDS_KEPT];
    long knownAt;  // the listing's position of the last one known; 0: none
} list;

static int Known(unsigned long long h)
{
    for (int i = 0; i < seenCount; i++)
        if (seenUid[i] == h)
            return 1;
    return 0;
}

// UIDL (RFC 1939 7): one line a message, "n uid"; at most STAT's count of
// them. 1 when read, 0 when refused, -1.
static int Uidl(int s)
{
    char line[LINE_SIZE];
    std::memset(&list, 0, sizeof list);
    if (SockPrintf(s, "UIDL\r\n") < 0 || Line(s, line) < 0)
        return -1;
    if (line[0] != '+')
        return 0;
    for (;;) {
        if (Line(s, line) < 0)
            return -1;
        if (std::strcmp(line, ".") == 0)
            return 1;
        if (list.listed >= lastCheck.count)
            return -1;  // more messages than STAT counted
        long n;
        const char *p = DecimalNumber(line, &n);
        if (!p || *p != ' ' || n < 1)
            return -1;
        while (*p == ' ')
            p++;
        unsigned long long h = Hash(p, std::strlen(p));
        list.listed++;
        if (Known(h))
            list.knownAt = list.listed;
        if (list.newest == POP3_UIDS_KEPT) {
            std::memmove(list.num, list.num + 1, sizeof list.num - sizeof list.num[0]);
            std::memmove(list.uid, list.uid + 1, sizeof list.uid - sizeof list.uid[0]);
            list.newest--;
        }
        list.num[list.newest] = n;
        list.uid[list.newest] = h;
        list.newest++;
    }
}

// TOP n 0 (RFC 1939 7): the header, a blank line, ".", dot-stuffed. 1 with
// e filled, 0 when refused, -1.
static int Top(int s, long n, MailPreview *e)
{
    static char header[PREVIEW_HEADER_MAX];
    char line[LINE_SIZE];
    if (SockPrintf(s, "TOP %ld 0\r\n", n) < 0 || Line(s, line) < 0)
        return -1;
    if (line[0] != '+')
        return 0;
    size_t kept = 0;
    long bytes = 0;
    int atStart = 1, inHeader = 1;
    for (;;) {
        int cut;
        if (Piece(s, line, &cut) < 0)
            return -1;
        size_t len = std::strlen(line);
        bytes += static_cast<long>(len) + (cut ? 0 : 2);
        if (bytes > TOP_BYTES_MAX)
            return -1;
        const char *p = line;
        if (atStart && line[0] == '.') {
            if (!cut && len == 1)
                break;
            p++, len--;
        }
        if (atStart && !cut && len == 0)
            inHeader = 0;  // the body's lines, if a server sends any, are not the header's
        if (inHeader) {
            size_t room = sizeof header - kept;
            size_t take = len < room ? len : room;
            std::memcpy(header + kept, p, take);
            kept += take;
            if (!cut && kept < sizeof header)
                header[kept++] = '\n';
        }
        atStart = !cut;
    }
    std::memset(e, 0, sizeof *e);
    e->uid = n;
    if (ParsePreviewHeaders(header, kept, e) < 0)
        e->from[0] = e->subject[0] = e->date[0] = '\0';
    return 1;
}

int Pop3Preview(int s)
{
    if (!ConfPreview)
        return 0;
    if (!lastCheck.mail || lastCheck.isNew)
        ResetPreview();
    if (!lastCheck.mail || !lastCheck.isNew)
        return 0;
    int got = Offers(s);
    if (got <= 0)
        return got;
    got = Uidl(s);
    if (got <= 0)
        return got;
    // New: the ones after the last known; all of them when none is known.
    long fresh = list.listed - list.knownAt;
    // The UIDs of this notice are remembered, whatever TOP says.
    seenCount = list.newest;
    std::memcpy(seenUid, list.uid, sizeof seenUid);
    int first = list.newest - static_cast<int>(fresh < PREVIEW_MAX ? fresh : PREVIEW_MAX);
    if (first < 0)
        first = 0;
    int held = 0;
    for (int i = first; i < list.newest; i++) {
        MailPreview e;
        got = Top(s, list.num[i], &e);
        if (got < 0)
            return -1;
        if (got > 0) {
            AddPreview(e);
            held++;
        }
    }
    if (fresh > held)
        lastPreview.more = fresh - held;
    return 0;
}

void Pop3UidsText(char *text, size_t size)
{
    size_t n = 0;
    text[0] = '\0';
    for (int i = 0; i < seenCount && n + 18 < size; i++)
        n += static_cast<size_t>(std::snprintf(text + n, size - n, "%s%016llx", i ? " " : "", seenUid[i]));
}

void Pop3UidsLoad(const char *text)
{
    seenCount = 0;
    for (const char *p = text; *p && seenCount < POP3_UIDS_KEPT;) {
        unsigned long long h = 0;
        int digits = 0;
        for (; digits < 16; digits++, p++) {
            int c = *p;
            int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (v < 0)
                break;
            h = h << 4 | static_cast<unsigned>(v);
        }
        if (digits != 16 || (*p != ' ' && *p != '\0')) {
            seenCount = 0;
            return;
        }
        seenUid[seenCount++] = h;
        while (*p == ' ')
            p++;
    }
}
