#include "mail/mutf7.h"

#include <cstring>

#include "platform/utf8.h"

static const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The code point of the well-formed sequence at p (n bytes).
static unsigned CodePoint(const unsigned char *p, int n)
{
    if (n == 1)
        return p[0];
    unsigned cp = p[0] & (0xFF >> (n + 1));
    for (int i = 1; i < n; i++)
        cp = (cp << 6) | (p[i] & 0x3F);
    return cp;
}

int Mutf7Encode(const char *text, char *out, size_t size)
{
    size_t len = std::strlen(text), o = 0;
    auto Put = [&](char c) {
        if (o + 1 >= size)
            return false;
        out[o++] = c;
        return true;
    };
    for (size_t i = 0; i < len;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c <= 0x7E) {
            if (!Put(static_cast<char>(c)) || (c == '&' && !Put('-')))
                return -1;
            i++;
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            return -1;
        // A run of characters outside printable ASCII: UTF-16, base64.
        if (!Put('&'))
            return -1;
        unsigned bits = 0;
        int nbits = 0;
        while (i < len) {
            c = static_cast<unsigned char>(text[i]);
            if (c < 0x80)
                break;
            int n = Utf8Length(text + i, len - i);
            if (n <= 0)
                return -1;
            unsigned cp = CodePoint(reinterpret_cast<const unsigned char *>(text + i), n);
            if (cp < 0xA0)
                return -1;  // a C1 control
            i += static_cast<size_t>(n);
            unsigned units[2];
            int count = 1;
            if (cp >= 0x10000) {
                cp -= 0x10000;
                units[0] = 0xD800 | (cp >> 10);
                units[1] = 0xDC00 | (cp & 0x3FF);
                count = 2;
            } else {
                units[0] = cp;
            }
            for (int u = 0; u < count; u++) {
                bits = (bits << 16) | units[u];
                nbits += 16;
                while (nbits >= 6) {
                    nbits -= 6;
                    if (!Put(B64[(bits >> nbits) & 0x3F]))
                        return -1;
                }
                bits &= (1u << nbits) - 1;
            }
        }
        if (nbits > 0 && !Put(B64[(bits << (6 - nbits)) & 0x3F]))
            return -1;
        if (!Put('-'))
            return -1;
    }
    out[o] = '\0';
    return 0;
}

static int B64Value(char c)
{
    const char *p = c ? std::strchr(B64, c) : nullptr;
    return p ? static_cast<int>(p - B64) : -1;
}

// code point cp as UTF-8 into out at *o.
static bool PutUtf8(char *out, size_t size, size_t *o, unsigned cp)
{
    unsigned char b[4];
    int n;
    if (cp < 0x80) {
        b[0] = static_cast<unsigned char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    if (*o + static_cast<size_t>(n) >= size)
        return false;
    std::memcpy(out + *o, b, static_cast<size_t>(n));
    *o += static_cast<size_t>(n);
    return true;
}

int Mutf7Decode(const char *text, char *out, size_t size)
{
    size_t o = 0;
    if (size == 0)
        return -1;
    for (const char *p = text; *p;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7E)
            return -1;
        if (c != '&') {
            if (o + 1 >= size)
                return -1;
            out[o++] = *p++;
            continue;
        }
        p++;
        if (*p == '-') {
            if (o + 1 >= size)
                return -1;
            out[o++] = '&';
            p++;
            continue;
        }
        unsigned bits = 0, high = 0;
        int nbits = 0, units = 0;
        for (; *p && *p != '-'; p++) {
            int v = B64Value(*p);
            if (v < 0)
                return -1;
            bits = (bits << 6) | static_cast<unsigned>(v);
            nbits += 6;
            if (nbits < 16)
                continue;
            nbits -= 16;
            unsigned unit = (bits >> nbits) & 0xFFFF;
            bits &= (1u << nbits) - 1;
            units++;
            if (high) {
                if (unit < 0xDC00 || unit > 0xDFFF)
                    return -1;
                unsigned cp = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
                high = 0;
                if (!PutUtf8(out, size, &o, cp))
                    return -1;
            } else if (unit >= 0xD800 && unit <= 0xDBFF) {
                high = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return -1;
            } else {
                // RFC 3501: printable ASCII is never encoded, and no control is a name's.
                if (unit < 0xA0)
                    return -1;
                if (!PutUtf8(out, size, &o, unit))
                    return -1;
            }
        }
        // Unended, empty, a surrogate half, or more than padding left.
        if (*p != '-' || units == 0 || high || nbits >= 6 || bits != 0)
            return -1;
        p++;
    }
    out[o] = '\0';
    return 0;
}
