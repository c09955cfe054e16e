#include "platform/savefile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

void BlockSignals(sigset_t *old)
{
    sigset_t all;
    sigfillset(&all);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
        sigdelset(&all, s);
    sigprocmask(SIG_BLOCK, &all, old);
}

int MakeFolders(const char *path)
{
    char dir[PATH_MAX];
    if (std::snprintf(dir, sizeof dir, "%s", path) >= static_cast<int>(sizeof dir)) {
        errno = ENAMETOOLONG;
        return -1;
    }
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

int WriteAll(int fd, const char *bytes, size_t count)
{
    while (count > 0) {
        ssize_t w = write(fd, bytes, count);
        if (w < 0 && errno == EINTR)
            continue;
        if (w == 0)
            errno = EIO;
        if (w <= 0)
            return -1;
        bytes += w;
        count -= static_cast<size_t>(w);
    }
    return 0;
}

int ReplaceFile(const char *path, const char *bytes, size_t count, int sync)
{
    char temp[PATH_MAX + 8];
    if (std::snprintf(temp, sizeof temp, "%s.XXXXXX", path) >= static_cast<int>(sizeof temp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sigset_t old;
    BlockSignals(&old);
    int result = 1;
    int fd = mkostemp(temp, O_CLOEXEC);  // 0600
    int err = errno;
    if (fd >= 0) {
        result = -1;
        int ok = WriteAll(fd, bytes, count) == 0 && (!sync || fsync(fd) == 0);
        err = errno;
        if (close(fd) != 0 && ok) {
            ok = 0;
            err = errno;
        }
        if (ok && rename(temp, path) == 0)
            result = 0;
        else {
            if (ok)
                err = errno;
            unlink(temp);
        }
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return result;
}
