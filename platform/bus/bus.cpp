// The session bus connection: opening it with short call time-outs,
// dispatching what comes, this watcher's own name and object, and the
// request a second start sends the first.
#include "platform/bus/connection.h"

#include <cstdio>
#include <ctime>

#include "platform/bus.h"
#include "platform/bus/item.h"
#include "platform/bus/note.h"

sd_bus *connection;
int requests;

constexpr const char *WATCHER_PATH = "/org/velk/Watcher";
constexpr const char *WATCHER_IFACE = "org.velk.Watcher";

static void Why(char *why, size_t size, const char *what, int r, const sd_bus_error *e)
{
    if (e && sd_bus_error_is_set(e))
        std::snprintf(why, size, "%s: %s", what, e->message ? e->message : e->name);
    else
        std::snprintf(why, size, "%s: error %d", what, -r);
}

static int Open(char *why, size_t whySize)
{
    int r = sd_bus_open_user(&connection);
    if (r < 0) {
        Why(why, whySize, "cannot connect to the session bus", r, nullptr);
        connection = nullptr;
        return -1;
    }
    // A bus daemon that stops answering costs a call its time-out, never more.
    sd_bus_set_method_call_timeout(connection, static_cast<uint64_t>(BUS_CALL_MS) * 1000);
    NoteWatchActions();
    return 0;
}

static void Close()
{
    if (connection)
        sd_bus_flush_close_unref(connection);
    connection = nullptr;
}

static int Fd()
{
    return connection ? sd_bus_get_fd(connection) : -1;
}

static long TimeoutMs()
{
    uint64_t at;
    if (!connection || sd_bus_get_timeout(connection, &at) < 0 || at == UINT64_MAX)
        return -1;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
    return at <= now ? 0 : static_cast<long>((at - now + 999) / 1000);
}

static void Process()
{
    if (!connection)
        return;
    int r;
    while ((r = sd_bus_process(connection, nullptr)) > 0) {
    }
    if (r < 0) {
        // The bus went away: velk goes on without it.
        std::fprintf(stderr, "velk: the session bus connection ended\n");
        Close();
    }
}

static int Take()
{
    int got = requests;
    requests = 0;
    return got;
}

static int Asked()
{
    return requests;
}

static void Forget(int which)
{
    requests &= ~which;
}

static int ShowSettings(sd_bus_message *m, void *, sd_bus_error *)
{
    if (!settingsEnabled)
        return sd_bus_reply_method_errorf(m, "org.velk.Watcher.NoDialog", "its screen shows no settings dialog");
    requests |= BUS_SETTINGS;
    return sd_bus_reply_method_return(m, "");
}

static const sd_bus_vtable watcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowSettings", "", "", ShowSettings, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

static int Claim(const char *name, char *why, size_t whySize)
{
    int r = sd_bus_add_object_vtable(connection, nullptr, WATCHER_PATH, WATCHER_IFACE, watcherVtable, nullptr);
    if (r < 0) {
        Why(why, whySize, "cannot export the watcher", r, nullptr);
        return -1;
    }
    sd_bus_error e = SD_BUS_ERROR_NULL;
    r = sd_bus_request_name(connection, name, 0);
    if (r < 0) {
        Why(why, whySize, name, r, &e);
        sd_bus_error_free(&e);
        return -1;
    }
    return 0;
}

static int AskSettings(const char *name, char *why, size_t whySize)
{
    sd_bus_error e = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(connection, name, WATCHER_PATH, WATCHER_IFACE, "ShowSettings", &e, nullptr, "");
    if (r < 0)
        Why(why, whySize, "no answer on the session bus", r, &e);
    sd_bus_error_free(&e);
    return r < 0 ? -1 : 0;
}

static const BusOps ops = {
    Open, Close, Fd, TimeoutMs, Process, Take, Claim, AskSettings, ItemShow, ItemSet, NoteSend, Asked, Forget,
};

extern "C" __attribute__((visibility("default"))) const BusOps *VelkBusOps()
{
    return &ops;
}
