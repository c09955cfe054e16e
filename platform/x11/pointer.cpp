// The held pointer. A program of velk's own (velk-pointer, beside velk's
// loadable parts) shows it, so it follows the mouse while velk sleeps, waits
// for a server or shows a box, and nothing in velk has to pump events for
// it. It is started afresh (fork, then exec), never a fork of velk left
// running: a fork would keep a copy of velk's memory, and with it copies of
// the password in freed blocks of the libraries that velk cannot reach to
// wipe. It ends with velk (PR_SET_PDEATHSIG), even when velk is killed with
// SIGKILL.
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/x11/x11.h"
#include "platform/module.h"
#include "platform/x11/pointer.h"

extern char **environ;

static pid_t helper;
// Readable when the helper has ended, so that it is reaped then: in FLTK's
// waits (a box, the dialog) and in the screen's wait between checks.
static int helperFd = -1;

static void Forget()
{
    helper = 0;
    if (helperFd >= 0) {
        Fl::remove_fd(helperFd);
        close(helperFd);
        helperFd = -1;
    }
}

void DeskReapPointer()
{
    // Gone either way once waitpid says so or says there is no such child
    // (a readable pidfd left open would wake every wait at once).
    if (helper > 0) {
        pid_t r = waitpid(helper, nullptr, WNOHANG);
        if (r == helper || (r < 0 && errno == ECHILD))
            Forget();
    }
}

int DeskPointerFd()
{
    return helperFd;
}

static void Ended(FL_SOCKET, void *)
{
    DeskReapPointer();
}

static void EndHelper()
{
    if (helper <= 0)
        return;
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
    Forget();
}

// The environment for the program: velk's own (XAUTHORITY above all), with
// DISPLAY naming the display velk's connection uses. Made before the fork,
// so the child only calls what is safe after one. Null when out of memory.
static char **Environment(const char *display)
{
    static char entry[300];
    if (std::snprintf(entry, sizeof entry, "DISPLAY=%s", display) >= static_cast<int>(sizeof entry))
        return nullptr;
    size_t n = 0;
    while (environ && environ[n])
        n++;
    char **env = static_cast<char **>(std::calloc(n + 2, sizeof *env));
    if (!env)
        return nullptr;
    size_t kept = 0;
    for (size_t i = 0; i < n; i++)
        if (std::strncmp(environ[i], "DISPLAY=", 8) != 0)
            env[kept++] = environ[i];
    env[kept] = entry;
    return env;
}

void DeskHoldPointer(ULONG id, ULONG milliseconds)
{
    EndHelper();
    static char program[PATH_MAX + 64];
    static int missing;
    if (!program[0] && FindPart(POINTER_PROGRAM, program, sizeof program) < 0) {
        program[0] = '\0';
        if (!missing++)
            std::fprintf(stderr, "velk: no held pointer: %s\n", ModuleError());
        return;
    }
    const char *shown = DisplayString(fl_display);
    char **env = Environment(shown ? shown : "");
    if (!env)
        return;
    char image[24], ms[24], scale[24];
    std::snprintf(image, sizeof image, "%lu", id);
    std::snprintf(ms, sizeof ms, "%lu", milliseconds < POINTER_LONGEST_MS ? milliseconds : POINTER_LONGEST_MS);
    std::snprintf(scale, sizeof scale, "%d", deskImageScale);
    char name[] = "velk-pointer";
    char *argv[] = {name, image, ms, scale, nullptr};
    XFlush(fl_display);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Set before the exec, it lasts across it (velk-pointer is no
        // set-user-id program).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        // Nothing of velk's: not its X connection, not a POP3 socket.
        close_range(3, ~0U, 0);
        signal(SIGINT, SIG_IGN);  // Ctrl-C ends velk, and so the pointer
        execve(program, argv, env);
        _exit(127);  // velk goes on without the pointer
    }
    std::free(env);
    helper = pid > 0 ? pid : 0;
    // Without a pidfd (an old kernel) the waits between checks still reap it.
    // (the system call: Debian 12's <sys/pidfd.h> declares it without C linkage)
    helperFd = helper ? static_cast<int>(syscall(SYS_pidfd_open, helper, 0)) : -1;
    if (helperFd >= 0) {
        fcntl(helperFd, F_SETFD, FD_CLOEXEC);
        Fl::add_fd(helperFd, FL_READ, Ended);
    }
}
