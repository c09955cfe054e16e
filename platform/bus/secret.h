// The Secret Service (org.freedesktop.Secret), over the session bus
// connection: the password (BusOps::secretLookup, secretStore) and the
// OAuth2 sign-in (secretGrantLookup, secretGrantStore, secretGrantDelete).
#pragma once

#include <cstddef>

int SecretLookup(const char *user, const char *server, long promptMs, char *out, size_t outSize, char *why,
                 size_t whySize);
int SecretStore(const char *user, const char *server, const char *secret, long promptMs, char *why,
                size_t whySize);
int SecretGrantLookup(const char *key, long promptMs, char *out, size_t outSize, char *why, size_t whySize);
int SecretGrantStore(const char *key, const char *label, const char *secret, long promptMs, char *why,
                     size_t whySize);
int SecretGrantDelete(const char *key, long promptMs, char *why, size_t whySize);
