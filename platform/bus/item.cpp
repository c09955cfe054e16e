#include "platform/bus/item.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/epoll.h>
#include <unistd.h>

#include "platform/bus.h"
#include "platform/bus/connection.h"
#include "platform/module.h"
#include "platform/tray.h"
#include "resources/images.h"
#include "resources/panel_icons.h"

constexpr const char *ITEM_PATH = "/StatusNotifierItem";
constexpr const char *ITEM_IFACE = "org.kde.StatusNotifierItem";
constexpr const char *WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char *WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char *MENU_PATH = "/MenuBar";
constexpr const char *MENU_IFACE = "com.canonical.dbusmenu";

constexpr int TEXT = 4096;  // more than any caller gives: a text cut short could end mid-character
static char itemName[64], itemId[TEXT], itemTitle[TEXT];
static char status[32], iconName[64], tipTitle[TEXT], tipBody[TEXT * 4], label[32];
static int iconId;
int settingsEnabled = 1;
// Version of the menu layout: raised when the menu changes, sent with LayoutUpdated and returned
// by GetLayout, so a host can tell whether its copy is old.
static uint32_t revision = 1;

// ---- the item's icon as pixmaps: ARGB32 in network byte order

static int AppendOne(sd_bus_message *m, int w, int h, const unsigned char *argb, size_t n)
{
    int r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0)
        r = sd_bus_message_append(m, "ii", w, h);
    if (r >= 0)
        r = sd_bus_message_append_array(m, 'y', argb, n);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

// A panel icon goes in every size it is drawn in, for the host to pick the
// one that fits its panel and scale.
static int AppendPanelSizes(sd_bus_message *m, const PanelImage *sizes)
{
    static unsigned char argb[PANEL_SIDE_MAX * PANEL_SIDE_MAX * 4];
    int r = 0;
    for (int s = 0; s < PANEL_SIZES && r >= 0; s++) {
        int side = sizes[s].side;
        if (side < 1 || side > PANEL_SIDE_MAX)
            continue;
        size_t n = 0;
        for (int i = 0; i < side * side; i++) {
            uint32_t v = sizes[s].argb[i];
            argb[n++] = static_cast<unsigned char>(v >> 24);
            argb[n++] = static_cast<unsigned char>(v >> 16);
            argb[n++] = static_cast<unsigned char>(v >> 8);
            argb[n++] = static_cast<unsigned char>(v);
        }
        r = AppendOne(m, side, side, argb, n);
    }
    return r;
}

