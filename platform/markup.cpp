/*
 * Copies text while replacing markup characters with entities, stopping before the first piece
 * that would not fit whole.
 */
#include "platform/markup.h"

#include <cstring>

size_t EscapeMarkup(char *dst, size_t size, const char *src)
{
    size_t n = 0;
    while (*src) {
        const char *piece = *src == '&' ? "&amp;" : *src == '<' ? "&lt;" : *src == '>' ? "&gt;" : nullptr;
        size_t len = piece ? std::strlen(piece) : 1;
        if (!piece) {
            // A character whole: its continuation bytes go with it.
            piece = src;
            while (len < 4 && (static_cast<unsigned char>(src[len]) & 0xC0) == 0x80)
                len++;
        }
        // Keeps one byte for the NUL: with size 5 an "&" is left out, as 0 + 5 >= 5, while size 6
        // holds it.
        if (n + len >= size)
            break;
        std::memcpy(dst + n, piece, len);
        n += len;
        src += piece == src ? len : 1;
    }
    dst[n] = '\0';
    return n;
}
