// The dialog as an FLTK window: every control of the template at its place
// and size in dialog units of the dialog font. The widgets act for the
// user through the window model and show what it holds after every event.
#include <cstdio>
#include <cstring>
#include <string.h>  // explicit_bzero

#include "platform/x11/x11.h"
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Hor_Nice_Slider.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/fl_draw.H>

constexpr int MAX_CTL = 64;
constexpr int MARGIN = 3;  // an entry field's margin (ES_MARGIN) around its rectangle, at 96 dpi

static HWND dlg;
static Fl_Window *win;
static Fl_Widget *widgets[MAX_CTL];
static char shownText[MAX_CTL][CTL_TEXT];
static char shownTitle[CTL_TEXT];
static int count;

static int IndexOf(const Fl_Widget *w)
{
    for (int i = 0; i < count; i++)
        if (widgets[i] == w)
            return i;
    return -1;
}

// Static text, drawn as it stands: no "@" symbols, no "&" shortcuts.
class Text : public Fl_Widget {
public:
    Text(int x, int y, int w, int h, Fl_Align a) : Fl_Widget(x, y, w, h), align_(a) { clear_visible_focus(); }
    void text(const char *t) { std::snprintf(text_, sizeof text_, "%s", t); }
protected:
    void draw() override
    {
        fl_font(DESK_FONT, DeskScaled(DESK_FONT_SIZE));
        fl_color(FL_FOREGROUND_COLOR);
        fl_draw(text_, x(), y(), w(), h(), align_ | FL_ALIGN_INSIDE | FL_ALIGN_CLIP, nullptr, 0);
    }
private:
    Fl_Align align_;
    char text_[CTL_TEXT] = {};
};

class Icon : public Fl_Widget {
public:
    Icon(int x, int y, int w, int h, Fl_RGB_Image *img) : Fl_Widget(x, y, w, h), img_(img) { clear_visible_focus(); }
protected:
    void draw() override
    {
        if (img_)
            img_->draw(x() + (w() - img_->w()) / 2, y() + (h() - img_->h()) / 2);
    }
private:
    Fl_RGB_Image *img_;
};

// Every focusable control tells the window model when it gets the focus.
template <class W>
class Focusing : public W {
public:
    Focusing(int x, int y, int w, int h) : W(x, y, w, h) {}
    int handle(int e) override
    {
        if (e == FL_SHORTCUT)
            return 0;  // mnemonics are Alt+letter, and the dialog's own
        int r = W::handle(e);
        if (e == FL_FOCUS && r)
            DlgSetFocus(dlg, IndexOf(this));
        return r;
    }
};

// The slider's arm stops where the button is let go. FLTK gathers pointer
// moves and hands them in after the other events that came with them, so a
// release can come before the last move: it moves the arm there first.
class Slider : public Focusing<Fl_Hor_Nice_Slider> {
public:
    Slider(int x, int y, int w, int h) : Focusing<Fl_Hor_Nice_Slider>(x, y, w, h) {}
    int handle(int e) override
    {
        if (e == FL_RELEASE)
            Focusing<Fl_Hor_Nice_Slider>::handle(FL_DRAG);
        return Focusing<Fl_Hor_Nice_Slider>::handle(e);
    }
};

// The X library reads the server's replies through a buffer of its own
// (4 KiB in xcb), which keeps a pasted text until later replies cover it.
// Two replies larger than that buffer cover it whole.
static void CoverReadBuffer()
{
    Window root = RootWindow(fl_display, fl_screen);
    for (int i = 0; i < 2; i++)
        if (XImage *img = XGetImage(fl_display, root, 0, 0, 64, 32, AllPlanes, ZPixmap))
            XDestroyImage(img);
}

