#include "mail/imapparse.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "mail/check.h"
#include "mail/socket.h"

int ImapIsWord(const char *p, const char *word)
{
    size_t n = std::strlen(word);
    // p[n] is read only once the n bytes before it matched, so never past the NUL of p. It keeps
    // "OKAY" from passing as "OK".
    return strncasecmp(p, word, n) == 0 && (p[n] == ' ' || p[n] == '\0');
}

const char *ImapAfterTag(const char *text, const char *tag)
{
    size_t n = std::strlen(tag);
    // Unlike the words after it, a tag is compared with its case. The blank is required so that
    // tag "A1" does not accept "A12 OK".
    if (std::strncmp(text, tag, n) != 0 || text[n] != ' ')
        return nullptr;
    return text + n + 1;
}

// p at "[" after the condition word, or null.
static const char *Code(const char *p)
{
    while (*p && *p != ' ')
        p++;
    // Points past the "[", at the name of the code: "OK [UIDNEXT 4] x" gives "UIDNEXT 4] x".
    return p[0] == ' ' && p[1] == '[' ? p + 2 : nullptr;
}

int ImapCodeNumber(const char *p, const char *word, long *value)
{
    const char *c = Code(p);
    size_t n = std::strlen(word);
    if (!c || strncasecmp(c, word, n) != 0 || c[n] != ' ')
        return 0;
    const char *end = DecimalNumber(c + n + 1, value);
    return end && *end == ']';
}

int ImapHasCode(const char *p, const char *word)
{
    const char *c = Code(p);
    size_t n = std::strlen(word);
    return c && strncasecmp(c, word, n) == 0 && (c[n] == ']' || c[n] == ' ');
}

unsigned ImapCapabilities(const char *list)
{
    static const struct {
        const char *name;
        unsigned flag;
    } NAMES[] = {
        {"IMAP4rev1", CAP_IMAP4},          {"IMAP4rev2", CAP_IMAP4},         {"STARTTLS", CAP_STARTTLS},
        {"LOGINDISABLED", CAP_LOGINDISABLED}, {"AUTH=PLAIN", CAP_AUTH_PLAIN}, {"SASL-IR", CAP_SASL_IR},
        {"IDLE", CAP_IDLE},                {"LITERAL+", CAP_LITERAL_PLUS},   {"LITERAL-", CAP_LITERAL_MINUS},
        {"ESEARCH", CAP_ESEARCH},          {"AUTH=SCRAM-SHA-256", CAP_AUTH_SCRAM_SHA_256},
        {"AUTH=XOAUTH2", CAP_AUTH_XOAUTH2}, {"AUTH=OAUTHBEARER", CAP_AUTH_OAUTHBEARER},
        {"NOTIFY", CAP_NOTIFY},            {"UTF8=ACCEPT", CAP_UTF8_ACCEPT},
    };
    unsigned caps = 0;
    const char *p = list;
    while (*p && *p != ']') {
        while (*p == ' ')
            p++;
        const char *start = p;
        while (*p && *p != ' ' && *p != ']')
            p++;
        size_t len = static_cast<size_t>(p - start);
        for (const auto &c : NAMES)
            if (len == std::strlen(c.name) && strncasecmp(start, c.name, len) == 0)
                caps |= c.flag;
    }
    return caps;
}

int ImapNumber(long value)
{
    return value >= 0 && value <= IMAP_NUMBER_MAX;
}

int ImapNzNumber(long value)
{
    return value >= 1 && value <= IMAP_NUMBER_MAX;
}

