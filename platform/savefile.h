// How velk replaces a file of its own (the settings file, the remembered
// status): whole or not at all, and never leaving a temporary file behind.
#pragma once

#include <csignal>
#include <cstddef>

// Blocks every signal but the faults (blocking those would not stop them);
// the mask before goes to old.
void BlockSignals(sigset_t *old);

// Makes every folder of path above its last part, 0700 where it is new.
// Returns -1 with errno at the first that cannot be made.
int MakeFolders(const char *path);

// Writes all count bytes to fd. Returns -1 with errno when it cannot.
int WriteAll(int fd, const char *bytes, size_t count);

// Writes count bytes to a new file beside path (0600) and renames it over
// path, with signals blocked from its creation to its rename or removal, so
// none can end the process while it holds a name. sync: fsync before the
// rename. Returns 0; 1 with errno when no new file could be made there (the
// folder takes none); -1 with errno when a later step failed (the new file
// is then removed).
int ReplaceFile(const char *path, const char *bytes, size_t count, int sync);
