// The server field: a bare host name or address, or a scheme, a host and a
// port.
//
//   host | host:port | [v6] | [v6]:port     plain POP3 (RFC 1939)
//   pop3+insecure://host[:port]             the same, said out loud
//   pop3://host[:port]                      STLS (RFC 2595) before USER
//   pop3s://host[:port]                     TLS from the first byte, port 995
//   imap+insecure://host[:port]             plain IMAP (RFC 9051, 3501), port 143
//   imap://host[:port]                      STARTTLS before LOGIN, port 143
//   imaps://host[:port]                     TLS from the first byte, port 993
//
// An IMAP server's text may end in "/FOLDER": the folder watched first
// (INBOX without one), "%XX" a byte in it; a POP3 server's never does.
#pragma once

#include <cstddef>

#include "config/folders.h"

enum ServerScheme {
    SCHEME_PLAIN,
    SCHEME_STLS,
    SCHEME_TLS,
};

// The conversation a server speaks: its protocol's table (protocol.h).
struct ProtocolOps;

constexpr int HOST_SIZE = 256;  // a DNS name is at most 253 characters

struct Server {
    ServerScheme scheme;
    const ProtocolOps *protocol;  // the scheme row's; plain POP3 without a scheme
    char host[HOST_SIZE];  // a name or an address, without brackets
    int port;
    char folder[FOLDER_NAME_SIZE];  // IMAP: the path's folder, UTF-8; "" for INBOX
};

// Reads text; port is the port of a POP3 server that names none (110, or
// 109 on request); an IMAP server without one is on 143 or 993 whatever it
// is. A text without a scheme is never refused: when it is no well-formed
// host:port, the whole text is the host name to look up (and a name that
// does not resolve is a failed connection).
// Returns 0, or -1 with why (in parentheses, for a box) when the text names
// nothing to connect to.
int ParseServer(const char *text, int port, Server *out, char *why, size_t whySize);

// The host in the form the name server, SNI and the certificate check take
// (RFC 5890): an ASCII name as it is, a UTF-8 one as its A-label (IDNA2008
// with UTS #46's non-transitional mapping, RFC 5891 section 5). Returns 0,
// or -1 with why (in parentheses) when its bytes are no UTF-8, it is no valid
// international name, or libidn2 cannot be had.
int AsciiHost(char *host, size_t size, char *why, size_t whySize);

// The protocol a connection to text speaks: its scheme row's, plain POP3's
// without a scheme and for a text that is refused.
const ProtocolOps *ServerProtocolOf(const char *text);

// The protocol of a descriptor that did not come from Socket (a test's
// socket pair): plain POP3, as a text without a scheme.
const ProtocolOps *DefaultProtocol();

// The port a connection to text goes to: the one it names (995 for pop3s://,
// 143 or 993 for IMAP without one), else port; port too for a text that is
// refused.
int ServerPort(const char *text, int port);
