#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "control/startup.h"

// A closed descriptor 0, 1 or 2 gets /dev/null before anything else opens
// one: otherwise the first socket could become standard error and log lines
// would go to the server. Without /dev/null velk does not run.
static void FillStandardDescriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int got = open("/dev/null", O_RDWR);
        if (got < 0)
            _exit(1);
        if (got != fd) {
            if (dup2(got, fd) != fd)
                _exit(1);
            close(got);
        }
    }
}

// The password is in memory: no core file may hold it, and no other process
// of the same user may read it (ptrace, /proc/PID/mem).
static void NoCoreDumps()
{
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

int main(int argc, char **argv)
{
    FillStandardDescriptors();
    NoCoreDumps();
    // A server or a log reader that has gone away is a failed write, never
    // the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    return VelkMain(argc, argv);
}
