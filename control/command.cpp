#include "control/command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string.h>  // explicit_bzero
#include <sys/wait.h>
#include <unistd.h>

#include "config/conf.h"
#include "control/oauth.h"
#include "mail/check.h"
#include "mail/sasl.h"
#include "notify/mailer.h"
#include "platform/clock.h"
#include "platform/limits.h"
#include "platform/secrets.h"
#include "platform/visible.h"

constexpr int COMMAND_ARGS = 64;
constexpr size_t STDERR_KEPT = 400;  // bytes of a failed command's standard error shown
constexpr size_t OUTPUT_DROPPED_MAX = 1 << 20;  // output after the first line read and dropped, then the pipe closed

[[noreturn]] static void Child(char **argv, int outFd, int errFd)
{
    ForgetSecretsInChild();
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
        _exit(127);
    closefrom(3);
    execvp(argv[0], argv);
    char line[300];
    int n = std::snprintf(line, sizeof line, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    if (n > 0 && write(2, line, static_cast<size_t>(n)) < 0)
        _exit(127);
    _exit(127);
}

// The standard error kept, on one line, made visible.
static void Shown(char *out, size_t size, char *err, size_t n)
{
    while (n > 0 && (err[n - 1] == '\n' || err[n - 1] == '\r' || err[n - 1] == ' '))
        n--;
    err[n] = '\0';
    for (size_t i = 0; i < n; i++)
        if (err[i] == '\n' || err[i] == '\r')
            err[i] = ' ';
    Visible(out, size, err);
}

int RunSecretCommand(const char *command, int seconds, char *out, size_t size, char *why, size_t whySize)
{
    static char words[4096];
    char *argv[COMMAND_ARGS];
    out[0] = '\0';
    if (SplitExec(command, words, sizeof words, argv, COMMAND_ARGS) < 0) {
        explicit_bzero(words, sizeof words);
        std::snprintf(why, whySize,
                      "it cannot be split into words (no shell runs it: quote a word with \"...\", and "
                      "none of \\ ' > < ~ | & ; $ * ? # ( ) ` outside quotes)");
        return -1;
    }
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) < 0) {
        std::snprintf(why, whySize, "no pipe: %s", std::strerror(errno));
        return -1;
    }
    if (pipe2(errPipe, O_CLOEXEC) < 0) {
        std::snprintf(why, whySize, "no pipe: %s", std::strerror(errno));
        close(outPipe[0]);
        close(outPipe[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0)
        Child(argv, outPipe[1], errPipe[1]);
    explicit_bzero(words, sizeof words);
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        std::snprintf(why, whySize, "cannot start it: %s", std::strerror(errno));
        close(outPipe[0]);
        close(errPipe[0]);
        return -1;
    }
    setpgid(pid, pid);  // as the child does: whichever comes first

    char err[STDERR_KEPT + 1];
    size_t have = 0, errHave = 0, dropped = 0;
    int outFd = outPipe[0], errFd = errPipe[0], lineDone = 0, tooLong = 0, status = 0, exited = 0;
    long deadline = NowMs() + static_cast<long>(seconds) * 1000;
    while (!exited || outFd >= 0 || errFd >= 0) {
        long left = deadline - NowMs();
        if (left <= 0)
            break;
        if (!exited) {
            pid_t w = waitpid(pid, &status, WNOHANG);
            exited = w == pid;
        }
        pollfd fds[2];
        int n = 0;
        if (outFd >= 0)
            fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0)
            fds[n++] = {errFd, POLLIN, 0};
        // Once it has ended, only what is there already is read: a process
        // it left behind may hold the pipes open.
        int ready = n ? poll(fds, static_cast<nfds_t>(n), exited ? 0 : static_cast<int>(left < 50 ? left : 50))
                      : (exited ? 0 : poll(nullptr, 0, static_cast<int>(left < 50 ? left : 50)));
        if (ready < 0 && errno != EINTR)
            break;
        if (exited && ready <= 0)
            break;
        for (int i = 0; i < n && ready > 0; i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (fds[i].fd == outFd) {
                ssize_t r;
                if (lineDone || tooLong) {
                    // Read on and dropped, so that the command is not cut
                    // off while it writes (pass prints more lines).
                    char rest[4096];
                    r = read(outFd, rest, sizeof rest);
                    explicit_bzero(rest, sizeof rest);
                    dropped += r > 0 ? static_cast<size_t>(r) : 0;
                } else {
                    r = read(outFd, out + have, size - 1 - have);
                    if (r > 0) {
                        void *nl = std::memchr(out + have, '\n', static_cast<size_t>(r));
                        have += static_cast<size_t>(r);
                        if (nl) {
                            lineDone = 1;
                            size_t keep = static_cast<size_t>(static_cast<char *>(nl) - out);
                            explicit_bzero(out + keep, have - keep);
                            have = keep;
                        } else if (have == size - 1) {
                            tooLong = 1;
                        }
                    }
                }
                if (r <= 0 || dropped > OUTPUT_DROPPED_MAX) {
                    close(outFd);
                    outFd = -1;
                }
            } else {
                char scratch[512];
                ssize_t r = read(errFd, scratch, sizeof scratch);
                if (r > 0) {
                    size_t take = static_cast<size_t>(r) < STDERR_KEPT - errHave ? static_cast<size_t>(r)
                                                                                 : STDERR_KEPT - errHave;
                    std::memcpy(err + errHave, scratch, take);
                    errHave += take;
                } else {
                    close(errFd);
                    errFd = -1;
                }
            }
        }
    }
    if (outFd >= 0)
        close(outFd);
    if (errFd >= 0)
        close(errFd);
    int killed = 0;
    if (!exited) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        killed = 1;
    }
    out[have] = '\0';
    if (have > 0 && out[have - 1] == '\r')
        out[--have] = '\0';
    char shown[STDERR_KEPT * 4 + 1];
    Shown(shown, sizeof shown, err, errHave);
    const char *sep = shown[0] ? ": " : "";
    int failed = 1;
    if (killed)
        std::snprintf(why, whySize, "it did not finish within %d seconds, and was killed%s%s", seconds, sep, shown);
    else if (WIFSIGNALED(status))
        std::snprintf(why, whySize, "it was ended by signal %d%s%s", WTERMSIG(status), sep, shown);
    else if (WEXITSTATUS(status) != 0)
        std::snprintf(why, whySize, "it exited with status %d%s%s", WEXITSTATUS(status), sep, shown);
    else if (tooLong)
        std::snprintf(why, whySize, "its first line is longer than %zu bytes", size - 1);
    else if (!out[0])
        std::snprintf(why, whySize, "it printed nothing on its first line%s%s", sep, shown);
    else
        failed = 0;
    explicit_bzero(err, sizeof err);
    if (failed) {
        explicit_bzero(out, size);
        return -1;
    }
    return 0;
}

