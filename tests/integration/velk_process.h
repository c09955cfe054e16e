// Runs the built velk as the tests need it: in a given directory, on the log
// screen, silent (ALSA_CONFIG_PATH=/dev/null), optionally under libfaketime,
// with standard output and error going to files, and a hard real-time limit.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

constexpr const char *FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

struct VelkOptions {
    std::string dir;                // the working directory; out/err files go beside it
    std::vector<std::string> args;  // after argv[0]
    double rate = 1000;             // velk's clock runs this much faster; 0: real time
    // Changes to velk's environment: a value sets, nullopt removes; a value
    // for ASAN_OPTIONS is added to the options velk gets anyway.
    std::map<std::string, std::optional<std::string>> env;
    // Standard error is a pipe whose reader has gone (every write to it meets
    // EPIPE, and SIGPIPE unless velk ignores it); the err file stays empty.
    bool errReaderGone = false;
};

struct VelkResult {
    bool timedOut = false;  // killed at the real-time limit
    bool stopped = false;   // killed by the caller's stop condition while running
    int status = -1;        // exit status, or -1 when it ended by a signal
    int signal = 0;
    std::string out, err;   // standard output and error
};

// Starts velk; standard output and error go to outPath and errPath.
pid_t SpawnVelk(const VelkOptions &o, const std::string &outPath, const std::string &errPath);

// Waits for pid to end, at most limit real seconds (then SIGKILL). stopWhen,
// when given, is asked every few milliseconds; once it answers true, velk is
// killed and the result marked stopped.
VelkResult WaitVelk(pid_t pid, double limit, const std::string &outPath, const std::string &errPath,
                    const std::function<bool()> &stopWhen = nullptr);

// Both, with the files under o.dir/.. .
VelkResult RunVelk(const VelkOptions &o, double limit, const std::function<bool(const std::string &err)> &stopWhen = nullptr);

std::string ReadFile(const std::string &path, bool *exists = nullptr);
std::vector<std::string> SplitLines(const std::string &text);
// How many times what stands in text (those that overlap each counted).
size_t Count(const std::string &text, const std::string &what);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents by
// the destructor unless KEEP_TEST_DIRS is set.
struct TempDir {
    explicit TempDir(const std::string &tag);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
};