const char *ImapMailboxName(const char *p, char *name, size_t size)
{
    size_t n = 0;  // its length
    int fits = 1;
    auto Put = [&](char c) {
        if (n + 1 < size)
            name[n] = c;
        else
            fits = 0;
        n++;
    };
    if (*p == '"') {
        for (p++; *p && *p != '"'; p++) {
            if (*p == '\\' && *++p == '\0')
                return nullptr;
            Put(*p);
        }
        if (*p++ != '"')
            return nullptr;
    } else if (*p == '{') {
        // What ImapRead made of a literal: "{n}" and its n bytes.
        long len;
        const char *end = DecimalNumber(p + 1, &len);
        if (!end || *end != '}' || len > static_cast<long>(std::strlen(end + 1)))
            return nullptr;
        for (long i = 0; i < len; i++)
            Put(end[1 + i]);
        p = end + 1 + len;
    } else {
        const char *start = p;
        while (*p && *p != ' ' && *p != '(' && *p != ')' && *p != '"' && *p != '{')
            Put(*p++);
        if (p == start)
            return nullptr;
    }
    if (!fits || size == 0)
        return nullptr;
    name[n] = '\0';
    return p;
}

int ImapStatusOf(const char *p, char *name, size_t size, long values[4])
{
    values[0] = values[1] = values[2] = values[3] = -1;
    if (!ImapIsWord(p, "STATUS") || p[6] != ' ')
        return -1;
    const char *q = ImapMailboxName(p + 7, name, size);
    if (!q || q[0] != ' ' || q[1] != '(')
        return -1;
    static const struct {
        const char *name;
        int (*inRange)(long);
    } ITEMS[] = {{"MESSAGES", ImapNumber}, {"UNSEEN", ImapNumber}, {"UIDNEXT", ImapNzNumber},
                 {"UIDVALIDITY", ImapNzNumber}};
    for (q += 2; *q && *q != ')';) {
        while (*q == ' ')
            q++;
        const char *item = q;
        while (*q && *q != ' ' && *q != ')')
            q++;
        size_t len = static_cast<size_t>(q - item);
        if (*q != ' ')
            break;
        long v;
        const char *end = DecimalNumber(q + 1, &v);
        if (!end)
            return -1;
        for (int i = 0; i < 4; i++)
            if (len == std::strlen(ITEMS[i].name) && strncasecmp(item, ITEMS[i].name, len) == 0)
                values[i] = ITEMS[i].inRange(v) ? v : -1;
        q = end;
    }
    return 0;
}

int ImapStatusValues(const char *p, long *messages, long *unseen, long *uidnext, long *uidvalidity)
{
    *messages = *unseen = *uidnext = *uidvalidity = -1;
    char name[6];  // enough to tell INBOX apart
    long values[4];
    if (!ImapIsWord(p, "STATUS") || p[6] != ' ')
        return -1;
    const char *q = ImapMailboxName(p + 7, name, sizeof name);
    if (!q) {
        // Too long to be INBOX, or no name at all.
        char big[IMAP_RESPONSE_MAX + 1];
        const char *b = ImapMailboxName(p + 7, big, sizeof big);
        return b && b[0] == ' ' && b[1] == '(' ? 1 : -1;
    }
    if (strcasecmp(name, "INBOX") != 0)
        return q[0] == ' ' && q[1] == '(' ? 1 : -1;
    if (ImapStatusOf(p, name, sizeof name, values) < 0)
        return -1;
    *messages = values[0];
    *unseen = values[1];
    *uidnext = values[2];
    *uidvalidity = values[3];
    return 0;
}

int ImapQuotable(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if (*p >= 0x80 || *p == '\r' || *p == '\n')
            return 0;
    return 1;
}

int ImapQuote(char *out, size_t size, const char *text)
{
    size_t n = 0;
    if (size < 3)
        return -1;
    out[n++] = '"';
    for (const char *p = text; *p; p++) {
        size_t need = (*p == '"' || *p == '\\') ? 2 : 1;
        // With size 5, "ab" just fits: two quotes, two letters, NUL. With size 4 the "b" is
        // refused, and out is left without closing quote or NUL.
        if (n + need + 2 > size)  // and the closing quote, and NUL
            return -1;
        if (need == 2)
            out[n++] = '\\';
        out[n++] = *p;
    }
    if (n + 2 > size)
        return -1;
    out[n++] = '"';
    out[n] = '\0';
    return 0;
}

