#include "control/watch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"
#include "platform/session.h"
#include "platform/visible.h"

static char busName[64];
static int lockFd = -1;  // held open for the process's life

// FNV-1a, 64 bits: a name for a path that fits any file system.
static unsigned long long Hash(const char *s)
{
    unsigned long long h = 0xcbf29ce484222325ULL;
    for (; *s; s++) {
        h ^= static_cast<unsigned char>(*s);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The settings file's real path; for a file not made yet, its folder's real
// path and its name.
static int RealSettings(char *out, size_t size)
{
    const char *file = SettingsPath();
    if (realpath(file, out))
        return 0;
    char dir[PATH_MAX];
    const char *slash = std::strrchr(file, '/');
    const char *base = slash ? slash + 1 : file;
    if (slash)
        std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - file), slash == file ? "/" : file);
    else
        std::snprintf(dir, sizeof dir, ".");
    char real[PATH_MAX];
    if (!realpath(dir, real))
        return -1;
    return std::snprintf(out, size, "%s/%s", std::strcmp(real, "/") == 0 ? "" : real, base) <
                   static_cast<int>(size)
               ? 0
               : -1;
}

int WatchLockPath(char *path, unsigned long size, const char *realSettings)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return -1;
    int n = std::snprintf(path, size, "%s/velk/watch-%016llx.lock", runtime, Hash(realSettings));
    return n > 0 && static_cast<unsigned long>(n) < size ? 0 : -1;
}

int SettingsKey(char *key, unsigned long size)
{
    char real[PATH_MAX + 1];
    if (RealSettings(real, sizeof real) < 0)
        return -1;
    int n = std::snprintf(key, size, "%016llx", Hash(real));
    return n > 0 && static_cast<unsigned long>(n) < size ? 0 : -1;
}

void WatchForgetInChild()
{
    if (lockFd >= 0)
        close(lockFd);
    lockFd = -1;
}

const char *WatchName()
{
    return busName;
}

static long OtherPid(int fd)
{
    char text[32] = "";
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    return std::strtol(text, nullptr, 10);
}

int TakeWatch()
{
    char real[PATH_MAX + 1], path[PATH_MAX + 64];
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return -1;  // nowhere to hold a lock
    if (RealSettings(real, sizeof real) < 0 || WatchLockPath(path, sizeof path, real) < 0)
        return -1;
    std::snprintf(busName, sizeof busName, "org.velk.Watcher.h%016llx", Hash(real));
    char dir[PATH_MAX + 64];
    std::snprintf(dir, sizeof dir, "%s", path);
    *std::strrchr(dir, '/') = '\0';
    if (mkdir(dir, 0700) != 0 && errno != EEXIST)
        return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        char text[32];
        int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
        if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(n), 0) != n) {
            // The lock holds without the number; a second start says less.
        }
        lockFd = fd;
        return -1;
    }
    if (errno != EWOULDBLOCK) {
        close(fd);  // a file system without locks: nothing to go by
        return -1;
    }
    long pid = OtherPid(fd);
    close(fd);
    char why[600];
    if (const BusOps *bus = SessionBus(); bus && bus->askSettings(busName, why, sizeof why) == 0)
        return 0;
    char user[128], server[256];
    Visible(user, sizeof user, POPUser);
    Visible(server, sizeof server, POPServer);
    std::fprintf(stderr, "velk: already watching %s@%s (pid %ld)\n", user, server, pid);
    return 1;
}
