// Message boxes: a window of their own with the title, the text (line ends
// kept, every other control byte shown as \xNN), an information or error
// mark and OK. The text can be selected and copied. The new-mail box
// (system-modal) is kept above other windows and asks for attention. A box
// nobody asked for just now (at poll time) takes nothing from other
// programs, not even the keyboard: it has it once clicked.
#include <cstring>

#include "platform/x11/x11.h"
#include "platform/events.h"
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/fl_draw.H>

static int done;

// ---- what a box or the dialog serves while it is open (events.h), in
// FLTK's own loop: its descriptors as FLTK's, its time as a time-out

constexpr int MAX_SERVED = 4;
static int servedFds[MAX_SERVED], served;
static void (*servedEnd)();

static void Serve();
static void Readable(FL_SOCKET, void *) { Serve(); }
static void Due(void *) { Serve(); }

static void Watch()
{
    served = WaitServedFds(servedFds, MAX_SERVED);
    for (int i = 0; i < served; i++)
        Fl::add_fd(servedFds[i], FL_READ, Readable);
    long ms = WaitServedMs(-1);
    if (ms >= 0)
        Fl::add_timeout(static_cast<double>(ms) / 1000, Due);
}

static void Unwatch()
{
    for (int i = 0; i < served; i++)
        Fl::remove_fd(servedFds[i]);
    served = 0;
    Fl::remove_timeout(Due);
}

static void Serve()
{
    Unwatch();  // serving may close a descriptor: none stays watched
    if (WaitServe() && servedEnd)
        servedEnd();
    Watch();
}

void DeskServeWhileOpen(void (*end)())
{
    servedEnd = end;
    Watch();
}

void DeskServeStop()
{
    Unwatch();
    servedEnd = nullptr;
}

static void EndBox()
{
    done = 1;
}

static int Keys(int key, int)
{
    if (key == FL_Enter || key == FL_KP_Enter || key == FL_Escape || key == ' ')
        done = 1;
    return done;
}

static void Close(Fl_Widget *, void *)
{
    done = 1;
}

// Whenever the box gets the keyboard, OK has it.
class BoxWindow : public Fl_Window {
public:
    BoxWindow(int w, int h) : Fl_Window(w, h) {}
    Fl_Widget *ok = nullptr;
    int handle(int e) override
    {
        if (e == FL_FOCUS && ok && ok->take_focus())
            return 1;
        return Fl_Window::handle(e);
    }
};

void DeskRunBox(const char *text, const char *title, ULONG style, int unasked)
{
    static char shown[8192];
    VisibleLines(shown, sizeof shown, text);
    int error = (style & MB_ERROR) == MB_ERROR, info = !error && (style & MB_INFORMATION);
    // Sizes at 96 dpi, drawn at the desktop's.
    const int PAD = DeskScaled(12), MARK = DeskScaled(48), BUTTON_W = DeskScaled(90), BUTTON_H = DeskScaled(28);
    const int FONT = DeskScaled(DESK_FONT_SIZE), MIN_W = DeskScaled(200), MAX_W = DeskScaled(800),
              MAX_H = DeskScaled(500);

    fl_font(DESK_FONT, FONT);
    int tw = 0, th = 0;
    fl_measure(shown, tw, th, 0);
    tw += DeskScaled(12), th += DeskScaled(8);
    if (tw < MIN_W)
        tw = MIN_W;
    if (tw > MAX_W)
        tw = MAX_W;
    if (th > MAX_H)
        th = MAX_H;
    int mark = error || info ? MARK + PAD : 0;
    int textH = th > MARK ? th : MARK;
    int w = PAD + mark + tw + PAD, h = PAD + textH + PAD + BUTTON_H + PAD;

    BoxWindow *win = new BoxWindow(w, h);
    win->copy_label(title);
    if (mark) {
        Fl_Box *m = new Fl_Box(PAD, PAD, MARK, MARK, error ? "!" : "i");
        m->box(FL_THIN_UP_BOX);
        m->color(FL_WHITE);
        m->labelfont(FL_TIMES_BOLD);
        m->labelsize(DeskScaled(34));
        m->labelcolor(error ? FL_RED : FL_BLUE);
    }
    Fl_Multiline_Output *out = new Fl_Multiline_Output(PAD + mark, PAD, tw, textH);
    out->box(FL_FLAT_BOX);
    out->color(win->color());
    out->textfont(DESK_FONT);
    out->textsize(FONT);
    out->value(shown);
    Fl_Button *ok = new Fl_Button((w - BUTTON_W) / 2, h - PAD - BUTTON_H, BUTTON_W, BUTTON_H, "OK");
    ok->labelsize(FONT);
    ok->callback(Close);
    win->ok = ok;
    win->end();
    win->callback(Close);  // the window manager's close is OK too
    win->size_range(w, h, w, h);
    DeskIcons(win);
    DeskCentre(win);
    done = 0;
    DeskModalKeys(win, Keys);
    DeskShow(win, (unasked ? DESK_UNASKED : 0) | (style & MB_SYSTEMMODAL ? DESK_ABOVE : 0));
    // Asking for the focus (FLTK does, through the window manager) only
    // where the user is at velk.
    if (!unasked)
        ok->take_focus();
    DeskServeWhileOpen(EndBox);
    while (!done)
        Fl::wait();
    DeskServeStop();
    DeskModalKeys(nullptr, nullptr);
    win->hide();
    delete win;
    Fl::check();
}
