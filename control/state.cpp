#include "control/state.h"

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

const char *StatePath()
{
    const char *xdg = std::getenv("XDG_STATE_HOME");
    int n = -1;
    if (xdg && xdg[0] == '/')
        n = std::snprintf(statePath, sizeof statePath, "%s/velk/status", xdg);
    else if (const char *home = Home())
        n = std::snprintf(statePath, sizeof statePath, "%s/.local/state/velk/status", home);
    if (n < 0 || n >= static_cast<int>(sizeof statePath))
        statePath[0] = '\0';
    return statePath;
}

int LoadStatus(char *status, size_t size)
{
    status[0] = '\0';
    const char *path = StatePath();
    if (!path[0])
        return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    ssize_t n = read(fd, status, size - 1);
    int err = errno;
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

// Makes every folder of path above its last part, 0700 where it is new.
static int MakeFolders(const char *path)
{
    char dir[PATH_MAX];
    std::snprintf(dir, sizeof dir, "%s", path);
    for (char *p = dir + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (mkdir(dir, 0700) < 0 && errno != EEXIST)
            return -1;
        *p = '/';
    }
    return 0;
}

int SaveStatus(const char *status)
{
    const char *path = StatePath();
    if (!path[0]) {
        errno = ENOENT;
        return -1;
    }
    if (MakeFolders(path) < 0)
        return -1;
    char temp[PATH_MAX];
    int n = std::snprintf(temp, sizeof temp, "%s.XXXXXX", path);
    if (n < 0 || n >= static_cast<int>(sizeof temp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    size_t len = std::strlen(status);
    char line[64];
    if (len + 2 > sizeof line) {
        errno = EINVAL;
        return -1;
    }
    std::memcpy(line, status, len);
    line[len++] = '\n';
    int fd = mkostemp(temp, O_CLOEXEC);  // 0600
    if (fd < 0)
        return -1;
    ssize_t w = write(fd, line, len);
    int err = w < 0 ? errno : EIO;
    if (close(fd) == 0 && w == static_cast<ssize_t>(len)) {
        if (rename(temp, path) == 0)
            return 0;
        err = errno;
    }
    unlink(temp);
    errno = err;
    return -1;
}
