// velk's own loadable parts (a screen, the TLS layer) and helper programs:
// opened only when a process needs them, so a process that never does maps
// none of their libraries.
#pragma once

#include <cstddef>

// Opens the part named file (e.g. "velk-x11.so") from the program's own
// folder, or from ../lib/velk beside it once installed. Never from a place
// the environment names. Returns the dlopen handle, or null (with a reason in
// ModuleError()).
void *LoadModule(const char *file);
const char *ModuleError();

// Where the part or helper program named file is, looked for as LoadModule
// does: 0 with its path in path, or -1 (with a reason in ModuleError()).
int FindPart(const char *file, char *path, size_t size);
