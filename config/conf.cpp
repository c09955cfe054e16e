#include "config/conf.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"

constexpr const char *FILE_NAME = "velk.conf";

[[gnu::format(printf, 3, 4)]] static void Say(char *why, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(why, size, format, ap);
    va_end(ap);
}

// A word of the user's for a message, in quotes: at most 40 bytes of it,
// cut before a UTF-8 character that would not fit whole.
static void Quoted(char *out, size_t size, const char *text)
{
    constexpr size_t MOST = 40;
    size_t n = std::strlen(text);
    int cut = n > MOST;
    if (cut) {
        n = MOST;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            n--;
    }
    std::snprintf(out, size, "\"%.*s%s\"", static_cast<int>(n), text, cut ? "..." : "");
}

int ConfBool(const ConfKey &key, const char *text, char *why, size_t size)
{
    static const struct {
        const char *word;
        int value;
    } words[] = {{"yes", 1}, {"no", 0}, {"true", 1}, {"false", 0}, {"on", 1}, {"off", 0}, {"1", 1}, {"0", 0}};
    for (const auto &w : words)
        if (strcasecmp(text, w.word) == 0) {
            *static_cast<int *>(key.value) = w.value;
            return 0;
        }
    Quoted(why, size, text);
    return -1;
}

int ConfChoice(const ConfKey &key, const char *text, char *why, size_t size)
{
    for (int i = 0; key.choices[i]; i++)
        if (std::strcmp(text, key.choices[i]) == 0) {
            *static_cast<int *>(key.value) = i + 1;
            return 0;
        }
    Quoted(why, size, text);
    return -1;
}

int ConfText(const ConfKey &key, const char *text, char *why, size_t size)
{
    // Never repeated in the message: the text may be a command holding a secret.
    size_t n = std::strlen(text);
    if (n >= key.size) {
        Say(why, size, "longer than %zu bytes", key.size - 1);
        return -1;
    }
    std::memcpy(key.value, text, n + 1);
    return 0;
}

static void DefaultKeys(const ConfKey *keys, size_t count)
{
    char why[128];
    for (size_t i = 0; i < count; i++) {
        explicit_bzero(keys[i].value, keys[i].size);
        if (keys[i].byDefault)
            keys[i].parse(keys[i], keys[i].byDefault, why, sizeof why);
    }
}

void DefaultConf()
{
    DefaultKeys(confKeys, CONF_KEYS);
}

static char confPath[PATH_MAX];

const char *ConfPath()
{
    if (confPath[0])
        return confPath;
    const char *s = SettingsPath();
    const char *slash = std::strrchr(s, '/');
    if (slash)
        std::snprintf(confPath, sizeof confPath, "%.*s/%s", static_cast<int>(slash - s), s, FILE_NAME);
    else
        std::snprintf(confPath, sizeof confPath, "%s", FILE_NAME);
    return confPath;
}

static int Blank(char c)
{
    return c == ' ' || c == '\t';
}

// The edit distance of a and b (a swap of neighbours is one edit), in any
// case; a large number for words too long to be a key.
static int Distance(const char *a, const char *b)
{
    constexpr size_t MOST = 64;
    size_t m = std::strlen(a), n = std::strlen(b);
    if (m > MOST || n > MOST)
        return INT_MAX;
    static int d[MOST + 1][MOST + 1];
    for (size_t i = 0; i <= m; i++)
        d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= n; j++)
        d[0][j] = static_cast<int>(j);
    auto low = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    for (size_t i = 1; i <= m; i++)
        for (size_t j = 1; j <= n; j++) {
            int cost = low(a[i - 1]) != low(b[j - 1]);
            int best = d[i - 1][j - 1] + cost;
            if (d[i - 1][j] + 1 < best)
                best = d[i - 1][j] + 1;
            if (d[i][j - 1] + 1 < best)
                best = d[i][j - 1] + 1;
            if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]) &&
                d[i - 2][j - 2] + 1 < best)
                best = d[i - 2][j - 2] + 1;
            d[i][j] = best;
        }
    return d[m][n];
}

// The key a mistyped name most likely meant: the nearest within two edits
// (fewer than the name has letters), or null.
static const char *Nearest(const ConfKey *keys, size_t count, const char *name)
{
    const char *best = nullptr;
    int bestDistance = 3;
    int length = static_cast<int>(std::strlen(name));
    for (size_t i = 0; i < count; i++) {
        int d = Distance(name, keys[i].name);
        if (d < bestDistance && d < length) {
            best = keys[i].name;
            bestDistance = d;
        }
    }
    return best;
}

