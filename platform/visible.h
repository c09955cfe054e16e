#pragma once

#include <cstddef>

// Writes src into dst (size > 0, always NUL-terminated) with a backslash as
// "\\", a line feed as "\n" and every other byte below 0x20, and 0x7F, as
// "\xNN"; all other bytes stay as they are. Output that does not fit is cut
// at a whole escape. Returns the length written.
size_t Visible(char *dst, size_t size, const char *src);

// As Visible, for text shown as lines in a window: line feeds stay line
// feeds, well-formed UTF-8 stays, and everything else (control bytes, C1
// controls, broken sequences) is written as \xNN.
size_t VisibleLines(char *dst, size_t size, const char *src);
