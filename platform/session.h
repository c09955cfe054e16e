// The desktop session's bus, through the loadable part velk-bus.so (bus.h):
// loaded and connected at the first call, and only where a session bus
// exists, so that a velk without one maps nothing more.
#pragma once

#include "platform/bus.h"

// 1 when the environment names a session bus: $DBUS_SESSION_BUS_ADDRESS, or
// a socket at $XDG_RUNTIME_DIR/bus.
int SessionBusNamed();

// The connected bus, or null: none named, or it could not be had (said once
// on standard error).
const BusOps *SessionBus();
