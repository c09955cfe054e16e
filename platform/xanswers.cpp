#include "platform/xanswers.h"

#include <X11/Xlib.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/secrets.h"

DisplayAnswer DisplayAnswers()
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) < 0)
        return DISPLAY_ANSWERED;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return DISPLAY_ANSWERED;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        ForgetSecretsInChild();
        close(p[0]);
        char verdict = XOpenDisplay(nullptr) ? 'y' : 'n';
        ssize_t r = write(p[1], &verdict, 1);
        (void)r;
        _exit(0);  // the server closes the connection
    }
    close(p[1]);
    char verdict = 0;
    for (long end = NowMs() + DISPLAY_ANSWER_MS, left; (left = end - NowMs()) > 0;) {
        pollfd f = {p[0], POLLIN, 0};
        int r = poll(&f, 1, static_cast<int>(left));
        if (r > 0) {
            if (read(p[0], &verdict, 1) != 1)
                verdict = 'n';  // ended without a word
            break;
        }
        if (r < 0 && errno != EINTR)
            break;
    }
    close(p[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return verdict == 'y' ? DISPLAY_ANSWERED : verdict == 'n' ? DISPLAY_REFUSED : DISPLAY_SILENT;
}
