// velk against a real Dovecot POP3 server started for the test: plain text
// login from a passwd-file, a throw-away maildir with two messages, listening
// only on one loopback address, everything under a temporary directory.
#include <algorithm>
#include <map>
#include <optional>
#include <arpa/inet.h>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "netns.h"
#include "peer.h"
#include "tls_files.h"
#include "velk_process.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *DOVECOT = "/usr/sbin/dovecot";
const char *const MESSAGES[] = {
    "From: a@example.org\nTo: alice@example.org\nSubject: one\n\nHello.\n",
    "From: b@example.org\nTo: alice@example.org\nSubject: two\n\nSecond message,\nwith two lines.\n",
};

// POP3 counts a message's octets with CR LF line ends (RFC 1939, 11).
size_t Octets(const std::string &m)
{
    return m.size() + static_cast<size_t>(std::count(m.begin(), m.end(), '\n'));
}

bool Accepts(const std::string &address)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(110);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(s);
    return ok;
}

// Why Dovecot cannot run here, or "".
std::string CannotRun()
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
int TestNumber()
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

class Dovecot : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why = CannotRun();
        if (!why.empty()) {
            std::printf("Dovecot test skipped: %s\n", why.c_str());
            GTEST_SKIP() << why;
        }
        if (!g_netnsNote.empty()) {
            std::string e = ListenProblem(address, 110);
            VELK_SKIP_UNLESS_LISTENING(e);
        }
        ASSERT_FALSE(tmp.path.empty());
        // Dovecot's mail process runs as nobody and must reach the maildir.
        fs::permissions(tmp.path, fs::perms(0755));
        const std::string &d = tmp.path;
        for (const char *sub : {"/mail/alice/cur", "/mail/alice/new", "/mail/alice/tmp"})
            fs::create_directories(d + sub);
        int k = 0;
        for (const char *m : MESSAGES)
            std::ofstream(d + "/mail/alice/new/" + std::to_string(++k) + ".velk", std::ios::binary) << m;
        const passwd *nobody = getpwnam("nobody");
        for (const auto &e : fs::recursive_directory_iterator(d + "/mail"))
            ASSERT_EQ(lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(lchown((d + "/mail").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        std::ofstream(d + "/passwd") << "alice:{PLAIN}secret\n";
        std::ofstream(d + "/dovecot.conf") << "protocols = pop3\n"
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
                                              "mail_location = maildir:" << d << "/mail/%u\n"
                                              "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << d << "/passwd\n}\n"
                                              "userdb {\n  driver = static\n  args = uid=nobody gid=" << nobody->pw_gid
                                           << " home=" << d << "/mail/%u\n}\n"
                                              "service pop3-login {\n  inet_listener pop3 {\n    address = " << address
                                           << "\n    port = 110\n  }\n" << listeners << "}\n";
        server = fork();
        if (server == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0), dup2(null, 1), dup2(null, 2);
            execl(DOVECOT, DOVECOT, "-F", "-c", (d + "/dovecot.conf").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(server, 0);
        for (double end = RealNow() + 10; RealNow() < end && !Accepts(address);) {
            int ws;
            if (waitpid(server, &ws, WNOHANG) == server) {
                server = -1;
                FAIL() << "dovecot ended at start; its log:\n" << ReadFile(log);
            }
            usleep(20000);
        }
        ASSERT_TRUE(Accepts(address)) << "dovecot does not listen; its log:\n" << ReadFile(log);
    }

    void TearDown() override
    {
        if (server <= 0)
            return;
        kill(server, SIGTERM);
        int ws;
        for (double end = RealNow() + 5; RealNow() < end;) {
            if (waitpid(server, &ws, WNOHANG) == server)
                return;
            usleep(10000);
        }
        kill(server, SIGKILL);
        waitpid(server, &ws, 0);
    }

    // Runs velk /n with the given password (ReportErrors on) until its log
    // holds `lines` lines and Dovecot's log holds `mark`.
    VelkResult Poll(const std::string &password, size_t lines, const std::string &mark,
                    const std::string &serverText = "", const std::map<std::string, std::optional<std::string>> &env = {})
    {
        const std::string dir = tmp.path + "/velk";
        fs::create_directory(dir);
        std::ofstream(dir + "/velk.ini", std::ios::binary)
            << (serverText.empty() ? address : serverText) << "|alice|" << password << "|\x8f" << '\0' << "||";
        VelkOptions o;
        o.dir = dir;
        o.args = {"/n"};
        o.rate = 0;  // the first check comes at once; Dovecot answers in real time
        o.env = env;
        return RunVelk(o, 20, [&](const std::string &err) {
            return SplitLines(err).size() >= lines && ReadFile(log).find(mark) != std::string::npos;
        });
    }

    // velk --check once, with its status file in the test's directory.
    VelkResult Check(const std::string &password, std::vector<std::string> args)
    {
        const std::string dir = tmp.path + "/velk-check";
        fs::create_directory(dir);
        std::ofstream(dir + "/velk.ini", std::ios::binary) << address << "|alice|" << password << "|\x87" << '\0' << "||";
        VelkOptions o;
        o.dir = dir;
        o.args = std::move(args);
        o.rate = 0;
        o.env["XDG_STATE_HOME"] = tmp.path + "/state";
        return RunVelk(o, 20);
    }

    std::string address = LoopbackAddress(200 + TestNumber());
    std::string ssl = "ssl = no\n";  // Dovecot's TLS settings
    std::string listeners;           // listeners besides plain POP3 on 110
    TempDir tmp{"dovecot"};
    std::string log = tmp.path + "/dovecot.log";
    pid_t server = -1;
};

}  // namespace

