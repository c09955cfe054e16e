#include "platform/markup.h"

#include <cstring>

size_t EscapeMarkup(char *dst, size_t size, const char *src)
{
    size_t n = 0;
    for (; *src; src++) {
        const char one[2] = {*src, '\0'};
        const char *piece = *src == '&' ? "&amp;" : *src == '<' ? "&lt;" : *src == '>' ? "&gt;" : one;
        size_t len = std::strlen(piece);
        if (n + len >= size)
            break;
        std::memcpy(dst + n, piece, len);
        n += len;
    }
    dst[n] = '\0';
    return n;
}
