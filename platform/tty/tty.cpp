// The terminal screen: the settings dialog, boxes and pointers drawn with
// ncurses. The terminal is in ncurses mode only while attached; between
// checks it holds the normal screen with one quiet line (and, for its time,
// a held pointer in the corner).
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/events.h"
#include "platform/tty/tty.h"

static SCREEN *term;
static int inMode, attached, utf8, statusShown;
static void (*view)();
static int cursorRow = -1, cursorCol;

int TtyInMode() { return inMode; }
int TtyStarted() { return term != nullptr; }
int TtyUtf8() { return utf8; }

static void AtExit()
{
    // exit() from anywhere, even while a box is up: give the terminal back.
    if (inMode) {
        endwin();
        inMode = 0;
    }
    TtyPointerEnd();
}

static void FitSize()
{
    winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS))
        resizeterm(ws.ws_row, ws.ws_col);
}

static int Available()
{
    const char *name = std::getenv("TERM");
    return isatty(0) && isatty(1) && name && *name;
}

static int Start()
{
    if (!Available())
        return -1;
    std::setlocale(LC_CTYPE, "");
    utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // Ours before newterm, so ncurses keeps its own handlers out.
    TtyArmSignals();
    term = newterm(nullptr, stdout, stdin);
    if (!term) {
        TtyDisarmSignals();
        return -1;
    }
    std::atexit(AtExit);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    mouseinterval(0);
    mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED | REPORT_MOUSE_POSITION, nullptr);
    if (has_colors()) {
        start_color();
        use_default_colors();
    }
    curs_set(0);
    return 0;
}

// ncurses mode on; -1 when the terminal cannot be used.
static int TtyEnter()
{
    if (inMode)
        return 0;
    if (!term) {
        if (Start() < 0)
            return -1;
    } else {
        TtyArmSignals();
        set_term(term);
        FitSize();
        clearok(curscr, TRUE);
    }
    inMode = 1;
    return 0;
}

void TtyLeave()
{
    if (!inMode)
        return;
    erase();
    refresh();
    endwin();
    inMode = 0;
    // A signal ends velk in TtyDisarmSignals: a pointer drawn on the normal
    // screen before ncurses mode goes first, as the alternate screen did.
    if (TtyPendingSignal())
        TtyPointerEnd();
    TtyDisarmSignals();
    TtyPointerLeft();
}

void TtySetView(void (*draw)())
{
    view = draw;
}

static char status[256];

static void StatusLine()
{
    char line[320];
    std::snprintf(line, sizeof line, "velk: %s - Ctrl-C to stop\n", status);
    ssize_t r = write(1, line, std::strlen(line));
    (void)r;
}

// A line that changed (new settings) is written again, under the old one.
static void Status(const char *line)
{
    if (std::strncmp(status, line, sizeof status - 1) != 0)
        statusShown = 0;
    std::snprintf(status, sizeof status, "%s", line);
}

void TtyShowCursor(int row, int col)
{
    cursorRow = row, cursorCol = col;
}

void TtyRedraw()
{
    if (!inMode)
        return;
    TtyAttr(A_NORMAL, 0);
    erase();
    cursorRow = -1;
    if (view)
        view();
    TtyDrawPointer();
    if (cursorRow >= 0) {
        move(cursorRow, cursorCol);
        curs_set(1);
    } else {
        curs_set(0);
    }
    refresh();
}

static int Attach()
{
    if (TtyEnter() < 0)
        return -1;
    attached = 1;
    view = nullptr;
    return 0;
}

static void Detach()
{
    attached = 0;
    view = nullptr;
    TtyLeave();
}

static void Box(const char *text, const char *title, ULONG style)
{
    if (!attached || TtyEnter() < 0) {
        logScreen.box(text, title, style);
        return;
    }
    TtyRunBox(text, title, style);
}

static ULONG Dialog(HWND dlg)
{
    if (!attached || TtyEnter() < 0)
        return DID_ERROR;
    return TtyRunDialog(dlg);
}

// The quiet line, once, before anything else goes on the normal screen.
static void Watching()
{
    if (!statusShown) {
        statusShown = 1;
        StatusLine();
    }
}

static void Pointer(ULONG id, ULONG milliseconds)
{
    if (!inMode && term)
        Watching();
    TtyHoldPointer(id, milliseconds);
    TtyRedraw();
}

static void Tone(ULONG, ULONG, int played)
{
    if (played)
        return;
    if (inMode) {
        beep();
    } else if (isatty(1)) {
        ssize_t r = write(1, "\a", 1);
        (void)r;
    }
}

// Detached: the default signal actions stand, so a plain ppoll will do; it
// wakes to wipe a held pointer at its time.
static int Wait(ULONG seconds, const int *fds, int nfds)
{
    Watching();
    long end = NowMs() + static_cast<long>(seconds) * 1000;
    for (;;) {
        TtyPointerTick();
        long left = end - NowMs(), ptr = TtyPointerLeftMs();
        if (left <= 0)
            return -1;
        if (ptr >= 0 && ptr < left)
            left = ptr;
        int r = WaitReadable(fds, nfds, left);
        if (r >= 0)
            return r;
    }
}

extern "C" SCREEN_EXPORT const ScreenOps velkScreen = {
    "tty", Available, Attach, Detach, Status, Box, Dialog, Pointer, Tone, Wait,
};
