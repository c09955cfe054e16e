#include "fixture.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "config/settings.h"
#include "mail/protocol.h"
#include "mail/socket.h"
#include "platform/clock.h"
#include "tests/lib/settings_file.h"

void TempDirTest::SetUp()
{
    oldCwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(oldCwd, 0);
    char tmpl[] = "/tmp/velk-unit-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    DefaultSettings();
}

void TempDirTest::TearDown()
{
    if (oldCwd >= 0) {
        EXPECT_EQ(fchdir(oldCwd), 0);
        close(oldCwd);
    }
    std::error_code ec;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ec);
}

void StderrCapture::Start()
{
    std::fflush(stderr);
    char tmpl[] = "/tmp/velk-stderr-XXXXXX";
    file = mkstemp(tmpl);
    ASSERT_GE(file, 0);
    unlink(tmpl);
    saved = dup(2);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(file, 2), 2);
}

std::string StderrCapture::Stop()
{
    if (saved < 0)
        return {};
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
    std::string text;
    char chunk[4096];
    ssize_t r;
    lseek(file, 0, SEEK_SET);
    while ((r = read(file, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(r));
    close(file);
    file = -1;
    return text;
}

StderrCapture::~StderrCapture()
{
    Stop();
}

std::vector<std::string> VelkLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("velk: ", 0) == 0)
            lines.push_back(line.substr(6));
    return lines;
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void ResetReadAhead()
{
    SockResetForTest();
}

Record Snapshot()
{
    return {POPServer, POPUser, POPPass, POPPort, POPTime, ShowMsgBox, EnableEnd,
            ShowNewOnly, ReportErrors, Quiet, AltPoint, QueryCursor};
}

static void CopyText(char *dst, const std::string &src)
{
    std::snprintf(dst, TEXT_SIZE, "%s", src.c_str());
}

void Apply(const Record &r)
{
    CopyText(POPServer, r.server);
    CopyText(POPUser, r.user);
    CopyText(POPPass, r.pass);
    POPPort = static_cast<short>(r.port);
    POPTime = static_cast<short>(r.time);
    ShowMsgBox = r.showMsgBox;
    EnableEnd = r.enableEnd;
    ShowNewOnly = r.showNewOnly;
    ReportErrors = r.reportErrors;
    Quiet = r.quiet;
    AltPoint = r.altPoint;
    QueryCursor = r.queryCursor;
}

Record WithFlags(std::string server, std::string user, std::string pass, unsigned flags, int time)
{
    auto bit = [flags](unsigned b) { return (flags & b) ? 1 : 0; };
    return {std::move(server), std::move(user), std::move(pass), (flags & FLAG_PORT109) ? 109 : 110, time,
            bit(FLAG_MSGBOX), bit(FLAG_AUTOEXIT), bit(FLAG_NEWONLY), bit(FLAG_ERRORS), bit(FLAG_QUIET),
            bit(FLAG_ALTPOINT), bit(FLAG_QUERYCURSOR)};
}

std::ostream &operator<<(std::ostream &os, const Record &r)
{
    return os << "{server \"" << r.server << "\" user \"" << r.user << "\" pass \"" << r.pass << "\" port "
              << r.port << " time " << r.time << " msgbox " << r.showMsgBox << " end " << r.enableEnd
              << " newonly " << r.showNewOnly << " errors " << r.reportErrors << " quiet " << r.quiet
              << " altpoint " << r.altPoint << " querycursor " << r.queryCursor << "}";
}

int Bound(bool listening, int &port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len) != 0 || (listening && listen(s, 4) != 0)) {
        if (s >= 0)
            close(s);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return s;
}

void PeerTest::SetUp()
{
    ResetReadAhead();
    DefaultSettings();
    std::snprintf(POPUser, TEXT_SIZE, "ann");
    std::snprintf(POPPass, TEXT_SIZE, "pw");
    ReportErrors = 0;
    listener = Bound(true, port);
    ASSERT_GE(listener, 0);
}

void PeerTest::TearDown()
{
    Join();
    if (peer >= 0)
        close(peer);
    if (listener >= 0)
        close(listener);
    ResetReadAhead();
}

int PeerTest::Connect(const std::string &scheme, const std::string &script, bool more)
{
    std::string text = scheme + "127.0.0.1:" + std::to_string(port);
    int s = Socket(text.c_str(), 110);
    EXPECT_GE(s, 0);
    peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(peer, 0);
    sent.clear();
    int fd = peer;
    writer = std::thread([fd, script, more] {
        Write(fd, script);
        if (!more)
            shutdown(fd, SHUT_WR);
    });
    if (more)
        Join();
    return s;
}

bool PeerTest::Write(int fd, const std::string &text)
{
    for (size_t at = 0; at < text.size();) {
        ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

void PeerTest::Join()
{
    if (writer.joinable())
        writer.join();
}

void PeerTest::Hang()
{
    Join();
    close(peer);
    peer = -1;
}

const std::string &PeerTest::SentNow()
{
    char chunk[4096];
    ssize_t r;
    while ((r = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
        sent.append(chunk, static_cast<size_t>(r));
    return sent;
}

std::string PeerTest::Sent()
{
    char chunk[4096];
    ssize_t r;
    while ((r = read(peer, chunk, sizeof chunk)) > 0)
        sent.append(chunk, static_cast<size_t>(r));
    return sent;
}

int PeerTest::ReadUntil(int s, const ProtocolOps *ops, const std::function<bool()> &done)
{
    int told = 0;
    for (long end = NowMs() + 10000; told == 0 && !(done && done()) && NowMs() < end;) {
        int watch = 1;
        long due = ops->pushDue(s, &watch);
        long wait = due > 0 ? due - NowMs() : 200;
        pollfd p{s, POLLIN, 0};
        if (!SockPending(s))
            (void)poll(&p, watch ? 1 : 0, static_cast<int>(wait < 0 ? 0 : wait > 200 ? 200 : wait));
        told = ops->pushRead(s);
    }
    return told;
}
