#include "platform/utf8.h"

int Utf8Length(const char *s, size_t len)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int n;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;  // below: overlong
        else if (c == 0xED)
            hi = 0x9F;  // above: a surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;  // below: overlong
        else if (c == 0xF4)
            hi = 0x8F;  // above: past U+10FFFF
    } else
        return 0;
    for (int i = 1; i < n; i++) {
        if (static_cast<size_t>(i) >= len)
            return -1;
        if (p[i] < (i == 1 ? lo : 0x80) || p[i] > (i == 1 ? hi : 0xBF))
            return 0;  // a NUL too: the text ends inside the sequence
    }
    return n;
}
