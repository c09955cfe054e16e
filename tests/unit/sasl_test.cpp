// The SASL mechanisms' messages (mail/sasl.h): the initial responses, the
// SCRAM-SHA-256 exchange of RFC 7677's example, and what a hostile server's
// challenges come to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/conf.h"
#include "config/settings.h"
#include "mail/check.h"
#include "mail/sasl.h"
#include "mail/tls.h"

namespace {

std::string B64(const std::string &bytes)
{
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    Base64(out.data(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string Decoded(const char *text)
{
    unsigned char buf[SASL_SIZE];
    long n = Unbase64(buf, sizeof buf, text);
    return n < 0 ? "<not base64>" : std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
}

class Sasl : public testing::Test {
protected:
    void SetUp() override
    {
        DefaultSettings();
        DefaultConf();
        WipeSecret();
        saslCrypto = VelkCryptoOps();
        saslFixedNonce = nullptr;
    }
    void TearDown() override
    {
        DefaultSettings();
        DefaultConf();
        WipeSecret();
        saslFixedNonce = nullptr;
    }
    void Secrets(const char *user, const char *password, int mech, const char *fromCommand)
    {
        std::snprintf(POPUser, sizeof POPUser, "%s", user);
        std::snprintf(POPPass, sizeof POPPass, "%s", password);
        ConfAuth = mech;
        std::snprintf(checkSecret, sizeof checkSecret, "%s", fromCommand);
    }
    SaslState st{};
    char out[SASL_SIZE];
    char why[512] = "";
};

TEST_F(Sasl, InitialResponses)
{
    struct Case {
        int mech;
        const char *user, *password, *secret, *host;
        int port;
        std::string message;
    } cases[] = {
        {SASL_PLAIN, "alice", "secret", "", "h", 110, std::string("\0alice\0secret", 13)},
        // The password command's password wins over the settings'.
        {SASL_PLAIN, "alice", "secret", "fromcmd", "h", 110, std::string("\0alice\0fromcmd", 14)},
        {SASL_XOAUTH2, "alice@example.com", "unused", "ya29.tok", "h", 993,
         "user=alice@example.com\1auth=Bearer ya29.tok\1\1"},
        {SASL_OAUTHBEARER, "alice@example.com", "unused", "tok", "mail.example.com", 993,
         "n,a=alice@example.com,\1host=mail.example.com\1port=993\1auth=Bearer tok\1\1"},
        // RFC 5801's authzid: ',' and '=' escaped.
        {SASL_OAUTHBEARER, "a,b=c", "", "tok", "h", 110, "n,a=a=2Cb=3Dc,\1host=h\1port=110\1auth=Bearer tok\1\1"},
        {SASL_SCRAM_SHA_256, "us,er", "pencil", "", "h", 143, "n,,n=us=2Cer,r=rOprNGfwEbeRWgbNEkqO"},
    };
    saslFixedNonce = "rOprNGfwEbeRWgbNEkqO";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Secrets(c.user, c.password, c.mech, c.secret);
        ASSERT_EQ(SaslBegin(&st, c.mech, c.host, c.port, out, sizeof out, why, sizeof why), 0) << why;
        EXPECT_EQ(Decoded(out), c.message);
    }
}

TEST_F(Sasl, ATokenMechanismWithoutAFitTokenSendsNothing)
{
    for (const char *token : {"", "tok en", "tok\1en"}) {
        Secrets("alice", "secret", SASL_XOAUTH2, token);
        EXPECT_EQ(SaslBegin(&st, SASL_XOAUTH2, "h", 1, out, sizeof out, why, sizeof why), -1) << token;
    }
    EXPECT_STREQ(why, "(the access token holds a byte no token may hold)");
}

TEST_F(Sasl, RandomNonceDiffersEachTime)
{
    Secrets("alice", "secret", SASL_SCRAM_SHA_256, "");
    ASSERT_EQ(SaslBegin(&st, SASL_SCRAM_SHA_256, "h", 1, out, sizeof out, why, sizeof why), 0) << why;
    std::string first = Decoded(out);
    ASSERT_EQ(SaslBegin(&st, SASL_SCRAM_SHA_256, "h", 1, out, sizeof out, why, sizeof why), 0) << why;
    EXPECT_NE(first, Decoded(out));
    EXPECT_EQ(first.rfind("n,,n=alice,r=", 0), 0u) << first;
    EXPECT_EQ(first.size(), std::string("n,,n=alice,r=").size() + 24);
}

// RFC 7677 section 3.
const char *const SERVER_FIRST = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";

TEST_F(Sasl, ScramAsRfc7677Shows)
{
    Secrets("user", "pencil", SASL_SCRAM_SHA_256, "");
    saslFixedNonce = "rOprNGfwEbeRWgbNEkqO";
    ASSERT_EQ(SaslBegin(&st, SASL_SCRAM_SHA_256, "h", 1, out, sizeof out, why, sizeof why), 0);
    EXPECT_EQ(SaslSucceeded(&st, why, sizeof why), -1) << "a yes before the server's proof";
    ASSERT_EQ(SaslStep(&st, B64(SERVER_FIRST).c_str(), out, sizeof out, why, sizeof why), 0) << why;
    EXPECT_EQ(Decoded(out), "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                            "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    ASSERT_EQ(SaslStep(&st, B64("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=").c_str(), out, sizeof out, why,
                       sizeof why),
              0)
        << why;
    EXPECT_STREQ(out, "");
    EXPECT_EQ(SaslSucceeded(&st, why, sizeof why), 0);
}

TEST_F(Sasl, HostileScramChallengesAreRefused)
{
    struct Case {
        std::string first, last;  // last empty: the first is refused
        const char *why;
        int result = -1;  // -2: the password refused
    } cases[] = {
        {"", "v=AAAArrITRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", "signature is wrong"},
        {"", "e=invalid-proof", "(the server refused the password: SCRAM invalid-proof)", -2},
        {"", "e=unknown-user", "(the server refused the password: SCRAM unknown-user)", -2},
        {"", "e=channel-bindings-dont-match", "(the server ended SCRAM with an error: channel-bindings-dont-match)"},
        {"", "v=notbase64!", "signature is wrong"},
        {"", "x=1", "holds no signature"},
        {"r=someoneelse,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "", "does not begin with velk's"},
        {"r=rOprNGfwEbeRWgbNEkqO,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "", "does not begin with velk's"},
        {"r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=99999999999", "", "beyond a million"},
        {"r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=0", "", "not a number"},
        {"r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4x", "", "not a number"},
        {"r=rOprNGfwEbeRWgbNEkqOx,s=!!!!,i=4096", "", "salt is not base64"},
        {"r=rOprNGfwEbeRWgbNEkqOx,i=4096", "", "lacks its nonce, salt"},
        {"m=ext,r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "", "extension"},
        {std::string("r=rOprNGfwEbeRWgbNEkqOx\0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=1", 52), "", "NUL byte"},
        {"r=rOprNGfwEbeRWgbNEkqO\x7f,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=1", "", "a byte a nonce may not"},
        {std::string(3000, 'a'), "", "longer than velk reads"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Secrets("user", "pencil", SASL_SCRAM_SHA_256, "");
        saslFixedNonce = "rOprNGfwEbeRWgbNEkqO";
        ASSERT_EQ(SaslBegin(&st, SASL_SCRAM_SHA_256, "h", 1, out, sizeof out, why, sizeof why), 0);
        std::string first = c.first.empty() ? SERVER_FIRST : c.first;
        int r = SaslStep(&st, B64(first).c_str(), out, sizeof out, why, sizeof why);
        if (!c.last.empty()) {
            ASSERT_EQ(r, 0) << why;
            r = SaslStep(&st, B64(c.last).c_str(), out, sizeof out, why, sizeof why);
        }
        EXPECT_EQ(r, c.result);
        EXPECT_NE(std::strstr(why, c.why), nullptr) << why;
        EXPECT_EQ(SaslSucceeded(&st, why, sizeof why), -1);
    }
    // Not base64 at all.
    ASSERT_EQ(SaslBegin(&st, SASL_SCRAM_SHA_256, "h", 1, out, sizeof out, why, sizeof why), 0);
    EXPECT_EQ(SaslStep(&st, "not base64 at all", out, sizeof out, why, sizeof why), -1);
    EXPECT_STREQ(why, "(the server's challenge is not base64)");
}

TEST_F(Sasl, TokenErrorStatusIsReadAndTheDummySent)
{
    struct Case {
        int mech;
        std::string json;
        const char *status, *response;
    } cases[] = {
        {SASL_OAUTHBEARER, R"({"status":"invalid_token","scope":"mail"})", "invalid_token", "AQ=="},
        {SASL_OAUTHBEARER, "{ \"scope\" : \"x\", \"status\" :\n \"insufficient_scope\" }", "insufficient_scope", "AQ=="},
        {SASL_XOAUTH2, R"({"status":"401","schemes":"bearer"})", "401", ""},
        // Anything but a plain word is not repeated.
        {SASL_OAUTHBEARER, "{\"status\":\"\x1b[31mred\"}", "", "AQ=="},
        {SASL_OAUTHBEARER, "{\"status\":\"" + std::string(500, 'x') + "\"}", "", "AQ=="},
        {SASL_OAUTHBEARER, R"({"status":"unended)", "", "AQ=="},
        {SASL_OAUTHBEARER, "no json", "", "AQ=="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        Secrets("alice", "", c.mech, "tok");
        ASSERT_EQ(SaslBegin(&st, c.mech, "h", 1, out, sizeof out, why, sizeof why), 0);
        ASSERT_EQ(SaslStep(&st, B64(c.json).c_str(), out, sizeof out, why, sizeof why), 0) << why;
        EXPECT_STREQ(out, c.response);
        EXPECT_STREQ(st.status, c.status);
        EXPECT_EQ(st.tokenError, 1);
        EXPECT_EQ(SaslStep(&st, B64(c.json).c_str(), out, sizeof out, why, sizeof why), -1) << "a second one";
    }
}

TEST_F(Sasl, Base64Decoding)
{
    struct Case {
        const char *text;
        long n;
    } cases[] = {{"", 0}, {"AA==", 1}, {"AAA=", 2}, {"AAAA", 3}, {"A===", -1}, {"AA=A", -1}, {"AAA", -1},
                 {"AA==AAAA", -1}, {"AA AA", -1}, {"AA\xff=", -1}};
    unsigned char buf[16];
    for (const Case &c : cases)
        EXPECT_EQ(Unbase64(buf, sizeof buf, c.text), c.n) << c.text;
    EXPECT_EQ(Unbase64(buf, 2, "AAAA"), -1) << "does not fit";
}

TEST_F(Sasl, MaskedHidesTheTokenInEveryFormSent)
{
    Secrets("alice", "", SASL_XOAUTH2, "ya29.secrettoken");
    std::snprintf(POPServer, sizeof POPServer, "h");
    ASSERT_EQ(SaslBegin(&st, SASL_XOAUTH2, "h", 110, out, sizeof out, why, sizeof why), 0);
    std::string sent = out, unpadded = sent.substr(0, sent.find('='));
    std::string text = "-ERR " + sent + " / " + unpadded + " / ya29.secrettoken";
    char masked[LINE_SIZE * 4];
    Masked(masked, sizeof masked, text.c_str());
    EXPECT_STREQ(masked, "-ERR *** / *** / ***");

    Secrets("alice", "secret", SASL_SCRAM_SHA_256, "cmdpass");
    Masked(masked, sizeof masked, "cmdpass secret");
    EXPECT_STREQ(masked, "*** secret") << "the command's password is the one sent";
}

}  // namespace
