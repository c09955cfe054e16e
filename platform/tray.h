// The old-style system tray (the freedesktop System Tray Protocol over
// XEmbed: trayer, stalonetray, the trays of many tiling bars), as the status
// item's stand-in where no status notifier host shows the item. A loadable
// part, velk-tray.so (platform/tray/), opened by the bus part only where a
// display is named and no host answers, so that nothing else maps Xlib for it.
// It shows the item's icon, tooltip and menu, never takes the keyboard focus,
// and goes on without a tray until one comes.
#pragma once

#include <cstddef>

// What the icon shows: the item's state, with its texts as the item has them
// (made visible and markup-escaped by the caller).
struct TrayState {
    int iconId;            // IMG_PANEL_*
    const char *count;     // the unseen count drawn on the icon; "" none
    const char *tipTitle;  // the tooltip's first line
    const char *tipBody;   // its lines below
    int settingsEnabled;   // "Settings…" can be chosen
    // The menu's entries for new mail above the others, each opening the
    // mail program: plain text, made visible; null after the last (at most
    // TRAY_PREVIEW_ITEMS).
    const char *const *preview;
};
constexpr int TRAY_PREVIEW_ITEMS = 6;

struct TrayOps {
    // Connects to the display and docks in its tray, now or whenever one
    // comes; -1 with why (no display).
    int (*open)(const TrayState *state, char *why, size_t whySize);
    // Takes the icon away and closes the display.
    void (*close)();
    // Readable when there is something to process (the display, the tooltip's delay).
    int (*fd)();
    // Serves what came, never waiting; returns the BUS_* the user asked for.
    int (*process)();
    void (*set)(const TrayState *state);
    // 1 while a tray holds the icon.
    int (*docked)();
};

extern "C" const TrayOps *VelkTrayOps();
constexpr const char *TRAY_MODULE = "velk-tray.so";
constexpr const char *TRAY_ENTRY = "VelkTrayOps";
