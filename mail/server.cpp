#include "mail/server.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <idn2.h>
#include <strings.h>

#include "mail/imap.h"
#include "mail/pop3.h"
#include "platform/utf8.h"

constexpr int POP3S_PORT = 995;  // RFC 8314
constexpr int IMAP_PORT = 143;
constexpr int IMAPS_PORT = 993;  // RFC 8314

// The schemes a server text may begin with: how to talk to the server, and
// the protocol table its conversation goes through. A protocol is added
// here, one row a scheme.
static const struct {
    const char *name;
    ServerScheme scheme;
    const ProtocolOps *protocol;
    int port;  // 0: the POP3 port the settings give
} SCHEMES[] = {
    {"pop3+insecure", SCHEME_PLAIN, &pop3Protocol, 0},
    {"pop3", SCHEME_STLS, &pop3Protocol, 0},
    {"pop3s", SCHEME_TLS, &pop3Protocol, POP3S_PORT},
    {"imap+insecure", SCHEME_PLAIN, &imapProtocol, IMAP_PORT},
    {"imap", SCHEME_STLS, &imapProtocol, IMAP_PORT},
    {"imaps", SCHEME_TLS, &imapProtocol, IMAPS_PORT},
};

const ProtocolOps *DefaultProtocol()
{
    return SCHEMES[0].protocol;  // pop3+insecure: what a text without a scheme is
}

// A port of RFC 793: 1 to 65535, digits only. Returns it, or -1.
static int Port(const char *p, size_t len)
{
    // Five digits at most keep v below 100000, so it cannot overflow. "00110" is 110, but "000110"
    // is refused for its length.
    if (len == 0 || len > 5)
        return -1;
    int v = 0;
    for (size_t i = 0; i < len; i++) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v >= 1 && v <= 65535 ? v : -1;
}

// host, host:port, [v6] or [v6]:port in text[0..len). Returns 0, or -1 with why.
static int HostPort(const char *text, size_t len, Server *out, char *why, size_t whySize)
{
    // host and port point into text and go with lengths, since text[len] need not be a NUL:
    // ParseServer leaves a final "/" out of len.
    const char *host = text;
    size_t hostLen = len;
    const char *port = nullptr;
    size_t portLen = 0;
    int v6 = 0;
    if (std::memchr(text, '@', len)) {
        // "pop3s://ann@host" or "ann:pw@host": the whole name would go to
        // the name server, user name and all, and never resolve.
        std::snprintf(why, whySize, "(server: the user name goes in its own field, not before \"@\")");
        return -1;
    }
    if (len > 0 && text[0] == '[') {
        const char *close = static_cast<const char *>(std::memchr(text, ']', len));
        if (!close) {
            std::snprintf(why, whySize, "(server: \"[\" without \"]\")");
            return -1;
        }
        host = text + 1;
        hostLen = static_cast<size_t>(close - host);
        // For "[::1]:995" len is 9 and "]" is at 4, so rest is 4: the colon and a port of three
        // digits.
        size_t rest = len - static_cast<size_t>(close + 1 - text);
        if (rest > 0) {
            if (close[1] != ':') {
                std::snprintf(why, whySize, "(server: text after \"]\")");
                return -1;
            }
            port = close + 2;
            portLen = rest - 1;
        }
        v6 = 1;
    } else if (const char *colon = static_cast<const char *>(std::memchr(text, ':', len))) {
        // With a second colon, address and port cannot be told apart. ParseServer shows this
        // refusal only after a scheme; a bare "::1" becomes the host as a whole.
        if (std::memchr(colon + 1, ':', len - static_cast<size_t>(colon + 1 - text))) {
            std::snprintf(why, whySize, "(server: an IPv6 address goes in brackets, [like::this])");
            return -1;
        }
        hostLen = static_cast<size_t>(colon - text);
        port = colon + 1;
        portLen = len - hostLen - 1;
    }
    if (hostLen == 0) {
        std::snprintf(why, whySize, "(server: no host name)");
        return -1;
    }
    // A length equal to the size is refused too, as the NUL needs a byte.
    if (hostLen >= sizeof out->host) {
        std::snprintf(why, whySize, "(server: host name too long)");
        return -1;
    }
    // The cast matters where char is signed: the bytes of a UTF-8 name would be negative there and
    // pass for control bytes.
    for (size_t i = 0; i < hostLen; i++)
        if (static_cast<unsigned char>(host[i]) <= ' ' || host[i] == '/' || host[i] == '\x7f') {
            std::snprintf(why, whySize, "(server: a blank, \"/\" or control byte in the host name)");
            return -1;
        }
    std::memcpy(out->host, host, hostLen);
    out->host[hostLen] = '\0';
    unsigned char addr[16];
    // Only the validity is wanted, the binary address is dropped. It runs on the copy in out->host
    // because inet_pton needs a NUL after the address. A name in brackets fails here.
    if (v6 && inet_pton(AF_INET6, out->host, addr) != 1) {
        std::snprintf(why, whySize, "(server: not an IPv6 address in the brackets)");
        return -1;
    }
    // port is set as soon as there is a colon, so "host:" has an empty port and is refused rather
    // than given the default.
    if (port) {
        int p = Port(port, portLen);
        if (p < 0) {
            std::snprintf(why, whySize, "(server: the port is not a number from 1 to 65535)");
            return -1;
        }
        out->port = p;
    }
    return 0;
}

