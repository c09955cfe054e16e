#include "control/watch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    // realpath is not told size: out must hold PATH_MAX bytes.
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
    // A root folder gives "/x", not "//x", which would hash differently from the path realpath
    // returns once the file exists.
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
    // Closed, not unlocked: a forked descriptor shares the parent's lock, and LOCK_UN here would
    // release it for both.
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

constexpr const char *NO_LOCK = "watching without the one-watcher lock";

// A path as it may be shown: the runtime folder comes from the environment.
static const char *Shown(char *out, size_t size, const char *path)
{
    Visible(out, size, path);
    return out;
}

// The lock folder, opened without following a link. Like tmux with its
// socket folder, velk takes no folder of another user's (nor a link to
// one): it watches without the lock instead, so that nobody else can keep it
// from starting. Its own folder open to others it made itself, and makes
// 0700 again. -1: no lock, said.
static int OpenLockFolder(const char *dir)
{
    char shown[PATH_MAX * 4];
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "velk: cannot make the lock folder %s (%s): %s\n", Shown(shown, sizeof shown, dir),
                     std::strerror(errno), NO_LOCK);
        return -1;
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        int e = errno;
        if (fd >= 0)
            close(fd);
        if (e == ELOOP || e == ENOTDIR)
            std::fprintf(stderr, "velk: the lock folder %s is a link or a file, not a folder: %s\n",
                         Shown(shown, sizeof shown, dir), NO_LOCK);
        else
            std::fprintf(stderr, "velk: cannot open the lock folder %s (%s): %s\n", Shown(shown, sizeof shown, dir),
                         std::strerror(e), NO_LOCK);
        return -1;
    }
    if (st.st_uid != geteuid()) {
        std::fprintf(stderr, "velk: the lock folder %s belongs to another user (uid %u): %s\n",
                     Shown(shown, sizeof shown, dir), static_cast<unsigned>(st.st_uid), NO_LOCK);
        close(fd);
        return -1;
    }
    if (st.st_mode & 077) {
        if (fchmod(fd, 0700) != 0) {
            std::fprintf(stderr, "velk: the lock folder %s is open to other users and cannot be closed (%s): %s\n",
                         Shown(shown, sizeof shown, dir), std::strerror(errno), NO_LOCK);
            close(fd);
            return -1;
        }
        std::fprintf(stderr, "velk: the lock folder %s was open to other users (mode %03o): made it 0700\n",
                     Shown(shown, sizeof shown, dir), static_cast<unsigned>(st.st_mode & 0777));
    }
    return fd;
}

// Why a lock file cannot be trusted, or null: it must be a plain file of the
// user's own with no other name (velk writes its pid into it) that nobody
// else can open (whoever has it open can hold it locked).
static const char *Untrusted(int fd, char *why, size_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "was not a plain file";
    if (st.st_uid != geteuid())
        std::snprintf(why, size, "belonged to another user (uid %u)", static_cast<unsigned>(st.st_uid));
    else if (st.st_mode & 077)
        std::snprintf(why, size, "was open to other users (mode %03o)", static_cast<unsigned>(st.st_mode & 0777));
    else if (st.st_nlink != 1)
        std::snprintf(why, size, "had another name as well");
    else
        return nullptr;
    return why;
}

