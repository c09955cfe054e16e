#include "config/keyring.h"

#include <cstdio>

#include "config/settings.h"
#include "platform/session.h"

static const BusOps *Bus(char *why, size_t size)
{
    if (!SessionBusNamed()) {
        std::snprintf(why, size, "no session bus (DBUS_SESSION_BUS_ADDRESS is not set and there is no "
                                 "$XDG_RUNTIME_DIR/bus), so no Secret Service");
        return nullptr;
    }
    const BusOps *bus = SessionBus();
    if (!bus)
        std::snprintf(why, size, "the session bus cannot be used, so no Secret Service");
    return bus;
}

int KeyringRead(long promptMs, char *why, size_t size)
{
    const BusOps *bus = Bus(why, size);
    return bus ? bus->secretLookup(POPUser, POPServer, promptMs, POPPass, sizeof POPPass, why, size) : -1;
}

int KeyringStore(long promptMs, char *why, size_t size)
{
    const BusOps *bus = Bus(why, size);
    return bus ? bus->secretStore(POPUser, POPServer, POPPass, promptMs, why, size) : -1;
}

// The session's keyring for the sign-in: KEYRING_NONE without a bus.
static const BusOps *GrantBus(char *why, size_t size)
{
    return SessionBusNamed() ? Bus(why, size) : nullptr;
}

static int GrantResult(int r)
{
    return r == SECRET_NO_SERVICE ? KEYRING_NONE : r;
}

int KeyringGrantRead(const char *key, long promptMs, char *out, size_t size, char *why, size_t whySize)
{
    const BusOps *bus = GrantBus(why, whySize);
    return bus ? GrantResult(bus->secretGrantLookup(key, promptMs, out, size, why, whySize)) : KEYRING_NONE;
}

int KeyringGrantStore(const char *key, const char *label, const char *text, long promptMs, char *why,
                      size_t whySize)
{
    const BusOps *bus = GrantBus(why, whySize);
    return bus ? GrantResult(bus->secretGrantStore(key, label, text, promptMs, why, whySize)) : KEYRING_NONE;
}

int KeyringGrantRemove(const char *key, long promptMs, char *why, size_t whySize)
{
    const BusOps *bus = GrantBus(why, whySize);
    return bus ? GrantResult(bus->secretGrantDelete(key, promptMs, why, whySize)) : KEYRING_NONE;
}
