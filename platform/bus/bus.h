// What the parts of velk-bus.so share: the one connection and the requests
// that came through it.
#pragma once

#include <systemd/sd-bus.h>

extern sd_bus *bus;
extern int requests;         // BUS_* since the last take
extern int settingsEnabled;  // the screen can show the settings dialog
