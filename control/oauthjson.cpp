#include "control/oauthjson.h"

#include <cstring>

namespace {

constexpr int DEPTH_MAX = 16;
constexpr long NUMBER_MAX = 1000000000;

struct Reader {
    const char *p, *end;
};

void Blanks(Reader &r)
{
    while (r.p < r.end && (*r.p == ' ' || *r.p == '\t' || *r.p == '\n' || *r.p == '\r'))
        r.p++;
}

int Hex4(const char *p, unsigned *value)
{
    unsigned v = 0;
    for (int i = 0; i < 4; i++) {
        char c = p[i];
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v |= static_cast<unsigned>(c - 'A' + 10);
        else
            return -1;
    }
    *value = v;
    return 0;
}

// One byte to out, or only counted when out is null. -2: no room.
int Put(char *out, size_t size, size_t *len, unsigned char c)
{
    if (out) {
        if (*len + 1 >= size)
            return -2;
        out[*len] = static_cast<char>(c);
    }
    (*len)++;
    return 0;
}

// A string at r.p (its opening quote), unescaped into out when out is not
// null. 0, -1 malformed, -2 too long.
int String(Reader &r, char *out, size_t size)
{
    if (r.p >= r.end || *r.p != '"')
        return -1;
    r.p++;
    size_t len = 0;
    int full = 0;
    while (r.p < r.end && *r.p != '"') {
        unsigned char c = static_cast<unsigned char>(*r.p++);
        if (c < 0x20)
            return -1;
        if (c != '\\') {
            full |= Put(out, size, &len, c);
            continue;
        }
        if (r.p >= r.end)
            return -1;
        char e = *r.p++;
        const char *simple = std::strchr("\"\\/bfnrt", e);
        if (e && simple) {
            static const char to[] = "\"\\/\b\f\n\r\t";
            unsigned char u = static_cast<unsigned char>(to[simple - "\"\\/bfnrt"]);
            if (u < 0x20)
                return -1;  // a control character is nothing velk takes from a server
            full |= Put(out, size, &len, u);
            continue;
        }
        if (e != 'u' || r.end - r.p < 4)
            return -1;
        unsigned cp;
        if (Hex4(r.p, &cp) < 0)
            return -1;
        r.p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (r.end - r.p < 6 || r.p[0] != '\\' || r.p[1] != 'u' || Hex4(r.p + 2, &low) < 0 || low < 0xDC00 ||
                low > 0xDFFF)
                return -1;
            r.p += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return -1;
        }
        if (cp < 0x20 || cp == 0x7F)
            return -1;
        if (cp < 0x80) {
            full |= Put(out, size, &len, static_cast<unsigned char>(cp));
        } else if (cp < 0x800) {
            full |= Put(out, size, &len, static_cast<unsigned char>(0xC0 | (cp >> 6)));
            full |= Put(out, size, &len, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            full |= Put(out, size, &len, static_cast<unsigned char>(0xE0 | (cp >> 12)));
            full |= Put(out, size, &len, static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            full |= Put(out, size, &len, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else {
            full |= Put(out, size, &len, static_cast<unsigned char>(0xF0 | (cp >> 18)));
            full |= Put(out, size, &len, static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
            full |= Put(out, size, &len, static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            full |= Put(out, size, &len, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
    }
    if (r.p >= r.end)
        return -1;
    r.p++;
    if (out) {
        if (full)
            return -2;
        out[len] = '\0';
    }
    return 0;
}

int Literal(Reader &r, const char *word)
{
    size_t n = std::strlen(word);
    if (static_cast<size_t>(r.end - r.p) < n || std::memcmp(r.p, word, n) != 0)
        return -1;
    r.p += n;
    return 0;
}

// A number as JSON writes it; its whole part into value (capped).
int Number(Reader &r, long *value)
{
    const char *start = r.p;
    if (r.p < r.end && *r.p == '-')
        r.p++;
    long v = 0;
    const char *digits = r.p;
    while (r.p < r.end && *r.p >= '0' && *r.p <= '9') {
        v = v < NUMBER_MAX ? v * 10 + (*r.p - '0') : NUMBER_MAX;
        r.p++;
    }
    if (r.p == digits)
        return -1;
    if (r.p < r.end && *r.p == '.') {
        r.p++;
        const char *frac = r.p;
        while (r.p < r.end && *r.p >= '0' && *r.p <= '9')
            r.p++;
        if (r.p == frac)
            return -1;
    }
    if (r.p < r.end && (*r.p == 'e' || *r.p == 'E')) {
        r.p++;
        if (r.p < r.end && (*r.p == '+' || *r.p == '-'))
            r.p++;
        const char *exp = r.p;
        while (r.p < r.end && *r.p >= '0' && *r.p <= '9')
            r.p++;
        if (r.p == exp)
            return -1;
    }
    if (value)
        *value = *start == '-' ? -1 : (v > NUMBER_MAX ? NUMBER_MAX : v);
    return 0;
}

int Value(Reader &r, int depth);

int Container(Reader &r, int depth, char open)
{
    if (depth >= DEPTH_MAX)
        return -1;
    char close = open == '{' ? '}' : ']';
    r.p++;
    Blanks(r);
    if (r.p < r.end && *r.p == close) {
        r.p++;
        return 0;
    }
    for (;;) {
        if (open == '{') {
            if (String(r, nullptr, 0) < 0)
                return -1;
            Blanks(r);
            if (r.p >= r.end || *r.p++ != ':')
                return -1;
        }
        if (Value(r, depth + 1) < 0)
            return -1;
        Blanks(r);
        if (r.p >= r.end)
            return -1;
        char c = *r.p++;
        if (c == close)
            return 0;
        if (c != ',')
            return -1;
        Blanks(r);
    }
}

int Value(Reader &r, int depth)
{
    Blanks(r);
    if (r.p >= r.end)
        return -1;
    switch (*r.p) {
    case '{':
    case '[':
        return Container(r, depth, *r.p);
    case '"':
        return String(r, nullptr, 0) < 0 ? -1 : 0;
    case 't':
        return Literal(r, "true");
    case 'f':
        return Literal(r, "false");
    case 'n':
        return Literal(r, "null");
    default:
        return Number(r, nullptr);
    }
}

// Finds name's value in the one object json holds: 1 with r at the value,
// 0 absent, -1 not one object. The whole text is checked first, so that a
// reply cut short or followed by more is never half believed.
int Find(const char *json, size_t n, const char *name, Reader &at)
{
    Reader whole = {json, json + n};
    Blanks(whole);
    if (whole.p >= whole.end || *whole.p != '{' || Value(whole, 0) < 0)
        return -1;
    Blanks(whole);
    if (whole.p != whole.end)
        return -1;
    Reader r = {json, json + n};
    Blanks(r);
    r.p++;
    Blanks(r);
    if (*r.p == '}')
        return 0;
    int found = 0;
    for (;;) {
        char key[64];
        int got = String(r, key, sizeof key);  // -2: longer than any name velk asks for
        Blanks(r);
        r.p++;  // the ':'
        Blanks(r);
        if (got == 0 && std::strcmp(key, name) == 0) {
            if (found)
                return -1;  // a name twice: which one the server meant is not known
            found = 1;
            at = r;
        }
        Value(r, 1);
        Blanks(r);
        if (*r.p++ == '}')
            return found;
        Blanks(r);
    }
}

}  // namespace

int JsonText(const char *json, size_t n, const char *name, char *out, size_t size)
{
    out[0] = '\0';
    Reader r;
    int f = Find(json, n, name, r);
    if (f <= 0)
        return f < 0 ? JSON_BAD : JSON_ABSENT;
    if (*r.p == 'n')
        return JSON_ABSENT;
    int got = String(r, out, size);
    if (got < 0)
        out[0] = '\0';
    return got == 0 ? JSON_FOUND : got == -2 ? JSON_TOO_LONG : JSON_BAD;
}

int JsonNumber(const char *json, size_t n, const char *name, long *value)
{
    Reader r;
    int f = Find(json, n, name, r);
    if (f <= 0)
        return f < 0 ? JSON_BAD : JSON_ABSENT;
    if (*r.p == 'n')
        return JSON_ABSENT;
    if (*r.p == '"') {
        char digits[16];
        if (String(r, digits, sizeof digits) != 0 || !digits[0])
            return JSON_BAD;
        Reader d = {digits, digits + std::strlen(digits)};
        if (Number(d, value) < 0 || d.p != d.end || *value < 0)
            return JSON_BAD;
        return JSON_FOUND;
    }
    if (Number(r, value) < 0 || *value < 0)
        return JSON_BAD;
    return JSON_FOUND;
}
