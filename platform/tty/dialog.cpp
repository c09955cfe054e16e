// Drawing a dialog: the frame with its title, then every visible control
// where the template puts it.
#include <cstdio>
#include <cstring>

#include "platform/tty/tty.h"
#include "platform/tty/dialog.h"

TtyDialogRun ttyRun;

constexpr DlgScale CELLS = {1, 4, 1, 8};  // four dialog units a column, eight a row

static int FrameRows() { return DlgFrameRect(ttyRun.dlg, CELLS).cy; }
static int FrameCols() { return DlgFrameRect(ttyRun.dlg, CELLS).cx; }

int TtyDialogFits()
{
    const DlgTemplate *t = DlgTemplateOf(ttyRun.dlg);
    return t && LINES >= FrameRows() && COLS >= FrameCols();
}

Cells TtyFrameCells()
{
    int rows = FrameRows(), cols = FrameCols();
    return Cells{(LINES - rows) / 2, (COLS - cols) / 2, rows, cols};
}

Cells TtyControlCells(int index)
{
    Cells f = TtyFrameCells();
    DlgRect r = DlgControlRect(ttyRun.dlg, index, CELLS);
    int row = r.y, col = r.x, rows = r.cy, cols = r.cx;
    // Inside the border.
    if (row < 1)
        row = 1;
    if (col < 1)
        col = 1;
    if (rows < 1)
        rows = 1;
    if (cols < 1)
        cols = 1;
    if (row + rows > f.rows - 1)
        rows = f.rows - 1 - row;
    if (col + cols > f.cols - 1)
        cols = f.cols - 1 - col;
    return Cells{f.row + row, f.col + col, rows, cols};
}

int TtySliderCol(int index, int arm)
{
    const DlgControl *c = DlgControlAt(ttyRun.dlg, index);
    Cells k = TtyControlCells(index);
    return k.col + (c->increments > 1 ? arm * (k.cols - 1) / (c->increments - 1) : 0);
}

int TtySliderArm(int index, int col)
{
    const DlgControl *c = DlgControlAt(ttyRun.dlg, index);
    Cells k = TtyControlCells(index);
    if (k.cols <= 1)
        return 0;
    int arm = ((col - k.col) * (c->increments - 1) * 2 + (k.cols - 1)) / (2 * (k.cols - 1));
    return arm < 0 ? 0 : arm >= c->increments ? c->increments - 1 : arm;
}

static void Line(int row, int col, unsigned wide, chtype ascii)
{
    if (TtyUtf8())
        TtyPutChar(row, col, wide);
    else
        mvaddch(row, col, ascii);
}

static void DrawText(const DlgControl *c, Cells k)
{
    size_t len = std::strlen(c->text);
    int w = TtyTextCells(c->text, len);
    if (w > k.cols)
        w = k.cols;
    int col = k.col;
    if (c->style & DT_RIGHT)
        col += k.cols - w;
    else if (c->style & DT_CENTER)
        col += (k.cols - w) / 2;
    int row = k.row + (c->style & DT_VCENTER ? (k.rows - 1) / 2 : 0);
    TtyAttr(A_NORMAL, 0);
    TtyPutText(row, col, k.cols, c->text, len);
}

static void DrawCheck(const DlgControl *c, Cells k, int focused)
{
    int row = k.row + (k.rows - 1) / 2;
    TtyAttr(A_NORMAL, 0);
    mvaddstr(row, k.col, c->check ? "[x] " : "[ ] ");
    TtyAttr(focused ? A_REVERSE : A_NORMAL, 0);
    TtyPutText(row, k.col + 4, k.cols - 4, c->text, std::strlen(c->text));
    TtyAttr(A_NORMAL, 0);
}

// "#ICON\t~Label": the mini-icon, then the label with its mnemonic underlined.
static void DrawButton(const DlgControl *c, Cells k, int focused, int isDefault)
{
    DlgLabel l;
    DlgParseLabel(c->text, &l);
    int icon = l.icon, mnemonic = l.mnemonic;
    const char *shown = l.text;
    size_t n = std::strlen(shown);
    TtyAttr(isDefault ? A_BOLD : A_NORMAL, 0);
    if (k.rows >= 3)
        TtyBox(k.row, k.col, k.rows, k.cols);
    int row = k.row + k.rows / 2;
    int width = TtyTextCells(shown, n) + (icon ? 3 : 0) + 2;
    int col = k.col + (k.cols - width) / 2;
    TtyAttr(focused ? A_REVERSE | A_BOLD : A_NORMAL, 0);
    TtyFill(row, col, 1, width);
    if (icon) {
        TtyDrawImage(icon, row, col + 1, 1, 2);
        col += 3;
    }
    TtyAttr(focused ? A_REVERSE | A_BOLD : A_NORMAL, 0);
    TtyPutText(row, col + 1, k.cols - 2, shown, n);
    if (mnemonic >= 0) {
        TtyAttr((focused ? A_REVERSE | A_BOLD : A_NORMAL) | A_UNDERLINE, 0);
        TtyPutText(row, col + 1 + mnemonic, 1, shown + mnemonic, 1);
    }
    TtyAttr(A_NORMAL, 0);
}

