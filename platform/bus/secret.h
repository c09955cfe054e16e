// The password in the Secret Service (org.freedesktop.Secret), over the
// session bus connection: BusOps::secretLookup and secretStore.
#pragma once

#include <cstddef>

int SecretLookup(const char *user, const char *server, long promptMs, char *out, size_t outSize, char *why,
                 size_t whySize);
int SecretStore(const char *user, const char *server, const char *secret, long promptMs, char *why,
                size_t whySize);
