// The password in the desktop's keyring (velk.conf's "keyring = yes"): read
// into the settings record's POPPass, stored from it, for POPUser at
// POPServer, through the session bus part (platform/session.h), which a velk
// without the key never loads for it.
#pragma once

#include <cstddef>

// How long the keyring's own prompt to unlock it is waited for.
constexpr long KEYRING_PROMPT_MS = 60000;

// 1: POPPass now holds the keyring's password; 0: none is stored there
// (POPPass as it was); -1 with why (raw: the caller makes it visible). A
// locked keyring is asked to unlock through its prompt, waited for at most
// promptMs; 0: refused without asking.
int KeyringRead(long promptMs, char *why, size_t size);
// Stores POPPass for POPUser at POPServer: 0, or -1 with why.
int KeyringStore(long promptMs, char *why, size_t size);

// The OAuth2 sign-in's record (control/oauth.cpp) of the settings file whose
// key is key, in the keyring wherever the session has one, whatever
// "keyring" says. KEYRING_NONE: there is none here (no session bus, or
// nothing on it is the Secret Service), why saying so. Otherwise as above:
// read 1 (out holds it), 0 none stored, -1 with why; store and remove 0 or
// -1 with why (remove: 0 also when there was none).
constexpr int KEYRING_NONE = -2;
int KeyringGrantRead(const char *key, long promptMs, char *out, size_t size, char *why, size_t whySize);
int KeyringGrantStore(const char *key, const char *label, const char *text, long promptMs, char *why,
                      size_t whySize);
int KeyringGrantRemove(const char *key, long promptMs, char *why, size_t whySize);
