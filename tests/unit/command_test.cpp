// The password and token commands (control/command.h): run without a
// shell, bounded in time, their first line the secret, a failure said with
// their standard error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/conf.h"
#include "control/command.h"
#include "mail/check.h"
#include "mail/sasl.h"

namespace {

struct Ran {
    int result;
    std::string out, why;
};

Ran RunIt(const std::string &command, int seconds = 5, size_t size = 64)
{
    char out[8192], why[600] = "";
    int r = RunSecretCommand(command.c_str(), seconds, out, size, why, sizeof why);
    return {r, out, why};
}

TEST(SecretCommand, Outcomes)
{
    struct Case {
        std::string command;
        int result;
        const char *out, *why;  // why: a part of it
    } cases[] = {
        // A desktop entry's string escapes: \n is a line end.
        {"printf \"hunter2\\nsecond line\\n\"", 0, "hunter2", ""},
        {"printf \"with\\r\\n\"", 0, "with", ""},
        {"echo \"two words\"", 0, "two words", ""},
        // No shell: ';' and '$' are refused outright, never interpreted.
        {"echo a; touch /tmp/velk-injected", -1, "", "cannot be split"},
        {"echo $HOME", -1, "", "cannot be split"},
        {"sh -c \"echo 'gpg: decryption failed' >&2; exit 2\"", -1, "", "it exited with status 2: gpg: decryption failed"},
        {"true", -1, "", "it printed nothing on its first line"},
        {"printf \"\\nlater\"", -1, "", "printed nothing"},
        {"/nonexistent/velk-helper", -1, "", "it exited with status 127: cannot run /nonexistent/velk-helper"},
        {"sh -c \"printf '\x1b]0;title\a' >&2; exit 1\"", -1, "", "status 1: \\x1b]0;title\\x07"},
        {"sh -c \"kill -TERM $$\"", -1, "", "it was ended by signal 15"},
        {"head -c 100 /dev/zero", -1, "", "longer than 63 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        Ran r = RunIt(c.command);
        EXPECT_EQ(r.result, c.result) << r.why;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
    }
}

TEST(SecretCommand, OneThatHangsIsKilledAtTheBound)
{
    // sleep's child keeps the pipe open: the process group is killed.
    Ran r = RunIt("sh -c \"echo waiting >&2; sleep 60 & sleep 60\"", 1);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.why, "it did not finish within 1 seconds, and was killed: waiting");
}

TEST(SecretCommand, AFloodOfOutputIsNotKept)
{
    // The first line is all that is kept; what follows is read and dropped,
    // up to a megabyte, so that a command that prints more lines (pass) is
    // not cut off; a flood past that ends with its pipe.
    Ran r = RunIt("yes hunter2", 5);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.why, "it was ended by signal 13");
    Ran s = RunIt("sh -c \"echo pw; head -c 500000 /dev/zero\"", 5);
    EXPECT_EQ(s.result, 0) << s.why;
    EXPECT_EQ(s.out, "pw");
}

TEST(SecretCommand, AFailedOneRefusesTheCheckBeforeAnythingIsSent)
{
    DefaultConf();
    std::snprintf(ConfPasswordCommand, sizeof ConfPasswordCommand, "sh -c \"echo locked >&2; exit 1\"");
    EXPECT_EQ(FetchSecret(), -1);
    EXPECT_EQ(lastCheck.refused, STEP_PASSWORD_COMMAND);
    EXPECT_STREQ(lastCheck.detail, "the password command failed: it exited with status 1: locked");
    ConfAuth = SASL_OAUTHBEARER;
    std::snprintf(ConfTokenCommand, sizeof ConfTokenCommand, "echo tok123");
    EXPECT_EQ(FetchSecret(), 0);
    EXPECT_STREQ(checkSecret, "tok123");
    EXPECT_STREQ(SaslToken(), "tok123");
    WipeSecret();
    std::snprintf(ConfTokenCommand, sizeof ConfTokenCommand, "true");
    EXPECT_EQ(FetchSecret(), -1);
    EXPECT_EQ(lastCheck.refused, STEP_TOKEN_COMMAND);
    DefaultConf();
}

}  // namespace
