#include "control/state.h"

#include "config/savefile.h"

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

static const char *Home()
{
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    const struct passwd *pw = getpwuid(getuid());
    return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : nullptr;
}

// The path of a file of the state folder.
static const char *PathOf(const char *name)
{
    const char *xdg = std::getenv("XDG_STATE_HOME");
    int n = -1;
    if (xdg && xdg[0] == '/')
        n = std::snprintf(statePath, sizeof statePath, "%s/velk/%s", xdg, name);
    else if (const char *home = Home())
        n = std::snprintf(statePath, sizeof statePath, "%s/.local/state/velk/%s", home, name);
    if (n < 0 || n >= static_cast<int>(sizeof statePath))
        statePath[0] = '\0';
    return statePath;
}

const char *StatePath(const char *name)
{
    return PathOf(name);
}

static int LoadFile(const char *path, char *status, size_t size)
{
    status[0] = '\0';
    if (!path[0])
        return 0;
    // Opened without blocking and taken only when it is a regular file: a
    // FIFO or a terminal in its place must not hold a status bar's check.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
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

int LoadState(const char *name, char *text, size_t size)
{
    return LoadFile(StatePath(name), text, size);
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
    char line[64];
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

int SaveState(const char *name, const char *text)
{
    return SaveFile(StatePath(name), text);
}
