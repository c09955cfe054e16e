// Message boxes: a centred frame with the title, the text (line feeds kept,
// long lines wrapped, everything else made visible) and an OK button. Error
// boxes are red with "!", information boxes blue with "i".
#include <cstring>

#include "platform/tty/tty.h"

constexpr int MAX_LINES = 64;
static const char *boxText, *boxTitle;
static ULONG boxStyle;
static int okRow, okCol;  // where the button is, for the mouse
static const char OK_LABEL[] = "[ OK ]";

struct Line {
    const char *s;
    size_t len;
};

// The text in lines of at most width cells.
static int Wrap(const char *text, int width, Line *lines)
{
    int n = 0;
    const char *p = text;
    for (;;) {
        const char *end = std::strchr(p, '\n');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        size_t i = 0;
        do {
            size_t start = i;
            int cells = 0;
            while (i < len) {
                unsigned ch;
                int w;
                size_t u = TtyUnit(p + i, len - i, &ch, &w);
                if (!w)
                    w = 4;
                if (cells + w > width && i > start)
                    break;
                cells += w;
                i += u;
            }
            if (n < MAX_LINES)
                lines[n++] = Line{p + start, i - start};
        } while (i < len);
        if (!end)
            return n;
        p = end + 1;
    }
}

static void DrawBox()
{
    int error = (boxStyle & MB_ERROR) == MB_ERROR, info = !error && (boxStyle & MB_INFORMATION);
    int mark = error || info ? 3 : 0;
    int maxInner = COLS - 4 - mark;
    if (maxInner < 8 || LINES < 5) {
        TtyPutText(0, 0, COLS, "(terminal too small for the box)", 32);
        return;
    }
    Line lines[MAX_LINES];
    int n = Wrap(boxText, maxInner, lines);
    if (n > LINES - 4)
        n = LINES - 4;
    int inner = static_cast<int>(sizeof OK_LABEL) - 1;
    for (int i = 0; i < n; i++) {
        int c = TtyTextCells(lines[i].s, lines[i].len);
        if (c > inner)
            inner = c;
    }
    int tc = TtyTextCells(boxTitle, std::strlen(boxTitle)) + 2 - mark;
    if (tc > inner)
        inner = tc < maxInner ? tc : maxInner;
    int w = inner + mark + 4, h = n + 4;
    int top = (LINES - h) / 2, left = (COLS - w) / 2;

    int frame = error ? TtyPair(COLOR_WHITE, COLOR_RED) : info ? TtyPair(COLOR_WHITE, COLOR_BLUE) : 0;
    TtyAttr(A_NORMAL, 0);
    TtyFill(top, left, h, w);
    TtyAttr(error ? A_BOLD : A_NORMAL, error ? TtyPair(COLOR_RED, -1) : info ? TtyPair(COLOR_BLUE, -1) : 0);
    TtyBox(top, left, h, w);
    TtyAttr(A_BOLD | (frame ? A_NORMAL : A_REVERSE), frame);
    TtyFill(top, left + 1, 1, w - 2);
    int tw = TtyTextCells(boxTitle, std::strlen(boxTitle));
    if (tw > w - 4)
        tw = w - 4;
    TtyPutText(top, left + (w - tw) / 2, w - 4, boxTitle, std::strlen(boxTitle));
    if (mark) {
        TtyAttr(A_BOLD | (frame ? A_NORMAL : A_REVERSE), frame);
        mvaddstr(top + 1, left + 2, error ? "!" : "i");
    }
    TtyAttr(A_NORMAL, 0);
    for (int i = 0; i < n; i++)
        TtyPutText(top + 1 + i, left + 2 + mark, inner, lines[i].s, lines[i].len);
    okRow = top + h - 2;
    okCol = left + (w - static_cast<int>(sizeof OK_LABEL) + 1) / 2;
    TtyAttr(A_REVERSE | A_BOLD, 0);
    mvaddstr(okRow, okCol, OK_LABEL);
    TtyAttr(A_NORMAL, 0);
}

void TtyRunBox(const char *text, const char *title, ULONG style)
{
    boxText = text, boxTitle = title, boxStyle = style;
    TtySetView(DrawBox);
    TtyRedraw();
    for (;;) {
        TtyEvent ev;
        TtyNextEvent(&ev, -1);
        if (ev.kind == EV_CLOSE)
            break;
        if (ev.kind == EV_KEY && (ev.key == K_ENTER || ev.key == K_ESC))
            break;
        if (ev.kind == EV_CHAR && (ev.ch == ' ' || ev.ch == 'o' || ev.ch == 'O'))
            break;
        if (ev.kind == EV_MOUSE && (ev.button == MOUSE_RELEASE || ev.button == MOUSE_CLICK) &&
            ev.row == okRow && ev.col >= okCol && ev.col < okCol + static_cast<int>(sizeof OK_LABEL) - 1)
            break;
        if (ev.kind == EV_RESIZE || ev.kind == EV_TIMEOUT)
            TtyRedraw();
    }
    TtySetView(nullptr);
}
