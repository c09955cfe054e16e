// The preview's list and its header reader.
#include "mail/preview.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "mail/encodedword.h"
#include "platform/utf8.h"

PreviewList lastPreview;

void ResetPreview()
{
    memset(&lastPreview, 0, sizeof lastPreview);
}

void AddPreview(const MailPreview &e)
{
    if (lastPreview.count == PREVIEW_MAX) {
        lastPreview.more++;
        lastPreview.count--;
    }
    memmove(&lastPreview.entry[1], &lastPreview.entry[0], lastPreview.count * sizeof lastPreview.entry[0]);
    lastPreview.entry[0] = e;
    lastPreview.count++;
}

static int Blank(char c)
{
    return c == ' ' || c == '\t';
}

// The end of the line starting at i: its line feed, or n.
static size_t LineEnd(const char *raw, size_t n, size_t i)
{
    const void *lf = memchr(raw + i, '\n', n - i);
    return lf ? static_cast<size_t>(static_cast<const char *>(lf) - raw) : n;
}

// Whether the line [i, end) holds nothing but its line break: the end of the header.
static int EmptyLine(const char *raw, size_t i, size_t end)
{
    return end == i || (end == i + 1 && raw[i] == '\r');
}

// The value of the first field named name in the header (RFC 5322 section
// 2.2: "Name:", a blank before the colon allowed as its obsolete syntax
// does), unfolded (section 2.2.3) with every run of blanks made one blank,
// none at either end; a carriage return before a line feed dropped, any
// other byte, NUL too, kept for the caller to show. Its length, or -1.
static long Field(const char *raw, size_t n, const char *name, char *out, size_t size)
{
    size_t len = strlen(name);
    for (size_t i = 0; i < n; i = LineEnd(raw, n, i) + 1) {
        size_t end = LineEnd(raw, n, i);
        if (EmptyLine(raw, i, end))
            return -1;  // the body begins
        if (end - i <= len || strncasecmp(raw + i, name, len) != 0)
            continue;
        size_t p = i + len;
        while (p < end && Blank(raw[p]))
            p++;
        if (p == end || raw[p] != ':')
            continue;
        size_t o = 0;
        for (p++;; p = end + 1, end = LineEnd(raw, n, p)) {
            for (; p < end; p++) {
                char c = raw[p];
                if (c == '\r' && p + 1 == end && end < n)
                    continue;
                if (Blank(c) && (o == 0 || out[o - 1] == ' '))
                    continue;
                if (o < size)
                    out[o++] = Blank(c) ? ' ' : c;
            }
            // A line that begins with a blank goes on the field before it.
            if (end + 1 >= n || !Blank(raw[end + 1]))
                break;
        }
        while (o > 0 && out[o - 1] == ' ')
            o--;
        return static_cast<long>(o);
    }
    return -1;
}

// The mailbox From names first (RFC 5322 section 3.4): its display name,
// quoted strings unquoted and comments dropped, with its encoded words
// decoded; else, where it has none, its address.
static size_t Sender(const char *v, size_t n, char *out, size_t size)
{
    static char phrase[PREVIEW_HEADER_MAX], addr[PREVIEW_HEADER_MAX], group[PREVIEW_HEADER_MAX];
    size_t np = 0, na = 0, ng = 0;
    int angle = 0, hadAngle = 0;
    auto put = [&](char c) {
        char *to = angle ? addr : phrase;
        size_t &k = angle ? na : np;
        if (c == ' ' && (k == 0 || to[k - 1] == ' '))
            return;
        if (k < sizeof phrase)
            to[k++] = c;
    };
    for (size_t i = 0; i < n; i++) {
        char c = v[i];
        if (c == '"') {
            for (i++; i < n && v[i] != '"'; i++) {
                if (v[i] == '\\' && i + 1 < n)
                    i++;
                put(v[i]);
            }
        } else if (c == '(') {
            int depth = 1;
            for (i++; i < n && depth > 0; i++) {
                if (v[i] == '\\')
                    i++;
                else if (v[i] == '(')
                    depth++;
                else if (v[i] == ')')
                    depth--;
            }
            i--;
            if (!angle)
                put(' ');
        } else if (c == '<' && !angle) {
            angle = hadAngle = 1;
        } else if (c == '>' && angle) {
            angle = 0;
        } else if ((c == ',' || c == ';') && !angle) {
            if (np || hadAngle)
                break;  // the first mailbox only
        } else if (c == ':' && !angle && !hadAngle) {
            // A group's name ("Friends: ann@x, bob@y;"): its first member is the sender.
            memcpy(group, phrase, np);
            ng = np;
            np = 0;
        } else if (!angle || c != ' ') {
            put(c);
        }
    }
    while (np > 0 && phrase[np - 1] == ' ')
        np--;
    size_t start = 0;
    while (start < np && phrase[start] == ' ')
        start++;
    if (hadAngle && start < np)
        return DecodeEncodedWords(phrase + start, np - start, out, size);
    const char *text = hadAngle ? addr : phrase + start;
    size_t len = hadAngle ? na : np - start;
    if (len == 0) {
        text = group, len = ng;  // an empty group: its name
    }
    len = len < size ? len : size;
    memcpy(out, text, len);
    return len;
}