static int AppendPixmap(sd_bus_message *m, int id)
{
    static Pixels p;
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    if (r >= 0 && PanelImages(id)) {
        r = AppendPanelSizes(m, PanelImages(id));
        return r < 0 ? r : sd_bus_message_close_container(m);
    }
    if (r < 0 || id == 0 || DecodeImage(id, &p) < 0)
        return r < 0 ? r : sd_bus_message_close_container(m);
    static unsigned char argb[PIXELS_SIDE * PIXELS_SIDE * 4];
    size_t n = 0;
    for (int i = 0; i < p.w * p.h; i++) {
        int px = p.px[i];
        unsigned a = px == PIXEL_NONE ? 0 : 0xff;
        unsigned v = px == PIXEL_NONE ? 0 : static_cast<unsigned>(px);
        argb[n++] = static_cast<unsigned char>(a);
        argb[n++] = static_cast<unsigned char>(v >> 16);
        argb[n++] = static_cast<unsigned char>(v >> 8);
        argb[n++] = static_cast<unsigned char>(v);
    }
    r = AppendOne(m, p.w, p.h, argb, n);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

static int ItemProperty(sd_bus *, const char *, const char *, const char *property, sd_bus_message *reply, void *,
                        sd_bus_error *)
{
    struct Text {
        const char *name, *value;
    } const texts[] = {
        {"Category", "Communications"}, {"Id", itemId},          {"Title", itemTitle},
        {"Status", status},             {"IconName", iconName},  {"OverlayIconName", ""},
        {"AttentionIconName", iconName}, {"AttentionMovieName", ""}, {"IconThemePath", ""},
        // Ayatana's label beside the icon (XFCE, the GNOME extension); the guide
        // is the widest label expected, so that the panel keeps its room.
        {"XAyatanaLabel", label}, {"XAyatanaLabelGuide", "999"},
    };
    for (const Text &t : texts)
        if (std::strcmp(property, t.name) == 0)
            return sd_bus_message_append(reply, "s", t.value);
    if (std::strcmp(property, "WindowId") == 0)
        return sd_bus_message_append(reply, "i", 0);
    if (std::strcmp(property, "ItemIsMenu") == 0)
        return sd_bus_message_append(reply, "b", 0);
    if (std::strcmp(property, "Menu") == 0)
        return sd_bus_message_append(reply, "o", MENU_PATH);
    if (std::strcmp(property, "IconPixmap") == 0 || std::strcmp(property, "AttentionIconPixmap") == 0)
        return AppendPixmap(reply, iconId);
    if (std::strcmp(property, "OverlayIconPixmap") == 0)
        return AppendPixmap(reply, 0);
    // ToolTip: icon name, icon pixmaps, title, body.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0)
        r = sd_bus_message_append(reply, "s", "");
    if (r >= 0)
        r = AppendPixmap(reply, 0);
    if (r >= 0)
        r = sd_bus_message_append(reply, "ss", tipTitle, tipBody);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

// Only records the request and replies at once, so the host is not kept waiting while mail is
// checked.
static int Activate(sd_bus_message *m, void *, sd_bus_error *)
{
    requests |= BUS_CHECK;
    return sd_bus_reply_method_return(m, "");
}

static int Ignore(sd_bus_message *m, void *, sd_bus_error *)
{
    return sd_bus_reply_method_return(m, "");
}

#define ITEM_PROP(name, sig) SD_BUS_PROPERTY(name, sig, ItemProperty, 0, 0)
static const sd_bus_vtable itemVtable[] = {
    SD_BUS_VTABLE_START(0),
    ITEM_PROP("Category", "s"),
    ITEM_PROP("Id", "s"),
    ITEM_PROP("Title", "s"),
    ITEM_PROP("Status", "s"),
    ITEM_PROP("WindowId", "i"),
    ITEM_PROP("IconThemePath", "s"),
    ITEM_PROP("IconName", "s"),
    ITEM_PROP("IconPixmap", "a(iiay)"),
    ITEM_PROP("OverlayIconName", "s"),
    ITEM_PROP("OverlayIconPixmap", "a(iiay)"),
    ITEM_PROP("AttentionIconName", "s"),
    ITEM_PROP("AttentionIconPixmap", "a(iiay)"),
    ITEM_PROP("XAyatanaLabel", "s"),
    ITEM_PROP("XAyatanaLabelGuide", "s"),
    ITEM_PROP("AttentionMovieName", "s"),
    ITEM_PROP("ToolTip", "(sa(iiay)ss)"),
    ITEM_PROP("ItemIsMenu", "b"),
    ITEM_PROP("Menu", "o"),
    SD_BUS_METHOD("Activate", "ii", "", Activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("XAyatanaNewLabel", "ss", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// ---- the menu: the new mail's entries and a separator when there are
// any, Check now, Settings…, a separator, Quit

enum { MENU_ROOT, MENU_CHECK, MENU_SETTINGS, MENU_SEPARATOR, MENU_QUIT, MENU_ITEMS };
static const char *const labels[MENU_ITEMS] = {nullptr, "Check now", "Settings…", nullptr, "Quit"};
// The new mail's entries keep ids of their own, after the fixed ones.
constexpr int MENU_PREVIEW = 16, MENU_PREVIEW_SEPARATOR = MENU_PREVIEW + BUS_PREVIEW_ITEMS, MENU_IDS = MENU_PREVIEW_SEPARATOR + 1;
// Labels as dbusmenu takes them: "_" marks the access key, so a sender's
// own is doubled (twice the longest entry a caller gives fits).
static char previewLabel[BUS_PREVIEW_ITEMS][TEXT];
static char previewText[BUS_PREVIEW_ITEMS][TEXT / 2];  // as given, for the old-style tray's menu
static const char *previewShown[BUS_PREVIEW_ITEMS + 1];
static int previewCount;

static void KeepPreview(const BusItemState *s)
{
    previewCount = 0;
    for (int i = 0; i < BUS_PREVIEW_ITEMS && s->preview[i]; i++, previewCount++) {
        size_t o = 0;
        for (const char *p = s->preview[i]; *p && o + 2 < sizeof previewLabel[i]; p++) {
            if (*p == '_')
                previewLabel[i][o++] = '_';
            previewLabel[i][o++] = *p;
        }
        previewLabel[i][o] = '\0';
        std::snprintf(previewText[i], sizeof previewText[i], "%s", s->preview[i]);
        previewShown[i] = previewText[i];
    }
    previewShown[previewCount] = nullptr;
}

static int PreviewEntry(int id)
{
    return id >= MENU_PREVIEW && id < MENU_PREVIEW + previewCount;
}

// The root's children in order.
static int Children(int *ids)
{
    int n = 0;
    for (int i = 0; i < previewCount; i++)
        ids[n++] = MENU_PREVIEW + i;
    if (previewCount)
        ids[n++] = MENU_PREVIEW_SEPARATOR;
    for (int id = MENU_CHECK; id < MENU_ITEMS; id++)
        ids[n++] = id;
    return n;
}

static const char *Label(int id)
{
    return PreviewEntry(id) ? previewLabel[id - MENU_PREVIEW] : id > MENU_ROOT && id < MENU_ITEMS ? labels[id] : nullptr;
}

// Appends one {sv} pair: a dict entry holding the key and a variant of the given type. As
// sd_bus_message_append_basic expects, value is the string itself for 's' but the address of an
// int for 'b'.
static int Entry(sd_bus_message *m, const char *key, char type, const void *value)
{
    const char sig[2] = {type, '\0'};
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0)
        r = sd_bus_message_append(m, "s", key);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'v', sig);
    if (r >= 0)
        r = sd_bus_message_append_basic(m, type, value);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

static int StringEntry(sd_bus_message *m, const char *key, const char *value)
{
    return Entry(m, key, 's', value);
}

static int Properties(sd_bus_message *m, int id)
{
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0 && id == MENU_ROOT)
        r = StringEntry(m, "children-display", "submenu");
    else if (r >= 0 && (id == MENU_SEPARATOR || id == MENU_PREVIEW_SEPARATOR))
        r = StringEntry(m, "type", "separator");
    else if (r >= 0)
        r = StringEntry(m, "label", Label(id));
    if (r >= 0 && id == MENU_SETTINGS) {
        int enabled = settingsEnabled;
        r = Entry(m, "enabled", 'b', &enabled);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

static int Layout(sd_bus_message *m, int id, int depth)
{
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0)
        r = sd_bus_message_append(m, "i", id);
    if (r >= 0)
        r = Properties(m, id);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "v");
    int children[MENU_IDS];
    int count = id == MENU_ROOT && depth != 0 ? Children(children) : 0;
    for (int c = 0; r >= 0 && c < count; c++) {
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0)
            r = Layout(m, children[c], depth - 1);
        if (r >= 0)
            r = sd_bus_message_close_container(m);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

static int Known(int id)
{
    return (id >= MENU_ROOT && id < MENU_ITEMS) || PreviewEntry(id) || (id == MENU_PREVIEW_SEPARATOR && previewCount);
}

static int GetLayout(sd_bus_message *m, void *, sd_bus_error *e)
{
    int32_t parent, depth;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0)
        return r;
    if (!Known(parent))
        return sd_bus_error_setf(e, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
    // -1 asks for the whole tree; any other depth below 0 is taken so too,
    // and never counted down past INT_MIN.
    if (depth < 0)
        depth = -1;
    sd_bus_message *reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = sd_bus_message_append(reply, "u", revision);
    if (r >= 0)
        r = Layout(reply, parent, depth);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

static int GetGroupProperties(sd_bus_message *m, void *, sd_bus_error *)
{
    const void *ids;
    size_t size;
    int r = sd_bus_message_read_array(m, 'i', &ids, &size);
    if (r < 0)
        return r;
    sd_bus_message *reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    // Each item once, however often it is asked for: the reply stays as
    // small as the menu whatever the caller sends.
    int given[MENU_IDS] = {};
    for (size_t i = 0; r >= 0 && i < size / sizeof(int32_t); i++) {
        int32_t id;
        std::memcpy(&id, static_cast<const char *>(ids) + i * sizeof id, sizeof id);
        if (!Known(id) || given[id]++)
            continue;
        r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0)
            r = sd_bus_message_append(reply, "i", id);
        if (r >= 0)
            r = Properties(reply, id);
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

static int GetProperty(sd_bus_message *m, void *, sd_bus_error *e)
{
    int32_t id;
    const char *name;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0)
        return r;
    if (id == MENU_SETTINGS && std::strcmp(name, "enabled") == 0)
        return sd_bus_reply_method_return(m, "v", "b", settingsEnabled);
    if (Known(id) && Label(id) && std::strcmp(name, "label") == 0) {
        return sd_bus_reply_method_return(m, "v", "s", Label(id));
    }
    return sd_bus_error_setf(e, SD_BUS_ERROR_INVALID_ARGS, "no property %s on menu item %d", name, id);
}

static void Clicked(int id, const char *event)
{
    if (std::strcmp(event, "clicked") != 0)
        return;
    if (id == MENU_CHECK)
        requests |= BUS_CHECK;
    else if (id == MENU_SETTINGS && settingsEnabled)
        requests |= BUS_SETTINGS;
    else if (id == MENU_QUIT)
        requests |= BUS_QUIT;
    else if (PreviewEntry(id))
        requests |= BUS_OPEN_MAIL;
}

// The event's data and timestamp are left unread, as nothing here depends on them.
static int Event(sd_bus_message *m, void *, sd_bus_error *)
{
    int32_t id;
    const char *event;
    int r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0)
        return r;
    Clicked(id, event);
    return sd_bus_reply_method_return(m, "");
}

static int EventGroup(sd_bus_message *m, void *, sd_bus_error *)
{
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    // Entering the next struct gives 0 at the end of the array, which ends the loop without an
    // error; a negative r ends it as a failure.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
        int32_t id;
        const char *event;
        r = sd_bus_message_read(m, "is", &id, &event);
        if (r < 0)
            break;
        Clicked(id, event);
        // The unused data and timestamp have to be consumed, since sd-bus refuses to leave a
        // struct that still has unread members.
        r = sd_bus_message_skip(m, "vu");
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
    }
    if (r < 0)
        return r;
    // The 0 is the length of the array: no id is reported as unknown.
    return sd_bus_reply_method_return(m, "ai", 0);
}

// False tells the host that its layout needs no refresh before opening; changes are announced by
// LayoutUpdated instead.
static int AboutToShow(sd_bus_message *m, void *, sd_bus_error *)
{
    return sd_bus_reply_method_return(m, "b", 0);
}

static int AboutToShowGroup(sd_bus_message *m, void *, sd_bus_error *)
{
    // Two empty arrays, each given by its length 0: no menus to update and no ids in error.
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

// These values never change, which is what the CONST flag in menuVtable promises; hosts may cache
// them. The last return answers IconThemePath with an empty list.
static int MenuProperty(sd_bus *, const char *, const char *, const char *property, sd_bus_message *reply, void *,
                        sd_bus_error *)
{
    if (std::strcmp(property, "Version") == 0)
        return sd_bus_message_append(reply, "u", 3);
    if (std::strcmp(property, "TextDirection") == 0)
        return sd_bus_message_append(reply, "s", "ltr");
    if (std::strcmp(property, "Status") == 0)
        return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);
}

static const sd_bus_vtable menuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", GetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", GetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", GetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", Event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", EventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", AboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", AboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// ---- the old-style system tray, where no status notifier host shows the item

static const TrayOps *tray;  // open while no host shows the item
static int bothFd = -1, bothBus = -1, bothTray = -1;

static TrayState TrayNow()
{
    static_assert(TRAY_PREVIEW_ITEMS == BUS_PREVIEW_ITEMS, "the tray's menu has the item's entries");
    return {iconId, label, tipTitle, tipBody, settingsEnabled, previewShown};
}

// 1 once the icon is in a tray. The tray part is opened only where a
// display is named, and then waits for a tray to come.
static int TrayShow()
{
    if (tray && tray->fd() >= 0)
        return tray->docked();
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        return 0;
    if (!tray) {
        auto entry = reinterpret_cast<const TrayOps *(*)()>(ModuleSymbol(TRAY_MODULE, TRAY_ENTRY));
        tray = entry ? entry() : nullptr;
        if (!tray) {
            std::fprintf(stderr, "velk: no system tray icon: %s\n", entry ? "the tray part is broken" : ModuleError());
            return 0;
        }
    }
    char why[200];
    TrayState s = TrayNow();
    if (tray->open(&s, why, sizeof why) < 0) {
        std::fprintf(stderr, "velk: no system tray icon: %s\n", why);
        return 0;
    }
    return tray->docked();
}

void ItemTrayClose()
{
    if (tray)
        tray->close();
    if (bothFd >= 0)
        close(bothFd);
    bothFd = bothBus = bothTray = -1;
}

int ItemWaitFd(int busFd)
{
    int trayFd = tray ? tray->fd() : -1;
    if (trayFd < 0 || busFd < 0)
        return busFd;
    if (bothFd >= 0 && bothBus == busFd && bothTray == trayFd)
        return bothFd;
    // One descriptor for the wait between checks, readable when either is.
    if (bothFd >= 0)
        close(bothFd);
    bothFd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = busFd;
    if (bothFd >= 0 && epoll_ctl(bothFd, EPOLL_CTL_ADD, busFd, &ev) == 0) {
        ev.data.fd = trayFd;
        if (epoll_ctl(bothFd, EPOLL_CTL_ADD, trayFd, &ev) == 0) {
            bothBus = busFd;
            bothTray = trayFd;
            return bothFd;
        }
    }
    if (bothFd >= 0)
        close(bothFd);
    bothFd = -1;
    return busFd;
}

int ItemTrayProcess()
{
    return tray && tray->fd() >= 0 ? tray->process() : 0;
}

// ---- registration with the watcher, now and whenever one appears

// Where no panel takes status items (GNOME Shell without its extension):
// said once, with where the menu's requests are then.
static void SayNoHost(const char *why)
{
    static int said;
    if (said++)
        return;
    std::fprintf(stderr,
                 "velk: no panel shows the status item (%s): Check now, Settings… and Quit are the desktop "
                 "entry's actions, and velk --check-now, --settings and --quit\n",
                 why);
}

// No host shows the item: an old-style tray does, now or when one comes;
// said only when none holds it yet.
static void NoHost(const char *why)
{
    if (!TrayShow())
        SayNoHost(why);
}

// Whether the watcher has a host to show its items. A watcher that cannot
// say (it lacks the property) is taken to have one.
static int HostKnown(sd_bus_message *m, void *, sd_bus_error *)
{
    int shown = 1;
    if (!sd_bus_message_get_error(m) && sd_bus_message_read(m, "v", "b", &shown) < 0)
        shown = 1;
    if (shown)
        ItemTrayClose();  // a host shows the item: the tray's icon goes
    else
        NoHost("the status notifier watcher has no host");
    return 0;
}

static void AskHost()
{
    sd_bus_call_method_async(connection, nullptr, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                             HostKnown, nullptr, "ss", WATCHER_NAME, "IsStatusNotifierHostRegistered");
}

static int HostChanged(sd_bus_message *, void *, sd_bus_error *)
{
    AskHost();
    return 0;
}

static int Registered(sd_bus_message *m, void *, sd_bus_error *)
{
    if (const sd_bus_error *e = sd_bus_message_get_error(m))
        // An error's name is checked by the bus: never anything but a dotted name.
        NoHost(e->name && std::strcmp(e->name, "org.freedesktop.DBus.Error.ServiceUnknown") == 0
                   ? "no status notifier watcher on the session bus"
                   : e->name ? e->name : "no answer");
    else
        AskHost();
    return 0;
}

static void Register()
{
    sd_bus_call_method_async(connection, nullptr, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
                             Registered, nullptr, "s", itemName);
}

static int WatcherChanged(sd_bus_message *m, void *, sd_bus_error *)
{
    const char *name, *before, *after;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || std::strcmp(name, WATCHER_NAME) != 0)
        return 0;
    if (*after)
        Register();
    else
        TrayShow();  // the host went: the tray takes the icon over
    return 0;
}

static void Keep(const BusItemState *s)
{
    std::snprintf(status, sizeof status, "%s", s->status);
    std::snprintf(iconName, sizeof iconName, "%s", s->iconName);
    std::snprintf(tipTitle, sizeof tipTitle, "%s", s->tipTitle);
    std::snprintf(tipBody, sizeof tipBody, "%s", s->tipBody);
    std::snprintf(label, sizeof label, "%s", s->label ? s->label : "");
    iconId = s->iconId;
}

int ItemShow(const char *id, const char *title, const BusItemState *s, char *why, size_t whySize)
{
    std::snprintf(itemId, sizeof itemId, "%s", id);
    std::snprintf(itemTitle, sizeof itemTitle, "%s", title);
    Keep(s);
    KeepPreview(s);
    settingsEnabled = s->settingsEnabled;
    std::snprintf(itemName, sizeof itemName, "org.kde.StatusNotifierItem-%d-1", static_cast<int>(getpid()));
    int r = sd_bus_add_object_vtable(connection, nullptr, ITEM_PATH, ITEM_IFACE, itemVtable, nullptr);
    if (r >= 0)
        r = sd_bus_add_object_vtable(connection, nullptr, MENU_PATH, MENU_IFACE, menuVtable, nullptr);
    if (r >= 0)
        r = sd_bus_request_name(connection, itemName, 0);
    if (r >= 0)
        r = sd_bus_match_signal_async(connection, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "NameOwnerChanged", WatcherChanged, nullptr, nullptr);
    // A host that comes or goes while the watcher stays.
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        if (r >= 0)
            r = sd_bus_match_signal_async(connection, nullptr, nullptr, WATCHER_PATH, WATCHER_NAME, signal, HostChanged,
                                          nullptr, nullptr);
    if (r < 0) {
        std::snprintf(why, whySize, "cannot show the status item: error %d", -r);
        return -1;
    }
    Register();
    return 0;
}

void ItemSet(const BusItemState *s)
{
    if (!connection)
        return;
    int icon = std::strcmp(iconName, s->iconName) != 0 || iconId != s->iconId;
    int tip = std::strcmp(tipTitle, s->tipTitle) != 0 || std::strcmp(tipBody, s->tipBody) != 0;
    int st = std::strcmp(status, s->status) != 0;
    int newLabel = std::strcmp(label, s->label ? s->label : "") != 0;
    // New settings name another mailbox.
    int title = s->title && std::strncmp(itemTitle, s->title, sizeof itemTitle - 1) != 0;
    if (title)
        std::snprintf(itemTitle, sizeof itemTitle, "%s", s->title);
    Keep(s);
    if (title)
        sd_bus_emit_signal(connection, ITEM_PATH, ITEM_IFACE, "NewTitle", "");
    if (icon)
        sd_bus_emit_signal(connection, ITEM_PATH, ITEM_IFACE, "NewIcon", "");
    if (icon)
        sd_bus_emit_signal(connection, ITEM_PATH, ITEM_IFACE, "NewAttentionIcon", "");
    if (tip)
        sd_bus_emit_signal(connection, ITEM_PATH, ITEM_IFACE, "NewToolTip", "");
    if (st)
        sd_bus_emit_signal(connection, ITEM_PATH, ITEM_IFACE, "NewStatus", "s", status);
    if (newLabel)
        sd_bus_emit_signal(connection, ITEM_PATH, ITEM_IFACE, "XAyatanaNewLabel", "ss", label, "999");
    int menu = s->settingsEnabled != settingsEnabled;
    settingsEnabled = s->settingsEnabled;
    // The new mail's entries, when they changed.
    char before[sizeof previewLabel];
    int beforeCount = previewCount;
    std::memcpy(before, previewLabel, sizeof before);
    KeepPreview(s);
    if (previewCount != beforeCount || std::memcmp(before, previewLabel, sizeof before) != 0)
        menu = 1;
    if (menu) {
        revision++;
        sd_bus_emit_signal(connection, MENU_PATH, MENU_IFACE, "LayoutUpdated", "ui", revision, 0);
    }
    if (tray && tray->fd() >= 0) {
        TrayState t = TrayNow();
        tray->set(&t);
    }
}
