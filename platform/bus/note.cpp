#include "platform/bus/note.h"

#include <cstdio>
#include <cstring>

#include "platform/bus.h"
#include "platform/bus/connection.h"
#include "resources/panel_icons.h"

constexpr const char *NOTE_NAME = "org.freedesktop.Notifications";
constexpr const char *NOTE_PATH = "/org/freedesktop/Notifications";
constexpr const char *OPEN_ACTION = "open-mail";
// Clicking a notification invokes its "default" action. Every notification
// has one: where none is given, GNOME Shell starts the application it
// belongs to instead (found by the desktop-entry hint, or else by the app
// name, "velk.desktop"), and a second velk would open the settings. It
// opens the mail program where a mail notification offers "Open mail", and
// does nothing otherwise. Its label is empty: xfce4-notifyd shows every
// action with a label as a button, so "Open mail" came twice and errors had
// a "Dismiss" that did nothing the close button does not; GNOME Shell and
// KDE show none for it either way; dunst invokes it with its "do_action"
// click (middle by default).
constexpr const char *DEFAULT_ACTION = "default";

static uint32_t lastId;         // replaced by the next one, so they never pile up
static int lastOpens;           // its default action opens the mail program
static char serverName[256];  // the unique name of the server that took it

static int ActionInvoked(sd_bus_message *m, void *, sd_bus_error *)
{
    uint32_t id;
    const char *key;
    if (sd_bus_message_read(m, "us", &id, &key) < 0)
        return 0;
    // Only the server velk's notification went to speaks for it.
    const char *sender = sd_bus_message_get_sender(m);
    if (id != lastId || id == 0 || !sender || std::strcmp(serverName, sender) != 0)
        return 0;
    if (std::strcmp(key, OPEN_ACTION) == 0 || (lastOpens && std::strcmp(key, DEFAULT_ACTION) == 0))
        requests |= BUS_OPEN_MAIL;
    return 0;
}

void NoteWatchActions()
{
    sd_bus_match_signal_async(connection, nullptr, nullptr, NOTE_PATH, NOTE_NAME, "ActionInvoked", ActionInvoked, nullptr,
                              nullptr);
}

static int Hint(sd_bus_message *m, const char *key, const char *value)
{
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0)
        r = sd_bus_message_append(m, "s", key);
    if (r >= 0)
        r = sd_bus_message_append(m, "v", "s", value);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

// The icon's largest size as the image-data hint (iiibiiay: width, height,
// rowstride, alpha, bits per sample, channels, RGBA bytes), which every
// notification server shows, where app_icon needs the icon installed.
static int ImageHint(sd_bus_message *m, int id)
{
    const PanelImage *sizes = PanelImages(id);
    if (!sizes)
        return 0;
    const PanelImage &big = sizes[PANEL_SIZES - 1];
    static unsigned char rgba[PANEL_SIDE_MAX * PANEL_SIDE_MAX * 4];
    if (big.side < 1 || big.side > PANEL_SIDE_MAX)
        return 0;
    size_t n = 0;
    for (int i = 0; i < big.side * big.side; i++) {
        uint32_t v = big.argb[i];
        rgba[n++] = static_cast<unsigned char>(v >> 16);
        rgba[n++] = static_cast<unsigned char>(v >> 8);
        rgba[n++] = static_cast<unsigned char>(v);
        rgba[n++] = static_cast<unsigned char>(v >> 24);
    }
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0)
        r = sd_bus_message_append(m, "s", "image-data");
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'v', "(iiibiiay)");
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'r', "iiibiiay");
    if (r >= 0)
        r = sd_bus_message_append(m, "iiibii", big.side, big.side, big.side * 4, 1, 8, 4);
    if (r >= 0)
        r = sd_bus_message_append_array(m, 'y', rgba, n);
    for (int i = 0; i < 3 && r >= 0; i++)
        r = sd_bus_message_close_container(m);
    return r;
}

static int Build(sd_bus_message *m, const BusNote *n)
{
    int r = sd_bus_message_append(m, "susss", "velk", lastId, n->iconName ? n->iconName : "velk", n->summary, n->body);
    if (r >= 0 && n->openAction)
        r = sd_bus_message_append(m, "as", 4, DEFAULT_ACTION, "", OPEN_ACTION, n->openAction);
    else if (r >= 0)
        r = sd_bus_message_append(m, "as", 2, DEFAULT_ACTION, "");
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "{sv}");
    // The desktop entry names the sender for the server (its name and icon,
    // GNOME's settings for velk's notifications); a click is the default action's.
    if (r >= 0)
        r = Hint(m, "desktop-entry", "velk");
    if (r >= 0)
        r = Hint(m, "category", n->category);
    if (r >= 0)
        r = ImageHint(m, n->imageId);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_append(m, "i", -1);
    return r;
}

int NoteSend(const BusNote *n, char *why, size_t whySize)
{
    if (!connection) {
        std::snprintf(why, whySize, "the session bus connection ended");
        return -1;
    }
    sd_bus_message *m = nullptr, *reply = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(connection, &m, NOTE_NAME, NOTE_PATH, NOTE_NAME, "Notify");
    if (r >= 0)
        r = Build(m, n);
    if (r >= 0)
        r = sd_bus_call(connection, m, 0, &e, &reply);
    uint32_t id = 0;
    if (r >= 0)
        r = sd_bus_message_read(reply, "u", &id);
    if (r >= 0) {
        lastId = id;
        lastOpens = n->openAction != nullptr;
        const char *sender = sd_bus_message_get_sender(reply);
        std::snprintf(serverName, sizeof serverName, "%s", sender ? sender : "");
    } else if (sd_bus_error_is_set(&e)) {
        std::snprintf(why, whySize, "%s", e.message ? e.message : e.name);
    } else {
        std::snprintf(why, whySize, "error %d", -r);
    }
    sd_bus_error_free(&e);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return r < 0 ? -1 : 0;
}
