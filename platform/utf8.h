// Well-formed UTF-8, the one rule for every text velk shows, writes as JSON
// or cuts: RFC 3629 section 4 (table 3-7 of Unicode), so no overlong forms,
// no surrogates and nothing past U+10FFFF.
#pragma once

#include <cstddef>

constexpr size_t UTF8_MAX = 4;  // the longest sequence, in bytes

// The sequence at s, reading at most len bytes (len > 0) and none after a
// NUL, which ends a text: its length, 1 for ASCII and 2 to 4 for a
// well-formed sequence; 0 when none starts there; -1 when the len bytes are
// the start of one that they cut short.
int Utf8Length(const char *s, size_t len);
