// The server-field parser against any text: it never reads or writes out of
// bounds; an accepted text gives a NUL-terminated host that fits, a port from
// 1 to 65535 and a known scheme; a refused one a reason in parentheses; and
// an accepted host and port written back as pop3s://[v6]:port or
// pop3s://host:port read again as the same.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail/server.h"

namespace {

[[noreturn]] void Fail(const char *what, const std::string &text)
{
    dprintf(2, "fuzz_server: %s for \"%s\"\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int port = data[0] & 1 ? 109 : 110;
    // The settings hold at most 199 bytes, without NUL.
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1 > 199 ? 199 : size - 1);
    text = text.c_str();
    Server s;
    char why[160];
    std::memset(why, 0x55, sizeof why);
    if (ParseServer(text.c_str(), port, &s, why, sizeof why) < 0) {
        size_t n = strnlen(why, sizeof why);
        if (n == sizeof why || n < 2 || why[0] != '(' || why[n - 1] != ')')
            Fail("refused without a reason in parentheses", text);
        return 0;
    }
    size_t hostLen = strnlen(s.host, sizeof s.host);
    if (hostLen == sizeof s.host)
        Fail("host not NUL-terminated", text);
    if (s.port < 1 || s.port > 65535)
        Fail("port out of range", text);
    if ((s.scheme != SCHEME_PLAIN && s.scheme != SCHEME_STLS && s.scheme != SCHEME_TLS) ||
        !s.protocol)
        Fail("unknown scheme", text);
    if (text.find("://") == std::string::npos || hostLen == 0)
        return 0;
    unsigned char addr[16];
    bool v6 = inet_pton(AF_INET6, s.host, addr) == 1;
    std::string again = "pop3s://" + (v6 ? "[" + std::string(s.host) + "]" : std::string(s.host)) + ":" +
                        std::to_string(s.port);
    Server t;
    if (ParseServer(again.c_str(), port, &t, why, sizeof why) < 0 || std::strcmp(t.host, s.host) != 0 ||
        t.port != s.port || t.scheme != SCHEME_TLS)
        Fail("host and port written back read differently", text);
    return 0;
}
