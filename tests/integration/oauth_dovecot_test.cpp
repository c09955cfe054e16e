// velk's token mechanisms (auth = xoauth2, oauthbearer) against a real
// Dovecot whose oauth2 password database checks every token by
// introspection at the test authorization server (tests/oauth/authserver.py,
// run as a child on 127.0.0.1), by POST and by GET, on POP3 and IMAP. velk
// gets its access tokens the way its OAuth2 does: signed in once (the
// device flow, which the server grants at its first poll), then renewed
// with the stored refresh token. --check: a valid token counts the mail; an
// expired one is refused by Dovecot and said in words, after the error
// exchange was ended properly (the dummy response). A watcher: a token
// revoked while it watches is refused at its next login, renewed once and
// the check made again, nothing told; one expiring is renewed before use.
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dovecot.h"
#include "peer.h"
#include "tests/lib/dovecot_conf.h"
#include "velk_process.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char *PYTHON = "/usr/bin/python3";

// The authorization server as a child process; its requests read from /stats.
struct AuthServerChild {
    pid_t pid = -1;
    int port = 0;

    std::string Start(const std::string &errPath)
    {
        if (access(PYTHON, X_OK) != 0)
            return std::string(PYTHON) + " is missing (Debian package python3)";
        int out[2];
        if (pipe(out) != 0)
            return "no pipe";
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDONLY), err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(null, 0), dup2(out[1], 1), dup2(err, 2);
            close(out[0]);
            execl(PYTHON, PYTHON, VELK_AUTHSERVER, "0", "alice", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        port = std::atoi(line.c_str());
        return port > 0 ? "" : "the authorization server did not start: " + ReadFile(errPath);
    }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }

    // One HTTP/1.0 request; the body of the answer, "" when none came.
    std::string Ask(const std::string &method, const std::string &path, const std::string &form = "") const
    {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        std::string answer;
        if (connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
            std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
            if (method == "POST")
                req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(form.size()) + "\r\n";
            req += "\r\n" + form;
            if (write(s, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
                char buf[4096];
                for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;)
                    answer.append(buf, static_cast<size_t>(n));
            }
        }
        close(s);
        size_t body = answer.find("\r\n\r\n");
        return body == std::string::npos ? "" : answer.substr(body + 4);
    }
    void Control(const std::string &form) const { EXPECT_EQ(Ask("POST", "/control", form), "{}") << form; }

    // How many requests came to path (with that grant type, when given).
    int Count(const std::string &path, const std::string &grant = "") const
    {
        json j = json::parse(Ask("GET", "/stats"), nullptr, false);
        int n = 0;
        if (j.is_object())
            for (const auto &r : j["requests"])
                n += r[0] == path && (grant.empty() || r[1] == grant);
        return n;
    }
};

// What no conversation of velk's may make Dovecot write in its log.
const char *const PROTOCOL_FAULTS[] = {
    "Invalid base64", "didn't finish SASL", "Unexpected", "rotocol error", "invalid commands", "aborted by client",
};

struct Mech {
    const char *auth, *method;  // the auth key's word, Dovecot's name in its log
    const char *refusal;        // what --check says of a refused token: Dovecot's status for each
};
const Mech MECHS[] = {
    {"xoauth2", "XOAUTH2", "the server refused the token (401)"},
    {"oauthbearer", "OAUTHBEARER", "the server refused the token (invalid_token)"},
};
const char *const SCHEMES[] = {"", "imap+insecure://"};  // POP3, IMAP

class OAuthDovecot : public DovecotServer {
protected:
    void SetUp() override
    {
        protocols = "pop3 imap";
        std::string why = auth.Start(tmp.path + "/authserver.err");
        ASSERT_EQ(why, "");
        settings = DovecotOAuth2Settings(tmp.path, auth.Base(), mode);
        ASSERT_NE(settings, "");
        // No auth penalty (each refused login from an address delays the
        // next one by 2 s and more, up to 15): its socket is closed to the
        // auth process. A watcher's login after a refusal is then answered
        // at once, also under velk's faster clock.
        settings += "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
        DovecotServer::SetUp();
    }
    void TearDown() override
    {
        DovecotServer::TearDown();
        auth.Stop();
    }

