// RFC 2047 encoded words: B (base64) and Q, any charset glibc's iconv knows.
#include "mail/encodedword.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <strings.h>

namespace {

constexpr size_t CHARSET_MAX = 64;   // longer than any registered charset name
constexpr size_t RUN_MAX = 16384;    // decoded bytes converted at once (a header block is no larger)

struct Word {
    size_t start, end;         // the word in the input, "=?" to "?=" inclusive
    char charset[CHARSET_MAX];  // without an RFC 2231 language ("*en")
    size_t textStart, textEnd;
    char encoding;  // 'B' or 'Q'
};

// A charset name as RFC 2047's token allows it, and nothing iconv could
// read as more than a name ("//IGNORE", a path).
int CharsetChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
           c == '+' || c == ':' || c == '.' || c == '*';
}

// The encoded word starting at in[i], if one does.
int ParseWord(const char *in, size_t n, size_t i, Word *w)
{
    if (i + 1 >= n || in[i] != '=' || in[i + 1] != '?')
        return 0;
    size_t p = i + 2, c = 0;
    while (p < n && CharsetChar(static_cast<unsigned char>(in[p]))) {
        if (c + 1 >= sizeof w->charset)
            return 0;
        w->charset[c++] = in[p++];
    }
    w->charset[c] = '\0';
    if (char *lang = std::strchr(w->charset, '*'))
        *lang = '\0';
    if (!w->charset[0] || p + 2 >= n || in[p] != '?' || in[p + 2] != '?')
        return 0;
    char e = in[p + 1];
    if (e != 'B' && e != 'b' && e != 'Q' && e != 'q')
        return 0;
    w->encoding = e == 'b' || e == 'B' ? 'B' : 'Q';
    p += 3;
    w->textStart = p;
    while (p < n && in[p] > ' ' && in[p] < 0x7F && in[p] != '?')
        p++;
    if (p + 1 >= n || in[p] != '?' || in[p + 1] != '=')
        return 0;
    w->textEnd = p;
    w->start = i;
    w->end = p + 2;
    return 1;
}

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The word's bytes appended to out (room for size, at least the text's
// length); -1 when its text is not well-formed, and nothing kept.
long DecodeText(const char *t, size_t len, char encoding, unsigned char *out)
{
    size_t o = 0;
    if (encoding == 'Q') {
        for (size_t i = 0; i < len; i++) {
            if (t[i] == '_') {
                out[o++] = ' ';
            } else if (t[i] == '=') {
                int hi = i + 2 < len ? HexValue(t[i + 1]) : -1;
                int lo = i + 2 < len ? HexValue(t[i + 2]) : -1;
                if (hi < 0 || lo < 0)
                    return -1;
                out[o++] = static_cast<unsigned char>(hi << 4 | lo);
                i += 2;
            } else {
                out[o++] = static_cast<unsigned char>(t[i]);
            }
        }
        return static_cast<long>(o);
    }
    // Base64 (RFC 4648 section 4); the padding may be left off, as many
    // mailers do, but nothing may follow it.
    size_t data = len;
    while (data > 0 && t[data - 1] == '=')
        data--;
    size_t pad = len - data;
    if (data % 4 == 1 || (pad != 0 && (len % 4 != 0 || pad != 4 - data % 4)))
        return -1;
    unsigned bits = 0;
    int have = 0;
    for (size_t i = 0; i < data; i++) {
        int v = Base64Value(t[i]);
        if (v < 0)
            return -1;
        bits = (bits << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        have += 6;
        if (have >= 8) {
            have -= 8;
            out[o++] = static_cast<unsigned char>(bits >> have);
        }
    }
    return static_cast<long>(o);
}

struct Out {
    char *p;
    size_t n, size;
};

void Put(Out *o, const char *s, size_t len)
{
    if (len > o->size - o->n)
        len = o->size - o->n;
    if (len == 0)
        return;  // o->p may be null when size is 0
    std::memcpy(o->p + o->n, s, len);
    o->n += len;
}

// Words next to each other in one charset, their bytes not yet converted.
struct Run {
    int open;
    iconv_t cd;  // from the run's charset to UTF-8
    char charset[CHARSET_MAX];
    unsigned char bytes[RUN_MAX];
    size_t n;
};

void Convert(Run *r, Out *o)
{
    if (!r->open)
        return;
    r->open = 0;
    iconv_t cd = r->cd;
    char *from = reinterpret_cast<char *>(r->bytes);
    size_t left = r->n;
    static const char replacement[] = "\xEF\xBF\xBD";  // U+FFFD
    while (left > 0 && o->n < o->size) {
        char *to = o->p + o->n;
        size_t room = o->size - o->n;
        size_t got = iconv(cd, &from, &left, &to, &room);
        int why = errno;
        o->n = o->size - room;
        if (got != static_cast<size_t>(-1) || why == E2BIG)
            break;
        // EILSEQ: a byte with no character; EINVAL: a character the run
        // leaves unfinished.
        Put(o, replacement, 3);
        if (why != EILSEQ)
            break;
        from++;
        left--;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv_close(cd);
}

int OnlyBlanks(const char *s, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++)
        if (s[i] != ' ' && s[i] != '\t')
            return 0;
    return 1;
}

}  // namespace

size_t DecodeEncodedWords(const char *in, size_t n, char *out, size_t size)
{
    static Run run;
    static unsigned char bytes[RUN_MAX];
    run.open = 0;
    Out o = {out, 0, size};
    size_t i = 0, plain = 0;  // plain: where the text not yet written starts
    while (i < n && o.n < o.size) {
        Word w;
        if (!ParseWord(in, n, i, &w)) {
            i++;
            continue;
        }
        long got = w.textEnd - w.textStart <= sizeof bytes
                       ? DecodeText(in + w.textStart, w.textEnd - w.textStart, w.encoding, bytes)
                       : -1;
        size_t len = got < 0 ? 0 : static_cast<size_t>(got);
        int next = run.open && OnlyBlanks(in, plain, w.start);
        int same = next && strcasecmp(run.charset, w.charset) == 0 && run.n + len <= sizeof run.bytes;
        iconv_t cd = got < 0 || same ? nullptr : iconv_open("UTF-8", w.charset);
        if (got < 0 || cd == reinterpret_cast<iconv_t>(-1)) {
            i = w.end;  // left as it is, with the text around it
            continue;
        }
        if (!same) {
            Convert(&run, &o);
            if (!next)
                Put(&o, in + plain, w.start - plain);
            run.open = 1;
            run.cd = cd;
            run.n = 0;
            std::memcpy(run.charset, w.charset, sizeof run.charset);
        }
        std::memcpy(run.bytes + run.n, bytes, len);
        run.n += len;
        i = plain = w.end;
    }
    Convert(&run, &o);
    if (plain < n)
        Put(&o, in + plain, n - plain);
    return o.n;
}
