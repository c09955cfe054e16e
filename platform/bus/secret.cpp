// The freedesktop Secret Service API, version 0.2: a session with the "plain"
// algorithm (the secret crosses only this user's own session bus; the
// service's other algorithm would protect it from no one who could not
// already read velk's memory, and would map libcrypto into the bus part), the
// item searched by its attributes, a locked collection unlocked through the
// service's prompt, the item created in the default collection. Messages that
// carry the secret are marked sensitive: sd-bus wipes them when freed.
#include "platform/bus/secret.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string.h>  // explicit_bzero

#include "platform/bus.h"
#include "platform/bus/connection.h"

constexpr const char *SERVICE = "org.freedesktop.secrets";
constexpr const char *SERVICE_PATH = "/org/freedesktop/secrets";
constexpr const char *SERVICE_IFACE = "org.freedesktop.Secret.Service";
constexpr const char *COLLECTION_IFACE = "org.freedesktop.Secret.Collection";
constexpr const char *ITEM_IFACE = "org.freedesktop.Secret.Item";
constexpr const char *SESSION_IFACE = "org.freedesktop.Secret.Session";
constexpr const char *PROMPT_IFACE = "org.freedesktop.Secret.Prompt";
constexpr const char *APPLICATION = "velk";

// A call of the service: long enough for the bus to start it on demand and
// for it to write its file, never longer.
constexpr uint64_t SECRET_CALL_US = 10 * 1000000ULL;

constexpr size_t PATH_SIZE = 512;

static uint64_t NowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// The last failure was that no Secret Service is on the bus at all.
static int absent;

