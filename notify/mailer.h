// The user's mail program, for a notification's "Open mail": the desktop's
// handler of x-scheme-handler/mailto as its own "open with" finds it (the
// mimeapps.list defaults, user's before system's, then their added
// associations less the removed ones, then the entries that say they open
// mailto links), the first whose desktop entry can be run here; started
// through its Exec line, run directly and never through a shell.
#pragma once

#include <cstddef>

constexpr int MAILER_ARGS = 32;

// The handler's command: its words in buf, argv pointing into it (ending
// with a null), and the folder it runs in into folder ("": any); the count,
// or -1 when no usable handler is known.
int FindMailer(char *buf, size_t size, char **argv, char *folder = nullptr, size_t folderSize = 0);

// Splits an Exec value into words (double quotes, backslash escapes inside
// them), field codes removed and "%%" as "%".
// Returns the count, -1 when it is malformed, empty or has too many words.
int SplitExec(const char *exec, char *buf, size_t size, char **argv, int maxArgs);

// Starts the mail program, detached; nothing when none is known.
void OpenMailer();
