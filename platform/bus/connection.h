// What the parts of velk-bus.so share: the one connection and the requests
// that came through it. Inside velk-bus.so only: the program sees the part
// through platform/bus.h.
#pragma once

#include <systemd/sd-bus.h>

extern sd_bus *connection;
extern int requests;         // BUS_* since the last take
extern int settingsEnabled;  // the screen can show the settings dialog
