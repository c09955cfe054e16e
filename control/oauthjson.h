// The authorization server's JSON replies (RFC 6749 5.1 and 5.2, RFC 8628
// 3.2 and 3.5), read in place: a member of the top-level object by its
// name. Bounded in depth and in what it copies; the server's text is
// hostile, so a reply that is not one JSON object is no reply at all.
#pragma once

#include <cstddef>

enum JsonGot {
    JSON_FOUND = 0,
    JSON_ABSENT = 1,    // no such member (or null)
    JSON_BAD = -1,      // not one JSON object, nested too deep, or the member of another type
    JSON_TOO_LONG = -2  // a string longer than the buffer given
};

// The string member name, unescaped into out (UTF-8, NUL-terminated; a
// control character or a NUL in it is JSON_BAD).
int JsonText(const char *json, size_t n, const char *name, char *out, size_t size);

// The number member name (or a string of digits, as some servers send
// expires_in), its whole part, from 0 up to 1,000,000,000.
int JsonNumber(const char *json, size_t n, const char *name, long *value);
