// velk against scripted peers that speak TLS: pop3s:// and pop3:// (STLS),
// over IPv4 and IPv6, and the ways a peer or a man in the middle can get
// them wrong. Certificates are made for the test with openssl; the names
// pop.velk.test and other.velk.test are the test's own /etc/hosts.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "netns.h"
#include "tls_files.h"
#include "tls_peer.h"
#include "velk_process.h"
#include "tests/lib/settings_file.h"

namespace fs = std::filesystem;

namespace {

const std::string ADDRESS = LoopbackAddress(210);
// "pöp.velk.test" as the name server and the certificate know it (RFC 3492).
const std::string IDN_ALABEL = "xn--pp-fka.velk.test";

using Script = std::vector<TlsStep>;

TlsStep Send(const std::string &text)
{
    return {TlsStep::SEND, text};
}
const TlsStep EXPECT = {TlsStep::EXPECT, ""};
const TlsStep HANDSHAKE = {TlsStep::HANDSHAKE, ""};
const TlsStep STALL = {TlsStep::STALL, ""};
const TlsStep FLOOD = {TlsStep::FLOOD, ""};

// USER, PASS, STAT, QUIT answered; STAT with stat.
Script Session(const std::string &stat)
{
    return {EXPECT, Send("+OK\r\n"), EXPECT, Send("+OK\r\n"), EXPECT, Send(stat + "\r\n"), EXPECT};
}
template <typename T>
std::vector<T> Cat(std::vector<T> a, const std::vector<T> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
using Lines = std::vector<std::string>;
const std::vector<std::string> SESSION_LINES = {"USER u", "PASS p", "STAT", "QUIT"};

std::vector<std::string> MailLines(const std::string &status)
{
    return {"velk: pointer 202 500 ms", "velk: pointer 204 5000 ms", "velk: tone 420 Hz 200 ms",
            "velk: box \"Ondrel v1.2\" 0x1030: You have New Mail!!\\n  " + status};
}
std::vector<std::string> ErrorLines(const std::string &text)
{
    return {"velk: pointer 202 500 ms", "velk: box \"Ondrel v1.2\" 0x4040: " + text};
}

struct TlsCase {
    const char *name;
    std::string server;   // the server field
    std::string address;  // where the peer listens
    int port;
    std::string cert;     // the peer's certificate: NAME of NAME.crt / NAME.key
    // The trust velk is given: "file" SSL_CERT_FILE=ca.crt, "dir"
    // SSL_CERT_DIR of the CA alone, "" the system's store.
    std::string trust;
    std::vector<Script> conns;
    std::vector<std::vector<std::string>> got;  // what the peer received, per connection
    std::vector<std::string> err;               // velk's log, before the auto-exit lines
    std::vector<std::string> sni = {};          // when given: the SNI velk sent, per connection
};

void PrintTo(const TlsCase &c, std::ostream *os)
{
    *os << c.name;
}

class Tls : public testing::TestWithParam<TlsCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.path.empty());
        std::string why = MakeCerts(tmp.path, "DNS:pop.velk.test,DNS:pop6.velk.test,DNS:" + IDN_ALABEL + ",IP:" +
                                                  ADDRESS + ",IP:::1");
        // /etc/hosts matches a name as written: the absolute "pop.velk.test."
        // has an entry of its own (a name server answers both).
        if (why.empty())
            why = PrivateFiles({{"/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n" + ADDRESS +
                                                   " pop.velk.test pop.velk.test. other.velk.test " + IDN_ALABEL +
                                                   "\n::1 pop6.velk.test\n"}},
                               tmp.path);
        if (!why.empty()) {
            std::printf("TLS test skipped: %s\n", why.c_str());
            GTEST_SKIP() << why;
        }
    }
    TempDir tmp{"tls"};
};