static void DrawEntry(const DlgControl *c, Cells k, int focused)
{
    int pair = 0;
    unsigned base = A_UNDERLINE | (focused ? A_BOLD : A_NORMAL);
    TtyAttr(base, pair);
    TtyFill(k.row, k.col, 1, k.cols);
    size_t len = std::strlen(c->text);
    size_t from = focused ? ttyRun.scroll : 0;
    int used = 0;
    int hidden = (c->style & ES_UNREADABLE) != 0;
    TtyAttr(base | (focused && ttyRun.selected ? A_REVERSE : A_NORMAL), pair);
    for (size_t i = from; i < len;) {
        if (focused && i == ttyRun.cursor)
            TtyShowCursor(k.row, k.col + used);
        unsigned ch;
        int w;
        i += TtyUnit(c->text + i, len - i, &ch, &w);
        if (hidden || !w)
            ch = hidden ? '*' : '?', w = 1;
        if (used + w > k.cols)
            break;
        TtyPutChar(k.row, k.col + used, ch);
        used += w;
    }
    if (focused && ttyRun.cursor >= len && used < k.cols)
        TtyShowCursor(k.row, k.col + used);
    TtyAttr(A_NORMAL, 0);
}

static void DrawSlider(int index, const DlgControl *c, Cells k, int focused)
{
    int shaft = k.row + k.rows - 1, arm = TtySliderCol(index, c->arm);
    int ribbon = TtyPair(TtyColour(0x00A0C0), -1);
    for (int col = k.col; col < k.col + k.cols; col++) {
        if (col < arm && (c->style & SLS_RIBBONSTRIP)) {
            TtyAttr(A_BOLD, ribbon);
            Line(shaft, col, 0x2501, '=');
        } else {
            TtyAttr(A_NORMAL, 0);
            Line(shaft, col, 0x2500, '-');
        }
    }
    // Ticks only where they stay evenly apart.
    if (k.rows >= 2 && k.cols >= 2 * c->increments - 1)
        for (int i = 0; i < c->increments; i++) {
            TtyAttr(A_NORMAL, 0);
            Line(shaft - 1, TtySliderCol(index, i), 0x2577, '\'');
        }
    TtyAttr(focused ? A_REVERSE | A_BOLD : A_BOLD, 0);
    Line(shaft, arm, 0x2588, '#');
    TtyAttr(A_NORMAL, 0);
}

static void TooSmall()
{
    char msg[160];
    std::snprintf(msg, sizeof msg, "The settings need a terminal of %dx%d; this one is %dx%d.", FrameCols(),
                  FrameRows(), COLS, LINES);
    const char *hint = "Make it larger (Escape cancels).";
    TtyAttr(A_BOLD, 0);
    TtyPutText(LINES / 2 - 1, 0, COLS, msg, std::strlen(msg));
    TtyAttr(A_NORMAL, 0);
    TtyPutText(LINES / 2, 0, COLS, hint, std::strlen(hint));
}

void TtyDrawDialog()
{
    HWND dlg = ttyRun.dlg;
    if (!TtyDialogFits()) {
        TooSmall();
        return;
    }
    Cells f = TtyFrameCells();
    TtyAttr(A_NORMAL, 0);
    TtyFill(f.row, f.col, f.rows, f.cols);
    TtyBox(f.row, f.col, f.rows, f.cols);
    const char *title = DlgTitle(dlg);
    size_t tlen = std::strlen(title);
    int tw = TtyTextCells(title, tlen) + 2;
    if (tw > f.cols - 2)
        tw = f.cols - 2;
    int bar = TtyPair(COLOR_WHITE, COLOR_BLUE);
    TtyAttr(A_BOLD | (bar ? A_NORMAL : A_REVERSE), bar);
    TtyFill(f.row, f.col + 1, 1, f.cols - 2);
    TtyPutText(f.row, f.col + 1 + (f.cols - 2 - tw) / 2 + 1, tw - 2, title, tlen);
    TtyAttr(A_NORMAL, 0);
    int focus = DlgFocus(dlg);
    for (int i = 0; i < DlgCount(dlg); i++) {
        const DlgControl *c = DlgControlAt(dlg, i);
        if (!(c->style & WS_VISIBLE))
            continue;
        Cells k = TtyControlCells(i);
        if (k.rows < 1 || k.cols < 1)
            continue;
        switch (c->cls) {
        case CLS_TEXT: DrawText(c, k); break;
        case CLS_ICON: TtyDrawImage(c->icon, k.row, k.col, k.rows, k.cols); break;
        case CLS_CHECKBOX: DrawCheck(c, k, i == focus); break;
        case CLS_BUTTON: DrawButton(c, k, i == focus, (c->style & BS_DEFAULT) != 0); break;
        case CLS_ENTRY: DrawEntry(c, k, i == focus); break;
        case CLS_SLIDER: DrawSlider(i, c, k, i == focus); break;
        }
    }
}
