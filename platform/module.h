// velk's own loadable parts (a screen, the TLS layer): opened only when a
// process needs them, so a process that never does maps none of their
// libraries.
#pragma once

// Opens the part named file (e.g. "velk-x11.so") from the program's own
// folder, or from ../lib/velk beside it once installed. Never from a place
// the environment names. Returns the dlopen handle, or null (with a reason in
// ModuleError()).
void *LoadModule(const char *file);
const char *ModuleError();
