#include "config/settings.h"

#include "config/conf.h"
#include "config/options.h"
#include "platform/savefile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <sys/stat.h>
#include <unistd.h>

// Defaults, in one place.
constexpr short DEF_PORT = 110;
constexpr short ALT_PORT = 109;
constexpr short DEF_TIME = 0;
constexpr int DEF_SHOWMSGBOX = 1, DEF_ENABLEEND = 1, DEF_SHOWNEWONLY = 1, DEF_REPORTERRORS = 0,
              DEF_QUIET = 0, DEF_ALTPOINT = 0, DEF_QUERYCURSOR = 1;

char POPServer[TEXT_SIZE];
char POPUser[TEXT_SIZE];
char POPPass[TEXT_SIZE];
short POPPort = DEF_PORT;
short POPTime = DEF_TIME;
int ShowMsgBox = DEF_SHOWMSGBOX;
int EnableEnd = DEF_ENABLEEND;
int ShowNewOnly = DEF_SHOWNEWONLY;
int ReportErrors = DEF_REPORTERRORS;
int Quiet = DEF_QUIET;
int AltPoint = DEF_ALTPOINT;
int QueryCursor = DEF_QUERYCURSOR;

constexpr char SEP = SETTINGS_SEP;
constexpr const char *FILE_NAME = "velk.ini";

// The flag byte: one bit a check box (config/options.h).
static const auto &flags = checkFlags;

void DefaultSettings()
{
    POPServer[0] = POPUser[0] = POPPass[0] = '\0';
    POPPort = DEF_PORT;
    POPTime = DEF_TIME;
    ShowMsgBox = DEF_SHOWMSGBOX;
    EnableEnd = DEF_ENABLEEND;
    ShowNewOnly = DEF_SHOWNEWONLY;
    ReportErrors = DEF_REPORTERRORS;
    Quiet = DEF_QUIET;
    AltPoint = DEF_ALTPOINT;
    QueryCursor = DEF_QUERYCURSOR;
}

void ForgetSecrets()
{
    explicit_bzero(POPServer, sizeof POPServer);
    explicit_bzero(POPUser, sizeof POPUser);
    explicit_bzero(POPPass, sizeof POPPass);
}

static char path[PATH_MAX];

static int CwdUsable()
{
    // Only a folder that is gone is unusable as such; one whose path is
    // longer than the buffer is still a place to be.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd) && errno == ENOENT)
        return 0;
    return access(FILE_NAME, F_OK) == 0 || access(".", W_OK | X_OK) == 0;
}

const char *SettingsPath()
{
    if (path[0])
        return path;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    int n = -1;
    if (CwdUsable())
        n = std::snprintf(path, sizeof path, "%s", FILE_NAME);
    else if (xdg && xdg[0] == '/')  // relative values are to be ignored
        n = std::snprintf(path, sizeof path, "%s/velk/%s", xdg, FILE_NAME);
    else if (home && home[0] == '/')
        n = std::snprintf(path, sizeof path, "%s/.config/velk/%s", home, FILE_NAME);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        std::snprintf(path, sizeof path, "%s", FILE_NAME);
    return path;
}

// The most a settings file is read: three texts of 199 characters with their
// separators, the flags and interval bytes and the end marker take 606 bytes;
// the rest leaves room for bytes a reader skips (NULs, the rest of a text
// that was cut). A file whose fields do not end within it is not one velk
// wrote, and is left alone.
constexpr size_t READ_LIMIT = 4096;

// Set when the file exists but could not be read whole: it is never replaced.
static int keepFile;

static void CannotRead(const char *reason)
{
    keepFile = 1;
    std::fprintf(stderr, "velk: cannot read %s: %s; it is left as it is\n", SettingsPath(), reason);
}

struct Bytes {
    const unsigned char *at;
    size_t size, pos;
};

static int Next(Bytes &b)
{
    return b.pos < b.size ? b.at[b.pos++] : EOF;
}

// Reads one field up to its separator. Returns 0, or -1 at the end of the
// bytes (the field then keeps what was read).
static int ReadText(Bytes &b, char *text)
{
    size_t n = 0;
    int c;
    while ((c = Next(b)) != EOF && c != SEP) {
        if (c != '\0' && n < TEXT_SIZE - 1)
            text[n++] = static_cast<char>(c);
    }
    text[n] = '\0';
    return c == EOF ? -1 : 0;
}

// Fills the record from the bytes of a file. Returns 1 when the interval
// byte was reached, 0 when the bytes ended before it.
static int Parse(Bytes b)
{
    int c;
    if (ReadText(b, POPServer) != 0 || ReadText(b, POPUser) != 0 || ReadText(b, POPPass) != 0 ||
        (c = Next(b)) == EOF)
        return 0;
    for (const auto &fl : flags)
        *fl.value = (static_cast<unsigned>(c) & fl.bit) ? 1 : 0;
    if (c & F_PORT109)
        POPPort = ALT_PORT;
    if ((c = Next(b)) == EOF)
        return 0;
    POPTime = static_cast<short>(static_cast<unsigned char>(c));
    return 1;
}