TEST_P(Tls, Check)
{
    const TlsCase &c = GetParam();
    TlsPeer peer(c.address, c.port, tmp.path + "/" + c.cert + ".crt", tmp.path + "/" + c.cert + ".key", c.conns);
    std::string why = peer.Start();
    if (!why.empty() && c.address == "::1")
        GTEST_SKIP() << "no IPv6 loopback here: " << why;
    VELK_LISTEN_OR_SKIP(why);

    const std::string dir = tmp.path + "/run";
    fs::create_directory(dir);
    ASSERT_TRUE(WriteSettingsFile(dir, SettingsBytes(c.server, "u", "p", FLAG_DEFAULTS | FLAG_ERRORS)));
    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    // A wait of velk's (30 s) is 0.6 real seconds: the peer's TLS has time
    // to answer on a busy machine.
    o.rate = 50;
    o.env["SSL_CERT_FILE"] = std::nullopt;
    o.env["SSL_CERT_DIR"] = std::nullopt;
    if (c.trust == "file")
        o.env["SSL_CERT_FILE"] = tmp.path + "/ca.crt";
    else if (c.trust == "dir")
        o.env["SSL_CERT_DIR"] = tmp.path + "/cadir";
    VelkResult r = RunVelk(o, 20);
    peer.Stop();

    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want = c.err;
    // The box names the port tried.
    for (const std::string &l : {std::string("velk: pointer 203 500 ms"),
                                 "velk: box \"Ondrel v1.2\" 0x4040: Can't open connection: \\nPort " +
                                     std::to_string(c.port) + ", Server\\n" + c.server,
                                 std::string("velk: tone 600 Hz 100 ms")})
        want.push_back(l);
    // A wait that ran out before a reply and was tried again is no fault here.
    std::vector<std::string> shown;
    for (const std::string &l : SplitLines(r.err))
        if (l.rfind("Error on socket recv:", 0) != 0)
            shown.push_back(l);
    EXPECT_EQ(shown, want);
    EXPECT_EQ(peer.Lines(), c.got);
    if (!c.sni.empty()) {
        EXPECT_EQ(peer.Names(), c.sni);
    }
}

const std::string NAME = "pop.velk.test";
const Script GREETED_TLS = Cat(Script{HANDSHAKE, Send("+OK ready\r\n")}, Session("+OK 2 320"));
const Script STLS_OK = Cat(Script{Send("+OK ready\r\n"), EXPECT, Send("+OK begin TLS\r\n"), HANDSHAKE}, Session("+OK 2 320"));

// IMAP: LOGIN, STATUS (one unseen of two), LOGOUT, tags counted from first.
Script ImapSession(int first)
{
    std::string t = "a" + std::to_string(first), u = "a" + std::to_string(first + 1);
    return {EXPECT, Send(t + " OK [CAPABILITY IMAP4rev1] logged in\r\n"), EXPECT,
            Send("* STATUS INBOX (MESSAGES 2 UNSEEN 1 UIDNEXT 3 UIDVALIDITY 1)\r\n" + u + " OK\r\n"), EXPECT};
}
Lines ImapLines(int first)
{
    return {"a" + std::to_string(first) + " LOGIN \"u\" \"p\"",
            "a" + std::to_string(first + 1) + " STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)",
            "a" + std::to_string(first + 2) + " LOGOUT"};
}
const Script IMAP_STARTTLS_OK = Cat(Script{Send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n"), EXPECT,
                                           Send("a1 OK begin TLS\r\n"), HANDSHAKE, EXPECT,
                                           Send("* CAPABILITY IMAP4rev1\r\na2 OK\r\n")},
                                    ImapSession(3));
const Lines IMAP_STARTTLS_LINES = Cat(Lines{"a1 STARTTLS", "a2 CAPABILITY"}, ImapLines(3));

