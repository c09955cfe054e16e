// velk --check: one check with the saved settings on no screen at all, the
// answer on standard output (a line, or one JSON object with --json) and in
// the exit status (CheckExit, control/outcome.h).
#pragma once

#include "control/outcome.h"  // CheckExit: the exit statuses

extern int CheckJson;     // --json: one JSON object instead of a line
extern int CheckNewOnly;  // --new-only: mail that is not new counts as none
extern char CheckUsage[160];  // what is wrong with the arguments (raw), or ""

// Runs the check and returns the exit status. Reads the settings file but
// never writes it; remembers the status line across runs (control/state.h).
int CheckOnce();