static int Say(char *why, size_t size, const char *what, int r, const sd_bus_error *e)
{
    absent = e && (sd_bus_error_has_name(e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                   sd_bus_error_has_name(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER));
    if (absent)
        std::snprintf(why, size, "no Secret Service on the session bus (nothing owns %s)", SERVICE);
    else if (r == -ETIMEDOUT || (e && sd_bus_error_has_name(e, SD_BUS_ERROR_NO_REPLY)))
        std::snprintf(why, size, "the Secret Service did not answer %s within %llu s", what,
                      static_cast<unsigned long long>(SECRET_CALL_US / 1000000));
    else if (e && sd_bus_error_is_set(e))
        std::snprintf(why, size, "the Secret Service refused %s: %s", what, e->message ? e->message : e->name);
    else
        std::snprintf(why, size, "%s failed on the session bus (error %d)", what, -r);
    return -1;
}

// Sends m (taking it) and waits for its reply; -1 with why.
static int Call(sd_bus_message *m, sd_bus_message **reply, const char *what, char *why, size_t size)
{
    sd_bus_error e = SD_BUS_ERROR_NULL;
    int r = sd_bus_call(connection, m, SECRET_CALL_US, &e, reply);
    sd_bus_message_unref(m);
    if (r >= 0 && reply)
        sd_bus_message_sensitive(*reply);
    if (r < 0)
        Say(why, size, what, r, &e);
    sd_bus_error_free(&e);
    return r < 0 ? -1 : 0;
}

static int NewCall(sd_bus_message **m, const char *path, const char *iface, const char *member)
{
    return sd_bus_message_new_method_call(connection, m, SERVICE, path, iface, member);
}

static int CopyPath(const char *from, char *to)
{
    if (std::strlen(from) >= PATH_SIZE)
        return -EINVAL;
    std::strcpy(to, from);
    return 0;
}

static int OpenSession(char *session, char *why, size_t size)
{
    sd_bus_message *m = nullptr, *reply = nullptr;
    int r = NewCall(&m, SERVICE_PATH, SERVICE_IFACE, "OpenSession");
    if (r >= 0)
        r = sd_bus_message_append(m, "sv", "plain", "s", "");
    if (r < 0) {
        sd_bus_message_unref(m);
        return Say(why, size, "a session", r, nullptr);
    }
    if (Call(m, &reply, "a session", why, size) < 0)
        return -1;
    const char *path;
    r = sd_bus_message_skip(reply, "v");
    if (r >= 0)
        r = sd_bus_message_read(reply, "o", &path);
    if (r >= 0)
        r = CopyPath(path, session);
    sd_bus_message_unref(reply);
    return r < 0 ? Say(why, size, "a session", r, nullptr) : 0;
}

static void CloseSession(const char *session)
{
    sd_bus_message *m = nullptr;
    if (NewCall(&m, session, SESSION_IFACE, "Close") >= 0)
        sd_bus_call(connection, m, SECRET_CALL_US, nullptr, nullptr);
    sd_bus_message_unref(m);
}

struct PromptWait {
    int done, dismissed;
};

static int Completed(sd_bus_message *m, void *data, sd_bus_error *)
{
    auto *w = static_cast<PromptWait *>(data);
    int dismissed = 1;
    sd_bus_message_read(m, "b", &dismissed);
    w->done = 1;
    w->dismissed = dismissed;
    return 0;
}

// Shows the service's prompt and waits for its end, at most promptMs; a
// prompt unanswered by then is dismissed. 0 once the user went through it.
static int RunPrompt(const char *prompt, long promptMs, const char *what, char *why, size_t size)
{
    PromptWait w = {};
    sd_bus_slot *slot = nullptr;
    int r = sd_bus_match_signal(connection, &slot, SERVICE, prompt, PROMPT_IFACE, "Completed", Completed, &w);
    if (r < 0)
        return Say(why, size, what, r, nullptr);
    sd_bus_message *m = nullptr;
    r = NewCall(&m, prompt, PROMPT_IFACE, "Prompt");
    if (r >= 0)
        r = sd_bus_message_append(m, "s", "");  // no window of velk's to stand over
    if (r < 0) {
        sd_bus_message_unref(m);
        sd_bus_slot_unref(slot);
        return Say(why, size, what, r, nullptr);
    }
    if (Call(m, nullptr, what, why, size) < 0) {
        sd_bus_slot_unref(slot);
        return -1;
    }
    uint64_t end = NowUs() + static_cast<uint64_t>(promptMs) * 1000;
    while (!w.done) {
        r = sd_bus_process(connection, nullptr);
        if (r < 0)
            break;
        if (r > 0)
            continue;
        uint64_t now = NowUs();
        if (now >= end)
            break;
        sd_bus_wait(connection, end - now);
    }
    sd_bus_slot_unref(slot);
    if (w.done && !w.dismissed)
        return 0;
    if (r < 0)
        std::snprintf(why, size, "the session bus connection ended while the keyring asked to be unlocked");
    else if (w.done)
        std::snprintf(why, size, "the keyring stayed locked: its prompt was dismissed");
    else {
        std::snprintf(why, size, "the keyring stayed locked: its prompt was not answered within %ld s",
                      promptMs / 1000);
        if (NewCall(&m, prompt, PROMPT_IFACE, "Dismiss") >= 0)
            sd_bus_call(connection, m, SECRET_CALL_US, nullptr, nullptr);
        sd_bus_message_unref(m);
    }
    return -1;
}

// Sends m, whose reply is its result (of signature skip) and a prompt's
// path, and runs the prompt where the service shows one ("/": none).
static int CallThenPrompt(sd_bus_message *m, const char *skip, long promptMs, const char *what, char *why,
                          size_t size)
{
    sd_bus_message *reply = nullptr;
    if (Call(m, &reply, what, why, size) < 0)
        return -1;
    const char *prompt = "/";
    char promptPath[PATH_SIZE];
    int r = skip[0] ? sd_bus_message_skip(reply, skip) : 0;
    if (r >= 0)
        r = sd_bus_message_read(reply, "o", &prompt);
    if (r >= 0)
        r = CopyPath(prompt, promptPath);
    sd_bus_message_unref(reply);
    if (r < 0)
        return Say(why, size, what, r, nullptr);
    if (std::strcmp(promptPath, "/") == 0)
        return 0;
    return RunPrompt(promptPath, promptMs, what, why, size);
}

// Unlocks the object at path through the service (its prompt, if it shows one).
static int Unlock(const char *path, long promptMs, char *why, size_t size)
{
    if (promptMs <= 0) {
        std::snprintf(why, size, "the keyring is locked (velk asks to unlock it only where someone can answer)");
        return -1;
    }
    sd_bus_message *m = nullptr;
    int r = NewCall(&m, SERVICE_PATH, SERVICE_IFACE, "Unlock");
    if (r >= 0)
        r = sd_bus_message_append(m, "ao", 1, path);
    if (r < 0) {
        sd_bus_message_unref(m);
        return Say(why, size, "unlocking", r, nullptr);
    }
    return CallThenPrompt(m, "ao", promptMs, "unlocking", why, size);
}

// The first path of the array at the reader; "" when it is empty.
static int FirstPath(sd_bus_message *m, char *out)
{
    out[0] = '\0';
    int r = sd_bus_message_enter_container(m, 'a', "o");
    const char *p;
    while (r >= 0 && (r = sd_bus_message_read(m, "o", &p)) > 0)
        if (!out[0] && CopyPath(p, out) < 0)
            return -EINVAL;
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    return r;
}

// An item's attributes: the password's are application, user and server;
// the OAuth2 sign-in's application, kind and settings, so that neither
// search finds the other's item.
struct Attr {
    const char *name, *value;
};

static int AppendAttrs(sd_bus_message *m, const Attr *attrs, int n)
{
    int r = sd_bus_message_open_container(m, 'a', "{ss}");
    for (int i = 0; r >= 0 && i < n; i++)
        r = sd_bus_message_append(m, "{ss}", attrs[i].name, attrs[i].value);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

// The item with these attributes: 1 with its path and whether it is locked, 0 none.
static int Search(const Attr *attrs, int n, char *item, int *locked, char *why, size_t size)
{
    sd_bus_message *m = nullptr, *reply = nullptr;
    int r = NewCall(&m, SERVICE_PATH, SERVICE_IFACE, "SearchItems");
    if (r >= 0)
        r = AppendAttrs(m, attrs, n);
    if (r < 0) {
        sd_bus_message_unref(m);
        return Say(why, size, "the search", r, nullptr);
    }
    if (Call(m, &reply, "the search", why, size) < 0)
        return -1;
    char lockedItem[PATH_SIZE];
    r = FirstPath(reply, item);
    if (r >= 0)
        r = FirstPath(reply, lockedItem);
    sd_bus_message_unref(reply);
    if (r < 0)
        return Say(why, size, "the search", r, nullptr);
    *locked = !item[0] && lockedItem[0];
    if (*locked)
        std::strcpy(item, lockedItem);
    return item[0] ? 1 : 0;
}

static int GetSecret(const char *item, const char *session, const char *what, char *out, size_t outSize, char *why,
                     size_t size)
{
    sd_bus_message *m = nullptr, *reply = nullptr;
    int r = NewCall(&m, item, ITEM_IFACE, "GetSecret");
    if (r >= 0)
        r = sd_bus_message_append(m, "o", session);
    if (r < 0) {
        sd_bus_message_unref(m);
        return Say(why, size, what, r, nullptr);
    }
    if (Call(m, &reply, what, why, size) < 0)
        return -1;
    const void *params, *value;
    size_t paramsSize, valueSize;
    r = sd_bus_message_enter_container(reply, 'r', "oayays");
    if (r >= 0)
        r = sd_bus_message_skip(reply, "o");
    if (r >= 0)
        r = sd_bus_message_read_array(reply, 'y', &params, &paramsSize);
    if (r >= 0)
        r = sd_bus_message_read_array(reply, 'y', &value, &valueSize);
    int got = -1;
    if (r < 0)
        Say(why, size, what, r, nullptr);
    else if (valueSize >= outSize)
        std::snprintf(why, size, "%s in the keyring is longer than the %zu bytes velk keeps", what, outSize - 1);
    else if (valueSize && std::memchr(value, '\0', valueSize))
        std::snprintf(why, size, "%s in the keyring holds a NUL byte", what);
    else {
        if (valueSize)
            std::memcpy(out, value, valueSize);
        out[valueSize] = '\0';
        got = 1;
    }
    sd_bus_message_unref(reply);  // sensitive: wiped
    return got;
}

static int Lookup(const Attr *attrs, int n, const char *what, long promptMs, char *out, size_t outSize, char *why,
                  size_t whySize)
{
    absent = 0;
    if (!connection) {
        std::snprintf(why, whySize, "no session bus");
        return -1;
    }
    char session[PATH_SIZE], item[PATH_SIZE];
    if (OpenSession(session, why, whySize) < 0)
        return -1;
    int locked = 0;
    int got = Search(attrs, n, item, &locked, why, whySize);
    if (got > 0 && locked && Unlock(item, promptMs, why, whySize) < 0)
        got = -1;
    if (got > 0)
        got = GetSecret(item, session, what, out, outSize, why, whySize);
    CloseSession(session);
    return got;
}

int SecretLookup(const char *user, const char *server, long promptMs, char *out, size_t outSize, char *why,
                 size_t whySize)
{
    const Attr attrs[] = {{"application", APPLICATION}, {"user", user}, {"server", server}};
    return Lookup(attrs, 3, "the password", promptMs, out, outSize, why, whySize);
}

// The default collection, unlocked.
static int DefaultCollection(char *collection, long promptMs, char *why, size_t size)
{
    sd_bus_message *m = nullptr, *reply = nullptr;
    int r = NewCall(&m, SERVICE_PATH, SERVICE_IFACE, "ReadAlias");
    if (r >= 0)
        r = sd_bus_message_append(m, "s", "default");
    if (r < 0) {
        sd_bus_message_unref(m);
        return Say(why, size, "the default keyring", r, nullptr);
    }
    if (Call(m, &reply, "the default keyring", why, size) < 0)
        return -1;
    const char *path;
    r = sd_bus_message_read(reply, "o", &path);
    if (r >= 0)
        r = CopyPath(path, collection);
    sd_bus_message_unref(reply);
    if (r < 0)
        return Say(why, size, "the default keyring", r, nullptr);
    if (std::strcmp(collection, "/") == 0) {
        std::snprintf(why, size, "the Secret Service has no default keyring (make one, e.g. with Seahorse)");
        return -1;
    }
    sd_bus_error e = SD_BUS_ERROR_NULL;
    int locked = 0;
    r = sd_bus_get_property_trivial(connection, SERVICE, collection, COLLECTION_IFACE, "Locked", &e, 'b', &locked);
    if (r < 0) {
        Say(why, size, "the keyring's state", r, &e);
        sd_bus_error_free(&e);
        return -1;
    }
    return locked ? Unlock(collection, promptMs, why, size) : 0;
}

static int CreateItem(const char *collection, const char *session, const char *label, const Attr *attrs, int n,
                      const char *secret, const char *what, long promptMs, char *why, size_t size)
{
    sd_bus_message *m = nullptr;
    int r = NewCall(&m, collection, COLLECTION_IFACE, "CreateItem");
    if (r >= 0)
        r = sd_bus_message_sensitive(m);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0)
        r = sd_bus_message_append(m, "{sv}", "org.freedesktop.Secret.Item.Label", "s", label);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0)
        r = sd_bus_message_append(m, "s", "org.freedesktop.Secret.Item.Attributes");
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'v', "a{ss}");
    if (r >= 0)
        r = AppendAttrs(m, attrs, n);
    for (int i = 0; i < 3 && r >= 0; i++)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'r', "oayays");
    if (r >= 0)
        r = sd_bus_message_append(m, "o", session);
    if (r >= 0)
        r = sd_bus_message_append_array(m, 'y', nullptr, 0);
    if (r >= 0)
        r = sd_bus_message_append_array(m, 'y', secret, std::strlen(secret));
    if (r >= 0)
        r = sd_bus_message_append(m, "s", "text/plain; charset=utf8");
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_append(m, "b", 1);  // replaces the item with the same attributes
    if (r < 0) {
        sd_bus_message_unref(m);
        return Say(why, size, what, r, nullptr);
    }
    return CallThenPrompt(m, "o", promptMs, what, why, size);
}

