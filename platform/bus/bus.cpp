// The session bus connection: opening it with short call time-outs,
// dispatching what comes, this watcher's own name and object, and the
// requests another velk sends it.
#include "platform/bus/connection.h"

#include <cstdio>
#include <ctime>

#include "platform/bus.h"
#include "platform/bus/item.h"
#include "platform/bus/note.h"
#include "platform/bus/secret.h"

sd_bus *connection;
int requests;

constexpr const char *WATCHER_PATH = "/org/velk/Watcher";
constexpr const char *WATCHER_IFACE = "org.velk.Watcher";

// Prefers the bus error's message, then its name; without a set error the negative errno is turned
// positive, so r = -2 ends in "error 2".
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
    ItemTrayClose();
    if (connection)
        sd_bus_flush_close_unref(connection);
    connection = nullptr;
}

static int Fd()
{
    return connection ? ItemWaitFd(sd_bus_get_fd(connection)) : -1;
}

// Microseconds of the monotonic clock, as sd-bus counts its time-outs.
static uint64_t NowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

static long TimeoutMs()
{
    uint64_t at;
    if (!connection || sd_bus_get_timeout(connection, &at) < 0 || at == UINT64_MAX)
        return -1;
    uint64_t now = NowUs();
    return at <= now ? 0 : static_cast<long>((at - now + 999) / 1000);
}

static void Process()
{
    if (!connection)
        return;
    int r;
    while ((r = sd_bus_process(connection, nullptr)) > 0) {
    }
    requests |= ItemTrayProcess();
    if (r < 0) {
        // The bus went away: velk goes on without it.
        std::fprintf(stderr, "velk: the session bus connection ended\n");
        Close();
    }
}

static int Take()
{
    // Requests are bits, so two clicks on the same item between takes count once.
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

// A request of another velk (a second start's ShowSettings, or velk
// --check-now, --settings, --quit), with the moment (NowUs) after which it no
// longer waits for the answer: it has said that it was not taken and ended,
// and a request served later (the first velk was in a box, a check, or
// stopped) would bring the dialog up unasked, or check or quit unannounced,
// so it is dropped.
static int Request(sd_bus_message *m, int which)
{
    uint64_t by;
    int r = sd_bus_message_read(m, "t", &by);
    if (r < 0)
        return r;
    if (which == BUS_SETTINGS && !settingsEnabled)
        return sd_bus_reply_method_errorf(m, "org.velk.Watcher.NoDialog", "its screen shows no settings dialog");
    if (NowUs() > by)
        return sd_bus_reply_method_errorf(m, "org.velk.Watcher.TooLate", "the request came too late to be served");
    requests |= which;
    return sd_bus_reply_method_return(m, "");
}

static int ShowSettings(sd_bus_message *m, void *, sd_bus_error *)
{
    return Request(m, BUS_SETTINGS);
}

static int CheckNow(sd_bus_message *m, void *, sd_bus_error *)
{
    return Request(m, BUS_CHECK);
}

static int Quit(sd_bus_message *m, void *, sd_bus_error *)
{
    return Request(m, BUS_QUIT);
}

static const sd_bus_vtable watcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowSettings", "t", "", ShowSettings, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CheckNow", "t", "", CheckNow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "t", "", Quit, SD_BUS_VTABLE_UNPRIVILEGED),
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

// The watcher has BUS_CALL_MS to take the request; its answer then has a
// second more to come back before this velk gives up.
static int Ask(const char *name, int which, char *why, size_t whySize)
{
    const char *method = which == BUS_CHECK ? "CheckNow" : which == BUS_QUIT ? "Quit" : "ShowSettings";
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message *m = nullptr;
    uint64_t by = NowUs() + static_cast<uint64_t>(BUS_CALL_MS) * 1000;
    int r = sd_bus_message_new_method_call(connection, &m, name, WATCHER_PATH, WATCHER_IFACE, method);
    if (r >= 0)
        r = sd_bus_message_append(m, "t", by);
    if (r >= 0)
        r = sd_bus_call(connection, m, static_cast<uint64_t>(BUS_CALL_MS + 1000) * 1000, &e, nullptr);
    sd_bus_message_unref(m);
    if (r < 0)
        Why(why, whySize, "no answer on the session bus", r, &e);
    sd_bus_error_free(&e);
    return r < 0 ? -1 : 0;
}

static const BusOps ops = {
    Open, Close, Fd, TimeoutMs, Process, Take, Claim, Ask, ItemShow, ItemSet, NoteSend, Asked, Forget, SecretLookup,
    SecretStore, SecretGrantLookup, SecretGrantStore, SecretGrantDelete,
};

extern "C" __attribute__((visibility("default"))) const BusOps *VelkBusOps()
{
    return &ops;
}