// Reads up to size bytes; sets *more when the file holds more than that.
// Returns 0, or an errno value (the bytes before the error are kept).
static int ReadUpTo(int fd, unsigned char *buf, size_t size, size_t *got, int *more)
{
    *got = 0;
    *more = 0;
    for (;;) {
        unsigned char extra;
        int full = *got == size;
        ssize_t r = full ? read(fd, &extra, 1) : read(fd, buf + *got, size - *got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            return 0;
        if (full) {
            *more = 1;
            return 0;
        }
        *got += static_cast<size_t>(r);
    }
}

static int Missing(int err)
{
    return err == ENOENT || err == ENOTDIR;
}

void LoadSettings()
{
    keepFile = 0;
    const char *p = SettingsPath();
    // Looked at before it is opened, so that no FIFO, device or socket is
    // ever opened; and opened without blocking in case it changed meanwhile.
    struct stat st;
    if (stat(p, &st) != 0) {
        if (!Missing(errno))
            CannotRead(std::strerror(errno));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        CannotRead("not a regular file");
        return;
    }
    int fd = open(p, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (!Missing(errno))
            CannotRead(std::strerror(errno));
        return;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        CannotRead("not a regular file");
        return;
    }
    static unsigned char buf[READ_LIMIT];
    size_t got;
    int more;
    int err = ReadUpTo(fd, buf, sizeof buf, &got, &more);
    close(fd);
    int complete = Parse({buf, got, 0});
    explicit_bzero(buf, got);  // the password stays in the record alone
    if (err)
        CannotRead(std::strerror(err));
    else if (more && !complete) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "its fields do not end within its first %zu bytes", READ_LIMIT);
        CannotRead(reason);
    }
}

// The name a save replaces: the file itself, or for a symbolic link the file
// at the end of its chain (which need not exist yet), so that the link stays.
static int FinalName(const char *from, char *out, size_t size)
{
    char cur[PATH_MAX], target[PATH_MAX];
    if (std::snprintf(cur, sizeof cur, "%s", from) >= static_cast<int>(sizeof cur))
        return -1;
    for (int hops = 0; hops < 40; hops++) {  // as many as the kernel follows
        ssize_t n = readlink(cur, target, sizeof target - 1);
        if (n < 0) {
            if (errno != EINVAL && errno != ENOENT)
                return -1;
            return std::snprintf(out, size, "%s", cur) < static_cast<int>(size) ? 0 : -1;
        }
        target[n] = '\0';
        const char *slash = std::strrchr(cur, '/');
        int len;
        if (target[0] == '/' || !slash)
            len = std::snprintf(cur, sizeof cur, "%s", target);
        else {
            char next[PATH_MAX];
            len = std::snprintf(next, sizeof next, "%.*s/%s", static_cast<int>(slash - cur), cur, target);
            if (len < static_cast<int>(sizeof next))
                std::memcpy(cur, next, static_cast<size_t>(len) + 1);
        }
        if (len < 0 || len >= static_cast<int>(sizeof cur))
            return -1;
    }
    return -1;
}

// A folder that takes no new file may still hold a settings file its owner
// can write: that file is then written over in place, as the only way to
// keep what was typed. Only an existing regular file is.
static void Rewrite(const char *dest, const char *record, size_t count)
{
    int fd = open(dest, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0) {
        fchmod(fd, 0600);
        if (WriteAll(fd, record, count) == 0)
            fsync(fd);
    }
    close(fd);
}

void SaveSettings()
{
    if (keepFile)
        return;
    // Written beside the file it replaces and renamed over it: an interrupted
    // save leaves the old file whole, and mkstemp makes the new one 0600.
    char dest[PATH_MAX];
    if (std::strchr(SettingsPath(), '/'))
        MakeFolders(SettingsPath());  // the fallback place, for the owner alone
    if (FinalName(SettingsPath(), dest, sizeof dest) != 0)
        return;

    char record[3 * TEXT_SIZE + 8];
    // With the keyring the password field stays empty: the file's format is the same.
    int n = std::snprintf(record, sizeof record, "%s|%s|%s|", POPServer, POPUser, ConfKeyring ? "" : POPPass);
    if (n < 0)
        return;
    unsigned bits = POPPort == ALT_PORT ? F_PORT109 : 0;
    for (const auto &fl : flags)
        if (*fl.value)
            bits |= fl.bit;
    record[n++] = static_cast<char>(bits);
    record[n++] = static_cast<char>(POPTime & 0xFF);
    record[n++] = SEP;
    record[n++] = SEP;

    // The temporary file holds the password: ReplaceFile lets no signal end
    // the process while it has a name. Nor may one cut a rewrite in place
    // short, between truncating the file and writing it.
    if (ReplaceFile(dest, record, static_cast<size_t>(n), 1) == 1 && errno == EACCES) {
        sigset_t old;
        BlockSignals(&old);
        Rewrite(dest, record, static_cast<size_t>(n));
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    explicit_bzero(record, sizeof record);  // the password stays in the record alone
}