// Entry fields refuse what the window model refuses, typed or pasted.
template <class W>
class Entry : public Focusing<W> {
public:
    Entry(int x, int y, int w, int h) : Focusing<W>(x, y, w, h) { this->maximum_size(static_cast<int>(DLG_ENTRY_MAX)); }
    int handle(int e) override
    {
        if ((e == FL_KEYBOARD || e == FL_PASTE) && Fl::event_length() > 0) {
            static char kept[4096];
            size_t n = 0;
            for (int i = 0; i < Fl::event_length() && n + 1 < sizeof kept; i++) {
                unsigned char c = static_cast<unsigned char>(Fl::event_text()[i]);
                if (!DlgEntryRefuses(c))
                    kept[n++] = static_cast<char>(c);
            }
            kept[n] = '\0';
            if (n == 0 && e == FL_KEYBOARD && !(Fl::event_state() & (FL_CTRL | FL_ALT | FL_META)) &&
                Fl::event_key() < 0x7F && Fl::event_key() >= ' ')
                return 1;  // a refused character: taken, and nothing happens
            char *saved = Fl::e_text;
            int savedLen = Fl::e_length;
            Fl::e_text = kept;
            Fl::e_length = static_cast<int>(n);
            int r = Focusing<W>::handle(e);
            Fl::e_text = saved;
            Fl::e_length = savedLen;
            // It may be the password: no copy stays behind, not even the
            // selection as it came from the server.
            explicit_bzero(kept, n);
            if (e == FL_PASTE && saved) {
                explicit_bzero(saved, static_cast<size_t>(savedLen));
                CoverReadBuffer();
            }
            return r;
        }
        return Focusing<W>::handle(e);
    }
};

// Shows what the window model holds now.
static void Sync()
{
    if (std::strcmp(shownTitle, DlgTitle(dlg)) != 0) {
        std::strcpy(shownTitle, DlgTitle(dlg));
        win->copy_label(shownTitle);
    }
    for (int i = 0; i < count; i++) {
        const DlgControl *c = DlgControlAt(dlg, i);
        Fl_Widget *w = widgets[i];
        if (!w)
            continue;
        switch (c->cls) {
        case CLS_TEXT:
            if (std::strcmp(shownText[i], c->text) != 0) {
                std::strcpy(shownText[i], c->text);
                static_cast<Text *>(w)->text(c->text);
                // Static text has no background of its own: what lies
                // under it (the window's, other controls) is drawn again.
                win->damage(FL_DAMAGE_ALL, w->x(), w->y(), w->w(), w->h());
            }
            break;
        case CLS_CHECKBOX:
            if (static_cast<Fl_Check_Button *>(w)->value() != c->check)
                static_cast<Fl_Check_Button *>(w)->value(c->check);
            break;
        case CLS_SLIDER:
            if (static_cast<int>(static_cast<Fl_Slider *>(w)->value()) != c->arm)
                static_cast<Fl_Slider *>(w)->value(c->arm);
            break;
        case CLS_ENTRY: {
            Fl_Input *in = static_cast<Fl_Input *>(w);
            if (std::strcmp(in->value(), c->text) != 0) {
                int pos = in->position();
                in->value(c->text);
                int len = static_cast<int>(std::strlen(c->text));
                in->position(pos < len ? pos : len);
            }
            break;
        }
        }
    }
}

static void Changed(Fl_Widget *w, void *)
{
    int i = IndexOf(w);
    const DlgControl *c = DlgControlAt(dlg, i);
    if (!c)
        return;
    switch (c->cls) {
    case CLS_BUTTON: DlgPress(dlg, i); break;
    case CLS_CHECKBOX: DlgToggle(dlg, i); break;
    case CLS_ENTRY: DlgEdit(dlg, i, static_cast<Fl_Input *>(w)->value()); break;
    case CLS_SLIDER: {
        // The arm moves while dragged; the release (or a key) is the change.
        int released = Fl::event() != FL_DRAG && Fl::event() != FL_PUSH;
        DlgMoveArm(dlg, i, static_cast<int>(static_cast<Fl_Slider *>(w)->value() + 0.5), released);
        break;
    }
    }
    Sync();
}

static void Focus(int index)
{
    if (index >= 0 && widgets[index])
        widgets[index]->take_focus();
    DlgSetFocus(dlg, index);
    Sync();
}

