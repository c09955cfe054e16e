// velk against a real Dovecot POP3 server started for the test (dovecot.h):
// plain text login from a passwd-file, a throw-away maildir with two
// messages, listening only on one loopback address.
#include <filesystem>
#include <gtest/gtest.h>

#include "dovecot.h"
#include "tls_files.h"
#include "velk_process.h"

namespace fs = std::filesystem;

namespace {

const char *const *MESSAGES = DOVECOT_MESSAGES;
using Dovecot = DovecotServer;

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
    // One settings file, so one remembered status (status-KEY, KEY its own).
    std::vector<std::string> saved;
    for (const auto &e : fs::directory_iterator(tmp.path + "/state/velk"))
        saved.push_back(e.path().filename().string().substr(0, 7) + ReadFile(e.path().string()));
    EXPECT_EQ(saved, std::vector<std::string>{"status-" + stat + "\n"});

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
        if (!DovecotCannotRun().empty())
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

// A plain check of a Dovecot that allows no plain-text login: refused with
// Dovecot's words and velk's hint, and velk tries nothing else.
TEST_F(DovecotTls, PlainCheckRefusedWithATlsHint)
{
    VelkResult r = Check("secret", {"--check"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 3) << r.err << "Dovecot's log:\n" << ReadFile(log);
    std::vector<std::string> lines = SplitLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("refused: -ERR [AUTH] Plaintext authentication disallowed"), std::string::npos)
        << lines[0];
    const std::string hint = "(the server wants TLS: use pop3://" + address + ")";
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), hint.size())), hint) << lines[0];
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
