// The status line --check remembers between runs, so that one run can tell
// whether the mail another run saw is new: $XDG_STATE_HOME/velk/status-KEY
// (default ~/.local/state/velk/status-KEY), one per settings file, KEY as
// the watcher's lock names the settings file (control/watch.h). While a
// settings file has no file of its own, the unkeyed "status" of earlier
// versions is read in its stead, and removed once its own is saved.
#pragma once

#include <cstddef>

// The file's path, from the environment and the settings file as they are
// now (unkeyed when the settings file's real path cannot be had); "" when
// there is no home to put it in. A relative $XDG_STATE_HOME is ignored, as
// the XDG base directory rules say.
const char *StatePath();

// Reads the remembered status (at most size - 1 bytes) into status; "" when
// nothing is remembered yet. Returns -1 with errno when the file exists but
// cannot be read, or is not a regular file (EINVAL; EISDIR for a folder):
// that is never opened in a way that could wait.
int LoadStatus(char *status, size_t size);

// Remembers status: the folders are made (0700) where missing, the file is
// written beside its place and renamed over it (0600), so a reader never
// sees half of it; no signal ends the process while the temporary file
// exists. Returns -1 with errno when that failed.
int SaveStatus(const char *status);

// What an IMAP check remembers beside it (the same folder, file imap-KEY,
// and "imap" as "status" above): the UIDVALIDITY and UIDNEXT of the last
// complete check, so that POP3's status line stays as it is. Both -1 when nothing is remembered; -1 with
// errno as LoadStatus.
const char *ImapStatePath();
int LoadImapMarks(long *uidvalidity, long *uidnext);
int SaveImapMarks(long uidvalidity, long uidnext);
