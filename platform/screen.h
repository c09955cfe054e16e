// What a screen supplies to the operations of pm.h. A screen is one static
// table of these; the operations pick one at the first attachment.
#pragma once

#include "platform/pm.h"

struct Screen {
    const char *name;
    int (*attach)();                                          // -1: cannot start
    void (*detach)();
    void (*box)(const char *text, const char *title, ULONG style);  // returns when dismissed
    ULONG (*dialog)(HWND dlg);                                // modal run of a built dialog; null: none
    void (*pointer)(ULONG id, ULONG milliseconds);            // show and hold; never blocks
    void (*tone)(ULONG hz, ULONG milliseconds, int played);   // played: the sound device sounded it
    void (*wait)(ULONG seconds);
};

extern const Screen logScreen;
extern const Screen ttyScreen;  // ncurses, for a person at a terminal

// Screens by name, ending with a null entry.
extern const Screen *const screens[];

// The screen $VELK_UI names, or the default for this process; null when the
// named screen does not exist.
const Screen *ChooseScreen();
