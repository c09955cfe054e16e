#include "control/state.h"

#include "control/watch.h"
#include "platform/savefile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

static char statePath[PATH_MAX];
// The name of the file this process read from where earlier versions kept it
// for every settings file alike ("" for none): the first save of this
// settings file's own takes it over.
static char fromOld[32];

static const char *Home()
{
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    const struct passwd *pw = getpwuid(getuid());
    return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : nullptr;
}

// The path of a file of the state folder into out: name-KEY, KEY as the
// watcher's lock names the settings file; keyed 0, or no key to be had
// (the settings file's real path cannot be had), the name alone.
// errno is kept: a caller names the file after a failure.
static const char *PathOf(char *out, size_t size, const char *name, int keyed)
{
    int err = errno;
    char key[32] = "-";
    if (!keyed || SettingsKey(key + 1, sizeof key - 1) < 0)
        key[0] = '\0';
    const char *xdg = std::getenv("XDG_STATE_HOME");
    int n = -1;
    if (xdg && xdg[0] == '/')
        n = std::snprintf(out, size, "%s/velk/%s%s", xdg, name, key);
    else if (const char *home = Home())
        n = std::snprintf(out, size, "%s/.local/state/velk/%s%s", home, name, key);
    if (n < 0 || n >= static_cast<int>(size))
        out[0] = '\0';
    errno = err;
    return out;
}

const char *StatePath(const char *name)
{
    return PathOf(statePath, sizeof statePath, name, 1);
}

// Returns 0, 1 when there is no file, or -1 with errno.
static int LoadFile(const char *path, char *status, size_t size)
{
    status[0] = '\0';
    if (!path[0])
        return 1;
    // Opened without blocking and taken only when it is a regular file: a
    // FIFO or a terminal in its place must not hold a status bar's check.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? 1 : -1;
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (err) {
        close(fd);
        errno = err;
        return -1;
    }
    ssize_t n = read(fd, status, size - 1);
    err = errno;
    close(fd);
    if (n < 0) {
        errno = err;
        return -1;
    }
    // The line as it was written, without the line end added for readers.
    status[n] = '\0';
    if (n > 0 && status[n - 1] == '\n')
        status[n - 1] = '\0';
    return 0;
}

// Reads the file of name; while it is not there, the unkeyed file of the
// same name that earlier versions kept, so that the first check after an
// upgrade is not wrongly new. That file may be another settings file's:
// anything but a readable regular file there is nothing remembered, and
// never said.
int LoadState(const char *name, char *text, size_t size)
{
    const char *path = StatePath(name);
    int got = LoadFile(path, text, size);
    char old[PATH_MAX];
    if (got == 1 && std::strcmp(PathOf(old, sizeof old, name, 0), path) != 0) {
        if (LoadFile(old, text, size) == 0)
            std::snprintf(fromOld, sizeof fromOld, "%s", name);
        else
            text[0] = '\0';
    }
    return got < 0 ? -1 : 0;
}

static int SaveFile(const char *path, const char *status)
{
    if (!path[0]) {
        errno = ENOENT;
        return -1;
    }
    if (MakeFolders(path) < 0)
        return -1;
    size_t len = std::strlen(status);
    char line[256];  // POP3: the status and the preview's UIDs
    if (len + 2 > sizeof line) {
        errno = EINVAL;
        return -1;
    }
    std::memcpy(line, status, len);
    line[len++] = '\n';
    // A status bar may end a check at any moment: ReplaceFile lets no signal
    // end velk while the temporary file has a name, so none is left behind.
    // Not synced: a lost status only makes one mail count as new again.
    return ReplaceFile(path, line, len, 0) == 0 ? 0 : -1;
}

// The unkeyed file read in its stead is removed once this one is saved, so
// that a settings file made later does not take it for its own.
int SaveState(const char *name, const char *text)
{
    const char *path = StatePath(name);
    if (SaveFile(path, text) < 0)
        return -1;
    char old[PATH_MAX];
    if (std::strcmp(fromOld, name) == 0 && PathOf(old, sizeof old, name, 0)[0] && std::strcmp(old, path) != 0)
        unlink(old);  // when it cannot be, another settings file may still read it, as before
    if (std::strcmp(fromOld, name) == 0)
        fromOld[0] = '\0';
    return 0;
}