static int Store(const char *label, const Attr *attrs, int n, const char *secret, const char *what, long promptMs,
                 char *why, size_t whySize)
{
    absent = 0;
    if (!connection) {
        std::snprintf(why, whySize, "no session bus");
        return -1;
    }
    char session[PATH_SIZE], collection[PATH_SIZE];
    if (OpenSession(session, why, whySize) < 0)
        return -1;
    int r = DefaultCollection(collection, promptMs, why, whySize);
    if (r == 0)
        r = CreateItem(collection, session, label, attrs, n, secret, what, promptMs, why, whySize);
    CloseSession(session);
    return r;
}

int SecretStore(const char *user, const char *server, const char *secret, long promptMs, char *why,
                size_t whySize)
{
    char label[1024];
    std::snprintf(label, sizeof label, "velk: %s@%s", user, server);
    const Attr attrs[] = {{"application", APPLICATION}, {"user", user}, {"server", server}};
    return Store(label, attrs, 3, secret, "storing the password", promptMs, why, whySize);
}

// The OAuth2 sign-in of the settings file whose key is key.
static int GrantAbsent(int r)
{
    return r < 0 && absent ? SECRET_NO_SERVICE : r;
}

int SecretGrantLookup(const char *key, long promptMs, char *out, size_t outSize, char *why, size_t whySize)
{
    const Attr attrs[] = {{"application", APPLICATION}, {"kind", "oauth2"}, {"settings", key}};
    return GrantAbsent(Lookup(attrs, 3, "the sign-in", promptMs, out, outSize, why, whySize));
}