INSTANTIATE_TEST_SUITE_P(
    Peers, Tls,
    testing::Values(
        TlsCase{"Pop3sByName", "pop3s://" + NAME, ADDRESS, 995, "good", "file", {GREETED_TLS}, {SESSION_LINES},
                MailLines("+OK 2 320")},
        TlsCase{"Pop3sByAddress", "pop3s://" + ADDRESS + ":1995", ADDRESS, 1995, "good", "file", {GREETED_TLS},
                {SESSION_LINES}, MailLines("+OK 2 320")},
        TlsCase{"Pop3sCaDir", "pop3s://" + NAME, ADDRESS, 995, "good", "dir", {GREETED_TLS}, {SESSION_LINES},
                MailLines("+OK 2 320")},
        // The test CA is in no system store: nothing is sent.
        TlsCase{"Pop3sSystemStoreDoesNotKnowTheTestCa", "pop3s://" + NAME, ADDRESS, 995, "good", "", {GREETED_TLS},
                {{"<TLS failed>"}},
                ErrorLines("Error on Connect: (certificate not trusted: unable to get local issuer certificate)")},
        // A certificate for another host: its names and the name asked for,
        // cut so that an error box (80 bytes of a reason) shows the latter.
        TlsCase{"Pop3sWrongHostName", "pop3s://other.velk.test", ADDRESS, 995, "good", "file", {GREETED_TLS},
                {{"<TLS failed>"}},
                ErrorLines("Error on Connect: (certificate not trusted: it names pop.velk.test, ..., not "
                           "other.velk.test)")},
        TlsCase{"Pop3sWrongAddress", "pop3s://" + ADDRESS, ADDRESS, 995, "wrongname", "file", {GREETED_TLS},
                {{"<TLS failed>"}},
                ErrorLines("Error on Connect: (certificate not trusted: it names other.velk.test, 192.0.2.1, not " +
                           ADDRESS + ")")},
        TlsCase{"Pop3sWrongHostManyNames", "pop3s://" + NAME, ADDRESS, 995, "manynames", "file", {GREETED_TLS},
                {{"<TLS failed>"}},
                ErrorLines("Error on Connect: (certificate not trusted: it names mail-serve... and 12 more, not " +
                           NAME + ")")},
        // RFC 9525: a name only in the subject's CN names nothing, and the
        // password is never sent.
        TlsCase{"Pop3sNameOnlyInSubjectCn", "pop3s://" + NAME, ADDRESS, 995, "cnonly", "file", {GREETED_TLS},
                {{"<TLS failed>"}},
                ErrorLines("Error on Connect: (certificate not trusted: it names no host in its subjectAltName)")},
        TlsCase{"StlsNameOnlyInSubjectCn", "pop3://" + NAME, ADDRESS, 110, "cnonly", "file", {STLS_OK},
                {{"STLS", "<TLS failed>"}},
                ErrorLines("Error on Connect: (certificate not trusted: it names no host in its subjectAltName)")},
        // One trailing dot ends the name for the resolver; SNI and the
        // check go without it.
        TlsCase{"Pop3sTrailingDot", "pop3s://" + NAME + ".", ADDRESS, 995, "good", "file", {GREETED_TLS},
                {SESSION_LINES}, MailLines("+OK 2 320"), {NAME}},
        // A UTF-8 name is looked up, sent and checked as its A-label.
        TlsCase{"Pop3sInternationalName", "pop3s://p\xc3\xb6p.velk.test", ADDRESS, 995, "good", "file", {GREETED_TLS},
                {SESSION_LINES}, MailLines("+OK 2 320"), {IDN_ALABEL}},
        TlsCase{"StlsInternationalNameUpperCase", "pop3://P\xc3\x96P.velk.test", ADDRESS, 110, "good", "file", {STLS_OK},
                {Cat(Lines{"STLS"}, SESSION_LINES)}, MailLines("+OK 2 320"), {IDN_ALABEL}},
        TlsCase{"Pop3sSniIsTheName", "pop3s://" + NAME, ADDRESS, 995, "good", "file", {GREETED_TLS}, {SESSION_LINES},
                MailLines("+OK 2 320"), {NAME}},
        TlsCase{"Stls", "pop3://" + NAME, ADDRESS, 110, "good", "file", {STLS_OK}, {Cat(Lines{"STLS"}, SESSION_LINES)},
                MailLines("+OK 2 320")},
        // What came in plain text behind STLS's +OK is never read as an
        // answer after the handshake.
        TlsCase{"StlsQueuedRepliesIgnored",
                "pop3://" + NAME,
                ADDRESS,
                110,
                "good",
                "file",
                {Cat(Script{Send("+OK ready\r\n"), EXPECT, Send("+OK begin TLS\r\n+OK\r\n+OK\r\n+OK 9 999\r\n"), HANDSHAKE},
                     Session("+OK 1 10"))},
                {Cat(Lines{"STLS"}, SESSION_LINES)},
                MailLines("+OK 1 10")},
        // A server that refuses STLS gets no user name and no password.
        TlsCase{"StlsRefused",
                "pop3://" + NAME,
                ADDRESS,
                110,
                "good",
                "file",
                {{Send("+OK ready\r\n"), EXPECT, Send("-ERR unknown command\r\n")}},
                {{"STLS"}},
                ErrorLines("Error on Connect: (STLS refused: -ERR unknown command)")},
        // ... nor does one that says +OK to STLS and then fails the handshake.
        TlsCase{"StlsUntrustedCertificate", "pop3://" + NAME, ADDRESS, 110, "good", "", {STLS_OK},
                {{"STLS", "<TLS failed>"}},
                ErrorLines("Error on Connect: (certificate not trusted: unable to get local issuer certificate)")},
        // A peer that stops in the middle of the handshake costs one wait;
        // the next check goes on.
        TlsCase{"StallInHandshake",
                "pop3s://" + NAME,
                ADDRESS,
                995,
                "good",
                "file",
                {{STALL}, GREETED_TLS},
                {{}, SESSION_LINES},
                Cat(ErrorLines("Error on Connect: (no answer from the server)"), MailLines("+OK 2 320"))},
        TlsCase{"StlsStallInHandshake",
                "pop3://" + NAME,
                ADDRESS,
                110,
                "good",
                "file",
                {{Send("+OK ready\r\n"), EXPECT, Send("+OK begin TLS\r\n"), STALL}, STLS_OK},
                {{"STLS"}, Cat(Lines{"STLS"}, SESSION_LINES)},
                Cat(ErrorLines("Error on Connect: (no answer from the server)"), MailLines("+OK 2 320"))},
        // Plain POP3 where a ServerHello should be.
        TlsCase{"PlainTextInsteadOfServerHello",
                "pop3s://" + NAME,
                ADDRESS,
                995,
                "good",
                "file",
                {{Send("+OK POP3 ready\r\n"), STALL}},
                {{}},
                ErrorLines("Error on Connect: (TLS handshake failed: wrong version number)")},
        // The rules for what a server sends hold the same over TLS.
        TlsCase{"TlsReplyTooLong",
                "pop3s://" + NAME,
                ADDRESS,
                995,
                "good",
                "file",
                {{HANDSHAKE, Send("+OK ready\r\n"), EXPECT, Send("+OK " + std::string(600, 'x') + "\r\n+OK\r\n")}},
                {{"USER u"}},
                ErrorLines("User Unknown MSG: (reply too long)")},
        TlsCase{"TlsReplyStallsHalfWay",
                "pop3s://" + NAME,
                ADDRESS,
                995,
                "good",
                "file",
                {{HANDSHAKE, Send("+OK ready\r\n"), EXPECT, Send("+O")}, GREETED_TLS},
                {{"USER u"}, SESSION_LINES},
                Cat(ErrorLines("User Unknown MSG: (no answer from the server)"), MailLines("+OK 2 320"))},
        // Records without data, without end, in place of a reply: the
        // check's time still runs out, and the next check goes on.
        TlsCase{"KeyUpdatesWithoutEnd",
                "pop3s://" + NAME,
                ADDRESS,
                995,
                "good",
                "file",
                {{HANDSHAKE, Send("+OK ready\r\n"), EXPECT, FLOOD}, GREETED_TLS},
                {{"USER u"}, SESSION_LINES},
                Cat(ErrorLines("User Unknown MSG: (no answer from the server)"), MailLines("+OK 2 320"))},
        TlsCase{"Imaps", "imaps://" + NAME, ADDRESS, 993, "good", "file",
                {Cat(Script{HANDSHAKE, Send("* OK [CAPABILITY IMAP4rev1] ready\r\n")}, ImapSession(1))}, {ImapLines(1)},
                MailLines("1 unseen of 2")},
        // The capabilities before TLS (LOGINDISABLED here) are forgotten and
        // asked again: LOGIN is sent, as the server says after TLS.
        TlsCase{"ImapStarttls", "imap://" + NAME, ADDRESS, 143, "good", "file", {IMAP_STARTTLS_OK},
                {IMAP_STARTTLS_LINES}, MailLines("1 unseen of 2")},
        // What came in plain text behind STARTTLS's OK is never read as an
        // answer after the handshake (a man in the middle's PREAUTH, or his
        // answer to the CAPABILITY velk will ask).
        TlsCase{"ImapStarttlsQueuedRepliesIgnored",
                "imap://" + NAME,
                ADDRESS,
                143,
                "good",
                "file",
                {Cat(Script{Send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n"), EXPECT,
                            Send("a1 OK begin TLS\r\n* PREAUTH\r\n* CAPABILITY IMAP4rev1 LOGINDISABLED "
                                 "AUTH=PLAIN\r\na2 OK\r\n"),
                            HANDSHAKE, EXPECT, Send("* CAPABILITY IMAP4rev1\r\na2 OK\r\n")},
                     ImapSession(3))},
                {IMAP_STARTTLS_LINES},
                MailLines("1 unseen of 2")},
        // A handshake that fails after STARTTLS's OK: no user name, no password.
        TlsCase{"ImapStarttlsUntrustedCertificate", "imap://" + NAME, ADDRESS, 143, "good", "", {IMAP_STARTTLS_OK},
                {{"a1 STARTTLS", "<TLS failed>"}},
                ErrorLines("Error on Connect: (certificate not trusted: unable to get local issuer certificate)")},
        TlsCase{"Ipv6Tls", "pop3s://[::1]", "::1", 995, "good", "file", {GREETED_TLS}, {SESSION_LINES},
                MailLines("+OK 2 320")},
        TlsCase{"Ipv6ByName", "pop3s://pop6.velk.test", "::1", 995, "good", "file", {GREETED_TLS}, {SESSION_LINES},
                MailLines("+OK 2 320")},
        TlsCase{"Ipv6Plain", "pop3+insecure://[::1]:1110", "::1", 1110, "good", "", {Cat(Script{Send("+OK\r\n")}, Session("+OK 3 30"))},
                {SESSION_LINES}, MailLines("+OK 3 30")}),
    [](const testing::TestParamInfo<TlsCase> &p) { return std::string(p.param.name); });

}  // namespace