// A read that got no response (a SockLine below 0): closed, or no answer.
static int NoAnswer(int got, char *why, size_t whySize)
{
    if (got == LINE_CLOSED) {
        std::snprintf(why, whySize, "(connection closed by the server)");
        return IMAP_CLOSED;
    }
    std::snprintf(why, whySize, "(no answer from the server)");
    return IMAP_NO_ANSWER;
}

long ImapWords(const char *p, size_t n, int *inWord)
{
    long count = 0;
    for (size_t i = 0; i < n; i++) {
        if (p[i] == ' ' || p[i] == '\r') {
            *inWord = 0;
        } else if (!*inWord) {
            *inWord = 1;
            count++;
        }
    }
    return count;
}

// The rest of an untagged SEARCH that did not fit: counted, not kept.
static int StreamSearch(int s, ImapResponse *r, char *why, size_t whySize)
{
    int inWord = 0;
    long count = ImapWords(r->text + 8, std::strlen(r->text + 8), &inWord);  // past "* SEARCH"
    long total = IMAP_RESPONSE_MAX;
    char piece[SOCK_BUFSIZE];
    for (;;) {
        int got = SockGetLine(s, piece, sizeof piece);
        if (got < 0)
            return NoAnswer(got, why, whySize);
        total += static_cast<long>(std::strlen(piece));
        if (total > IMAP_SEARCH_MAX) {
            std::snprintf(why, whySize, "(a SEARCH reply longer than %ld bytes)", IMAP_SEARCH_MAX);
            return IMAP_REFUSED;
        }
        count += ImapWords(piece, std::strlen(piece), &inWord);
        if (got == LINE_WHOLE)
            break;
    }
    std::snprintf(r->text, sizeof r->text, "* SEARCH");
    r->searchCount = count;
    return 0;
}

long ImapLiteralSize(const char *text, int n)
{
    if (n < 3 || text[n - 1] != '}')
        return -1;
    int end = n - 1;
    if (text[end - 1] == '+')
        end--;
    int start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
        start--;
    if (start == end || start == 0 || text[start - 1] != '{')
        return -1;
    long v;
    DecimalNumber(text + start, &v);
    return v;
}

// The literal's size as ImapLiteralSize reads it, and its digits as the
// server wrote them, for the message that refuses it.
static long LiteralAt(const char *text, int n, char *digits, size_t digitsSize)
{
    long v = ImapLiteralSize(text, n);
    if (v >= 0) {
        int end = n - 1 - (text[n - 2] == '+'), start = end;
        while (text[start - 1] >= '0' && text[start - 1] <= '9')
            start--;
        std::snprintf(digits, digitsSize, "%.*s", end - start, text + start);
    }
    return v;
}

ImapHeader imapHeader = {{}, 0, -1, 0, 0, 0};

void ImapHeaderReset()
{
    imapHeader.kept = 0;
    imapHeader.size = -1;
    imapHeader.have = 0;
    imapHeader.chunk = 0;
    imapHeader.drop = 0;
}

int ImapIsHeaderLiteral(const char *text, int n)
{
    const char *p = ImapAfterTag(text, "*");
    long seq;
    const char *end = p ? DecimalNumber(p, &seq) : nullptr;
    if (!end || strncasecmp(end, " FETCH ", 7) != 0)
        return 0;
    int open = n - 1;
    while (open > 0 && text[open] != '{')
        open--;
    if (open < 2 || text[open - 1] != ' ' || text[open - 2] != ']')
        return 0;
    // The last section before it names the header fields (RFC 9051 6.4.5).
    for (int i = open - 2; i >= 5; i--)
        if (strncasecmp(text + i - 5, "BODY[", 5) == 0)
            return strncasecmp(text + i, "HEADER.FIELDS ", 14) == 0;
    return 0;
}

