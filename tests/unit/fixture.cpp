#include "fixture.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "config/settings.h"
#include "mail/socket.h"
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
