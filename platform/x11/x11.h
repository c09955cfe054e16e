// The parts of the desktop screen, shared between its files. Every file of
// this screen includes this header first (FLTK widget headers may follow):
// Xlib's macros (None, Bool, Status, True, ...) come after velk's own names.
#pragma once

#include <cstddef>

#include "platform/clock.h"
#include "platform/pm.h"
#include "platform/screen.h"
#include "platform/secrets.h"
#include "platform/visible.h"
#include "platform/window.h"
#include "resources/images.h"

#include <FL/Fl.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

// x11.cpp: the desktop's Xft.dpi (96 where it is unset), read when the
// connection opens and again by DeskReadDpi before each window is made, so
// that a running watcher follows the desktop. Sizes given for 96 dpi are
// drawn at it, the dialog font's first; images at the largest whole multiple
// of their size within it (2x at 192).
extern int deskDpi, deskImageScale;
void DeskReadDpi();
int DeskScaled(int pixels);  // pixels at 96 dpi, at the desktop's

// wm.cpp: what the window manager is told.
void DeskCentre(Fl_Window *win);                 // on the monitor that holds the pointer (XWayland: the primary)
// Shows win with a title and border, move and close only; DESK_UNASKED: not
// focused when it comes up (a box nobody asked for just now); DESK_ABOVE:
// kept above others, and asking for attention.
constexpr int DESK_UNASKED = 1, DESK_ABOVE = 2;
void DeskShow(Fl_Window *win, int how);
Fl_RGB_Image *DeskImage(int id, int side);       // image id at side x side pixels (0: as it is); cached
void DeskIcons(Fl_Window *win);                  // the program icon as _NET_WM_ICON, class velk
constexpr int DESK_FONT = FL_HELVETICA, DESK_FONT_SIZE = 12;  // at 96 dpi: DeskScaled(DESK_FONT_SIZE)

// Keys a modal window takes before its controls see them (Escape, Enter, Tab,
// Alt+letter): the handler returns 1 when it took the key.
void DeskModalKeys(Fl_Window *win, int (*keys)(int key, int state));

// dialog.cpp and box.cpp: the modal runs.
ULONG DeskRunDialog(HWND dlg);
// unasked: the box comes at poll time, not in answer to the user.
void DeskRunBox(const char *text, const char *title, ULONG style, int unasked);
// box.cpp: while a box or the dialog is open, what it serves (events.h) is
// watched in FLTK's loop; end is called when that asks what is open to end.
void DeskServeWhileOpen(void (*end)());
void DeskServeStop();

// pointer.cpp: the held pointer, shown by a helper process of its own.
void DeskHoldPointer(ULONG id, ULONG milliseconds);
void DeskReapPointer();
int DeskPointerFd();  // readable once the helper has ended; -1: none