// The access token from the built-in OAuth2 sign-in (control/oauth.h): 0,
// or -1 with lastCheck refused as the token command's step is (a sign-in to
// make again, or the authorization server not answering for now).
static int OAuthSecret()
{
    // A token the server refused at the last check is not offered again.
    if (lastCheck.refused == STEP_TOKEN)
        OAuthTokenRefused();
    char why[OAUTH_WHY_SIZE];
    int got = OAuthAccessToken(checkSecret, sizeof checkSecret, why, sizeof why);
    if (got == OAUTH_OK)
        return 0;
    ResetCheck();
    char detail[LINE_SIZE];
    std::snprintf(detail, sizeof detail, "(OAuth2: %.460s)", why);
    Refused(STEP_TOKEN_COMMAND, detail, 0);
    lastCheck.signIn = got == OAUTH_SIGN_IN;
    if (got == OAUTH_NO_ANSWER)
        lastCheck.temporary = TEMP_SERVER;
    return -1;
}

int FetchSecret()
{
    WipeSecret();
    const SaslMech *m = SaslMechOf(SaslAsked());
    int token = m && m->token;
    const char *command = token ? ConfTokenCommand : ConfPasswordCommand;
    if (token && !command[0] && OAuthUsed())
        return OAuthSecret();
    if (!command[0])
        return 0;
    // A password fits the settings' field, as the dialog's does; a token
    // may be some kilobytes.
    char why[LINE_SIZE];
    if (RunSecretCommand(command, COMMAND_SECONDS, checkSecret, token ? SECRET_SIZE : TEXT_SIZE, why, sizeof why) ==
        0)
        return 0;
    ResetCheck();
    char detail[LINE_SIZE];
    std::snprintf(detail, sizeof detail, "the %s command failed: %.440s", token ? "token" : "password", why);
    Refused(token ? STEP_TOKEN_COMMAND : STEP_PASSWORD_COMMAND, detail, 0);
    return -1;
}
