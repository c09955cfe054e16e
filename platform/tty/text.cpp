// Text and colours in ncurses mode. Every byte that reaches the terminal is
// a printable character: control bytes, C1 controls and broken UTF-8 show as
// \xNN, so no escape sequence from a server or a file gets through.
#include <cstdio>
#include <cwchar>

#include "platform/tty/tty.h"

// Below 256 colours this searches a fixed table; otherwise it compares the closest cube colour
// with the closest grey by squared distance.
int TtyColour(int rgb)
{
    if (rgb < 0 || !has_colors())
        return -1;
    int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    if (COLORS >= 256) {
        // The 6x6x6 cube or the grey ramp of the 256-colour palette.
        auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
        // level cuts midway between the cube's intensities 0, 95, 135, 175, 215 and 255, and value
        // turns a level back into its intensity: 100 gives level 1, which stands for 95.
        auto value = [](int l) { return l ? 55 + 40 * l : 0; };
        int lr = level(r), lg = level(g), lb = level(b);
        int cube = 16 + 36 * lr + 6 * lg + lb;
        int dc = (value(lr) - r) * (value(lr) - r) + (value(lg) - g) * (value(lg) - g) +
                 (value(lb) - b) * (value(lb) - b);
        int avg = (r + g + b) / 3;
        int gi = avg > 238 ? 23 : avg < 8 ? 0 : (avg - 8) / 10;
        int gv = 8 + 10 * gi;
        int dg = (gv - r) * (gv - r) + (gv - g) * (gv - g) + (gv - b) * (gv - b);
        // A tie keeps the cube. For 128,128,128 the cube offers 102 with 135 in each channel, so
        // dc is 147; grey step 12 is exactly 128, so dg is 0 and 244 is returned.
        return dg < dc ? 232 + gi : cube;
    }
    static const int basic[16][3] = {
        {0, 0, 0},     {205, 0, 0},   {0, 205, 0},   {205, 205, 0}, {0, 0, 238},   {205, 0, 205},
        {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0},  {255, 255, 0},
        {92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
    };
    // With fewer than 16 colours only the first half of the table may be chosen. The strict
    // comparison below keeps the lower index on equal distances.
    int n = COLORS >= 16 ? 16 : 8, best = 0, bestd = 1 << 30;
    for (int i = 0; i < n; i++) {
        int d = (basic[i][0] - r) * (basic[i][0] - r) + (basic[i][1] - g) * (basic[i][1] - g) +
                (basic[i][2] - b) * (basic[i][2] - b);
        if (d < bestd)
            best = i, bestd = d;
    }
    return best;
}

int TtyPair(int fg, int bg)
{
    if (!has_colors())
        return 0;
    int pair = alloc_pair(fg, bg);
    // A failed allocation is negative; pair 0, the default pair, takes its place.
    return pair < 0 ? 0 : pair;
}

void TtyAttr(unsigned attr, int pair)
{
    // ncurses reads the pair from the int behind the last argument when that is not null, so the 0
    // is ignored and pair numbers too large for a short still work.
    attr_set(static_cast<attr_t>(attr), 0, &pair);
}

// Reads s[0] unconditionally, so len must be above 0. The result for an unprintable byte is stored
// first, and the later fallback returns rely on it.
size_t TtyUnit(const char *text, size_t len, unsigned *ch, int *cells)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    *ch = s[0];
    *cells = 0;
    if (s[0] >= 0x20 && s[0] < 0x7F) {
        *cells = 1;
        return 1;
    }
    int n = TtyUtf8() ? Utf8Length(text, len) : 0;
    if (n < 2)
        return 1;
    // The mask keeps the payload bits of the lead byte: for E2 82 AC, n is 3, the mask 0x0F leaves
    // 2, and the loop builds 0x20AC.
    unsigned c = s[0] & (0x7F >> n);
    for (int i = 1; i < n; i++)
        c = c << 6 | (s[i] & 0x3F);
    // A combining mark has width 0, so it too is given out as single bytes.
    int w = wcwidth(static_cast<wchar_t>(c));
    if (w < 1 || c < 0xA0)
        return 1;  // C1 controls and other unprintables: byte by byte
    *ch = c;
    *cells = w;
    return static_cast<size_t>(n);
}

int TtyTextCells(const char *text, size_t len)
{
    int cells = 0;
    for (size_t i = 0; i < len && text[i];) {
        unsigned ch;
        int w;
        i += TtyUnit(text + i, len - i, &ch, &w);
        // Four cells is the width of \xNN in TtyPutText; the two must agree.
        cells += w ? w : 4;
    }
    return cells;
}

void TtyPutChar(int row, int col, unsigned ch)
{
    wchar_t w[2] = {static_cast<wchar_t>(ch), 0};
    mvaddnwstr(row, col, w, 1);
}

int TtyPutText(int row, int col, int width, const char *text, size_t len)
{
    int used = 0;
    for (size_t i = 0; i < len && text[i];) {
        unsigned ch;
        int w;
        i += TtyUnit(text + i, len - i, &ch, &w);
        if (w) {
            // A two-cell character with one cell left ends the drawing, even if narrower text
            // follows.
            if (used + w > width)
                break;
            TtyPutChar(row, col + used, ch);
            used += w;
        } else {
            if (used + 4 > width)
                break;
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", ch & 0xFF);
            mvaddnstr(row, col + used, esc, 4);
            used += 4;
        }
    }
    return used;
}

// Cell by cell, so the current attributes apply.
void TtyFill(int row, int col, int rows, int cols)
{
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            mvaddch(row + r, col + c, ' ');
}

void TtyBox(int row, int col, int rows, int cols)
{
    if (rows < 2 || cols < 2)
        return;
    // Edges stop short of the corners, so a 2x2 box is corners alone; the inside is left
    // untouched.
    for (int c = 1; c < cols - 1; c++) {
        mvaddch(row, col + c, ACS_HLINE);
        mvaddch(row + rows - 1, col + c, ACS_HLINE);
    }
    for (int r = 1; r < rows - 1; r++) {
        mvaddch(row + r, col, ACS_VLINE);
        mvaddch(row + r, col + cols - 1, ACS_VLINE);
    }
    mvaddch(row, col, ACS_ULCORNER);
    mvaddch(row, col + cols - 1, ACS_URCORNER);
    mvaddch(row + rows - 1, col, ACS_LLCORNER);
    mvaddch(row + rows - 1, col + cols - 1, ACS_LRCORNER);
}
