// The run sequence: the command line, start-up and shutdown around the
// polling loop.
#pragma once

#include "resources/version.h"

extern int ShowDialog;  // run the settings dialog at start-up; cleared by "/n"
extern int WasCanned;   // the settings dialog ended with Cancel (from RunSettingsDialog)

// The title of the usage box and of "Unable to open Dialog resource". It is
// the program's first release's, "v1.0": later releases retitled the other
// boxes and the dialog ("v" VELK_VERSION, BOX_TITLE) and left these two.
constexpr const char *USAGE_TITLE = "Ondrel v1.0";
constexpr const char *VERSION = VELK_VERSION;

// What velk does between checks, for the screens that show it (the
// terminal's quiet line): set at start-up once the dialog is over, and again
// when "Settings…" took new settings; a screen gets it at the last detach.
void SetWatching();

// With velk.conf's keyring key, the password goes to the keyring before the
// settings file is saved (its password field empty): typed says the dialog
// took it (stored whatever it is), else only a password the settings file
// still held is moved there. Returns 1 when the settings file may be saved;
// 0 when the keyring did not take the password: the user was told in a box
// (the caller is attached) and the settings file is to stay as it is, the
// password never written there instead.
int KeepPassword(int typed);

// The whole run: returns the exit status, or ends the process with status 1.
int VelkMain(int argc, char **argv);