    // The settings file and velk.conf in dir for mech on scheme, signed in
    // (the refresh token stored under the test's state folder).
    void SignIn(const std::string &dir, const std::string &scheme, const Mech &m, unsigned flags = FLAG_DEFAULTS)
    {
        WriteSettings(dir, scheme + address, "", flags);
        std::ofstream(dir + "/velk.conf") << "auth = " << m.auth << "\noauth2_provider = custom\n"
                                          << "oauth2_client_id = velk-test\noauth2_token_url = " << auth.Base()
                                          << "/token\noauth2_device_url = " << auth.Base()
                                          << "/devicecode\noauth2_scope = mail offline_access\n";
        chmod((dir + "/velk.conf").c_str(), 0600);
        VelkResult r = RunVelk(Options(dir, {"--authorize"}), 60);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    VelkOptions Options(const std::string &dir, std::vector<std::string> args, double rate = 0)
    {
        VelkOptions o;
        o.dir = dir;
        o.args = std::move(args);
        o.rate = rate;
        o.env["XDG_STATE_HOME"] = tmp.path + "/state";
        return o;
    }
    // The stored refresh token, which nothing velk says may hold.
    std::string Refresh()
    {
        for (const auto &e : fs::recursive_directory_iterator(tmp.path + "/state"))
            if (e.path().filename().string().rfind("oauth2", 0) == 0) {
                std::string text = ReadFile(e.path());
                size_t at = text.find("refresh_token ");
                if (at != std::string::npos)
                    return text.substr(at + 14, text.find('\n', at) - at - 14);
            }
        return "";
    }
    size_t Occurrences(const std::string &what, size_t from = 0)
    {
        std::string text = ReadFile(log);
        size_t n = 0;
        for (size_t at = from; (at = text.find(what, at)) != std::string::npos; at++)
            n++;
        return n;
    }
    void ExpectNoProtocolFault(size_t from)
    {
        std::string text = ReadFile(log).substr(from);
        for (const char *f : PROTOCOL_FAULTS)
            EXPECT_EQ(text.find(f), std::string::npos) << f << " in Dovecot's log:\n" << text;
    }
    AuthServerChild auth;
    std::string mode = "post";  // Dovecot's introspection_mode
};

// The same with Dovecot asking by POST and by GET.
class OAuthDovecotModes : public OAuthDovecot, public testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        mode = GetParam();
        OAuthDovecot::SetUp();
    }
};

// --check on both protocols with both mechanisms: a valid token counts the
// mail, each token checked by introspection; a kept token that the
// authorization server ended early is refused, said in words, and the exchange ended as
// the mechanism asks (the dummy response: no protocol fault, no hang).
TEST_P(OAuthDovecotModes, CheckWithValidAndExpiredTokens)
{
    const std::string dir = tmp.path + "/velk-check";
    for (const char *scheme : SCHEMES)
        for (const Mech &m : MECHS) {
            SCOPED_TRACE(std::string(scheme) + m.auth);
            SignIn(dir, scheme, m);
            const std::string refresh = Refresh();
            ASSERT_NE(refresh, "");
            size_t logged = ReadFile(log).size();
            int asked = auth.Count("/introspect");
            VelkResult r = RunVelk(Options(dir, {"--check", "--json"}), 30);
            ASSERT_FALSE(r.timedOut);
            EXPECT_EQ(r.status, 0) << r.out << r.err << ReadFile(log).substr(logged);
            json j = json::parse(r.out, nullptr, false);
            EXPECT_EQ(j["count"], 2) << r.out;
            EXPECT_EQ(auth.Count("/introspect"), asked + 1);
            EXPECT_EQ(Occurrences("method=" + std::string(m.method), logged), 1u) << ReadFile(log).substr(logged);
            EXPECT_EQ((r.out + r.err).find(refresh), std::string::npos);

            // The token --check kept ended early at the authorization server
            // (revoked): Dovecot's introspection finds it inactive.
            auth.Control("revoke_access=1");
            logged = ReadFile(log).size();
            r = RunVelk(Options(dir, {"--check", "--json"}), 30);
            ASSERT_FALSE(r.timedOut);
            EXPECT_EQ(r.status, 3) << r.out << r.err << ReadFile(log).substr(logged);
            j = json::parse(r.out, nullptr, false);
            EXPECT_EQ(j["error"], "token") << r.out;
            EXPECT_EQ(j["message"], m.refusal) << r.out;
            EXPECT_EQ(Occurrences("auth failed", logged), 1u) << ReadFile(log).substr(logged);
            ExpectNoProtocolFault(logged);
        }
}

