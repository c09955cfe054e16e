// What a screen supplies to the operations of pm.h. A screen is one static
// table of these: the log screen is built in, the others are loadable parts
// (velk-NAME.so, exporting the table as velkScreen) opened only when chosen.
#pragma once

#include "platform/pm.h"

struct ScreenOps {
    const char *name;
    int (*available)();                                       // 1: could start here (asked silently)
    int (*attach)();                                          // -1: cannot start, the reason on stderr
    void (*detach)();
    void (*status)(const char *line);                         // what velk is doing now, for screens that show it
    void (*box)(const char *text, const char *title, ULONG style);  // returns when dismissed
    ULONG (*dialog)(HWND dlg);                                // modal run of a built dialog; null: none
    void (*pointer)(ULONG id, ULONG milliseconds);            // show and hold; never blocks
    void (*tone)(ULONG hz, ULONG milliseconds, int played);   // played: the sound device sounded it
    // The wait between checks: returns the index of the first of fds that
    // became readable (or hung up), -1 when the seconds ran out.
    int (*wait)(ULONG seconds, const int *fds, int nfds);
};

// log/log.cpp: the headless screen, built in; the stand-in before the first
// attachment and for boxes a screen cannot show.
extern const ScreenOps logScreen;

// How a loadable screen exports its table: extern "C" SCREEN_EXPORT const ScreenOps velkScreen = {...};
#define SCREEN_EXPORT __attribute__((visibility("default")))

// screens.cpp: the screen $VELK_UI names, else the one ScreenAsked names, else the first
// of x11, tty and log that can start here; null (the reason on stderr) when the named
// one cannot be had.
const ScreenOps *ChooseScreen();
extern const char *ScreenAsked;  // a screen's name from the layer above (velk.conf), or null

// 1 when the screen velk runs on can show the settings dialog (the desktop
// and the terminal can, the log screen cannot).
int ScreenHasDialog();
