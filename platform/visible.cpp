#include "platform/visible.h"

#include <cstdio>

size_t Visible(char *dst, size_t size, const char *src)
{
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p; p++) {
        char esc[5];
        size_t len;
        if (*p == '\\') {
            esc[0] = '\\', esc[1] = '\\', len = 2;
        } else if (*p == '\n') {
            esc[0] = '\\', esc[1] = 'n', len = 2;
        } else if (*p < 0x20 || *p == 0x7F) {
            std::snprintf(esc, sizeof esc, "\\x%02x", *p);
            len = 4;
        } else {
            esc[0] = static_cast<char>(*p), len = 1;
        }
        if (n + len >= size)
            break;
        for (size_t i = 0; i < len; i++)
            dst[n++] = esc[i];
    }
    dst[n] = '\0';
    return n;
}
