// velk against a real Dovecot IMAP server started for the test (dovecot.h):
// imap+insecure://, imap:// with STARTTLS and imaps:// with a test CA; unseen
// mail found, read mail not; a delivery while velk idles told at once (the
// interval is a minute, the test's limit 20 s); marking mail seen elsewhere
// is not new mail, a new UIDVALIDITY is; a restart under an idling velk
// is over within seconds.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dovecot.h"
#include "peer.h"
#include "tls_files.h"
#include "velk_process.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class DovecotImapRead : public DovecotImap {
protected:
    void SetUp() override
    {
        messagesSeen = true;
        DovecotImap::SetUp();
    }
};

// The JSON of one --check --json run, or a failure.
json Parsed(const VelkResult &r)
{
    json j = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    return j;
}

TEST_F(DovecotImap, InsecureFindsUnseenMail)
{
    VelkResult r = Check("secret", {"--check", "--json"}, Insecure());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err << "Dovecot's log:\n" << ReadFile(log);
    json j = Parsed(r);
    EXPECT_EQ(j["mail"], true);
    EXPECT_EQ(j["new"], true);
    EXPECT_EQ(j["count"], 2);
    EXPECT_EQ(j["unseen"], 2);
    EXPECT_EQ(j["uidnext"], 3);
    EXPECT_TRUE(j["uidvalidity"].is_number_integer()) << r.out;
    EXPECT_TRUE(j["octets"].is_null());
    EXPECT_EQ(j["status"], "2 unseen of 2");
    EXPECT_EQ(j["port"], 143);
    // Watching never marks mail as read.
    r = Check("secret", {"--check"}, Insecure());
    EXPECT_EQ(SplitLines(r.out), std::vector<std::string>{"2 unseen of 2"});
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path + "/mail/alice/cur"), fs::directory_iterator()) +
                  std::distance(fs::directory_iterator(tmp.path + "/mail/alice/new"), fs::directory_iterator()),
              2);
    EXPECT_NE(ReadFile(log).find("Logged out"), std::string::npos) << ReadFile(log);
}

TEST_F(DovecotImapRead, ReadMailIsNoMail)
{
    VelkResult r = Check("secret", {"--check"}, Insecure());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err << "Dovecot's log:\n" << ReadFile(log);
    EXPECT_EQ(SplitLines(r.out), std::vector<std::string>{"no mail"});
}

TEST_F(DovecotImap, WrongPasswordIsTheRefusedPassword)
{
    VelkResult r = Check("wrong", {"--check"}, Insecure());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 3) << "Dovecot's log:\n" << ReadFile(log);
    EXPECT_EQ(SplitLines(r.err),
              std::vector<std::string>{"velk: LOGIN refused: NO [AUTHENTICATIONFAILED] Authentication failed."});
}

