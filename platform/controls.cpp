// What every screen does alike with a dialog: the entry fields' rules, the
// buttons' labels, the keyboard's order and the template's geometry.
#include <cstdio>
#include <cstring>

#include "platform/limits.h"
#include "platform/utf8.h"
#include "platform/window.h"

const size_t DLG_ENTRY_MAX = TEXT_SIZE - 1;

int DlgEntryRefuses(unsigned ch)
{
    return ch == static_cast<unsigned char>(SETTINGS_SEP) || ch < 0x20 || ch == 0x7F;
}

// size must be at least 1, as size - 1 would wrap at 0. Refused bytes are skipped and don't count
// towards the limit.
size_t DlgEntryText(char *dst, size_t size, const char *src)
{
    size_t limit = size - 1 < DLG_ENTRY_MAX ? size - 1 : DLG_ENTRY_MAX, n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p && n < limit; p++)
        if (!DlgEntryRefuses(*p))
            dst[n++] = static_cast<char>(*p);
    // Cut on a character, never inside one: a sequence the limit cuts short
    // goes whole. It starts at most three bytes back.
    for (size_t back = 1; n == limit && back < UTF8_MAX && back <= n; back++) {
        if (Utf8Length(dst + n - back, back) < 0) {
            n -= back;
            break;
        }
        if ((static_cast<unsigned char>(dst[n - back]) & 0xC0) != 0x80)
            break;  // ASCII or a lead byte: nothing further back is cut
    }
    dst[n] = '\0';
    return n;
}

// Splits a template label into icon number, mnemonic index and plain text: "#12", a tab and
// "~Save" give icon 12, mnemonic 0 and "Save". With no tab after the number the text is empty.
void DlgParseLabel(const char *text, DlgLabel *label)
{
    label->icon = 0;
    label->mnemonic = -1;
    if (text[0] == '#') {
        std::sscanf(text + 1, "%d", &label->icon);
        const char *tab = std::strchr(text, '\t');
        text = tab ? tab + 1 : text + std::strlen(text);
    }
    size_t n = 0;
    for (const char *p = text; *p && n + 1 < sizeof label->text; p++) {
        // Only the first ~ with a character after it marks the mnemonic; later ones and a trailing
        // one are kept as text. The next pass always stores a character at this index.
        if (*p == '~' && p[1] && label->mnemonic < 0) {
            label->mnemonic = static_cast<int>(n);
            continue;
        }
        label->text[n++] = *p;
    }
    label->text[n] = '\0';
}

static unsigned Lower(unsigned ch)
{
    return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch;
}

int DlgMnemonic(HWND dlg, unsigned ch)
{
    for (int i = 0; i < DlgCount(dlg); i++) {
        const DlgControl *c = DlgControlAt(dlg, i);
        if (c->cls != CLS_BUTTON)
            continue;
        DlgLabel l;
        DlgParseLabel(c->text, &l);
        if (l.mnemonic >= 0 && Lower(static_cast<unsigned char>(l.text[l.mnemonic])) == Lower(ch))
            return i;
    }
    return -1;
}

int DlgDefaultButton(HWND dlg)
{
    int first = -1;
    for (int i = 0; i < DlgCount(dlg); i++) {
        const DlgControl *c = DlgControlAt(dlg, i);
        if (c->cls != CLS_BUTTON)
            continue;
        if (c->style & BS_DEFAULT)
            return i;
        if (first < 0)
            first = i;
    }
    return first;
}

void DlgEnter(HWND dlg)
{
    int focus = DlgFocus(dlg);
    const DlgControl *c = DlgControlAt(dlg, focus);
    DlgPress(dlg, c && c->cls == CLS_BUTTON ? focus : DlgDefaultButton(dlg));
}

// Starts beside the focus, wraps round and tries the focused control last, so that one is returned
// when no other qualifies. With 5 controls, focus 0 and step -1, the first try is ((0 - 1) % 5 +
// 5) % 5 = 4.
int DlgNextTab(HWND dlg, int step)
{
    int n = DlgCount(dlg), focus = DlgFocus(dlg);
    for (int k = 1; k <= n; k++) {
        // Without a focus the base is chosen so that a step of 1 tries control 0 first and a step
        // of -1 tries n - 1.
        int base = focus < 0 ? (step > 0 ? n - 1 : 0) : focus;
        int i = ((base + step * k) % n + n) % n;
        const DlgControl *c = DlgControlAt(dlg, i);
        if ((c->style & WS_TABSTOP) && (c->style & WS_VISIBLE))
            return i;
    }
    return -1;
}

// Rounds halves away from zero, since integer division alone truncates: 5 units at 3/2 give (15 +
// 1) / 2 = 8, and -5 units give -8.
static int Round(long units, int num, int den)
{
    long v = units * num;
    return static_cast<int>(v >= 0 ? (v + den / 2) / den : -((-v + den / 2) / den));
}

DlgRect DlgFrameRect(HWND dlg, DlgScale s)
{
    const DlgTemplate *t = DlgTemplateOf(dlg);
    if (!t)
        return DlgRect{0, 0, 0, 0};
    return DlgRect{0, 0, Round(t->cx, s.xNum, s.xDen), Round(t->cy, s.yNum, s.yDen)};
}

DlgRect DlgControlRect(HWND dlg, int index, DlgScale s)
{
    const DlgTemplate *t = DlgTemplateOf(dlg);
    const DlgControl *c = DlgControlAt(dlg, index);
    if (!t || !c)
        return DlgRect{0, 0, 0, 0};
    // Template y counts from the bottom edge, the result from the top: in a dialog 100 units high,
    // y 10 and height 14 give 100 - 24 = 76 before scaling.
    DlgRect r{Round(c->x, s.xNum, s.xDen), Round(t->cy - (c->y + c->cy), s.yNum, s.yDen),
              Round(c->cx, s.xNum, s.xDen), Round(c->cy, s.yNum, s.yDen)};
    if (r.cx < 1)
        r.cx = 1;
    if (r.cy < 1)
        r.cy = 1;
    return r;
}
