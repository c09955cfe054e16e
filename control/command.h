// The password or the access token from a command the user names in
// velk.conf (password_command, token_command), run before each check so
// that a rotating secret is always the current one.
#pragma once

#include <cstddef>

// How long a command may take before it is killed (it may wait for a
// keyring or gpg-agent to unlock, not for a person to come back).
constexpr int COMMAND_SECONDS = 30;

// Runs command, split into words as a desktop entry's Exec line is (double
// quotes, no shell: nothing in it is ever interpreted), with standard input
// from /dev/null, in a process group of its own. Its first line of
// standard output (without its line end) into out, size bytes; what came
// after it is never kept. Within seconds, or it is killed. Returns 0, or -1
// with why in words (its standard error, bounded and made visible, when it
// failed). out is wiped on failure.
int RunSecretCommand(const char *command, int seconds, char *out, size_t size, char *why, size_t whySize);

// Before each check: the secret the auth key takes from its command into
// checkSecret (mail/sasl.h), or nothing when no command is set. Returns 0,
// or -1 with lastCheck refused at the command's step (nothing is sent
// then). The caller wipes the secret after the check (WipeSecret).
int FetchSecret();