int ImapHeaderBegin(long size)
{
    // A second header block in one response is read and dropped.
    int second = imapHeader.size >= 0;
    if (size > IMAP_HEADER_SKIP_MAX)
        return -1;
    imapHeader.size = size;
    imapHeader.have = 0;
    imapHeader.chunk = 0;
    imapHeader.drop = second;
    return 0;
}

int ImapHeaderBytes(int s, int now)
{
    static char dropped[4096];
    ImapHeader &h = imapHeader;
    while (h.have < h.size) {
        long left = h.size - h.have;
        int keep = !h.drop && h.kept < PREVIEW_HEADER_MAX;
        char *to = keep ? h.bytes + h.kept : dropped;
        long room = keep ? static_cast<long>(PREVIEW_HEADER_MAX - h.kept) : static_cast<long>(sizeof dropped);
        int count = static_cast<int>(left < room ? left : room);
        int got = now ? SockGetBytesNow(s, to, count, &h.chunk) : SockGetBytes(s, to, count);
        if (got != LINE_WHOLE)
            return got;
        h.chunk = 0;
        if (keep)
            h.kept += static_cast<size_t>(count);
        h.have += count;
    }
    return LINE_WHOLE;
}

int ImapRead(int s, ImapResponse *r, char *why, size_t whySize, int waits)
{
    r->searchCount = -1;
    r->text[0] = '\0';
    ImapHeaderReset();
    int n = 0;
    for (int waited = 0;;) {
        int got = SockGetLine(s, r->text + n, IMAP_RESPONSE_MAX + 1 - n);
        if (got == LINE_WAITED && n == 0 && ++waited < waits)
            continue;
        if (got == LINE_WAITED && n == 0) {
            std::snprintf(why, whySize, "(no answer from the server)");
            return IMAP_WAITED;
        }
        if (got < 0)
            return NoAnswer(got, why, whySize);
        if (got == LINE_CUT) {
            if (n == 0 && strncasecmp(r->text, "* SEARCH", 8) == 0)
                return StreamSearch(s, r, why, whySize);
            std::snprintf(why, whySize, "(a response longer than %d bytes: not read)", IMAP_RESPONSE_MAX);
            return IMAP_REFUSED;
        }
        n += static_cast<int>(std::strlen(r->text + n));
        char digits[24];
        long literal = LiteralAt(r->text, n, digits, sizeof digits);
        if (literal < 0)
            break;
        if (ImapIsHeaderLiteral(r->text, n)) {
            if (ImapHeaderBegin(literal) < 0) {
                std::snprintf(why, whySize, "(a header of %s bytes announced: velk reads at most %ld)", digits,
                              IMAP_HEADER_SKIP_MAX);
                return IMAP_REFUSED;
            }
            if (int bytes = ImapHeaderBytes(s, 0); bytes != LINE_WHOLE)
                return NoAnswer(bytes, why, whySize);
            continue;
        }
        // The literal, and the rest of the line after it, must fit too.
        if (literal > IMAP_RESPONSE_MAX - n) {
            std::snprintf(why, whySize, "(a literal of %s bytes announced: velk reads at most %d)", digits,
                          IMAP_RESPONSE_MAX);
            return IMAP_REFUSED;
        }
        if (int bytes = SockGetBytes(s, r->text + n, static_cast<int>(literal)); bytes != LINE_WHOLE)
            return NoAnswer(bytes, why, whySize);
        for (long i = 0; i < literal; i++)
            if (r->text[n + i] == '\0')
                r->text[n + i] = ' ';
        n += static_cast<int>(literal);
        r->text[n] = '\0';
    }
    if (strncasecmp(r->text, "* SEARCH", 8) == 0 && (r->text[8] == ' ' || r->text[8] == '\0')) {
        int inWord = 0;
        r->searchCount = ImapWords(r->text + 8, std::strlen(r->text + 8), &inWord);
    }
    return 0;
}
