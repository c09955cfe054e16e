#include "config/settings.h"

#include "config/options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

static char path[PATH_MAX];

static int CwdUsable()
{
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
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

// Reads one field up to its separator. Returns 0, or -1 at end of file (the
// field then keeps what was read).
static int ReadText(FILE *f, char *text)
{
    size_t n = 0;
    int c;
    while ((c = std::getc(f)) != EOF && c != SEP) {
        if (c != '\0' && n < TEXT_SIZE - 1)
            text[n++] = static_cast<char>(c);
    }
    text[n] = '\0';
    return c == EOF ? -1 : 0;
}

void LoadSettings()
{
    FILE *f = std::fopen(SettingsPath(), "rbe");
    if (!f)
        return;
    int c;
    if (ReadText(f, POPServer) == 0 && ReadText(f, POPUser) == 0 && ReadText(f, POPPass) == 0 &&
        (c = std::getc(f)) != EOF) {
        for (const auto &fl : flags)
            *fl.value = (static_cast<unsigned>(c) & fl.bit) ? 1 : 0;
        if (c & F_PORT109)
            POPPort = ALT_PORT;
        if ((c = std::getc(f)) != EOF)
            POPTime = static_cast<short>(static_cast<unsigned char>(c));
    }
    std::fclose(f);
}

// Creates the folders of the fallback place, for the owner alone.
static void MakeParents(char *p)
{
    for (char *s = std::strchr(p + 1, '/'); s; s = std::strchr(s + 1, '/')) {
        *s = '\0';
        mkdir(p, 0700);
        *s = '/';
    }
}

static int WriteAll(int fd, const char *bytes, size_t count)
{
    while (count > 0) {
        ssize_t w = write(fd, bytes, count);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        bytes += w;
        count -= static_cast<size_t>(w);
    }
    return 0;
}

void SaveSettings()
{
    char record[3 * TEXT_SIZE + 8];
    int n = std::snprintf(record, sizeof record, "%s|%s|%s|", POPServer, POPUser, POPPass);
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

    // Written beside the old file and renamed over it: an interrupted save
    // leaves the old file whole, and mkstemp makes the new one 0600.
    char dest[PATH_MAX];
    char temp[PATH_MAX + 8];
    std::snprintf(dest, sizeof dest, "%s", SettingsPath());
    if (std::strchr(dest, '/'))
        MakeParents(dest);
    if (std::snprintf(temp, sizeof temp, "%s.XXXXXX", dest) >= static_cast<int>(sizeof temp))
        return;
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0)
        return;
    int ok = WriteAll(fd, record, static_cast<size_t>(n)) == 0 && fsync(fd) == 0;
    if (close(fd) != 0)
        ok = 0;
    if (!ok || rename(temp, dest) != 0)
        unlink(temp);
}
