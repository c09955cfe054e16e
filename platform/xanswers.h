// Whether the X display named by DISPLAY answers in time, asked before
// XOpenDisplay, which waits for ever on a server that takes the connection
// and never sends its setup reply (a hung ssh forwarding, a stopped
// server). Compiled into each part that opens a display (the desktop
// screen, the old-style tray).
#pragma once

enum DisplayAnswer { DISPLAY_ANSWERED, DISPLAY_REFUSED, DISPLAY_SILENT };

// How long a display has to send its setup reply.
constexpr long DISPLAY_ANSWER_MS = 5000;

// A child process opens the display and says so; it is killed when it has
// not by then. Where no child can be made, DISPLAY_ANSWERED: XOpenDisplay
// tries.
DisplayAnswer DisplayAnswers();