INSTANTIATE_TEST_SUITE_P(Introspection, OAuthDovecotModes, testing::Values("post", "get"),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

// A watcher whose access token stops being valid at the authorization
// server while it watches: revoked there (the one in velk's memory is then
// refused by Dovecot at the next login) or expired (velk renews it before
// its end). Either way velk renews it once, goes on, and tells nothing.
// IMAP idles: the session is ended by doveadm kick so that velk logs in
// again (after a second); POP3 checks at the interval, a minute of velk's
// clock run ten times faster. Then a delivery is told as ever.
struct WatchRow {
    const char *name, *scheme;
    double rate;  // velk's clock, as VelkOptions::rate
    bool push;
};
const WatchRow WATCHES[] = {{"pop3", "", 10, false}, {"imap", "imap+insecure://", 0, true}};

void PrintTo(const WatchRow &w, std::ostream *os)
{
    *os << w.name;
}

class OAuthDovecotWatch : public OAuthDovecot, public testing::WithParamInterface<WatchRow> {};

TEST_P(OAuthDovecotWatch, RenewsARevokedOrExpiredTokenUntold)
{
    const WatchRow &w = GetParam();
    const std::string dir = tmp.path + "/velk";
    int run = 0;
    for (const Mech &m : MECHS)
        for (bool revoke : {true, false}) {
            SCOPED_TRACE(std::string(m.auth) + (revoke ? " revoked" : " expired"));
            fs::remove_all(dir);
            fs::create_directories(dir);
            SignIn(dir, w.scheme, m, FLAG_DEFAULTS | FLAG_ERRORS);
            // Back to two messages, for the count the delivery below makes three.
            for (const char *sub : {"/new", "/cur"})
                for (const auto &e : fs::directory_iterator(tmp.path + "/mail/alice" + sub))
                    if (e.path().filename().string().rfind("extra-", 0) == 0)
                        fs::remove(e.path());
            const std::string name = "extra-" + std::to_string(++run);
            if (!revoke)
                auth.Control("expires_in=3");  // the token velk gets first
            const size_t logged = ReadFile(log).size();
            const int grants = auth.Count("/token", "refresh_token");
            auto logins = [&] { return Occurrences("Login: user=<alice>, method=" + std::string(m.method), logged); };
            const std::string out = tmp.path + "/watch.out", err = tmp.path + "/watch.err";
            pid_t pid = SpawnVelk(Options(dir, {"/n"}, w.rate), out, err);
            ASSERT_GT(pid, 0);
            int stage = 0;
            double firstLogin = 0;
            std::string said;
            VelkResult r = WaitVelk(pid, 60, out, err, [&] {
                std::string text = ReadFile(err);
                if (stage == 0 && text.find("You have New Mail") != std::string::npos && logins() >= 1) {
                    stage = 1;
                    firstLogin = RealNow();
                    if (revoke)
                        auth.Control("revoke_access=1");
                }
                if (stage == 1 && (revoke || RealNow() > firstLogin + 3.5)) {
                    // Expired at the server too by now; its next token lives long.
                    stage = 2;
                    auth.Control("expires_in=3600");
                    if (w.push)
                        Doveadm({"kick", "alice"}, &said);
                }
                if (stage == 2 && logins() >= 2) {
                    stage = 3;
                    Deliver(name, "From: c@example.org\nSubject: three\n\nThird.\n");
                }
                return stage == 3 &&
                       (text.find("3 unseen of 3") != std::string::npos || text.find("+OK 3 ") != std::string::npos);
            });
            ASSERT_TRUE(r.stopped) << "stage " << stage << ":\n"
                                   << r.err << "\ndoveadm: " << said << "\nDovecot's log:\n"
                                   << ReadFile(log).substr(logged);
            for (const std::string &line : SplitLines(r.err))
                for (const char *told : {"efused", "rror", "sign in", "Token"})
                    EXPECT_EQ(line.find(told), std::string::npos) << line << "\nDovecot's log:\n"
                                                                  << ReadFile(log).substr(logged);
            EXPECT_EQ(Occurrences("auth failed", logged), revoke ? 1u : 0u) << ReadFile(log).substr(logged);
            EXPECT_EQ(auth.Count("/token", "refresh_token"), grants + 2) << "the first token and one renewal";
            EXPECT_EQ(r.err.find(Refresh()), std::string::npos);
            ExpectNoProtocolFault(logged);
        }
}

INSTANTIATE_TEST_SUITE_P(Protocols, OAuthDovecotWatch, testing::ValuesIn(WATCHES),
                         [](const testing::TestParamInfo<WatchRow> &i) { return std::string(i.param.name); });

}  // namespace
