// What the files of velk-tray.so share: the display, the look shown, and
// the icon's, the tooltip's and the menu's drawing. Inside the part only.
#pragma once

#include <X11/Xlib.h>

#include "platform/tray.h"

constexpr int TRAY_TEXT = 4096;

// The item's look as the tray shows it, its texts made plain again.
struct TrayLook {
    int iconId;
    char count[8];
    char tipTitle[TRAY_TEXT];
    char tipBody[TRAY_TEXT * 2];
    int settingsEnabled;
    char preview[TRAY_PREVIEW_ITEMS][256];  // the new mail's menu entries
    int previewCount;
};

extern Display *dpy;
extern TrayLook look;
extern int orientation;  // the tray's: 0 horizontal, 1 vertical

// icon.cpp: the panel icon of look.iconId scaled to width x height, with
// the count on it, drawn over the window's background.
void DrawIcon(Window w, Visual *visual, Colormap colormap, int argb, int width, int height);

// popup.cpp: the tooltip and the menu, placed beside the icon on the side
// of the screen there is room on. Neither takes the keyboard focus.
void TipShow(Window icon);
void TipHide();
int TipIsShown();
void MenuOpen(Window icon);
void MenuClose();
int MenuIsOpen();
// Before the display closes (free: it can still be called) or after its
// connection failed: nothing of it is kept.
void PopupsForget(int free);
// An event of the menu's or the tooltip's: 1 with the BUS_* chosen added to
// *asked, 0 when it is not theirs.
int PopupEvent(const XEvent *e, int *asked);
