// One watcher per settings file: a lock in $XDG_RUNTIME_DIR/velk, on a file
// named from the settings file's real path (never on the settings file,
// which every save replaces). The kernel drops it when velk ends, however.
// The folder and the file are trusted only as the user's own and closed to
// others: another user's folder (or a link) is not used, and what another
// left in the user's own is mended, each said on standard error.
#pragma once

// Takes the lock for the settings file. Returns -1 when this process is now
// its watcher (or there is no $XDG_RUNTIME_DIR to hold a lock in, or no
// lock folder or file velk can trust there: said); otherwise
// another velk watches it: this one has asked it to show its settings
// (returns 0) or said "already watching" (returns 1), and should end with
// that status.
int TakeWatch();

// velk --check-now, --settings, --quit: asks the watcher of the settings
// file for BUS_CHECK, BUS_SETTINGS or BUS_QUIT over the session bus.
// Returns the exit status: 0 it took the request, 1 no velk watches the
// file, 2 one does (or may) but did not take it; the last two said.
int AskWatcher(int which);

// In a forked child: closes its copy of the lock, which would hold it too.
void WatchForgetInChild();

// The session bus name of the watcher of this settings file ("" before
// TakeWatch).
const char *WatchName();

// The lock file's path for a settings file's real path, into path; -1 when
// there is no runtime folder. The name is a hash of the real path.
int WatchLockPath(char *path, unsigned long size, const char *realSettings);

// The settings file's key, as the lock's name has it (16 hex digits), into
// key: what else is kept per settings file is named with it too. -1 when the
// file's real path cannot be had.
int SettingsKey(char *key, unsigned long size);
