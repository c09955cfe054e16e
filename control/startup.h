#pragma once

#include "platform/pm.h"
#include "resources/version.h"

extern int ShowDialog;  // cleared by "/n"
extern int WasCanned;   // set when the settings dialog ends with Cancel
extern HAB hab;         // the current attachment, replaced by each new one
extern HMQ hmq;

constexpr const char *USAGE_TITLE = "Ondrel v1.0";
constexpr const char *VERSION = VELK_VERSION;

// The whole run: returns the exit status, or ends the process with status 1.
int VelkMain(int argc, char **argv);
