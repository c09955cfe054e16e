#include "velk_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "peer.h"

#ifndef VELK_BINARY
#error "VELK_BINARY must name the built velk"
#endif

// Give dir without a trailing slash: "/t/run" yields "/t", but "/t/run/" yields "/t/run".
static std::string Parent(const std::string &dir)
{
    return std::filesystem::path(dir).parent_path().string();
}

pid_t SpawnVelk(const VelkOptions &o, const std::string &outPath, const std::string &errPath)
{
    // The child inherits nothing beyond this map, except the sanitizer options copied in below.
    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", Parent(o.dir) + "/home"},
        {"LANG", "C"},
        {"VELK_UI", "log"},
        // No test may make a sound on a developer's machine.
        {"ALSA_CONFIG_PATH", "/dev/null"},
    };
    // libfaketime comes before the sanitizer runtime in the library list.
    std::string asan = "verify_asan_link_order=0";
    if (const char *a = std::getenv("ASAN_OPTIONS"))
        asan = std::string(a) + ":" + asan;
    env["ASAN_OPTIONS"] = asan;
    if (const char *u = std::getenv("UBSAN_OPTIONS"))
        env["UBSAN_OPTIONS"] = u;
    // A rate of 50 gives "+0 x50": the clock starts at the present and a 30 s wait takes 0.6 s.
    if (o.rate > 0) {
        char clock[64];
        std::snprintf(clock, sizeof clock, "+0 x%g", o.rate);
        env["LD_PRELOAD"] = FAKETIME_LIB;
        env["FAKETIME"] = clock;
    }
    for (const auto &[k, v] : o.env) {
        if (k == "ASAN_OPTIONS" && v)
            env[k] += ":" + *v;
        else if (v)
            env[k] = *v;
        else
            env.erase(k);
    }
    std::vector<std::string> envStrings, argStrings = {VELK_BINARY};
    for (const auto &[k, v] : env)
        envStrings.push_back(k + "=" + v);
    argStrings.insert(argStrings.end(), o.args.begin(), o.args.end());
    // These pointers lead into the strings above, so both string vectors must be complete first:
    // growth could move the text.
    std::vector<char *> envp, argv;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto &s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child: only async-signal-safe calls until exec.
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With the read end closed too, no reader is left. The err file has already been created
    // empty, so ReadFile still finds it.
    if (o.errReaderGone) {
        int p[2];
        if (err >= 0 && pipe(p) == 0) {
            close(err);
            close(p[0]);
            err = p[1];
        } else
            err = -1;
    }
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(o.dir.c_str()) < 0)
        _exit(127);
    // velk starts with standard input, output and error only.
    close_range(3, ~0U, 0);
    signal(SIGPIPE, SIG_DFL);  // velk must cope with the default itself
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// pid must be a real child: with -1, kill would signal every process the user may signal.
VelkResult WaitVelk(pid_t pid, double limit, const std::string &outPath, const std::string &errPath,
                    const std::function<bool()> &stopWhen)
{
    VelkResult r;
    double end = RealNow() + limit;
    int ws = 0;
    for (;;) {
        pid_t w = waitpid(pid, &ws, WNOHANG);
        if (w == pid)
            break;
        if (w < 0 && errno != EINTR)
            break;
        // An exit is looked for first, so stopWhen is not asked about a child already reaped. If
        // it holds just as time runs out, the result is stopped, not timedOut.
        bool stop = stopWhen && stopWhen();
        if (stop || RealNow() >= end) {
            (stop ? r.stopped : r.timedOut) = true;
            // Until it is reaped the pid cannot be reused, so the signal cannot hit a stranger.
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            break;
        }
        usleep(2000);
    }
    // libfaketime removes its shared memory when velk exits, not when it is
    // killed.
    for (const char *f : {"/dev/shm/faketime_shm_", "/dev/shm/sem.faketime_sem_"})
        unlink((f + std::to_string(pid)).c_str());
    if (WIFEXITED(ws))
        r.status = WEXITSTATUS(ws);
    else if (WIFSIGNALED(ws))
        r.signal = WTERMSIG(ws);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

VelkResult RunVelk(const VelkOptions &o, double limit, const std::function<bool(const std::string &)> &stopWhen)
{
    // The names are fixed: a second run beside the same folder overwrites the first one's output.
    std::string out = Parent(o.dir) + "/stdout", err = Parent(o.dir) + "/stderr";
    pid_t pid = SpawnVelk(o, out, err);
    if (pid < 0)
        return {};
    std::function<bool()> poll;
    if (stopWhen)
        poll = [&] { return stopWhen(ReadFile(err)); };
    return WaitVelk(pid, limit, out, err, poll);
}

std::string ReadFile(const std::string &path, bool *exists)
{
    std::ifstream f(path, std::ios::binary);
    if (exists)
        *exists = static_cast<bool>(f);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// "a\nb" gives "a" and "b<no line end>"; "a\n" gives just "a", and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(at) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(at, lf - at));
        at = lf + 1;
    }
    return lines;
}

TempDir::TempDir(const std::string &tag)
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velk-it-" + tag + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // On failure path stays empty, which callers must check.
    if (mkdtemp(buf.data()))
        path = buf.data();
}

TempDir::~TempDir()
{
    if (!path.empty() && !std::getenv("KEEP_TEST_DIRS")) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}
