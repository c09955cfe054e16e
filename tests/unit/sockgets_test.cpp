// The line reader: pieces, line ends, and the read-ahead buffer it shares
// across connections.
#include <cstring>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixture.h"
#include "mail/socket.h"

using namespace std::string_literals;

namespace {

class SockGetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetReadAhead();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    }
    void TearDown() override
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        ResetReadAhead();
    }
    void Feed(const std::string &bytes)
    {
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void EndFeed() { shutdown(fds[1], SHUT_WR); }
    void ClosePeer()
    {
        close(fds[1]);
        fds[1] = -1;
    }
    // One call with a buffer of exactly size bytes and a guard byte after it.
    int Gets(int s, int size, std::string &out)
    {
        std::string line(static_cast<size_t>(size) + 1, '\x55');
        int r = SockGets(s, line.data(), size);
        EXPECT_EQ(line[static_cast<size_t>(size)], '\x55') << "wrote past the buffer";
        if (r == 0) {
            EXPECT_NE(std::memchr(line.data(), '\0', static_cast<size_t>(size)), nullptr) << "no NUL";
            out = line.c_str();
        }
        return r;
    }
    int fds[2] = {-1, -1};  // [0] the reader's end, [1] the server's
};

struct LinesCase {
    const char *name;
    std::string stream;
    int size;
    std::vector<std::string> lines;
};

