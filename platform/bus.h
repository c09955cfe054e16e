// The session bus part (velk-bus.so, built from platform/bus/): the status
// item with its menu, desktop notifications, and the request one velk sends
// another. It is opened only where a session bus exists (session.h), so a
// velk without one maps none of its libraries. It never waits long: every
// call it makes has a time-out of BUS_CALL_MS, and what comes in is
// dispatched from the wait between checks and from a box's or the dialog's.
#pragma once

#include <cstddef>

constexpr long BUS_CALL_MS = 2000;

// What the user asked for through the bus since the last BusOps::take.
constexpr int BUS_CHECK = 1, BUS_SETTINGS = 2, BUS_QUIT = 4, BUS_OPEN_MAIL = 8;

// What the status item shows now. Texts are shown as they are: the caller
// makes them visible and escapes markup.
// The menu's entries for new mail, each opening the mail program: the
// newest five and the line saying how many more.
constexpr int BUS_PREVIEW_ITEMS = 6;

struct BusItemState {
    const char *status;       // "Active" or "NeedsAttention"
    const char *iconName;     // an icon installed with the package
    int iconId;               // the same image from velk's own, as pixmaps
    const char *tipTitle;     // user@server
    const char *tipBody;      // the status line or the error, and when
    int settingsEnabled;      // the screen can show the settings dialog
    const char *title;        // the item's title ("velk user@server"); null: as shown first
    const char *label;        // beside the icon where the panel shows a label (the unseen count); "" none
    // The menu's entries for new mail (the preview key), newest first, each
    // opening the mail program: plain text (no markup), made visible; null
    // after the last. None: the menu as without them.
    const char *preview[BUS_PREVIEW_ITEMS];
};

struct BusNote {
    const char *summary;
    const char *body;        // markup-escaped by the caller
    const char *category;    // "email.arrived", "network.error"
    const char *openAction;  // the label of an "open mail" action; null: none
    const char *iconName;    // the icon installed with the package; null: the program's
    int imageId;             // the same icon from velk's own (IMG_PANEL_*), sent as the image; 0: none
};

struct BusOps {
    // Connects to the session bus; -1 with why.
    int (*open)(char *why, size_t whySize);
    void (*close)();
    int (*fd)();
    // Milliseconds until the connection needs processing without any input
    // (a call's time-out); -1: none.
    long (*timeoutMs)();
    // Reads and dispatches what has come, never waiting.
    void (*process)();
    // The requests (BUS_*) since the last take.
    int (*take)();

    // Takes name (this watcher's own, for a second start to find) and
    // exports the watcher's object; -1 with why when it is taken.
    int (*claim)(const char *name, char *why, size_t whySize);
    // Asks the watcher that owns name for BUS_SETTINGS (show its settings),
    // BUS_CHECK or BUS_QUIT; 0 once it said yes.
    int (*ask)(const char *name, int which, char *why, size_t whySize);

    // Exports the status item and its menu and registers it with the
    // status notifier watcher, now and whenever one appears; -1 with why.
    int (*showItem)(const char *id, const char *title, const BusItemState *state, char *why, size_t whySize);
    void (*setItem)(const BusItemState *state);

    // Sends a notification that replaces the last one sent; 0 once a
    // notification server took it, -1 with why.
    int (*notify)(const BusNote *note, char *why, size_t whySize);

    // The requests since the last take, left for it; and some of them
    // forgotten (while a box or the dialog is open, what it cannot do now).
    int (*asked)();
    void (*forget)(int which);

    // The password of user at server in the Secret Service (the freedesktop
    // keyring: gnome-keyring, KeePassXC, ...), kept as an item of its default
    // collection labelled "velk: USER@SERVER" with the attributes
    // application=velk, user=USER, server=SERVER. A locked keyring is
    // unlocked through the service's own prompt, waited for at most
    // promptMs; with promptMs 0 it is refused instead. Every message that
    // held the secret is wiped when freed; why never holds it.
    // lookup: 1 with the password in out (NUL-terminated, no NUL inside, less
    // than outSize bytes; out untouched otherwise), 0 when none is stored,
    // -1 with why.
    int (*secretLookup)(const char *user, const char *server, long promptMs, char *out, size_t outSize,
                        char *why, size_t whySize);
    // store: replaces the item of user at server; 0, or -1 with why.
    int (*secretStore)(const char *user, const char *server, const char *secret, long promptMs, char *why,
                       size_t whySize);

    // The OAuth2 sign-in of one settings file (its key, control/watch.h):
    // an item labelled as the caller says with the attributes
    // application=velk, kind=oauth2, settings=KEY (none of the password's
    // user and server, so neither search finds the other's item). As above,
    // and SECRET_NO_SERVICE where nothing on the bus is the Secret Service.
    int (*secretGrantLookup)(const char *key, long promptMs, char *out, size_t outSize, char *why, size_t whySize);
    int (*secretGrantStore)(const char *key, const char *label, const char *secret, long promptMs, char *why,
                            size_t whySize);
    // delete: removes it; 0 also when there was none.
    int (*secretGrantDelete)(const char *key, long promptMs, char *why, size_t whySize);
};

constexpr int SECRET_NO_SERVICE = -2;

extern "C" const BusOps *VelkBusOps();
constexpr const char *BUS_MODULE = "velk-bus.so";
constexpr const char *BUS_ENTRY = "VelkBusOps";