static int Hex(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The path after the host's "/": the folder's name as the server names it,
// its hierarchy separator included, "%XX" a byte (RFC 3986 section 2.1, as
// RFC 5092's IMAP URLs write a mailbox), UTF-8 as it is. "" or a last "/"
// alone ("imaps://host/", as a browser writes it) is INBOX. POP3 has one
// mailbox: a path there is refused. Returns 0, or -1 with why.
static int FolderPath(const char *path, Server *out, char *why, size_t whySize)
{
    size_t len = std::strlen(path);
    if (len > 0 && path[len - 1] == '/')
        len--;
    if (len == 0)
        return 0;
    if (out->protocol != &imapProtocol) {
        std::snprintf(why, whySize, "(server: a POP3 server has one mailbox, so no folder goes after the host)");
        return -1;
    }
    char name[FOLDER_NAME_SIZE + 1];
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        char c = path[i];
        if (c == '%') {
            int hi = i + 2 < len ? Hex(path[i + 1]) : -1, lo = hi >= 0 ? Hex(path[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                std::snprintf(why, whySize, "(server: \"%%\" in the folder is not followed by two hex digits)");
                return -1;
            }
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '?' || c == '#' || c == ';') {
            std::snprintf(why, whySize, "(server: \"%c\" in the folder: write it as %%%02X)", c, c);
            return -1;
        }
        if (c == '\0') {
            std::snprintf(why, whySize, "(server: a NUL byte (%%00) in the folder)");
            return -1;
        }
        if (n < sizeof name - 1)
            name[n++] = c;
    }
    name[n] = '\0';
    char reason[96];
    if (FolderNameRefused(name, reason, sizeof reason) < 0) {
        std::snprintf(why, whySize, "(server: %s)", reason);
        return -1;
    }
    std::memcpy(out->folder, name, n + 1);
    return 0;
}

int ParseServer(const char *text, int port, Server *out, char *why, size_t whySize)
{
    std::memset(out, 0, sizeof *out);
    out->scheme = SCHEME_PLAIN;
    out->protocol = DefaultProtocol();
    out->port = port;
    const char *sep = std::strstr(text, "://");
    if (!sep) {
        // The whole text is the name to look up (a failed lookup is a
        // failed connection), unless it is a well-formed host:port or
        // [v6]:port: a name with a colon never resolves.
        Server parsed = *out;
        char ignored[96];
        if (HostPort(text, std::strlen(text), &parsed, ignored, sizeof ignored) == 0)
            *out = parsed;
        else
            std::snprintf(out->host, sizeof out->host, "%s", text);
        return 0;
    }
    size_t schemeLen = static_cast<size_t>(sep - text);
    int known = 0;
    for (const auto &s : SCHEMES)
        if (std::strlen(s.name) == schemeLen && strncasecmp(text, s.name, schemeLen) == 0) {
            out->scheme = s.scheme;
            out->protocol = s.protocol;
            if (s.port)
                out->port = s.port;
            known = 1;
        }
    if (!known) {
        std::snprintf(why, whySize,
                      "(server: unknown scheme \"%.*s\"; pop3s, pop3, imaps, imap, or with +insecure)",
                      static_cast<int>(schemeLen > 20 ? 20 : schemeLen), text);
        return -1;
    }
    const char *rest = sep + 3;
    size_t len = std::strlen(rest);
    // The host ends at the first "/" (none is in a host or an IPv6 address);
    // the folder's path follows.
    if (const char *slash = std::strchr(rest, '/')) {
        len = static_cast<size_t>(slash - rest);
        if (FolderPath(slash + 1, out, why, whySize) < 0)
            return -1;
    }
    return HostPort(rest, len, out, why, whySize);
}

const ProtocolOps *ServerProtocolOf(const char *text)
{
    Server server;
    char why[160];  // the reason is not wanted here
    return ParseServer(text, 0, &server, why, sizeof why) == 0 ? server.protocol : DefaultProtocol();
}

int ServerPort(const char *text, int port)
{
    Server server;
    char why[160];  // the reason is not wanted here
    return ParseServer(text, port, &server, why, sizeof why) == 0 ? server.port : port;
}

// libidn2 is opened at the first host name that is not ASCII, as glibc opens
// it for AI_IDN: nearly every server name is ASCII, and those never map it
// (nor the libunistring it brings).
static struct {
    int loaded;  // 0 not tried, 1 loaded, -1 missing
    decltype(&idn2_to_ascii_8z) toAscii;
    decltype(&idn2_strerror) strerror;
    decltype(&idn2_free) free;
} idn2;

// F is deduced from the field passed in, so each symbol is cast to the type libidn2's header
// declares for it.
template <typename F>
static bool Sym(void *lib, const char *name, F &f)
{
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

static int LoadIdn2()
{
    // Both outcomes are remembered: after a failure the library is not looked for again, and after
    // a success it stays open, since the pointers lead into it.
    if (idn2.loaded)
        return idn2.loaded;
    idn2.loaded = -1;
    void *lib = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return idn2.loaded;
    // All three functions or none: after dlclose a pointer already filled in leads nowhere, so
    // they may be called only while loaded is 1.
    if (Sym(lib, "idn2_to_ascii_8z", idn2.toAscii) && Sym(lib, "idn2_strerror", idn2.strerror) &&
        Sym(lib, "idn2_free", idn2.free))
        idn2.loaded = 1;
    else
        dlclose(lib);
    return idn2.loaded;
}

int AsciiHost(char *host, size_t size, char *why, size_t whySize)
{
    size_t len = std::strlen(host);
    int ascii = 1;
    // The whole name is checked, one UTF-8 sequence at a time, before libidn2 is considered; a
    // single sequence longer than one byte clears ascii for good.
    for (size_t i = 0; i < len;) {
        int n = Utf8Length(host + i, len - i);
        if (n <= 0) {
            std::snprintf(why, whySize, "(server: the host name is neither ASCII nor UTF-8)");
            return -1;
        }
        ascii &= n == 1;
        i += static_cast<size_t>(n);
    }
    if (ascii)
        return 0;
    if (LoadIdn2() < 0) {
        std::snprintf(why, whySize, "(server: non-ASCII host names need libidn2 (Debian package libidn2-0))");
        return -1;
    }
    char *alabel = nullptr;
    // libidn2 allocates alabel, so it is released below with the library's own idn2_free, whether
    // it fits or not.
    int rc = idn2.toAscii(host, &alabel, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
        std::snprintf(why, whySize, "(server: bad international name: %s)", idn2.strerror(rc));
        return -1;
    }
    size_t n = std::strlen(alabel);
    // The A-label can be longer than the name it replaces: "bücher.de" takes 10 bytes in UTF-8,
    // "xn--bcher-kva.de" 16. When it does not fit, host keeps the old name.
    int fits = n < size;
    if (fits)
        std::memcpy(host, alabel, n + 1);
    else
        std::snprintf(why, whySize, "(server: host name too long)");
    idn2.free(alabel);
    return fits ? 0 : -1;
}
