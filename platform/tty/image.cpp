// Images (XPM 3, from resources/images.h) as cells: each cell shows two
// pixels, the upper as the foreground of "▀" and the lower as its
// background; without UTF-8 a cell takes one colour. Scaling down takes,
// for each pixel, the commonest colour of the area it covers, or none when
// three quarters of the area are transparent (thin lines stay).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/tty/tty.h"
#include "resources/images.h"

constexpr int MAX_SIDE = 64, MAX_COLOURS = 64, MAX_IMAGES = 16;

struct Picture {
    int id, w, h;
    int px[MAX_SIDE * MAX_SIDE];  // 0xRRGGBB or RGB_NONE
};

static Picture pictures[MAX_IMAGES];
static int pictureCount;

// Shown for an image that is missing or does not parse: a grey square.
static const char *const placeholder[] = {
    "4 4 2 1", ". c None", "g c #808080", "gggg", "g..g", "g..g", "gggg",
};

static int ParseColour(const char *colourText)
{
    // The "c" key's value: #RGB, #RRGGBB, #RRRRGGGGBBBB, None, or a few names.
    const char *v = nullptr;
    for (const char *p = colourText; *p; p++)
        if (*p == 'c' && (p == colourText || p[-1] == ' ' || p[-1] == '\t') && (p[1] == ' ' || p[1] == '\t')) {
            v = p + 1;
            while (*v == ' ' || *v == '\t')
                v++;
            break;
        }
    if (!v || strncasecmp(v, "none", 4) == 0)
        return RGB_NONE;
    if (*v == '#') {
        size_t n = std::strspn(v + 1, "0123456789abcdefABCDEF");
        unsigned long x = n ? std::strtoul(v + 1, nullptr, 16) : 0;
        if (n == 3)
            return static_cast<int>((x >> 8 & 0xF) * 0x110000 + (x >> 4 & 0xF) * 0x1100 + (x & 0xF) * 0x11);
        if (n == 6)
            return static_cast<int>(x & 0xFFFFFF);
        if (n == 12) {
            char part[3][3] = {{v[1], v[2], 0}, {v[5], v[6], 0}, {v[9], v[10], 0}};
            return static_cast<int>(std::strtoul(part[0], nullptr, 16) << 16 |
                                    std::strtoul(part[1], nullptr, 16) << 8 | std::strtoul(part[2], nullptr, 16));
        }
        return 0;
    }
    return strncasecmp(v, "white", 5) == 0 ? 0xFFFFFF : 0;
}

static int Parse(const char *const *xpm, Picture *p)
{
    int w, h, ncolours, cpp;
    if (!xpm || !xpm[0] || std::sscanf(xpm[0], "%d %d %d %d", &w, &h, &ncolours, &cpp) != 4 || w < 1 ||
        h < 1 || w > MAX_SIDE || h > MAX_SIDE || ncolours < 1 || ncolours > MAX_COLOURS || cpp < 1 || cpp > 2)
        return -1;
    char keys[MAX_COLOURS][2];
    int rgb[MAX_COLOURS];
    for (int i = 0; i < ncolours; i++) {
        const char *line = xpm[1 + i];
        if (!line || std::strlen(line) < static_cast<size_t>(cpp))
            return -1;
        std::memcpy(keys[i], line, static_cast<size_t>(cpp));
        rgb[i] = ParseColour(line + cpp);
    }
    for (int y = 0; y < h; y++) {
        const char *row = xpm[1 + ncolours + y];
        if (!row || std::strlen(row) < static_cast<size_t>(w * cpp))
            return -1;
        for (int x = 0; x < w; x++) {
            int c = RGB_NONE;
            for (int i = 0; i < ncolours; i++)
                if (std::memcmp(keys[i], row + x * cpp, static_cast<size_t>(cpp)) == 0)
                    c = rgb[i];
            p->px[y * w + x] = c;
        }
    }
    p->w = w, p->h = h;
    return 0;
}

static const Picture *Find(int id)
{
    for (int i = 0; i < pictureCount; i++)
        if (pictures[i].id == id)
            return &pictures[i];
    if (pictureCount == MAX_IMAGES)
        return nullptr;
    Picture *p = &pictures[pictureCount];
    if (Parse(FindImage(id), p) < 0 && Parse(placeholder, p) < 0)
        return nullptr;
    p->id = id;
    pictureCount++;
    return p;
}

// The colour of target pixel (tx, ty) of a tw x th scaling.
static int Sample(const Picture *p, int tx, int ty, int tw, int th)
{
    int x0 = tx * p->w / tw, x1 = (tx + 1) * p->w / tw;
    int y0 = ty * p->h / th, y1 = (ty + 1) * p->h / th;
    if (x1 <= x0)
        x1 = x0 + 1;
    if (y1 <= y0)
        y1 = y0 + 1;
    int seen[MAX_COLOURS], count[MAX_COLOURS], kinds = 0, opaque = 0, total = 0;
    for (int y = y0; y < y1 && y < p->h; y++)
        for (int x = x0; x < x1 && x < p->w; x++) {
            total++;
            int c = p->px[y * p->w + x];
            if (c == RGB_NONE)
                continue;
            opaque++;
            int k = 0;
            while (k < kinds && seen[k] != c)
                k++;
            if (k == kinds && kinds < MAX_COLOURS)
                seen[kinds] = c, count[kinds++] = 0;
            if (k < kinds)
                count[k]++;
        }
    if (opaque * 4 < total || kinds == 0)
        return RGB_NONE;
    int best = 0;
    for (int k = 1; k < kinds; k++)
        if (count[k] > count[best])
            best = k;
    return seen[best];
}

int TtyImageCell(int id, int r, int c, int rows, int cols, int *top, int *bottom)
{
    const Picture *p = Find(id);
    if (!p || rows < 1 || cols < 1)
        return -1;
    *top = Sample(p, c, 2 * r, cols, 2 * rows);
    *bottom = Sample(p, c, 2 * r + 1, cols, 2 * rows);
    return 0;
}

void TtyDrawImage(int id, int row, int col, int rows, int cols)
{
    int colours = has_colors();
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            int top, bottom;
            if (TtyImageCell(id, r, c, rows, cols, &top, &bottom) < 0)
                return;
            if (top == RGB_NONE && bottom == RGB_NONE)
                continue;  // what is below shows through
            int y = row + r, x = col + c;
            if (!colours) {
                TtyAttr(A_NORMAL, 0);
                if (TtyUtf8())
                    TtyPutChar(y, x, top == RGB_NONE ? 0x2584 : bottom == RGB_NONE ? 0x2580 : 0x2588);
                else
                    mvaddch(y, x, '#');
            } else if (!TtyUtf8()) {
                TtyAttr(A_NORMAL, TtyPair(-1, TtyColour(top != RGB_NONE ? top : bottom)));
                mvaddch(y, x, ' ');
            } else if (top == RGB_NONE) {
                TtyAttr(A_NORMAL, TtyPair(TtyColour(bottom), -1));
                TtyPutChar(y, x, 0x2584);  // ▄
            } else {
                TtyAttr(A_NORMAL, TtyPair(TtyColour(top), bottom == RGB_NONE ? -1 : TtyColour(bottom)));
                TtyPutChar(y, x, 0x2580);  // ▀
            }
        }
    TtyAttr(A_NORMAL, 0);
}
