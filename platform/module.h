// velk's own loadable parts (the screens, the session bus, the TLS layer)
// and helper programs: opened only when a process needs them, so a process
// that never does maps none of their libraries. Each part is built by
// velk_part() in CMakeLists.txt and exports its entry alone.
#pragma once

#include <cstddef>

// Opens the part named file (e.g. "velk-x11.so") from the program's own
// folder, or from ../lib/velk beside it once installed. Never from a place
// the environment names. Returns the dlopen handle, or null (with a reason in
// ModuleError()).
void *LoadModule(const char *file);

// The entry named symbol of the part named file, which LoadModule opens at
// the first call (later calls find it open). Null, with a reason in
// ModuleError(): the part's, or that it lacks the entry.
void *ModuleSymbol(const char *file, const char *symbol);

const char *ModuleError();

// Where the part or helper program named file is, looked for as LoadModule
// does: 0 with its path in path, or -1 (with a reason in ModuleError()).
int FindPart(const char *file, char *path, size_t size);
