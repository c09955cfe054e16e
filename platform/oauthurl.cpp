#include "platform/oauthhttp.h"

#include <cstring>
#include <strings.h>

// The host of an http:// address, up to its port, path or end.
static int LoopbackHost(const char *host)
{
    size_t n = std::strcspn(host, ":/?#");
    if (host[0] == '[') {
        const char *close = std::strchr(host, ']');
        return close && close - host == 4 && std::strncmp(host, "[::1]", 5) == 0;
    }
    if (n == 9 && strncasecmp(host, "localhost", 9) == 0)
        return 1;
    // 127.a.b.c, each a decimal number up to 255.
    if (n < 9 || std::strncmp(host, "127.", 4) != 0)
        return 0;
    int parts = 0, value = -1;
    for (size_t i = 0; i <= n; i++) {
        char c = i < n ? host[i] : '.';
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 255)
                return 0;
        } else if (c == '.' && value >= 0) {
            parts++;
            value = -1;
        } else {
            return 0;
        }
    }
    return parts == 4;
}

int OAuthUrlAllowed(const char *url)
{
    for (const char *p = url; *p; p++)
        if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F || *p == '@' || *p == '\\')
            return 0;  // no blank, control byte, user part or ambiguous separator
    if (strncasecmp(url, "https://", 8) == 0)
        return url[8] != '\0' && url[8] != '/';
    if (strncasecmp(url, "http://", 7) == 0)
        return LoopbackHost(url + 7);
    return 0;
}
