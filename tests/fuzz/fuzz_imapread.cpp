// The IMAP response reader against any byte stream: every response it hands
// out is NUL-terminated within its buffer and no longer than the limit, a
// SEARCH count is a count, and the parts velk reads from a response take any
// text without reading past it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "mail/imapparse.h"
#include "mail/socket.h"

namespace {

[[noreturn]] void Fail(const char *what)
{
    dprintf(2, "fuzz_imapread: %s\n", what);
    std::abort();
}

FILE *quiet;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!quiet)
        quiet = std::fopen("/dev/null", "w");
    stderr = quiet;  // the line reader's diagnostics
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0)
        return 0;
    std::thread writer([&] {
        size_t done = 0;
        while (done < size) {
            ssize_t w = send(fds[1], data + done, size - done, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        shutdown(fds[1], SHUT_WR);
    });
    static ImapResponse r;
    char why[160];
    for (int i = 0; i < 1000; i++) {
        std::memset(r.text, 0x55, sizeof r.text);
        if (ImapRead(fds[0], &r, why, sizeof why, 1) < 0) {
            if (!std::memchr(why, '\0', sizeof why))
                Fail("reason not ended");
            break;
        }
        size_t n = strnlen(r.text, sizeof r.text);
        if (n == sizeof r.text)
            Fail("response not NUL-terminated in its buffer");
        if (r.searchCount < -1)
            Fail("negative SEARCH count");
        long m, u, x, v;
        ImapStatusValues(r.text, &m, &u, &x, &v);
        ImapCapabilities(r.text);
        ImapCodeNumber(r.text, "UIDNEXT", &v);
        ImapHasCode(r.text, "INUSE");
    }
    close(fds[0]);
    writer.join();
    close(fds[1]);
    SockResetForTest();
    return 0;
}
