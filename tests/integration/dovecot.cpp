#include "dovecot.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "netns.h"
#include "peer.h"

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

static bool Accepts(const std::string &address, int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(s);
    return ok;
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
    if (!g_netnsNote.empty()) {
        std::string e = ListenProblem(address, port);
        VELK_SKIP_UNLESS_LISTENING(e);
    }
    ASSERT_FALSE(tmp.path.empty());
    // Dovecot's mail process runs as nobody and must reach the maildir.
    fs::permissions(tmp.path, fs::perms(0755));
    const std::string &d = tmp.path;
    for (const char *sub : {"/mail/alice/cur", "/mail/alice/new", "/mail/alice/tmp"})
        fs::create_directories(d + sub);
    int k = 0;
    for (const char *m : DOVECOT_MESSAGES) {
        std::string name = std::to_string(++k) + ".velk";
        std::ofstream(d + (messagesSeen ? "/mail/alice/cur/" + name + ":2,S" : "/mail/alice/new/" + name),
                      std::ios::binary)
            << m;
    }
    const passwd *nobody = getpwnam("nobody");
    for (const auto &e : fs::recursive_directory_iterator(d + "/mail"))
        ASSERT_EQ(lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(lchown((d + "/mail").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::ofstream(d + "/passwd") << "alice:{PLAIN}secret\n";
    std::ofstream conf(d + "/dovecot.conf");
    conf << "protocols = " << protocols << "\n"
                                          "listen = " << address << "\n"
                                          "base_dir = " << d << "/base\n"
                                          "state_dir = " << d << "/state\n"
                                          "log_path = " << log << "\n"
         << ssl <<
        "disable_plaintext_auth = no\n"
        "auth_mechanisms = plain\n"
        "auth_failure_delay = 0\n"
        "first_valid_uid = 1\n"
        "default_internal_user = dovecot\n"
        "default_login_user = dovenull\n"
        // Where inotify cannot tell an idling session, it looks every second.
        "mailbox_idle_check_interval = 1 secs\n"
        "mail_location = maildir:" << d << "/mail/%u\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << d << "/passwd\n}\n"
        "userdb {\n  driver = static\n  args = uid=nobody gid=" << nobody->pw_gid
         << " home=" << d << "/mail/%u\n}\n"
            "service pop3-login {\n  inet_listener pop3 {\n    address = " << address
         << "\n    port = 110\n  }\n" << listeners << "}\n";
    if (protocols.find("imap") != std::string::npos)
        conf << "service imap-login {\n  inet_listener imap {\n    address = " << address << "\n    port = 143\n  }\n"
             << imapListeners << "}\n";
    conf.close();
    StartDovecot();
}

void DovecotServer::StartDovecot()
{
    const std::string &d = tmp.path;
    server = fork();
    if (server == 0) {
        setpgid(0, 0);  // a group of its own, ended whole as a service manager ends it
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        execl(DOVECOT, DOVECOT, "-F", "-c", (d + "/dovecot.conf").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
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
                                  char flags)
{
    fs::create_directory(dir);
    std::ofstream(dir + "/velk.ini", std::ios::binary)
        << (serverText.empty() ? address : serverText) << "|alice|" << password << "|" << flags << '\0' << "||";
}

VelkResult DovecotServer::Poll(const std::string &password, size_t lines, const std::string &mark,
                               const std::string &serverText, const std::map<std::string, std::optional<std::string>> &env)
{
    const std::string dir = tmp.path + "/velk";
    WriteSettings(dir, serverText, password, '\x8f');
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
    WriteSettings(dir, serverText, password, '\x87');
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

int DovecotServer::Doveadm(const std::vector<std::string> &args, std::string *output)
{
    const std::string out = tmp.path + "/doveadm.out";
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 1), dup2(fd, 2);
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