TEST_F(Dovecot, NewMailBoxShowsTheOctetCount)
{
    VelkResult r = Poll("secret", 4, "Disconnected: Logged out");
    ASSERT_TRUE(r.stopped) << "velk ended or hung; its log:\n" << r.err << "\nDovecot's log:\n" << ReadFile(log);
    const std::string stat = "+OK 2 " + std::to_string(Octets(MESSAGES[0]) + Octets(MESSAGES[1]));
    std::vector<std::string> want = {
        "velk: pointer 202 500 ms",
        "velk: pointer 204 5000 ms",
        "velk: tone 420 Hz 200 ms",
        "velk: box \"Ondrel v1.2\" 0x1030: You have New Mail!!\\n  " + stat,
    };
    EXPECT_EQ(SplitLines(r.err), want) << "Dovecot's log:\n" << ReadFile(log);
    // "Logged out" is Dovecot's word for a session that ended with QUIT, and
    // velk never deletes: the messages are still there.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path + "/mail/alice/new"), fs::directory_iterator()) +
                  std::distance(fs::directory_iterator(tmp.path + "/mail/alice/cur"), fs::directory_iterator()),
              2);
}

TEST_F(Dovecot, WrongPasswordShowsTheServersAnswer)
{
    VelkResult r = Poll("wrong", 2, "auth failed");
    ASSERT_TRUE(r.stopped) << "velk ended or hung; its log:\n" << r.err << "\nDovecot's log:\n" << ReadFile(log);
    std::vector<std::string> want = {
        "velk: pointer 202 500 ms",
        "velk: box \"Ondrel v1.2\" 0x4040: Password Wrong MSG: -ERR [AUTH] Authentication failed.",
    };
    EXPECT_EQ(SplitLines(r.err), want) << "Dovecot's log:\n" << ReadFile(log);
}

