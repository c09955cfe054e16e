// What --check remembers between runs, so that one run can tell whether
// the mail another run saw is new: one file a protocol and settings file in
// $XDG_STATE_HOME/velk (default ~/.local/state/velk), named and written by
// the protocol's table (mail/protocol.h): POP3's status line in
// "status-KEY", IMAP's UIDVALIDITY and UIDNEXT in "imap-KEY", KEY as the
// watcher's lock names the settings file (control/watch.h). While a settings
// file has no file of its own, the unkeyed file of earlier versions is read
// in its stead, and removed once its own is saved.
#pragma once

#include <cstddef>

// The path of the state folder's file of name for the settings file, from
// the environment and the settings file as they are now (unkeyed when the
// settings file's real path cannot be had); "" when there is no home to put
// it in. A relative $XDG_STATE_HOME is ignored, as the XDG base directory
// rules say.
const char *StatePath(const char *name);

// Reads what the file remembers (at most size - 1 bytes, without the line
// end added for readers) into text; "" when nothing is remembered yet.
// Returns -1 with errno when the file exists but cannot be read, or is not
// a regular file (EINVAL; EISDIR for a folder): that is never opened in a
// way that could wait.
int LoadState(const char *name, char *text, size_t size);

// What a state file holds at most, its last line end not counted: POP3's
// status line, or IMAP's line for each folder (mail/imapfolders.h).
constexpr size_t STATE_TEXT_SIZE = 4096;

// Remembers text (lines, at most STATE_TEXT_SIZE - 2 bytes): the folders are made (0700)
// where missing, the file is written beside its place and renamed over it
// (0600), so a reader never sees half of it; no signal ends the process
// while the temporary file exists. Returns -1 with errno when that failed.
int SaveState(const char *name, const char *text);
