#include "platform/session.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "platform/module.h"
#include "platform/visible.h"

static const BusOps *ops;
static int tried;

int SessionBusNamed()
{
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return 1;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return 0;
    char path[4096];
    if (std::snprintf(path, sizeof path, "%s/bus", runtime) >= static_cast<int>(sizeof path))
        return 0;
    struct stat st;
    return stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

const BusOps *SessionBus()
{
    if (tried)
        return ops && ops->fd() >= 0 ? ops : nullptr;
    tried = 1;
    if (!SessionBusNamed())
        return nullptr;
    char why[600] = "";
    auto entry = reinterpret_cast<const BusOps *(*)()>(ModuleSymbol(BUS_MODULE, BUS_ENTRY));
    const BusOps *got = entry ? entry() : nullptr;
    if (!got)
        std::snprintf(why, sizeof why, "%s", entry ? "the bus part is broken" : ModuleError());
    else if (got->open(why, sizeof why) == 0)
        ops = got;
    if (!ops) {
        char shown[600];
        Visible(shown, sizeof shown, why);
        std::fprintf(stderr, "velk: no session bus: %s\n", shown);
    }
    return ops;
}