// Writes src[0, n) into dst (size > 0, NUL-terminated) as the preview shows
// it: well-formed UTF-8 as it is, a backslash doubled, a tab a blank, and as
// escapes what would hide or reorder text: every other control byte (C0,
// DEL, C1) and broken sequence as \xNN, as everywhere velk shows server text,
// and the bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069, which would turn the text after them around, velk's own
// words too) and the line and paragraph separators as \uNNNN. The marks
// (U+200E, U+200F, U+061C) stay: right-to-left text uses them and they move
// nothing beyond their neighbours. Text that does not fit ends in "…", cut
// at a whole character or escape.
static void Shown(char *dst, size_t size, const char *src, size_t n)
{
    static const char ellipsis[] = "\u2026";
    const size_t dots = sizeof ellipsis - 1;
    size_t o = 0, fit = 0;  // fit: the last cut after which the ellipsis has room
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        char esc[8];
        const char *piece = esc;
        size_t len = 1, take = 1;
        int u = c >= 0x80 ? Utf8Length(src + i, n - i) : 0;
        if (c == '\\') {
            esc[0] = '\\', esc[1] = '\\', len = 2;
        } else if (c == '\t') {
            esc[0] = ' ';
        } else if (c >= 0x20 && c < 0x7F) {
            esc[0] = static_cast<char>(c);
        } else if (u == 3 && c == 0xE2 &&
                   ((static_cast<unsigned char>(src[i + 1]) == 0x80 && static_cast<unsigned char>(src[i + 2]) >= 0xA8 &&
                     static_cast<unsigned char>(src[i + 2]) <= 0xAE) ||
                    (static_cast<unsigned char>(src[i + 1]) == 0x81 && static_cast<unsigned char>(src[i + 2]) >= 0xA6 &&
                     static_cast<unsigned char>(src[i + 2]) <= 0xA9))) {
            unsigned cp = 0x2000u | (static_cast<unsigned char>(src[i + 1]) & 0x3Fu) << 6 |
                          (static_cast<unsigned char>(src[i + 2]) & 0x3Fu);
            std::snprintf(esc, sizeof esc, "\\u%04x", cp);
            len = 6, take = 3;
        } else if (u >= 2 && !(u == 2 && c == 0xC2 && static_cast<unsigned char>(src[i + 1]) < 0xA0)) {
            piece = src + i, len = take = static_cast<size_t>(u);
        } else {
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            len = 4;
        }
        if (o + len >= size) {
            o = fit;
            if (o + dots < size) {
                memcpy(dst + o, ellipsis, dots);
                o += dots;
            }
            break;
        }
        memcpy(dst + o, piece, len);
        o += len;
        i += take;
        if (o + dots < size)
            fit = o;
    }
    dst[o] = '\0';
}

int ParsePreviewHeaders(const char *raw, size_t n, MailPreview *e)
{
    if (n > PREVIEW_HEADER_MAX)
        n = PREVIEW_HEADER_MAX;
    static char value[PREVIEW_HEADER_MAX];
    // Decoding may make a byte three (U+FFFD, a character of a one-byte charset).
    static char decoded[PREVIEW_HEADER_MAX * 4];
    int found = 0;
    e->from[0] = e->subject[0] = e->date[0] = '\0';
    long len = Field(raw, n, "From", value, sizeof value);
    if (len >= 0) {
        found = 1;
        Shown(e->from, sizeof e->from, decoded, Sender(value, static_cast<size_t>(len), decoded, sizeof decoded));
    }
    len = Field(raw, n, "Subject", value, sizeof value);
    if (len >= 0) {
        found = 1;
        size_t d = DecodeEncodedWords(value, static_cast<size_t>(len), decoded, sizeof decoded);
        Shown(e->subject, sizeof e->subject, decoded, d);
    }
    len = Field(raw, n, "Date", value, sizeof value);
    if (len >= 0) {
        found = 1;
        Shown(e->date, sizeof e->date, value, static_cast<size_t>(len));
    }
    return found ? 0 : -1;
}