int SecretGrantStore(const char *key, const char *label, const char *secret, long promptMs, char *why,
                     size_t whySize)
{
    const Attr attrs[] = {{"application", APPLICATION}, {"kind", "oauth2"}, {"settings", key}};
    return GrantAbsent(Store(label, attrs, 3, secret, "storing the sign-in", promptMs, why, whySize));
}

int SecretGrantDelete(const char *key, long promptMs, char *why, size_t whySize)
{
    absent = 0;
    if (!connection) {
        std::snprintf(why, whySize, "no session bus");
        return -1;
    }
    const Attr attrs[] = {{"application", APPLICATION}, {"kind", "oauth2"}, {"settings", key}};
    // Every item of the sign-in (one, unless another program made more); bounded.
    for (int i = 0; i < 8; i++) {
        char item[PATH_SIZE];
        int locked = 0;
        int got = Search(attrs, 3, item, &locked, why, whySize);
        if (got <= 0)
            return GrantAbsent(got);
        if (locked && Unlock(item, promptMs, why, whySize) < 0)
            return -1;
        sd_bus_message *m = nullptr;
        int r = NewCall(&m, item, ITEM_IFACE, "Delete");
        if (r < 0) {
            sd_bus_message_unref(m);
            return Say(why, whySize, "removing the sign-in", r, nullptr);
        }
        if (CallThenPrompt(m, "", promptMs, "removing the sign-in", why, whySize) < 0)
            return -1;
    }
    return 0;
}
