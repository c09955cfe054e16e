// velk's SASL sign-in (the auth key of velk.conf) against a real Dovecot,
// on POP3 (AUTH, after CAPA) and IMAP (AUTHENTICATE): PLAIN and
// SCRAM-SHA-256 with the right and a wrong password, and the password from
// password_command.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "dovecot.h"
#include "velk_process.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class SaslDovecot : public DovecotServer {
protected:
    void SetUp() override
    {
        protocols = "pop3 imap";
        settings = "auth_mechanisms = plain scram-sha-256\n";
        DovecotServer::SetUp();
    }
    void Conf(const std::string &text)
    {
        const std::string dir = tmp.path + "/velk-check";
        fs::create_directories(dir);
        std::ofstream(dir + "/velk.conf") << text;
        chmod((dir + "/velk.conf").c_str(), 0600);
    }
};

TEST_F(SaslDovecot, PasswordMechanismsOnBothProtocols)
{
    struct Case {
        const char *auth, *scheme, *method;
    } cases[] = {
        {"plain", "", "PLAIN"},
        {"scram-sha-256", "", "SCRAM-SHA-256"},
        {"plain", "imap+insecure://", "PLAIN"},
        {"scram-sha-256", "imap+insecure://", "SCRAM-SHA-256"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.auth) + " " + c.scheme);
        Conf(std::string("auth = ") + c.auth + "\n");
        size_t logged = ReadFile(log).size();
        VelkResult r = Check("secret", {"--check", "--json"}, c.scheme + address);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.out << r.err << ReadFile(log).substr(logged);
        EXPECT_NE(ReadFile(log).find(std::string("method=") + c.method, logged), std::string::npos)
            << ReadFile(log).substr(logged);
        r = Check("wrong", {"--check", "--json"}, c.scheme + address);
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        json j = json::parse(r.out, nullptr, false);
        EXPECT_EQ(j["error"], "pass") << r.out;
        EXPECT_EQ(r.out.find("wrong"), std::string::npos) << r.out;
    }
}

TEST_F(SaslDovecot, PasswordFromItsCommand)
{
    for (const char *scheme : {"", "imap+insecure://"}) {
        SCOPED_TRACE(scheme);
        // Without auth: USER and PASS (LOGIN) with the command's password.
        Conf("password_command = printf \"secret\\nmore\\n\"\n");
        VelkResult r = Check("", {"--check"}, scheme + address);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        Conf("auth = scram-sha-256\npassword_command = echo secret\n");
        r = Check("wrong", {"--check"}, scheme + address);
        EXPECT_EQ(r.status, 0) << r.out << r.err << "the command's password wins";
        Conf("password_command = sh -c \"echo no keyring >&2; exit 1\"\n");
        size_t logged = ReadFile(log).size();
        r = Check("secret", {"--check", "--json"}, scheme + address);
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        json j = json::parse(r.out, nullptr, false);
        EXPECT_EQ(j["error"], "command") << r.out;
        EXPECT_EQ(j["message"], "the password command failed: it exited with status 1: no keyring") << r.out;
        EXPECT_EQ(ReadFile(log).find("Login", logged), std::string::npos) << "nothing was sent";
    }
}

}  // namespace