// Each key on the slider is a move and a release of its arm.
static int SliderKey(int key)
{
    int focus = DlgFocus(dlg);
    const DlgControl *c = DlgControlAt(dlg, focus);
    if (!c || c->cls != CLS_SLIDER)
        return 0;
    int arm = key == FL_Left ? c->arm - 1 : key == FL_Right ? c->arm + 1 : key == FL_Home ? 0
            : key == FL_End ? c->increments - 1 : -1;
    if (arm < 0 && key != FL_Left)
        return 0;
    DlgMoveArm(dlg, focus, arm, 1);
    Sync();
    return 1;
}

static int Keys(int key, int state)
{
    if (key == FL_Escape) {
        DlgEscape(dlg);
    } else if (key == FL_Enter || key == FL_KP_Enter) {
        DlgEnter(dlg);
    } else if (SliderKey(key)) {
        return 1;
    } else if (key == FL_Tab) {
        Focus(DlgNextTab(dlg, state & FL_SHIFT ? -1 : 1));
    } else if ((state & FL_ALT) && key > ' ' && key < 0x7F) {
        int b = DlgMnemonic(dlg, static_cast<unsigned>(key));
        if (b < 0)
            return 0;
        DlgPress(dlg, b);
    } else {
        return 0;
    }
    Sync();
    return 1;
}

static void Close(Fl_Widget *, void *)
{
    // The window manager's close, or Escape where FLTK saw it first: Cancel.
    DlgClose(dlg);
}

// Ended by what the dialog serves (a "Quit" meanwhile): Cancel.
static void EndDialog()
{
    DlgClose(dlg);
}

// An entry's text and what it deleted (FLTK's undo buffer) get room for
// the longest text at once: they never grow, so no freed block keeps a
// copy, and Wipe finds them whole.
static char blanks[CTL_TEXT];
static void Roomy(Fl_Input *in)
{
    std::memset(blanks, ' ', DLG_ENTRY_MAX);
    in->value(blanks, static_cast<int>(DLG_ENTRY_MAX));
    in->replace(0, in->size(), nullptr, 0);
}

// When the dialog ends: the entry's text and the undo buffer written over.
static void Wipe(Fl_Input *in)
{
    in->when(FL_WHEN_NEVER);  // the dialog has ended: nothing more to tell it
    Roomy(in);
    explicit_bzero(blanks, sizeof blanks);
    in->value(blanks, static_cast<int>(DLG_ENTRY_MAX));
    in->value("");
}

