// The line reader against any byte stream, received in any pieces, into any
// line size: it never writes past the line, always ends it with a NUL, and
// hands out exactly the lines of the stream.
//
// The input gives the line size, a list of receive sizes, and the stream.
// The stream goes through a SOCK_SEQPACKET pair, which keeps each send one
// receive, so the pieces the reader sees are the ones chosen here.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mail/socket.h"

namespace {

// What the reader is to return: each line without its LF and one CR right
// before it, a line longer than size-1 bytes in pieces of size-1 bytes, and
// nothing of a last line whose end never comes. The caller sees C strings.
std::vector<std::string> Expected(const std::string &s, size_t size)
{
    std::vector<std::string> out;
    const size_t room = size - 1;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        while (j < s.size() && j - i < room && s[j] != '\n')
            j++;
        std::string piece;
        if (j < s.size() && s[j] == '\n' && j - i < room) {  // the LF fits
            piece = s.substr(i, j - i);
            if (!piece.empty() && piece.back() == '\r')
                piece.pop_back();
            i = j + 1;
        } else if (j - i == room && j < s.size()) {
            piece = s.substr(i, room);
            i = j;
        } else {
            break;
        }
        out.emplace_back(piece.c_str());
    }
    return out;
}

[[noreturn]] void Fail(const char *what, size_t call)
{
    dprintf(2, "fuzz_sockgets: %s (call %zu)\n", what, call);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int lineSize = in.ConsumeIntegralInRange<int>(2, 300);
    std::vector<size_t> receives(in.ConsumeIntegralInRange<size_t>(1, 16));
    for (auto &r : receives)
        r = in.ConsumeIntegralInRange<size_t>(1, SOCK_BUFSIZE);
    const std::string stream = in.ConsumeRemainingBytesAsString();

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // A thread sends, so a full socket buffer only makes it wait for the reader.
    std::thread server([&] {
        size_t at = 0;
        for (size_t k = 0; at < stream.size(); k++) {
            size_t n = std::min(receives[k % receives.size()], stream.size() - at);
            ssize_t w;
            do  // libFuzzer's timer signal may cut a waiting send short
                w = send(fds[1], stream.data() + at, n, MSG_NOSIGNAL);
            while (w < 0 && errno == EINTR);
            if (w != static_cast<ssize_t>(n))
                Fail("the test's own send failed", k);
            at += n;
        }
        shutdown(fds[1], SHUT_WR);
    });

    SockResetForTest();
    const std::vector<std::string> want = Expected(stream, static_cast<size_t>(lineSize));
    std::vector<char> line(static_cast<size_t>(lineSize));  // exactly: ASan sees any overrun
    size_t call = 0;
    for (; call <= want.size(); call++) {
        std::memset(line.data(), 'X', line.size());
        if (SockGets(fds[0], line.data(), lineSize) != 0)
            break;
        if (!std::memchr(line.data(), '\0', line.size()))
            Fail("line without NUL", call);
        if (call >= want.size())
            Fail("more lines than the stream holds", call);
        if (want[call] != line.data())
            Fail("line differs from the stream", call);
        int start;
        int unread = SockUnreadForTest(&start);
        if (unread < 0 || start < 0 || start + unread > SOCK_BUFSIZE)
            Fail("read-ahead out of its buffer", call);
    }
    if (call != want.size())
        Fail("fewer lines than the stream holds", call);
    if (SockGets(fds[0], line.data(), lineSize) != -1)
        Fail("a line after the end of the stream", call);
    if (std::strcmp(SockWhy(), "connection closed by the server") != 0)
        Fail("the end of the stream told as something else", call);

    server.join();
    close(fds[0]);
    close(fds[1]);
    return 0;
}