// The lock file name in the lock folder (the user's own, 0700): one that
// cannot be trusted was left there by another (while the folder was open)
// and is replaced by a new one. -1: no lock, said.
static int OpenLockFile(int dirFd, const char *name, const char *path)
{
    char shown[PATH_MAX * 4], why[64];
    const char *untrusted = nullptr;
    int fd = openat(dirFd, name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd >= 0) {
        untrusted = Untrusted(fd, why, sizeof why);
        if (!untrusted)
            return fd;
        close(fd);
    } else if (errno == ELOOP) {
        untrusted = "was a link";
    } else if (errno != EISDIR && errno != ENXIO && errno != EOPNOTSUPP) {
        std::fprintf(stderr, "velk: cannot open the lock file %s (%s): %s\n", Shown(shown, sizeof shown, path),
                     std::strerror(errno), NO_LOCK);
        return -1;
    } else {
        untrusted = "was not a plain file";
    }
    if (unlinkat(dirFd, name, 0) != 0 ||
        (fd = openat(dirFd, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)) < 0) {
        std::fprintf(stderr, "velk: the lock file %s %s and cannot be replaced (%s): %s\n",
                     Shown(shown, sizeof shown, path), untrusted, std::strerror(errno), NO_LOCK);
        return -1;
    }
    std::fprintf(stderr, "velk: the lock file %s %s: made it afresh\n", Shown(shown, sizeof shown, path), untrusted);
    return fd;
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
    char *slash = std::strrchr(dir, '/');
    *slash = '\0';
    int dirFd = OpenLockFolder(dir);
    if (dirFd < 0)
        return -1;
    int fd = OpenLockFile(dirFd, slash + 1, path);
    close(dirFd);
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
        char shown[PATH_MAX * 4];
        std::fprintf(stderr, "velk: the lock file %s cannot be locked (%s): %s\n", Shown(shown, sizeof shown, path),
                     std::strerror(errno), NO_LOCK);
        close(fd);  // a file system without locks: nothing to go by
        return -1;
    }
    long pid = OtherPid(fd);
    close(fd);
    char why[600];
    if (const BusOps *bus = SessionBus(); bus && bus->ask(busName, BUS_SETTINGS, why, sizeof why) == 0)
        return 0;
    char user[128], server[256];
    Visible(user, sizeof user, POPUser);
    Visible(server, sizeof server, POPServer);
    std::fprintf(stderr, "velk: already watching %s@%s (pid %ld)\n", user, server, pid);
    return 1;
}

// Whether anybody holds the lock on path, from /proc/locks (taking the lock
// to see would refuse a velk starting at that moment): 1 with the holder's
// pid, 0 when nobody does, -1 when it cannot be told.
static int LockHeld(const char *path, long *pid)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    FILE *f = std::fopen("/proc/locks", "re");
    if (!f)
        return -1;
    char line[256];
    int held = 0;
    while (!held && std::fgets(line, sizeof line, f)) {
        // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"; a waiter's line starts "1: ->".
        char kind[16], mode[16], access[16];
        long who;
        unsigned maj, mi;
        unsigned long long ino;
        if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &who, &maj, &mi,
                        &ino) == 7 &&
            std::strcmp(kind, "FLOCK") == 0 && ino == st.st_ino && maj == major(st.st_dev) &&
            mi == minor(st.st_dev)) {
            *pid = who;
            held = 1;
        }
    }
    std::fclose(f);
    return held;
}

int AskWatcher(int which)
{
    char real[PATH_MAX + 1], path[PATH_MAX + 64], user[128], server[256], file[PATH_MAX * 4];
    Visible(user, sizeof user, POPUser);
    Visible(server, sizeof server, POPServer);
    if (RealSettings(real, sizeof real) < 0) {
        Visible(file, sizeof file, SettingsPath());
        std::fprintf(stderr, "velk: no velk watches %s\n", file);
        return 1;
    }
    Visible(file, sizeof file, real);
    std::snprintf(busName, sizeof busName, "org.velk.Watcher.h%016llx", Hash(real));
    char why[600] = "no session bus";
    if (const BusOps *bus = SessionBus(); bus && bus->ask(busName, which, why, sizeof why) == 0)
        return 0;
    long pid = 0;
    int held = WatchLockPath(path, sizeof path, real) == 0 ? LockHeld(path, &pid) : -1;
    if (held == 0) {
        std::fprintf(stderr, "velk: no velk watches %s\n", file);
        return 1;
    }
    char shown[sizeof why * 4];
    Visible(shown, sizeof shown, why);
    if (held > 0)
        std::fprintf(stderr, "velk: the watcher of %s@%s (pid %ld) did not take the request: %s\n", user, server, pid,
                     shown);
    else
        std::fprintf(stderr, "velk: the watcher of %s (if one runs) did not take the request: %s\n", file, shown);
    return 2;
}
