// The settings file loader against any file: every text stays within its
// 199 characters and is NUL-terminated, every switch is 0 or 1, the port is
// 110 or 109, and saving what was loaded and loading it again gives the same
// record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "config/settings.h"

namespace {

// mkdtemp overwrites the X's in place, so this must be a writable array; the shorter /tmp template
// also fits in it.
char dir[] = "/dev/shm/velk-fuzz-XXXXXX";

// The file goes first because rmdir removes only an empty directory, and its relative name needs
// the working directory still to be this one.
void Cleanup()
{
    unlink("velk.ini");
    if (chdir("/") == 0)
        rmdir(dir);
}

[[noreturn]] void Fail(const char *what)
{
    dprintf(2, "fuzz_settings: %s\n", what);
    std::abort();
}

// A copy of the settings globals, needed because the second load overwrites them before the
// comparison.
struct Record {
    char server[TEXT_SIZE], user[TEXT_SIZE], pass[TEXT_SIZE];
    short port, time;
    int flags[7];
};

Record Take()
{
    Record r;
    std::memcpy(r.server, POPServer, TEXT_SIZE);
    std::memcpy(r.user, POPUser, TEXT_SIZE);
    std::memcpy(r.pass, POPPass, TEXT_SIZE);
    r.port = POPPort;
    r.time = POPTime;
    const int values[7] = {ShowMsgBox, EnableEnd, ShowNewOnly, ReportErrors, Quiet, AltPoint, QueryCursor};
    std::memcpy(r.flags, values, sizeof values);
    return r;
}

// Texts are compared up to their NUL, so leftover bytes behind it don't count as a difference.
bool Same(const Record &a, const Record &b)
{
    return std::strcmp(a.server, b.server) == 0 && std::strcmp(a.user, b.user) == 0 &&
           std::strcmp(a.pass, b.pass) == 0 && a.port == b.port && a.time == b.time &&
           std::memcmp(a.flags, b.flags, sizeof a.flags) == 0;
}

void Check(const Record &r)
{
    for (const char *t : {r.server, r.user, r.pass}) {
        // The bounded length comes first: it keeps the separator search inside the array even when
        // the NUL is missing.
        size_t n = strnlen(t, TEXT_SIZE);
        if (n >= TEXT_SIZE)
            Fail("text without NUL in 200 bytes");
        if (std::memchr(t, '|', n))
            Fail("separator inside a text");
    }
    for (int f : r.flags)
        if (f != 0 && f != 1)
            Fail("switch neither 0 nor 1");
    if (r.port != 110 && r.port != 109)
        Fail("port neither 110 nor 109");
    if (r.time < 0 || r.time > 255)
        Fail("interval outside one byte");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!mkdtemp(dir)) {
        std::snprintf(dir, sizeof dir, "/tmp/velk-fuzz-XXXXXX");
        if (!mkdtemp(dir))
            std::abort();
    }
    if (chdir(dir) != 0)
        std::abort();
    // Registered only once chdir has succeeded, so Cleanup can't unlink a velk.ini in the
    // directory the fuzzer was started from.
    std::atexit(Cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = open("velk.ini", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0)
        std::abort();
    if (std::strcmp(SettingsPath(), "velk.ini") != 0)
        Fail("settings file not in the current directory");

    // The globals outlive each input, so they are reset to keep the previous input's values out of
    // this one.
    DefaultSettings();
    LoadSettings();
    const Record loaded = Take();
    Check(loaded);

    SaveSettings();
    // Without this reset, a switch loaded as 1 but lost in saving could still read 1 from the
    // first load and pass as equal.
    DefaultSettings();
    LoadSettings();
    if (!Same(Take(), loaded))
        Fail("saving and loading again changed the record");
    return 0;
}