// Splits a line (no line end) in place into its key and its value.
// Returns 1 for a line with a key, 0 for a blank line or a comment, -1 with
// why.
static int SplitLine(char *line, char **key, char **value, char *why, size_t size)
{
    char *p = line;
    while (Blank(*p))
        p++;
    if (!*p || *p == '#')
        return 0;
    if (*p == '=') {
        Say(why, size, "no key before \"=\"");
        return -1;
    }
    char *k = p;
    while (*p && !Blank(*p) && *p != '=')
        p++;
    char *keyEnd = p;
    while (Blank(*p))
        p++;
    if (*p != '=') {
        *keyEnd = '\0';
        char shown[64];
        Quoted(shown, sizeof shown, k);
        Say(why, size, "no \"=\" after %s (a line is key = value)", shown);
        return -1;
    }
    char *v = p + 1;
    *keyEnd = '\0';
    while (Blank(*v))
        v++;
    char *end = v + std::strlen(v);
    while (end > v && Blank(end[-1]))
        end--;
    *end = '\0';
    if (*v == '"') {
        // A quoted value: \" and \\ are the only escapes, and only blanks
        // may follow the closing quote.
        char *out = v;
        char *r = v + 1;
        for (;;) {
            if (r >= end) {
                Say(why, size, "no closing quote");
                return -1;
            }
            if (*r == '"')
                break;
            if (*r == '\\') {
                if (r + 1 >= end) {
                    Say(why, size, "no closing quote");
                    return -1;
                }
                if (r[1] != '"' && r[1] != '\\') {
                    // Said without a backslash: the message is shown escaped.
                    Say(why, size, "in quotes a backslash escapes only a quote or a backslash");
                    return -1;
                }
                r++;
            }
            *out++ = *r++;
        }
        if (r + 1 != end) {
            Say(why, size, "text after the closing quote");
            return -1;
        }
        *out = '\0';
    }
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(v); *c; c++)
        if ((*c < 0x20 && *c != '\t') || *c == 0x7F) {
            Say(why, size, "a control character (0x%02x) in the value", *c);
            return -1;
        }
    *key = k;
    *value = v;
    return 1;
}

// One line's key and value given to its row. Returns 0 or -1 with why.
static int TakeLine(const ConfKey *keys, size_t count, int *seen, int number, char *key, char *value, char *why,
                    size_t size)
{
    size_t i = 0;
    while (i < count && std::strcmp(keys[i].name, key) != 0)
        i++;
    char shown[64];
    Quoted(shown, sizeof shown, key);
    if (i == count) {
        const char *near = Nearest(keys, count, key);
        if (near)
            Say(why, size, "unknown key %s (did you mean \"%s\"?)", shown, near);
        else
            Say(why, size, "unknown key %s", shown);
        return -1;
    }
    if (seen[i]) {
        Say(why, size, "%s again (first on line %d)", shown, seen[i]);
        return -1;
    }
    seen[i] = number;
    char reason[160];
    if (keys[i].parse(keys[i], value, reason, sizeof reason) == 0)
        return 0;
    if (!value[0])
        Say(why, size, "no value for %s (%s takes %s)", keys[i].name, keys[i].name, keys[i].takes);
    else
        Say(why, size, "bad value for %s: %s (%s takes %s)", keys[i].name, reason, keys[i].name, keys[i].takes);
    return -1;
}

int ParseConf(const ConfKey *keys, size_t count, const char *name, const char *bytes, size_t n, char *why,
              size_t size)
{
    DefaultKeys(keys, count);
    int seen[CONF_KEYS_MAX] = {};
    if (count > CONF_KEYS_MAX) {
        Say(why, size, "%s: velk knows more keys than it can tell apart", name);
        return -1;
    }
    static char line[CONF_LINE_MAX + 1];
    char what[256];
    int number = 0, failed = 0;
    for (size_t pos = 0; pos < n && !failed;) {
        number++;
        const char *start = bytes + pos;
        const char *lf = static_cast<const char *>(std::memchr(start, '\n', n - pos));
        size_t len = lf ? static_cast<size_t>(lf - start) : n - pos;
        pos += len + (lf ? 1 : 0);
        if (len > 0 && start[len - 1] == '\r')
            len--;  // a line end of two bytes
        if (std::memchr(start, '\0', len)) {
            Say(what, sizeof what, "a NUL byte");
            failed = 1;
        } else if (len > CONF_LINE_MAX) {
            Say(what, sizeof what, "longer than %zu bytes", CONF_LINE_MAX);
            failed = 1;
        } else {
            std::memcpy(line, start, len);
            line[len] = '\0';
            char *key, *value;
            int r = SplitLine(line, &key, &value, what, sizeof what);
            failed = r < 0 || (r > 0 && TakeLine(keys, count, seen, number, key, value, what, sizeof what) != 0);
            explicit_bzero(line, len);
        }
    }
    if (!failed)
        return 0;
    Say(why, size, "%s:%d: %s", name, number, what);
    DefaultKeys(keys, count);
    return -1;
}

static int Missing(int err)
{
    return err == ENOENT || err == ENOTDIR;
}

