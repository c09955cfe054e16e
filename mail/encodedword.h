// RFC 2047 encoded words ("=?UTF-8?Q?caf=C3=A9?="), decoded to UTF-8 by
// glibc's iconv, for the header fields the preview shows.
#pragma once

#include <cstddef>

// Writes in[0, n) into out (at most size bytes, not NUL-terminated; what is
// written may hold NUL bytes a word encodes) with each encoded word decoded
// from its charset to UTF-8. Words next to each other with only blanks
// between them are joined without the blanks (RFC 2047 section 6.2), and
// their bytes converted as one run, so a character split across two words
// comes out whole. A word whose B or Q text is not well-formed, or whose
// charset iconv does not know, is left as it is; bytes its charset has no
// character for become U+FFFD. Returns the length written.
size_t DecodeEncodedWords(const char *in, size_t n, char *out, size_t size);