TEST_F(Dovecot, CheckOnceFindsTheMailThenKnowsIt)
{
    const std::string stat = "+OK 2 " + std::to_string(Octets(MESSAGES[0]) + Octets(MESSAGES[1]));
    VelkResult r = Check("secret", {"--check"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err << "Dovecot's log:\n" << ReadFile(log);
    EXPECT_EQ(SplitLines(r.out), std::vector<std::string>{stat});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(tmp.path + "/state/velk/status"), stat + "\n");

    r = Check("secret", {"--check", "--json", "--new-only"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("\"mail\":true,\"new\":false,\"count\":2,"), std::string::npos) << r.out;
}

TEST_F(Dovecot, CheckOnceWrongPassword)
{
    VelkResult r = Check("wrong", {"--check"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 3) << "Dovecot's log:\n" << ReadFile(log);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(SplitLines(r.err), std::vector<std::string>{"velk: PASS refused: -ERR [AUTH] Authentication failed."});
}

namespace {

// Dovecot with TLS: pop3s on 995, STLS on 110 (plain text login refused
// without it), with a certificate made for the test; velk trusts the test
// CA through SSL_CERT_FILE. pop.velk.test and other.velk.test are the
// test's own /etc/hosts names for Dovecot's address.
class DovecotTls : public Dovecot {
protected:
    void SetUpWith(const std::string &cert)
    {
        if (!CannotRun().empty())
            return Dovecot::SetUp();  // skips, saying why
        ASSERT_FALSE(tmp.path.empty());
        std::string why = MakeCerts(tmp.path, "DNS:pop.velk.test,IP:" + address);
        if (why.empty())
            why = PrivateFiles({{"/etc/hosts", "127.0.0.1 localhost\n" + address + " pop.velk.test other.velk.test\n"}},
                               tmp.path);
        if (!why.empty()) {
            std::printf("Dovecot TLS test skipped: %s\n", why.c_str());
            GTEST_SKIP() << why;
        }
        ssl = "ssl = required\nssl_cert = <" + tmp.path + "/" + cert + ".crt\nssl_key = <" + tmp.path + "/" + cert +
              ".key\nssl_min_protocol = TLSv1.2\n";
        listeners = "  inet_listener pop3s {\n    address = " + address + "\n    port = 995\n    ssl = yes\n  }\n";
        Dovecot::SetUp();
    }
    void SetUp() override { SetUpWith("good"); }
    const std::map<std::string, std::optional<std::string>> trustTestCa = {
        {"SSL_CERT_FILE", tmp.path + "/ca.crt"}, {"SSL_CERT_DIR", std::nullopt}};
};

std::vector<std::string> NewMail()
{
    return {"velk: pointer 202 500 ms", "velk: pointer 204 5000 ms", "velk: tone 420 Hz 200 ms",
            "velk: box \"Ondrel v1.2\" 0x1030: You have New Mail!!\\n  +OK 2 " +
                std::to_string(Octets(MESSAGES[0]) + Octets(MESSAGES[1]))};
}

TEST_F(DovecotTls, Pop3sFindsNewMail)
{
    VelkResult r = Poll("secret", 4, "Disconnected: Logged out", "pop3s://pop.velk.test", trustTestCa);
    ASSERT_TRUE(r.stopped) << r.err << "\nDovecot's log:\n" << ReadFile(log);
    EXPECT_EQ(SplitLines(r.err), NewMail()) << "Dovecot's log:\n" << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("TLS"), std::string::npos) << ReadFile(log);
}

TEST_F(DovecotTls, StlsFindsNewMail)
{
    VelkResult r = Poll("secret", 4, "Disconnected: Logged out", "pop3://pop.velk.test", trustTestCa);
    ASSERT_TRUE(r.stopped) << r.err << "\nDovecot's log:\n" << ReadFile(log);
    EXPECT_EQ(SplitLines(r.err), NewMail()) << "Dovecot's log:\n" << ReadFile(log);
}

// Without SSL_CERT_FILE velk trusts the system's store alone, which does not
// hold the test CA.
TEST_F(DovecotTls, TestCaUntrustedWithoutCertFile)
{
    VelkResult r = Poll("secret", 2, "Disconnected", "pop3s://pop.velk.test",
                        {{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}});
    ASSERT_TRUE(r.stopped) << r.err << "\nDovecot's log:\n" << ReadFile(log);
    EXPECT_EQ(SplitLines(r.err),
              (std::vector<std::string>{"velk: pointer 202 500 ms",
                                        "velk: box \"Ondrel v1.2\" 0x4040: Error on Connect: (certificate not "
                                        "trusted: unable to get local issuer certificate)"}));
    EXPECT_EQ(ReadFile(log).find("user=<alice>"), std::string::npos) << "a user name was sent";
}

struct BadCertCase {
    const char *name;
    const char *cert;
    const char *server;
    const char *box;
};

void PrintTo(const BadCertCase &c, std::ostream *os)
{
    *os << c.name;
}

class DovecotBadCert : public DovecotTls, public testing::WithParamInterface<BadCertCase> {
protected:
    void SetUp() override { SetUpWith(GetParam().cert); }
};

TEST_P(DovecotBadCert, RefusedBeforeUser)
{
    const BadCertCase &c = GetParam();
    VelkResult r = Poll("secret", 2, "Disconnected", c.server, trustTestCa);
    ASSERT_TRUE(r.stopped) << r.err << "\nDovecot's log:\n" << ReadFile(log);
    EXPECT_EQ(SplitLines(r.err), (std::vector<std::string>{"velk: pointer 202 500 ms",
                                                           std::string("velk: box \"Ondrel v1.2\" 0x4040: ") + c.box}))
        << "Dovecot's log:\n" << ReadFile(log);
    EXPECT_EQ(ReadFile(log).find("user=<alice>"), std::string::npos) << "a user name was sent";
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, DovecotBadCert,
    testing::Values(
        BadCertCase{"WrongHostName", "good", "pop3s://other.velk.test",
                    "Error on Connect: (certificate not trusted: it names pop.velk.test, ..., not other.velk.test)"},
        BadCertCase{"WrongHostNameStls", "good", "pop3://other.velk.test",
                    "Error on Connect: (certificate not trusted: it names pop.velk.test, ..., not other.velk.test)"},
        BadCertCase{"NameOnlyInSubjectCn", "cnonly", "pop3s://pop.velk.test",
                    "Error on Connect: (certificate not trusted: it names no host in its subjectAltName)"},
        BadCertCase{"SelfSigned", "selfsigned", "pop3s://pop.velk.test",
                    "Error on Connect: (certificate not trusted: self-signed certificate)"},
        BadCertCase{"Expired", "expired", "pop3s://pop.velk.test",
                    "Error on Connect: (certificate not trusted: certificate has expired)"},
        BadCertCase{"UnknownCa", "unknown", "pop3s://pop.velk.test",
                    "Error on Connect: (certificate not trusted: unable to get local issuer certificate)"},
        BadCertCase{"UnknownCaStls", "unknown", "pop3://pop.velk.test",
                    "Error on Connect: (certificate not trusted: unable to get local issuer certificate)"}),
    [](const testing::TestParamInfo<BadCertCase> &p) { return std::string(p.param.name); });

}  // namespace
