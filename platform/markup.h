#pragma once

#include <cstddef>

// Writes src into dst (size > 0, always NUL-terminated) with the characters
// the markup of notifications and tooltips gives a meaning ("&", "<", ">")
// written as entities; cut at a whole entity or character. Returns the length.
size_t EscapeMarkup(char *dst, size_t size, const char *src);
