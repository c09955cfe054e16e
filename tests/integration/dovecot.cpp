#include "dovecot.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "netns.h"
#include "peer.h"
#include "tests/lib/dovecot_conf.h"
#include "tests/lib/settings_file.h"

namespace fs = std::filesystem;

namespace {
constexpr const char *DOVECOT = "/usr/sbin/dovecot";
}  // namespace

const char *const DOVECOT_MESSAGES[2] = {
    "From: a@example.org\nTo: alice@example.org\nSubject: one\n\nHello.\n",
    "From: b@example.org\nTo: alice@example.org\nSubject: two\n\nSecond message,\nwith two lines.\n",
};

// POP3 counts a message's octets with CR LF line ends (RFC 1939, 11).
size_t Octets(const std::string &m)
{
    return m.size() + static_cast<size_t>(std::count(m.begin(), m.end(), '\n'));
}

// Why Dovecot cannot run here, or "".
std::string DovecotCannotRun()
{
    if (access(DOVECOT, X_OK) != 0)
        return std::string(DOVECOT) + " is missing (Debian package dovecot-pop3d)";
    if (g_userNamespace)
        return "not root: Dovecot needs real root to switch to its users dovecot and dovenull";
    if (getuid() != 0)
        return "not root: Dovecot needs real root to switch to its users dovecot and dovenull";
    for (const char *u : {"dovecot", "dovenull", "nobody"})
        if (!getpwnam(u))
            return std::string("no system user ") + u + " (made by the dovecot-core package)";
    return "";
}

// The test's place in its suite: each test gets an address of its own
// (127.0.0.200 and up, counted over every Dovecot suite), so that on the host's loopback two Dovecots run side
// by side never share one.
static int TestNumber()
{
    const testing::UnitTest *u = testing::UnitTest::GetInstance();
    int n = 0;
    for (int s = 0; s < u->total_test_suite_count(); s++) {
        const testing::TestSuite *suite = u->GetTestSuite(s);
        if (!std::strstr(suite->name(), "Dovecot"))
            continue;
        for (int i = 0; i < suite->total_test_count(); i++, n++)
            if (suite->GetTestInfo(i) == u->current_test_info())
                return n;
    }
    return 0;
}

std::string DovecotAddress()
{
    return LoopbackAddress(200 + TestNumber());
}

void DovecotServer::SetUp()
{
    std::string why = DovecotCannotRun();
    if (!why.empty()) {
        std::printf("Dovecot test skipped: %s\n", why.c_str());
        GTEST_SKIP() << why;
    }
    if (protocols.find("imap") != std::string::npos && access("/usr/lib/dovecot/imap", X_OK) != 0) {
        std::printf("Dovecot test skipped: /usr/lib/dovecot/imap is missing (Debian package dovecot-imapd)\n");
        GTEST_SKIP() << "/usr/lib/dovecot/imap is missing (Debian package dovecot-imapd)";
    }
    if (!g_netnsNote.empty())
        VELK_LISTEN_OR_SKIP(ListenProblem(address, port));
    ASSERT_FALSE(tmp.path.empty());
    DovecotSetup setup;
    setup.dir = tmp.path;
    setup.address = address;
    setup.protocols = protocols;
    setup.ssl = ssl;
    // Where inotify cannot tell an idling session, it looks every second.
    setup.settings = "auth_failure_delay = 0\nmailbox_idle_check_interval = 1 secs\n" + settings;
    setup.pop3Listeners = listeners;
    setup.imapListeners = imapListeners;
    setup.messages.assign(std::begin(DOVECOT_MESSAGES), std::end(DOVECOT_MESSAGES));
    setup.seen = messagesSeen;
    ASSERT_EQ(WriteDovecotFolder(setup), "");
    StartDovecot();
}

void DovecotServer::StartDovecot()
{
    server = SpawnDovecot(tmp.path);
    ASSERT_GT(server, 0);
    for (double end = RealNow() + 10; RealNow() < end && !Accepts(address, port);) {
        int ws;
        if (waitpid(server, &ws, WNOHANG) == server) {
            server = -1;
            FAIL() << "dovecot ended at start; its log:\n" << ReadFile(log);
        }
        usleep(20000);
    }
    ASSERT_TRUE(Accepts(address, port)) << "dovecot does not listen; its log:\n" << ReadFile(log);
}

void DovecotServer::TearDown()
{
    StopDovecot();
}

void DovecotServer::StopDovecot()
{
    if (server <= 0)
        return;
    pid_t pid = server;
    server = -1;
    // Every process of the group, as a service manager's stop does: the
    // sessions are told BYE at once (the master alone leaves them to notice
    // later).
    kill(-pid, SIGTERM);
    int ws;
    bool ended = false;
    for (double end = RealNow() + 5; RealNow() < end && !ended;) {
        ended = waitpid(pid, &ws, WNOHANG) == pid;
        if (!ended)
            usleep(10000);
    }
    if (!ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, &ws, 0);
    }
    // The rest of the group (the sessions) gone too.
    for (double end = RealNow() + 5; RealNow() < end && kill(-pid, 0) == 0;)
        usleep(10000);
    kill(-pid, SIGKILL);
}

void DovecotServer::WriteSettings(const std::string &dir, const std::string &serverText, const std::string &password,
                                  unsigned flags)
{
    fs::create_directory(dir);
    ASSERT_TRUE(WriteSettingsFile(dir, SettingsBytes(serverText.empty() ? address : serverText, "alice", password, flags)));
}

VelkResult DovecotServer::Poll(const std::string &password, size_t lines, const std::string &mark,
                               const std::string &serverText, const std::map<std::string, std::optional<std::string>> &env)
{
    const std::string dir = tmp.path + "/velk";
    WriteSettings(dir, serverText, password, FLAG_DEFAULTS | FLAG_ERRORS);
    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = 0;  // the first check comes at once; Dovecot answers in real time
    o.env = env;
    return RunVelk(o, 20, [&](const std::string &err) {
        return SplitLines(err).size() >= lines && ReadFile(log).find(mark) != std::string::npos;
    });
}

VelkResult DovecotServer::Check(const std::string &password, std::vector<std::string> args,
                                const std::string &serverText,
                                const std::map<std::string, std::optional<std::string>> &env)
{
    const std::string dir = tmp.path + "/velk-check";
    WriteSettings(dir, serverText, password, FLAG_DEFAULTS);
    VelkOptions o;
    o.dir = dir;
    o.args = std::move(args);
    o.rate = 0;
    o.env = env;
    o.env["XDG_STATE_HOME"] = tmp.path + "/state";
    return RunVelk(o, 20);
}

void DovecotServer::Deliver(const std::string &name, const std::string &message, bool seen)
{
    const std::string box = tmp.path + "/mail/alice";
    const std::string temp = box + "/tmp/" + name;
    std::ofstream(temp, std::ios::binary) << message;
    const passwd *nobody = getpwnam("nobody");
    ASSERT_EQ(lchown(temp.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(rename(temp.c_str(), (box + (seen ? "/cur/" + name + ":2,S" : "/new/" + name)).c_str()), 0);
}

int DovecotServer::Doveadm(const std::vector<std::string> &args, std::string *output, const std::string *input)
{
    const std::string out = tmp.path + "/doveadm.out", in = tmp.path + "/doveadm.in";
    if (input)
        std::ofstream(in, std::ios::binary) << *input;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 1), dup2(fd, 2);
        if (input) {
            int ifd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
            dup2(ifd, 0);
        }
        std::vector<std::string> all = {"/usr/bin/doveadm", "-c", tmp.path + "/dovecot.conf"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (output)
        *output = ReadFile(out);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}