static Fl_Widget *Make(int i, DlgRect r)
{
    const DlgControl *c = DlgControlAt(dlg, i);
    switch (c->cls) {
    case CLS_TEXT: {
        Fl_Align a = c->style & DT_RIGHT ? FL_ALIGN_RIGHT : c->style & DT_CENTER ? FL_ALIGN_CENTER : FL_ALIGN_LEFT;
        if (!(c->style & DT_VCENTER))
            a |= FL_ALIGN_TOP;
        Text *t = new Text(r.x, r.y, r.cx, r.cy, a);
        t->text(c->text);
        std::strcpy(shownText[i], c->text);
        return t;
    }
    case CLS_ICON: {
        // At 96 dpi as large as fits up to its own 32 pixels; on a denser
        // screen at a whole multiple of them.
        int side = r.cx < r.cy ? r.cx : r.cy;
        int shown = deskImageScale > 1 ? 32 * deskImageScale : side < 32 ? side : 32;
        return new Icon(r.x, r.y, r.cx, r.cy, DeskImage(c->icon, shown));
    }
    case CLS_CHECKBOX: {
        auto *b = new Focusing<Fl_Check_Button>(r.x, r.y, r.cx, r.cy);
        b->copy_label(c->text);
        b->labelsize(DeskScaled(DESK_FONT_SIZE));
        b->value(c->check);
        b->callback(Changed);
        return b;
    }
    case CLS_BUTTON: {
        auto *b = new Focusing<Fl_Button>(r.x, r.y, r.cx, r.cy);
        DlgLabel l;
        DlgParseLabel(c->text, &l);
        // FLTK underlines the letter after "&": the mnemonic.
        char label[CTL_TEXT * 2];
        size_t n = 0;
        for (int k = 0; l.text[k] && n + 3 < sizeof label; k++) {
            if (k == l.mnemonic)
                label[n++] = '&';
            else if (l.text[k] == '&')
                label[n++] = '&';
            label[n++] = l.text[k];
        }
        label[n] = '\0';
        b->copy_label(label);
        b->labelsize(DeskScaled(DESK_FONT_SIZE));
        if (c->style & BS_DEFAULT)
            b->labelfont(DESK_FONT | FL_BOLD);
        if (l.icon) {
            b->image(DeskImage(l.icon, 16 * deskImageScale));
            b->align(FL_ALIGN_IMAGE_NEXT_TO_TEXT);
        }
        b->callback(Changed);
        return b;
    }
    case CLS_ENTRY: {
        Fl_Input *in;
        int m = DeskScaled(MARGIN);
        int x = r.x - m, y = r.y - m, w = r.cx + 2 * m, h = r.cy + 2 * m;
        if (c->style & ES_UNREADABLE)
            in = new Entry<Fl_Secret_Input>(x, y, w, h);
        else
            in = new Entry<Fl_Input>(x, y, w, h);
        in->textsize(DeskScaled(DESK_FONT_SIZE));
        Roomy(in);
        in->value(c->text);
        in->when(FL_WHEN_CHANGED);
        in->callback(Changed);
        return in;
    }
    case CLS_SLIDER: {
        auto *s = new Slider(r.x, r.y, r.cx, r.cy);
        s->bounds(0, c->increments > 1 ? c->increments - 1 : 0);
        s->step(1);
        s->value(c->arm);
        s->when(FL_WHEN_CHANGED | FL_WHEN_RELEASE_ALWAYS);
        s->callback(Changed);
        return s;
    }
    }
    return nullptr;
}

// One dialog unit: a quarter of the font's average character width across,
// an eighth of its height down. The font follows the desktop's dpi, and so
// every control's place and size.
static DlgScale Scale()
{
    fl_font(DESK_FONT, DeskScaled(DESK_FONT_SIZE));
    static const char sample[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    double avg = fl_width(sample) / (sizeof sample - 1);
    return DlgScale{static_cast<int>(avg * 100 + 0.5), 400, fl_height(), 8};
}

ULONG DeskRunDialog(HWND d)
{
    dlg = d;
    count = DlgCount(dlg) < MAX_CTL ? DlgCount(dlg) : MAX_CTL;
    DlgScale s = Scale();
    DlgRect f = DlgFrameRect(dlg, s);
    win = new Fl_Window(f.cx, f.cy);
    std::strcpy(shownTitle, DlgTitle(dlg));
    win->copy_label(shownTitle);
    for (int i = 0; i < count; i++) {
        const DlgControl *c = DlgControlAt(dlg, i);
        widgets[i] = c->style & WS_VISIBLE ? Make(i, DlgControlRect(dlg, i, s)) : nullptr;
    }
    win->end();
    win->callback(Close);
    win->size_range(f.cx, f.cy, f.cx, f.cy);
    DeskIcons(win);
    DeskCentre(win);
    DeskModalKeys(win, Keys);
    DeskShow(win, 0);
    Focus(DlgFocus(dlg));
    ULONG result = DID_ERROR;
    DeskServeWhileOpen(EndDialog);
    while (!DlgDismissed(dlg, &result))
        Fl::wait();
    DeskServeStop();
    DeskModalKeys(nullptr, nullptr);
    for (int i = 0; i < count; i++)
        if (widgets[i] && DlgControlAt(dlg, i)->cls == CLS_ENTRY)
            Wipe(static_cast<Fl_Input *>(widgets[i]));
    win->hide();
    delete win;
    win = nullptr;
    for (Fl_Widget *&w : widgets)
        w = nullptr;
    count = 0;
    Fl::check();
    CoverReadBuffer();
    return result;
}
