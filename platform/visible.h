#pragma once

#include <cstddef>

// Writes src into dst (size > 0, always NUL-terminated) as one line: a
// backslash as "\\", a line feed as "\n", well-formed UTF-8 as it is, and
// every other byte (controls, C1 controls, broken sequences) as "\xNN".
// Output that does not fit is cut at a whole escape or character. Returns the
// length written.
size_t Visible(char *dst, size_t size, const char *src);

// As Visible, for text shown as lines in a window: line feeds stay line
// feeds, well-formed UTF-8 stays, and everything else (control bytes, C1
// controls, broken sequences) is written as \xNN.
size_t VisibleLines(char *dst, size_t size, const char *src);