// Someone else could change what velk reads: its owner is neither velk's
// user nor root, or its group or anyone may write it (a folder with the
// sticky bit keeps others' files from being replaced, so that is allowed).
// Returns 0, or -1 with why.
static int Others(const struct stat &st, const char *what, const char *shown, char *why, size_t size)
{
    uid_t me = geteuid();
    unsigned mode = st.st_mode & 07777;
    if (st.st_uid != me && st.st_uid != 0) {
        Say(why, size, "refused: %s belongs to user %u, not to you (user %u) or root", what,
            static_cast<unsigned>(st.st_uid), static_cast<unsigned>(me));
        return -1;
    }
    if (S_ISDIR(st.st_mode) && (mode & S_ISVTX))
        return 0;
    if (mode & (S_IWGRP | S_IWOTH)) {
        Say(why, size, "refused: %s may be written by %s (mode %04o%s: chmod %s %s)", what,
            (mode & S_IWOTH) ? "anyone" : "its group", mode, S_ISDIR(st.st_mode) ? ", no sticky bit" : "",
            (mode & S_IWOTH) ? "go-w" : "g-w", shown);
        return -1;
    }
    return 0;
}

// The folder holding path, looked at as Others does.
static int FolderFit(const char *path, char *why, size_t size)
{
    char folder[PATH_MAX];
    const char *slash = std::strrchr(path, '/');
    if (!slash)
        std::snprintf(folder, sizeof folder, ".");
    else if (slash == path)
        std::snprintf(folder, sizeof folder, "/");
    else
        std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - path), path);
    char real[PATH_MAX];
    const char *shown = realpath(folder, real) ? real : folder;
    struct stat st;
    if (stat(folder, &st) != 0) {
        Say(why, size, "cannot look at its folder %s: %s", shown, std::strerror(errno));
        return -1;
    }
    char what[PATH_MAX + 16];
    std::snprintf(what, sizeof what, "its folder %s", shown);
    return Others(st, what, shown, why, size);
}

// Looks at the file before reading it. Returns 1 to read fd, 0 when there
// is no file, -1 with why (without the file's name).
static int Open(const char *p, int *fd, struct stat *st, char *why, size_t size)
{
    // Looked at before it is opened, so that no FIFO or device is ever
    // opened; the link is followed, as a dotfile manager makes one.
    struct stat ls;
    if (lstat(p, &ls) != 0) {
        if (Missing(errno))
            return 0;
        Say(why, size, "cannot read it: %s", std::strerror(errno));
        return -1;
    }
    if (stat(p, st) != 0) {
        if (S_ISLNK(ls.st_mode) && Missing(errno))
            Say(why, size, "a symbolic link to nothing");
        else
            Say(why, size, "cannot read it: %s", std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        Say(why, size, "not a regular file");
        return -1;
    }
    if (FolderFit(p, why, size) != 0)
        return -1;
    if (S_ISLNK(ls.st_mode)) {
        char real[PATH_MAX];
        if (!realpath(p, real)) {
            Say(why, size, "cannot follow its link: %s", std::strerror(errno));
            return -1;
        }
        if (FolderFit(real, why, size) != 0)
            return -1;
    }
    *fd = open(p, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (*fd < 0) {
        Say(why, size, "cannot read it: %s", std::strerror(errno));
        return -1;
    }
    struct stat now;
    if (fstat(*fd, &now) != 0 || now.st_dev != st->st_dev || now.st_ino != st->st_ino) {
        close(*fd);
        Say(why, size, "it changed while velk looked at it");
        return -1;
    }
    *st = now;
    if (Others(now, "it", p, why, size) != 0) {
        close(*fd);
        return -1;
    }
    return 1;
}

int LoadConf(char *why, size_t size)
{
    DefaultConf();
    const char *p = ConfPath();
    int fd = -1;
    struct stat st;
    char reason[PATH_MAX + 256];
    int r = Open(p, &fd, &st, reason, sizeof reason);
    if (r == 0)
        return 0;
    if (r < 0) {
        Say(why, size, "%s: %s", p, reason);
        return -1;
    }
    static char bytes[CONF_FILE_MAX + 1];
    size_t got = 0;
    int err = 0;
    while (got < sizeof bytes) {
        ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    int result = -1;
    if (err)
        Say(why, size, "%s: cannot read it: %s", p, std::strerror(err));
    else if (got > CONF_FILE_MAX)
        Say(why, size, "%s: larger than %zu bytes", p, CONF_FILE_MAX);
    else
        result = ParseConf(confKeys, CONF_KEYS, p, bytes, got, why, size);
    explicit_bzero(bytes, got);
    // A client secret is no password, but it is the user's own app's: a
    // file holding one is kept from other users as ssh keeps a key.
    unsigned mode = st.st_mode & 07777;
    if (result == 0 && ConfOAuthClientSecret[0] && (mode & (S_IRGRP | S_IROTH))) {
        Say(why, size, "%s: refused: it holds oauth2_client_secret and may be read by %s (mode %04o: chmod %s %s)", p,
            (mode & S_IROTH) ? "anyone" : "its group", mode, (mode & S_IROTH) ? "go-r" : "g-r", p);
        DefaultConf();
        result = -1;
    }
    return result;
}