// Seen elsewhere is not new mail; a delivery is; a new UIDVALIDITY is too.
TEST_F(DovecotImap, TheRuleAcrossChecks)
{
    auto check = [&](std::vector<std::string> args) {
        VelkResult r = Check("secret", std::move(args), Insecure());
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.err, "") << "Dovecot's log:\n" << ReadFile(log);
        return r;
    };
    EXPECT_EQ(check({"--check", "--new-only"}).status, 0);
    EXPECT_EQ(check({"--check", "--new-only"}).status, 1);
    std::string said;
    ASSERT_EQ(Doveadm({"flags", "add", "-u", "alice", "\\Seen", "mailbox", "INBOX", "uid", "1"}, &said), 0) << said;
    VelkResult r = check({"--check", "--new-only"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(SplitLines(r.out), std::vector<std::string>{"1 unseen of 2"});
    Deliver("3.velk", "From: c@example.org\nSubject: three\n\nThird.\n");
    r = check({"--check", "--new-only"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(SplitLines(r.out), std::vector<std::string>{"2 unseen of 3"});
    ASSERT_EQ(Doveadm({"mailbox", "update", "-u", "alice", "--uid-validity", "4242", "INBOX"}, &said), 0) << said;
    r = check({"--check", "--new-only", "--json"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Parsed(r)["uidvalidity"], 4242);
    EXPECT_EQ(check({"--check", "--new-only"}).status, 1);
}

// A message delivered while velk idles is told at once, without the
// interval (a minute); flags changed elsewhere tell nothing new.
TEST_F(DovecotImap, PushTellsDeliveriesAtOnce)
{
    const std::string dir = tmp.path + "/velk";
    WriteSettings(dir, Insecure(), "secret", FLAG_DEFAULTS | FLAG_ERRORS);
    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = 0;
    int stage = 0;
    std::string said;
    VelkResult r = RunVelk(o, 20, [&](const std::string &err) {
        size_t n = SplitLines(err).size();
        if (stage == 0 && n >= 4) {
            stage = 1;
            Deliver("3.velk", "From: c@example.org\nSubject: three\n\nThird.\n");
        } else if (stage == 1 && n >= 7) {
            stage = 2;
            Doveadm({"flags", "add", "-u", "alice", "\\Seen", "mailbox", "INBOX", "uid", "3"}, &said);
            Deliver("4.velk", "From: d@example.org\nSubject: four\n\nFourth.\n");
        }
        return stage == 2 && n >= 10;
    });
    ASSERT_TRUE(r.stopped) << r.err << "\nDovecot's log:\n" << ReadFile(log) << "\ndoveadm: " << said;
    auto box = [](const std::string &status) {
        return "velk: box \"Ondrel v1.2\" 0x1030: You have New Mail!!\\n  " + status;
    };
    std::vector<std::string> want = {
        "velk: pointer 202 500 ms", "velk: pointer 204 5000 ms", "velk: tone 420 Hz 200 ms", box("2 unseen of 2"),
        "velk: pointer 204 5000 ms", "velk: tone 420 Hz 200 ms", box("3 unseen of 3"),
        "velk: pointer 204 5000 ms", "velk: tone 420 Hz 200 ms", box("3 unseen of 4"),
    };
    EXPECT_EQ(SplitLines(r.err), want) << "Dovecot's log:\n" << ReadFile(log);
    // One connection all along: one login.
    EXPECT_EQ(Logins(), 1u) << ReadFile(log);
}

// Dovecot restarted under an idling velk (its sessions told BYE), down
// until two reconnections failed, with a message delivered meanwhile: velk
// logs in again within seconds (a minute's interval; the test's limit 20 s)
// and tells that message then.
TEST_F(DovecotImap, PushComesBackAfterARestart)
{
    const std::string dir = tmp.path + "/velk";
    WriteSettings(dir, Insecure(), "secret", '\x8f');
    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = 0;
    int stage = 0;
    double stopped = 0, listening = 0, loggedIn = 0;
    VelkResult r = RunVelk(o, 20, [&](const std::string &err) {
        size_t n = SplitLines(err).size();
        if (stage == 0 && n >= 4) {
            // Told at once only once velk idles: then the restart finds it idling.
            stage = 1;
            Deliver("3.velk", "From: c@example.org\nSubject: three\n\nThird.\n");
        } else if (stage == 1 && n >= 7) {
            stage = 2;
            stopped = RealNow();
            StopDovecot();
            Deliver("4.velk", "From: d@example.org\nSubject: four\n\nFourth.\n");
        } else if (stage == 2 && std::count(err.begin(), err.end(), '\n') >= 9) {
            // Down until two reconnections failed (after 1 and 2 s): about
            // the three seconds a restart takes.
            stage = 3;
            StartDovecot();
            listening = RealNow();
        } else if (stage == 3 && Logins() >= 2) {
            stage = 4;
            loggedIn = RealNow();
        }
        return stage == 4 && n >= 13;
    });
    ASSERT_TRUE(r.stopped) << r.err << "\nDovecot's log:\n" << ReadFile(log);
    std::printf("Dovecot down %.2f s; velk logged in again %.2f s after it listened (%.2f s after it stopped)\n",
                listening - stopped, loggedIn - listening, loggedIn - stopped);
    auto box = [](const std::string &status) {
        return "velk: box \"Ondrel v1.2\" 0x1030: You have New Mail!!\\n  " + status;
    };
    std::vector<std::string> want = {
        "velk: pointer 202 500 ms", "velk: pointer 204 5000 ms", "velk: tone 420 Hz 200 ms", box("2 unseen of 2"),
        "velk: pointer 204 5000 ms", "velk: tone 420 Hz 200 ms", box("3 unseen of 3"),
        "velk: pointer 202 500 ms", "velk: pointer 204 5000 ms", "velk: tone 420 Hz 200 ms", box("4 unseen of 4"),
    };
    // Between the restart and the reconnection's check, only reconnections
    // that failed: refused (the failed query's pointer) or met a server still
    // starting (reset: told as a check's receive failure is).
    std::vector<std::string> got = SplitLines(r.err);
    ASSERT_GE(got.size(), want.size()) << r.err;
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 7), std::vector<std::string>(want.begin(), want.begin() + 7));
    EXPECT_EQ(std::vector<std::string>(got.end() - 4, got.end()), std::vector<std::string>(want.end() - 4, want.end()));
    for (size_t i = 7; i + 4 < got.size(); i++)
        EXPECT_TRUE(got[i] == "velk: pointer 203 500 ms" || got[i] == "velk: pointer 202 500 ms" ||
                    got[i].rfind("Error on socket recv: ", 0) == 0 ||
                    got[i].rfind("velk: box \"Ondrel v1.2\" 0x4040: Error on Connect: ", 0) == 0)
            << got[i];
    EXPECT_EQ(Logins(), 2u) << ReadFile(log);
}

// With TLS: imaps:// on 993 and imap:// with STARTTLS on 143, trusting the
// test CA through SSL_CERT_FILE; imap.velk.test is the test's /etc/hosts name.
class DovecotImapTls : public DovecotImap {
protected:
    void SetUp() override
    {
        if (!DovecotCannotRun().empty())
            return DovecotImap::SetUp();  // skips, saying why
        ASSERT_FALSE(tmp.path.empty());
        std::string why = MakeCerts(tmp.path, "DNS:imap.velk.test,IP:" + address);
        if (why.empty())
            why = PrivateFiles({{"/etc/hosts", "127.0.0.1 localhost\n" + address + " imap.velk.test\n"}}, tmp.path);
        if (!why.empty()) {
            std::printf("Dovecot TLS test skipped: %s\n", why.c_str());
            GTEST_SKIP() << why;
        }
        // LOGIN only after STARTTLS on 143 (LOGINDISABLED before it).
        ssl = "ssl = required\nssl_cert = <" + tmp.path + "/good.crt\nssl_key = <" + tmp.path +
              "/good.key\nssl_min_protocol = TLSv1.2\n";
        imapListeners = "  inet_listener imaps {\n    address = " + address + "\n    port = 993\n    ssl = yes\n  }\n";
        DovecotImap::SetUp();
    }
    const std::map<std::string, std::optional<std::string>> trustTestCa = {
        {"SSL_CERT_FILE", tmp.path + "/ca.crt"}, {"SSL_CERT_DIR", std::nullopt}};
};

TEST_F(DovecotImapTls, ImapsAndStarttlsFindUnseenMail)
{
    for (const std::string text : {"imaps://imap.velk.test", "imap://imap.velk.test"}) {
        VelkResult r = Check("secret", {"--check", "--json"}, text, trustTestCa);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << text << ": " << r.err << "Dovecot's log:\n" << ReadFile(log);
        json j = Parsed(r);
        EXPECT_EQ(j["unseen"], 2) << text;
        EXPECT_EQ(j["port"], text.rfind("imaps", 0) == 0 ? 993 : 143);
    }
    EXPECT_NE(ReadFile(log).find("TLS"), std::string::npos) << ReadFile(log);
}

// The same mailbox in plain text is refused by this server: LOGIN is
// disabled before TLS, and velk, told to stay in plain text, does not go on.
TEST_F(DovecotImapTls, InsecureWhereLoginIsDisabled)
{
    VelkResult r = Check("secret", {"--check"}, Insecure());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(SplitLines(r.err),
              std::vector<std::string>{"velk: LOGIN refused: (the server takes neither LOGIN nor AUTHENTICATE PLAIN)"});
}

TEST_F(DovecotImapTls, ImapsPushTellsADelivery)
{
    const std::string dir = tmp.path + "/velk";
    WriteSettings(dir, "imaps://imap.velk.test", "secret", FLAG_DEFAULTS | FLAG_ERRORS);
    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = 0;
    o.env = trustTestCa;
    bool delivered = false;
    VelkResult r = RunVelk(o, 20, [&](const std::string &err) {
        size_t n = SplitLines(err).size();
        if (!delivered && n >= 4) {
            delivered = true;
            Deliver("3.velk", "From: c@example.org\nSubject: three\n\nThird.\n");
        }
        return n >= 7;
    });
    ASSERT_TRUE(r.stopped) << r.err << "\nDovecot's log:\n" << ReadFile(log);
    EXPECT_EQ(SplitLines(r.err).back(), "velk: box \"Ondrel v1.2\" 0x1030: You have New Mail!!\\n  3 unseen of 3");
}

}  // namespace