namespace {

// A plain check never pays for TLS: velk watching a plain server maps no
// OpenSSL library; watching a pop3s server it does.
struct FootprintCase {
    const char *name;
    std::string server;
    int port;
    Script conn;
    bool tls;  // OpenSSL is expected
};

void PrintTo(const FootprintCase &c, std::ostream *os)
{
    *os << c.name;
}

class Footprint : public testing::TestWithParam<FootprintCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.path.empty());
        std::string why = MakeCerts(tmp.path, "DNS:pop.velk.test,IP:" + ADDRESS);
        if (why.empty())
            why = PrivateFiles({{"/etc/hosts", "127.0.0.1 localhost\n" + ADDRESS + " pop.velk.test\n"}}, tmp.path);
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    TempDir tmp{"footprint"};
};

TEST_P(Footprint, OpenSslMappedOnlyForTls)
{
    const FootprintCase &c = GetParam();
    TlsPeer peer(ADDRESS, c.port, tmp.path + "/good.crt", tmp.path + "/good.key", {c.conn});
    VELK_LISTEN_OR_SKIP(peer.Start());
    const std::string dir = tmp.path + "/run";
    fs::create_directory(dir);
    ASSERT_TRUE(WriteSettingsFile(dir, SettingsBytes(c.server, "u", "p", FLAG_DEFAULTS | FLAG_ERRORS)));
    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = 0;
    o.env["SSL_CERT_FILE"] = tmp.path + "/ca.crt";
    const std::string out = tmp.path + "/out", err = tmp.path + "/err";
    pid_t pid = SpawnVelk(o, out, err);
    ASSERT_GT(pid, 0);
    std::string maps;
    VelkResult r = WaitVelk(pid, 20, out, err, [&] {
        if (ReadFile(err).find("You have New Mail!!") == std::string::npos)
            return false;
        maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
        return true;
    });
    peer.Stop();
    ASSERT_TRUE(r.stopped) << r.err;
    EXPECT_EQ(maps.find("libssl") != std::string::npos, c.tls) << maps;
    EXPECT_EQ(maps.find("velk-tls.so") != std::string::npos, c.tls);
}

INSTANTIATE_TEST_SUITE_P(Tls, Footprint,
                         testing::Values(FootprintCase{"Plain", ADDRESS, 110,
                                                       Cat(Script{Send("+OK\r\n")}, Session("+OK 1 1")), false},
                                         FootprintCase{"Pop3s", "pop3s://" + NAME, 995, GREETED_TLS, true}),
                         [](const testing::TestParamInfo<FootprintCase> &p) { return std::string(p.param.name); });

}  // namespace