class Lines : public SockGetsTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(Lines, ThenEndOfStream)
{
    const LinesCase &c = GetParam();
    Feed(c.stream);
    EndFeed();
    StderrCapture err;
    err.Start();
    std::vector<std::string> got;
    std::string line;
    for (size_t i = 0; i <= c.stream.size() + 1 && Gets(fds[0], c.size, line) == 0; i++)
        got.push_back(line);
    err.Stop();
    EXPECT_EQ(got, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    SockGets, Lines,
    ::testing::Values(
        LinesCase{"CrLf", "+OK ready\r\n", 300, {"+OK ready"}},
        LinesCase{"BareLf", "+OK ready\n", 300, {"+OK ready"}},
        LinesCase{"EmptyLines", "\r\n\n", 300, {"", ""}},
        LinesCase{"CrNotBeforeLfKept", "a\rb\r\n", 300, {"a\rb"}},
        LinesCase{"TwoLines", "+OK 1\r\n+OK 2\n", 300, {"+OK 1", "+OK 2"}},
        // Each piece of a long line holds size-1 bytes; only the last one
        // had the line end.
        LinesCase{"LongLineInPieces", "1234567890abcdefghi\r\n", 8, {"1234567", "890abcd", "efghi"}},
        LinesCase{"CrInsideACutPiece", "ab\rcdefgh\r\n", 5, {"ab\rc", "defg", "h"}},
        LinesCase{"CrEndsACutPiece", "abc\rdefg\n", 5, {"abc\r", "defg", ""}},
        // size-1 bytes, then the line end: the line whole, then an empty line.
        LinesCase{"ExactFill", "123456789\n", 10, {"123456789", ""}},
        LinesCase{"SmallestBuffer", "ab\n", 2, {"a", "b", ""}},
        // A line without its end when the stream ends is not a line.
        LinesCase{"UnendedLineAtEndOfStream", "+OK\r\n+OK 2 3", 300, {"+OK"}}),
    ByName());

TEST_F(SockGetsTest, SecondLineOfOneReceiveNeedsNoOtherReceive)
{
    Feed("+OK 1\r\n+OK 2\r\n");
    std::string line;
    ASSERT_EQ(Gets(fds[0], 300, line), 0);
    EXPECT_EQ(line, "+OK 1");
    // Any further receive would now see the end of the stream.
    ClosePeer();
    ASSERT_EQ(Gets(fds[0], 300, line), 0);
    EXPECT_EQ(line, "+OK 2");
}

TEST_F(SockGetsTest, ExactFillWithoutLineEndReceivesOnceMore)
{
    // One receive: a short line, then exactly size-1 bytes and no line end,
    // which stay in the read-ahead.
    Feed("X\n123456789");
    std::string line;
    ASSERT_EQ(Gets(fds[0], 10, line), 0);
    EXPECT_EQ(line, "X");
    int start;
    ASSERT_EQ(SockUnreadForTest(&start), 9);
    Feed("abc\n");
    ASSERT_EQ(Gets(fds[0], 10, line), 0);
    EXPECT_EQ(line, "123456789");
    EXPECT_EQ(SockUnreadForTest(&start), 4);  // the next line has been received already
    EXPECT_EQ(start, 0);
    ASSERT_EQ(Gets(fds[0], 10, line), 0);
    EXPECT_EQ(line, "abc");
}

struct FailCase {
    const char *name;
    bool pipe;  // a descriptor that is no socket at all
    const char *why;
};

class ReceiveFails : public SockGetsTest, public ::testing::WithParamInterface<FailCase> {};

// The reader prints nothing itself: the reason is given back, for the
// caller to tell.
TEST_P(ReceiveFails, GivesMinusOneAndKeepsWhy)
{
    int s = fds[0];
    int p[2] = {-1, -1};
    if (GetParam().pipe) {
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(write(p[1], "x", 1), 1);  // readable, so the receive itself is tried
        s = p[0];
    } else {
        EndFeed();
    }
    StderrCapture err;
    err.Start();
    std::string line;
    int r = Gets(s, 300, line);
    std::string said = err.Stop();
    for (int fd : p)
        if (fd >= 0)
            close(fd);
    EXPECT_EQ(r, -1);
    EXPECT_STREQ(SockWhy(), GetParam().why);
    EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(SockGets, ReceiveFails,
                         ::testing::Values(FailCase{"EndOfStream", false, "connection closed by the server"},
                                           FailCase{"NotASocket", true, "Socket operation on non-socket"}),
                         ByName());

// SockGetLine says how each line came: the check refuses a cut reply and
// ends at once at the end of the stream or a reset.
struct HowCase {
    const char *name;
    std::string stream;
    int size;
    bool reset;  // the peer resets instead of ending the stream
    std::vector<std::pair<int, std::string>> results;  // each result with its line, or SockWhy after a failure
};

class How : public SockGetsTest, public ::testing::WithParamInterface<HowCase> {};

TEST_P(How, EachLineSaysHowItCame)
{
    const HowCase &c = GetParam();
    int fd = fds[0];
    int tcp[2] = {-1, -1};
    if (c.reset) {
        // A reset needs TCP: a connected loopback pair, closed with SO_LINGER 0.
        int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        ASSERT_EQ(listen(ls, 1), 0);
        ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr *>(&sa), &len), 0);
        tcp[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(tcp[0], reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        tcp[1] = accept(ls, nullptr, nullptr);
        close(ls);
        ASSERT_EQ(write(tcp[1], c.stream.data(), c.stream.size()), static_cast<ssize_t>(c.stream.size()));
        linger l = {1, 0};
        setsockopt(tcp[1], SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(tcp[1]);
        fd = tcp[0];
    } else {
        Feed(c.stream);
        EndFeed();
    }
    StderrCapture err;
    err.Start();
    std::vector<std::pair<int, std::string>> got;
    for (size_t i = 0; i < c.results.size() + 1; i++) {
        std::string line(static_cast<size_t>(c.size), '\0');
        int r = SockGetLine(fd, line.data(), c.size);
        got.emplace_back(r, r >= 0 ? line.c_str() : SockWhy());
        if (r < 0)
            break;
    }
    err.Stop();
    if (tcp[0] >= 0)
        close(tcp[0]);
    EXPECT_EQ(got, c.results);
}

const char CLOSED[] = "connection closed by the server";

INSTANTIATE_TEST_SUITE_P(
    SockGetLine, How,
    ::testing::Values(HowCase{"Whole", "+OK\r\n", 300, false, {{LINE_WHOLE, "+OK"}, {LINE_CLOSED, CLOSED}}},
                      HowCase{"CutThenRest", "abcdef\n", 4, false,
                              {{LINE_CUT, "abc"}, {LINE_CUT, "def"}, {LINE_WHOLE, ""}, {LINE_CLOSED, CLOSED}}},
                      HowCase{"ClosedMidLine", "+OK\r\n+O", 300, false, {{LINE_WHOLE, "+OK"}, {LINE_CLOSED, CLOSED}}},
                      HowCase{"ResetMidLine", "+OK\r\n+O", 300, true,
                              {{LINE_WHOLE, "+OK"}, {LINE_FAILED, "Connection reset by peer"}}}),
    ByName());

TEST_F(SockGetsTest, LeftoverBytesGoToTheNextConnection)
{
    Feed("+OK old\r\n+OK leftover\r\n");
    std::string line;
    ASSERT_EQ(Gets(fds[0], 300, line), 0);
    EXPECT_EQ(line, "+OK old");

    int next[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, next), 0);
    ASSERT_EQ(write(next[1], "+OK new\r\n", 9), 9);
    // The read-ahead is one for the whole process, not one per descriptor.
    EXPECT_EQ(Gets(next[0], 300, line), 0);
    EXPECT_EQ(line, "+OK leftover");
    EXPECT_EQ(Gets(next[0], 300, line), 0);
    EXPECT_EQ(line, "+OK new");
    close(next[0]);
    close(next[1]);
}

// Reading without waiting (a kept connection's, between which the bus is
// served): each call takes what has come and never waits; a line not yet
// ended is kept in the caller's buffer and finished by a later call.
struct NowStep {
    std::string feed;  // written before the call
    bool close;        // then the peer's end closed
    int expect;        // what SockGetLineNow says
    std::string line;  // the line (LINE_WHOLE, LINE_CUT) or the bytes kept (LINE_AGAIN)
};

struct NowCase {
    const char *name;
    int size;
    std::vector<NowStep> steps;
};

class LineNow : public SockGetsTest, public ::testing::WithParamInterface<NowCase> {};

TEST_P(LineNow, KeepsWhatCameUntilTheLineEnds)
{
    const NowCase &c = GetParam();
    std::string buf(static_cast<size_t>(c.size) + 1, '\x55');
    int have = 0;
    for (size_t i = 0; i < c.steps.size(); i++) {
        const NowStep &st = c.steps[i];
        if (!st.feed.empty())
            Feed(st.feed);
        if (st.close)
            ClosePeer();
        int got = SockGetLineNow(fds[0], buf.data(), c.size, &have);
        EXPECT_EQ(buf[static_cast<size_t>(c.size)], '\x55') << "wrote past the buffer";
        ASSERT_EQ(got, st.expect) << "call " << i;
        if (got == LINE_AGAIN) {
            EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(have)), st.line) << "call " << i;
        } else if (got >= 0) {
            EXPECT_EQ(have, 0) << "call " << i;
            EXPECT_EQ(std::string(buf.c_str()), st.line) << "call " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SockGets, LineNow,
    ::testing::Values(
        NowCase{"NothingCameYet", 300, {{"", false, LINE_AGAIN, ""}, {"", false, LINE_AGAIN, ""}}},
        NowCase{"DrippedLine",
                300,
                {{"* 2 EX", false, LINE_AGAIN, "* 2 EX"},
                 {"", false, LINE_AGAIN, "* 2 EX"},
                 {"IS", false, LINE_AGAIN, "* 2 EXIS"},
                 {"TS\r", false, LINE_AGAIN, "* 2 EXISTS\r"},
                 {"\n* OK", false, LINE_WHOLE, "* 2 EXISTS"},
                 {"", false, LINE_AGAIN, "* OK"}}},
        NowCase{"TwoLinesOneReceive",
                300,
                {{"* 1 EXISTS\r\n* 2 EXISTS\r\n", false, LINE_WHOLE, "* 1 EXISTS"},
                 {"", true, LINE_WHOLE, "* 2 EXISTS"},
                 {"", false, LINE_CLOSED, ""}}},
        NowCase{"CutAcrossCalls",
                5,
                {{"ab", false, LINE_AGAIN, "ab"}, {"cdef\n", false, LINE_CUT, "abcd"}, {"", false, LINE_WHOLE, "ef"}}},
        NowCase{"ClosedMidLine", 300, {{"+O", true, LINE_AGAIN, "+O"}, {"", false, LINE_CLOSED, ""}}}),
    ByName());

TEST_F(SockGetsTest, BytesNowKeepWhatCame)
{
    char bytes[8] = {};
    int have = 0;
    EXPECT_EQ(SockGetBytesNow(fds[0], bytes, 5, &have), LINE_AGAIN);
    EXPECT_EQ(have, 0);
    Feed("12");
    EXPECT_EQ(SockGetBytesNow(fds[0], bytes, 5, &have), LINE_AGAIN);
    EXPECT_EQ(have, 2);
    Feed("345)\r\n");
    EXPECT_EQ(SockGetBytesNow(fds[0], bytes, 5, &have), LINE_WHOLE);
    EXPECT_EQ(std::string(bytes, 5), "12345");
    // The rest of the receive is the line's that follows.
    char line[16];
    int lineHave = 0;
    EXPECT_EQ(SockGetLineNow(fds[0], line, sizeof line, &lineHave), LINE_WHOLE);
    EXPECT_STREQ(line, ")");
    ClosePeer();
    have = 0;
    EXPECT_EQ(SockGetBytesNow(fds[0], bytes, 5, &have), LINE_CLOSED);
}

}  // namespace
