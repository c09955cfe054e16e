// Modified UTF-7 (RFC 3501 section 5.1.3): how a folder name goes to an
// IMAP server that has not enabled UTF-8 (RFC 6855). Printable ASCII stands
// as itself, "&" as "&-", anything else as UTF-16 in the modified base64
// ("," for "/") between "&" and "-".
#pragma once

#include <cstddef>

// The UTF-8 text in modified UTF-7, into out. Returns 0, or -1 when text is
// no well-formed UTF-8, holds a control character, or out is too small.
int Mutf7Encode(const char *text, char *out, size_t size);

// A modified UTF-7 name back to UTF-8, into out. Returns 0, or -1 when it is
// not one as RFC 3501 writes it (a byte outside printable ASCII, an
// unended or empty shift other than "&-", padding bits left over, a lone
// surrogate, an encoded character that should stand as itself), or out is too small.
int Mutf7Decode(const char *text, char *out, size_t size);
