// Images (from resources/images.h) as cells: each cell shows two
// pixels, the upper as the foreground of "▀" and the lower as its
// background; without UTF-8 a cell takes one colour. Scaling down takes,
// for each pixel, the commonest colour of the area it covers, or none when
// three quarters of the area are transparent (thin lines stay).
#include "platform/tty/tty.h"
#include "resources/images.h"

constexpr int MAX_COLOURS = 64, MAX_IMAGES = 16;

struct Picture : Pixels {
    int id;
};

static Picture pictures[MAX_IMAGES];
static int pictureCount;

static const Picture *Find(int id)
{
    for (int i = 0; i < pictureCount; i++)
        if (pictures[i].id == id)
            return &pictures[i];
    if (pictureCount == MAX_IMAGES)
        return nullptr;
    Picture *p = &pictures[pictureCount];
    if (DecodeImage(id, p) < 0)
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
