/*
 * Turns a NUL-terminated string into printable text in a buffer of limited size. Both public
 * functions run the same loop, which picks an output form for each character or byte and copies it
 * whole. They differ only in whether a line feed is escaped or kept.
 */
#include "platform/visible.h"

#include <cstdio>

#include "platform/utf8.h"

// Length of the well-formed UTF-8 sequence at p that may be shown as it is
// (2 to 4 bytes), 0 if none.
static size_t Utf8(const unsigned char *p)
{
    int n = Utf8Length(reinterpret_cast<const char *>(p), UTF8_MAX);
    // Passing UTF8_MAX above cannot read past the end of the text, since a NUL fails the check of
    // continuation bytes.
    if (n < 2 || (n == 2 && p[0] == 0xC2 && p[1] < 0xA0))
        return 0;  // not UTF-8, or a C1 control
    return static_cast<size_t>(n);
}

static size_t Shown(char *dst, size_t size, const char *src, int lineFeeds)
{
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p;) {
        char esc[5];
        size_t len = 1, take = 1;
        const char *from = esc;
        if (*p == '\\') {
            esc[0] = '\\', esc[1] = '\\', len = 2;
        } else if (*p == '\n' && !lineFeeds) {
            esc[0] = '\\', esc[1] = 'n', len = 2;
        } else if (*p == '\n' || (*p >= 0x20 && *p < 0x7F)) {
            esc[0] = static_cast<char>(*p);
        } else if (*p >= 0x80 && (take = Utf8(p)) != 0) {
            from = reinterpret_cast<const char *>(p), len = take;
        } else {
            std::snprintf(esc, sizeof esc, "\\x%02x", *p);
            // A failed Utf8 call left take at 0; without this reset p would never advance.
            len = 4, take = 1;
        }
        // Equality stops too, keeping a byte for the NUL: a four-byte escape needs size 5.
        if (n + len >= size)
            break;
        for (size_t i = 0; i < len; i++)
            dst[n++] = from[i];
        p += take;
    }
    dst[n] = '\0';
    return n;
}

size_t Visible(char *dst, size_t size, const char *src)
{
    return Shown(dst, size, src, 0);
}

size_t VisibleLines(char *dst, size_t size, const char *src)
{
    return Shown(dst, size, src, 1);
}
