// The parts of the terminal screen, shared between its files. The terminal
// is in ncurses mode only while attached (a dialog or a box). Every file of
// this screen includes this header first and ncurses through it alone: its
// TRUE/FALSE macros come after the platform's own constants.
#pragma once

#include <csignal>
#include <cstddef>

#include "platform/clock.h"
#include "platform/pm.h"
#include "platform/screen.h"
#include "platform/utf8.h"
#include "platform/visible.h"
#include "platform/window.h"

#include <curses.h>

// tty.cpp: the mode and what is shown.
void TtyLeave();         // back to the normal screen
int TtyUtf8();           // the locale writes UTF-8: half blocks and line drawing
int TtyInMode();
int TtyStarted();         // ncurses knows the terminal
void TtySetView(void (*draw)());  // what fills the screen; null: nothing
void TtyRedraw();        // the view, then the held pointer over it
void TtyShowCursor(int row, int col);  // from a view: the cursor goes there

// pointer.cpp: the held pointer, in ncurses mode over the view,
// otherwise written straight onto the normal screen and wiped at its end.
void TtyHoldPointer(ULONG id, ULONG milliseconds);
long TtyPointerLeftMs();  // -1: none held
int TtyPointerTick();     // ends it when its time is up: 1 then
void TtyDrawPointer();    // in ncurses mode
void TtyPointerLeft();    // ncurses mode has just ended
void TtyPointerEnd();     // at exit: wiped now

// signal.cpp: signals only set flags while the terminal is in
// ncurses mode; the waits below act on them.
void TtyArmSignals();
void TtyDisarmSignals();  // re-raises a signal that came meanwhile
int TtyPendingSignal();
int TtyTakeResize();
const sigset_t *TtyWaitMask();

// input.cpp: one event from the user, a resize, the time-out, or the end
// of the box or dialog open now, asked by what it serves (events.h).
enum { EV_TIMEOUT, EV_KEY, EV_CHAR, EV_MOUSE, EV_RESIZE, EV_CLOSE };
enum { MOUSE_PRESS = 1, MOUSE_RELEASE, MOUSE_MOVE, MOUSE_CLICK };
constexpr int K_ESC = 27, K_TAB = 9, K_ENTER = 10;
struct TtyEvent {
    int kind;
    int key;       // EV_KEY: a KEY_* code of ncurses or one of K_*
    unsigned ch;   // EV_CHAR: the character
    int alt;       // EV_CHAR: with Alt
    int row, col;  // EV_MOUSE: where
    int button;    // EV_MOUSE: MOUSE_*
};
// Waits at most timeoutMs (-1: no limit) and ends the process cleanly when a
// signal came or the terminal went away.
int TtyNextEvent(TtyEvent *ev, long timeoutMs);

// text.cpp: text and colours.
constexpr int RGB_NONE = -1;
int TtyColour(int rgb);  // nearest colour of the terminal; -1: none or no colours
int TtyPair(int fg, int bg);  // a colour pair number for the two colours
void TtyAttr(unsigned attr, int pair);
// Draws text from (row, col) within width cells, control bytes and broken
// UTF-8 as \xNN, nothing raw; returns the cells used.
int TtyPutText(int row, int col, int width, const char *text, size_t len);
int TtyTextCells(const char *text, size_t len);
// The next unit of text: a printable character (its cells in *cells, 1 or 2)
// or one byte that is not (*cells = 0); returns its length in bytes.
size_t TtyUnit(const char *text, size_t len, unsigned *ch, int *cells);
void TtyPutChar(int row, int col, unsigned ch);
void TtyBox(int row, int col, int rows, int cols);
void TtyFill(int row, int col, int rows, int cols);

// image.cpp: an image in cols x rows cells (two pixels a cell).
void TtyDrawImage(int id, int row, int col, int rows, int cols);
// The two pixels of cell (r, c) of such a drawing; -1: no image.
int TtyImageCell(int id, int r, int c, int rows, int cols, int *top, int *bottom);

// box.cpp and dlgrun.cpp: the modal runs.
void TtyRunBox(const char *text, const char *title, ULONG style);
ULONG TtyRunDialog(HWND dlg);
