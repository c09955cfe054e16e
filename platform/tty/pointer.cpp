// The held pointer: its image in the top right corner until its time is up.
// Nothing waits for it; every wait of the screen ends it on time. Outside
// ncurses mode (between checks) it is written with the terminal's own
// strings onto the normal screen, and those cells are blanked at its end,
// or at once when a signal ends velk meanwhile.
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "platform/tty/tty.h"
// tputs; its capability macros (lines, columns, ...) stay in this one file.
#include <term.h>

constexpr int POINTER_ROWS = 8, POINTER_COLS = 16;  // a 32x32 image at 2x2 pixels a cell

static ULONG held;
static long until;
static int direct;                              // the image is on the normal screen
static int directRow, directCol, directRows, directCols;
static char drawn[POINTER_ROWS][POINTER_COLS];  // its cells there

static void Place(int *row, int *col, int *rows, int *cols)
{
    *cols = COLS < POINTER_COLS ? COLS : POINTER_COLS;
    *rows = LINES < POINTER_ROWS ? LINES : POINTER_ROWS;
    *row = 0, *col = COLS - *cols;
}

// Output of the terminal's strings, gathered for one write.
static char out[16384];
static size_t outLen;
static int Put(int ch)
{
    if (outLen < sizeof out)
        out[outLen++] = static_cast<char>(ch);
    return ch;
}
static void Str(const char *s)
{
    if (s && s != reinterpret_cast<const char *>(-1))
        tputs(s, 1, Put);
}
// The bytes that blank the image, ready for a signal handler to write.
static char wipeBytes[sizeof out];
static size_t wipeLen;
static const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
constexpr int NENDING = sizeof ending / sizeof ending[0];
static struct sigaction before[NENDING];
static int guarded;

static void OnEnding(int sig)
{
    ssize_t r = write(1, wipeBytes, wipeLen);
    (void)r;
    signal(sig, SIG_DFL);
    raise(sig);
}

// While the image is on the normal screen a signal first blanks it; one
// ignored by whoever started velk stays ignored.
static void Guard(int on)
{
    if (on == guarded)
        return;
    for (int i = 0; i < NENDING; i++) {
        if (on) {
            struct sigaction sa = {};
            sa.sa_handler = OnEnding;
            sigemptyset(&sa.sa_mask);
            sigaction(ending[i], &sa, &before[i]);
            if (before[i].sa_handler == SIG_IGN)
                sigaction(ending[i], &before[i], nullptr);
        } else {
            sigaction(ending[i], &before[i], nullptr);
        }
    }
    guarded = on;
}

static void Flush()
{
    for (size_t done = 0; done < outLen;) {
        ssize_t w = write(1, out + done, outLen - done);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    outLen = 0;
}
static const char *Cap(const char *name)
{
    return tigetstr(const_cast<char *>(name));
}
static void Colour(const char *cap, int colour)
{
    const char *s = Cap(cap);
    if (colour >= 0 && s && s != reinterpret_cast<const char *>(-1))
        Str(tiparm(s, colour));
}

// Writes the image (or blanks where it was) without touching the terminal's modes.
static void Direct(int wipe)
{
    const char *cup = Cap("cup");
    if (!TtyStarted() || !cup || cup == reinterpret_cast<const char *>(-1))
        return;
    if (!wipe) {
        Place(&directRow, &directCol, &directRows, &directCols);
        std::memset(drawn, 0, sizeof drawn);
    }
    Str(Cap("sc"));
    for (int r = 0; r < directRows; r++)
        for (int c = 0; c < directCols; c++) {
            int top = RGB_NONE, bottom = RGB_NONE;
            if (wipe ? !drawn[r][c]
                     : TtyImageCell(static_cast<int>(held), r, c, directRows, directCols, &top, &bottom) < 0 ||
                           (top == RGB_NONE && bottom == RGB_NONE))
                continue;
            Str(tiparm(cup, directRow + r, directCol + c));
            if (wipe) {
                Put(' ');
                continue;
            }
            drawn[r][c] = 1;
            int colours = has_colors();
            if (colours && TtyUtf8()) {
                Colour("setaf", TtyColour(top != RGB_NONE ? top : bottom));
                if (top != RGB_NONE && bottom != RGB_NONE)
                    Colour("setab", TtyColour(bottom));
                const char *half = top == RGB_NONE ? "\u2584" : "\u2580";
                for (const char *p = half; *p; p++)
                    Put(*p);
            } else if (colours) {
                Colour("setab", TtyColour(top != RGB_NONE ? top : bottom));
                Put(' ');
            } else {
                Put('#');
            }
            Str(Cap("sgr0"));
        }
    Str(Cap("rc"));
    if (!wipe) {
        // The blanking, gathered before the image goes out.
        size_t shown = outLen;
        char image[sizeof out];
        std::memcpy(image, out, shown);
        outLen = 0;
        Str(Cap("sc"));
        for (int r = 0; r < directRows; r++)
            for (int c = 0; c < directCols; c++)
                if (drawn[r][c]) {
                    Str(tiparm(cup, directRow + r, directCol + c));
                    Put(' ');
                }
        Str(Cap("rc"));
        Guard(0);
        std::memcpy(wipeBytes, out, outLen);
        wipeLen = outLen;
        Guard(1);
        std::memcpy(out, image, shown);
        outLen = shown;
    }
    Flush();
    direct = !wipe;
    if (wipe)
        Guard(0);
}

void TtyHoldPointer(ULONG id, ULONG milliseconds)
{
    if (direct && !TtyInMode())
        Direct(1);
    held = id;
    until = NowMs() + static_cast<long>(milliseconds);
    if (!TtyInMode())
        Direct(0);
}

long TtyPointerLeftMs()
{
    if (!held)
        return -1;
    long left = until - NowMs();
    return left > 0 ? left : 0;
}

int TtyPointerTick()
{
    if (!held || TtyPointerLeftMs() > 0)
        return 0;
    held = 0;
    if (TtyInMode())
        TtyRedraw();
    else if (direct)
        Direct(1);
    return 1;
}

void TtyPointerLeft()
{
    // The normal screen is back: with the image as it was there, or none.
    if (direct && !held)
        Direct(1);
    else if (held && !direct)
        Direct(0);
}

void TtyDrawPointer()
{
    if (!held)
        return;
    int row, col, rows, cols;
    Place(&row, &col, &rows, &cols);
    TtyDrawImage(static_cast<int>(held), row, col, rows, cols);
}

void TtyPointerEnd()
{
    held = 0;
    if (direct && !TtyInMode())
        Direct(1);
}
