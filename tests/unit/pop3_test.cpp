// One POP3 check against a scripted server on a socket pair: what the client
// sends, what it shows, and when it tells about mail.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "config/settings.h"
#include "control/report.h"
#include "fixture.h"
#include "mail/check.h"
#include "mail/pop3.h"
#include "mail/socket.h"
#include "notify/notify.h"

namespace {

struct Outcome {
    std::string sent;                // every byte the client sent
    std::vector<std::string> shown;  // the log screen's lines
};

class CheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetReadAhead();
        DefaultSettings();
        std::snprintf(POPUser, TEXT_SIZE, "ann");
        std::snprintf(POPPass, TEXT_SIZE, "pw");
        std::snprintf(POPServer, TEXT_SIZE, "pop.example.org");
        ReportErrors = 1;
        std::memset(oldMailMsg, 0, sizeof oldMailMsg);
        LoadPointerSet();
    }
    void TearDown() override { ResetReadAhead(); }

    // The server's lines are all queued first and its sending side shut, so
    // a missing reply is an end of stream, never a wait.
    Outcome Run(const std::vector<std::string> &server)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        std::string script;
        for (const auto &l : server)
            script += l + "\r\n";
        EXPECT_EQ(write(fds[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
        shutdown(fds[1], SHUT_WR);

        StderrCapture err;
        err.Start();
        RunCheck(fds[0]);
        EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << "the check left its descriptor open";
        Outcome out;
        out.shown = VelkLines(err.Stop());

        char chunk[4096];
        ssize_t r;
        while ((r = read(fds[1], chunk, sizeof chunk)) > 0)
            out.sent.append(chunk, static_cast<size_t>(r));
        close(fds[1]);
        return out;
    }
};

const std::string FULL_DIALOG = "USER ann\r\nPASS pw\r\nSTAT\r\nQUIT\r\n";

std::vector<std::string> MailLines(int pointer, const std::string &status)
{
    if (pointer == 0)
        return {};
    return {"pointer " + std::to_string(pointer) + " 5000 ms", "tone 420 Hz 200 ms",
            "box \"Ondrel v1.2\" 0x1030: You have New Mail!!\\n  " + status};
}

struct MailCase {
    const char *name;
    const char *stat;      // the STAT reply
    const char *oldBefore;
    int showNewOnly;
    int pointer;           // 0: not told
    const char *status;    // as told and remembered
    const char *oldAfter;
};

class NewMail : public CheckTest, public ::testing::WithParamInterface<MailCase> {};

TEST_P(NewMail, Decision)
{
    const MailCase &c = GetParam();
    std::snprintf(oldMailMsg, sizeof oldMailMsg, "%s", c.oldBefore);
    ShowNewOnly = c.showNewOnly;
    Outcome out = Run({"+OK ready", "+OK", "+OK", c.stat, "+OK bye"});
    EXPECT_EQ(out.sent, FULL_DIALOG);
    EXPECT_EQ(out.shown, MailLines(c.pointer, c.status));
    EXPECT_STREQ(oldMailMsg, c.oldAfter);
}

// 29 characters of a status too long to keep whole.
const char LONG_STATUS[] = "+OK 3 4096 octets waiting in the maildrop";
const char LONG_CUT[] = "+OK 3 4096 octets waiting in ";
static_assert(sizeof LONG_CUT == STATUS_SIZE);

INSTANTIATE_TEST_SUITE_P(
    Check, NewMail,
    ::testing::Values(
        MailCase{"NoMail", "+OK 0 0", "", 1, 0, "", ""},
        MailCase{"NoMailKeepsTheOldStatus", "+OK 0 0", "+OK 2 320", 1, 0, "", "+OK 2 320"},
        MailCase{"NoMailBlankFirst", " +OK 0 0", "", 1, 0, "", ""},
        MailCase{"NewMail", "+OK 2 320", "", 1, 204, "+OK 2 320", "+OK 2 320"},
        MailCase{"BlankFirst", " +OK 1 5", "", 1, 204, " +OK 1 5", " +OK 1 5"},
        MailCase{"TenMessages", "+OK 10 5000", "+OK 1 50", 1, 204, "+OK 10 5000", "+OK 10 5000"},
        // RFC 1939's count is a decimal number: a leading zero does not make it 0.
        MailCase{"LeadingZeroIsMail", "+OK 01 100", "", 1, 204, "+OK 01 100", "+OK 01 100"},
        MailCase{"TwoBlanksNoMail", "+OK  0 0", "", 1, 0, "", ""},
        MailCase{"TwoBlanksMail", "+OK  3 10", "", 1, 204, "+OK  3 10", "+OK  3 10"},
        MailCase{"ZerosNoMail", "+OK 00 0", "", 1, 0, "", ""},
        MailCase{"CountWithoutSize", "+OK 4", "", 1, 204, "+OK 4", "+OK 4"},
        // The password's bytes never show (nor are they remembered).
        MailCase{"PasswordInStatusMasked", "+OK 1 5 pw", "", 1, 204, "+OK 1 5 ***", "+OK 1 5 ***"},
        MailCase{"SameMailNewOnly", "+OK 2 320", "+OK 2 320", 1, 0, "", "+OK 2 320"},
        MailCase{"SameMailEveryTime", "+OK 2 320", "+OK 2 320", 0, 201, "+OK 2 320", "+OK 2 320"},
        MailCase{"LongStatusCut", LONG_STATUS, "", 1, 204, LONG_CUT, LONG_CUT},
        // Statuses equal in their first 29 characters are the same mail.
        MailCase{"LongStatusSameCut", "+OK 3 4096 octets waiting in your box", LONG_CUT, 1, 0, "", LONG_CUT},
        MailCase{"PlusSecondCountsAsOk", "x+OK 1 9", "", 1, 204, "x+OK 1 9", "x+OK 1 9"}),
    ByName());

struct NotifyCase {
    const char *name;
    int showMsgBox, quiet;
    std::vector<std::string> shown;
};

class Notify : public CheckTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(Notify, Effects)
{
    ShowMsgBox = GetParam().showMsgBox;
    Quiet = GetParam().quiet;
    EXPECT_EQ(Run({"+OK", "+OK", "+OK", "+OK 2 320"}).shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Check, Notify,
    ::testing::Values(NotifyCase{"BoxAndTone", 1, 0, MailLines(204, "+OK 2 320")},
                      NotifyCase{"BoxQuiet", 1, 1, {"pointer 204 5000 ms", MailLines(204, "+OK 2 320")[2]}},
                      NotifyCase{"ToneOnly", 0, 0, {"pointer 204 5000 ms", "tone 420 Hz 200 ms"}},
                      NotifyCase{"PointerOnly", 0, 1, {"pointer 204 5000 ms"}}),
    ByName());

struct StepCase {
    const char *name;
    std::vector<std::string> server;
    const char *user, *pass;
    int reportErrors;
    std::string sent;
    std::vector<std::string> shown;
};

class Steps : public CheckTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(Steps, SentAndShown)
{
    const StepCase &c = GetParam();
    std::snprintf(POPUser, TEXT_SIZE, "%s", c.user);
    std::snprintf(POPPass, TEXT_SIZE, "%s", c.pass);
    ReportErrors = c.reportErrors;
    Outcome out = Run(c.server);
    EXPECT_EQ(out.sent, c.sent);
    EXPECT_EQ(out.shown, c.shown);
}

std::vector<std::string> ErrorBox(const std::string &text)
{
    return {"box \"Ondrel v1.2\" 0x4040: " + text};
}

const std::string U = "USER ann\r\n", UP = U + "PASS pw\r\n", UPS = UP + "STAT\r\n";
const std::string LONG_ERR = "-ERR " + std::string(200, 'x');

INSTANTIATE_TEST_SUITE_P(
    Check, Steps,
    ::testing::Values(
        // A refused step never sends QUIT.
        StepCase{"GreetingNeedsPlusFirst", {" +OK ready"}, "ann", "pw", 1, "", ErrorBox("Error on Connect:  +OK ready")},
        StepCase{"GreetingNegative", {"-ERR busy"}, "ann", "pw", 1, "", ErrorBox("Error on Connect: -ERR busy")},
        // A server that closes at once is not silent.
        StepCase{"NoGreeting", {}, "ann", "pw", 1, "",
                 ErrorBox("Error on Connect: (connection closed by the server before its greeting)")},
        StepCase{"UserRefused", {"+OK", "-ERR who?"}, "ann", "pw", 1, U, ErrorBox("User Unknown MSG: -ERR who?")},
        StepCase{"UserEmptyReply", {"+OK", ""}, "ann", "pw", 1, U, ErrorBox("User Unknown MSG: ")},
        StepCase{"PassRefused", {"+OK", "+OK", "-ERR bad"}, "ann", "pw", 1, UP, ErrorBox("Password Wrong MSG: -ERR bad")},
        StepCase{"StatRefused", {"+OK", "+OK", "+OK", "-ERR locked"}, "ann", "pw", 1, UPS,
                 ErrorBox("Error on STAT: -ERR locked")},
        StepCase{"StatNoAnswer", {"+OK", "+OK", "+OK"}, "ann", "pw", 1, UPS,
                 ErrorBox("Error on STAT: (connection closed by the server)")},
        StepCase{"ErrorsNotReported", {"+OK", "-ERR who?"}, "ann", "pw", 0, U, {}},
        // A refusal for now (RFC 2449, RFC 3206) keeps the step's title and
        // the server's words, and says it is no wrong password.
        StepCase{"PassInUse", {"+OK", "+OK", "-ERR [IN-USE] Mailbox in use"}, "ann", "pw", 1, UP,
                 ErrorBox("Password Wrong MSG: -ERR [IN-USE] Mailbox in use (the mailbox is in use: try again later)")},
        StepCase{"PassLoginDelayLowerCase", {"+OK", "+OK", "-err [login-delay] wait"}, "ann", "pw", 1, UP,
                 ErrorBox("Password Wrong MSG: -err [login-delay] wait (too soon after the last login: try again "
                          "later)")},
        StepCase{"UserSysTemp", {"+OK", "-ERR [SYS/TEMP] try later"}, "ann", "pw", 1, U,
                 ErrorBox("User Unknown MSG: -ERR [SYS/TEMP] try later (a passing fault of the server: try again "
                          "later)")},
        StepCase{"PassAuthIsRefused", {"+OK", "+OK", "-ERR [AUTH] bad"}, "ann", "pw", 1, UP,
                 ErrorBox("Password Wrong MSG: -ERR [AUTH] bad")},
        StepCase{"PassSysPermIsRefused", {"+OK", "+OK", "-ERR [SYS/PERM] closed"}, "ann", "pw", 1, UP,
                 ErrorBox("Password Wrong MSG: -ERR [SYS/PERM] closed")},
        StepCase{"PassCodeWithoutEnd", {"+OK", "+OK", "-ERR [IN-USE Mailbox"}, "ann", "pw", 1, UP,
                 ErrorBox("Password Wrong MSG: -ERR [IN-USE Mailbox")},
        StepCase{"PassCodeAfterBlanks", {"+OK", "+OK", "-ERR  [IN-USE] x"}, "ann", "pw", 1, UP,
                 ErrorBox("Password Wrong MSG: -ERR  [IN-USE] x")},
        // The STAT refusal's code is not read: only a login is refused for now.
        StepCase{"StatInUseIsRefused", {"+OK", "+OK", "+OK", "-ERR [IN-USE] locked"}, "ann", "pw", 1, UPS,
                 ErrorBox("Error on STAT: -ERR [IN-USE] locked")},
        // A plain check refused where TLS was to be had: a hint, never a
        // second try with TLS or the password.
        StepCase{"GreetingOffersStls", {"+OK ready, STLS offered", "-ERR who?"}, "ann", "pw", 1, U,
                 ErrorBox("User Unknown MSG: -ERR who? (the server offers STLS: use pop3://pop.example.org)")},
        StepCase{"RefusalWantsTls", {"+OK Hello there.", "-ERR TLS required to log in."}, "ann", "pw", 1, U,
                 ErrorBox("User Unknown MSG: -ERR TLS required to log in. (the server wants TLS: use "
                          "pop3://pop.example.org)")},
        // The box keeps 80 bytes of the detail: the server's words come first.
        StepCase{"RefusalWantsSsl", {"+OK", "+OK", "-ERR [AUTH] Plaintext disallowed on non-secure (SSL/TLS) connections"},
                 "ann", "pw", 1, UP,
                 ErrorBox("Password Wrong MSG: -ERR [AUTH] Plaintext disallowed on non-secure (SSL/TLS) connections "
                          "(the server")},
        // Only the whole word counts.
        StepCase{"TlsInsideAWordNoHint", {"+OK", "-ERR TLSv1 STLSX HTTPS"}, "ann", "pw", 1, U,
                 ErrorBox("User Unknown MSG: -ERR TLSv1 STLSX HTTPS")},
        // After the greeting, "+" second is as good as "+" first.
        StepCase{"PlusSecondAccepted", {"+OK", " +OK", "x+", " +OK 0 0"}, "ann", "pw", 1, UPS + "QUIT\r\n", {}},
        // ... but a reply that starts with "-" is negative.
        StepCase{"MinusFirstPlusSecond", {"+OK", "-+ERR", "+OK", "+OK 0 0"}, "ann", "pw", 1, U,
                 ErrorBox("User Unknown MSG: -+ERR")},
        StepCase{"StatMinusPlus", {"+OK", "+OK", "+OK", "-+OK 2 320"}, "ann", "pw", 1, UPS,
                 ErrorBox("Error on STAT: -+OK 2 320")},
        // A STAT reply without RFC 1939's count says nothing about mail.
        StepCase{"StatBareOk", {"+OK", "+OK", "+OK", "+OK"}, "ann", "pw", 1, UPS, ErrorBox("Error on STAT: +OK")},
        StepCase{"StatNegativeCount", {"+OK", "+OK", "+OK", "+OK -1 0"}, "ann", "pw", 1, UPS,
                 ErrorBox("Error on STAT: +OK -1 0")},
        StepCase{"StatNulBeforeCount", {"+OK", "+OK", "+OK", std::string("+OK\0 0 0", 8)}, "ann", "pw", 1, UPS,
                 ErrorBox("Error on STAT: +OK")},
        StepCase{"StatCountNotANumber", {"+OK", "+OK", "+OK", "+OK 2x 320"}, "ann", "pw", 1, UPS,
                 ErrorBox("Error on STAT: +OK 2x 320")},
        StepCase{"StatWordsOnly", {"+OK", "+OK", "+OK", "+OK mailbox ready"}, "ann", "pw", 1, UPS,
                 ErrorBox("Error on STAT: +OK mailbox ready")},
        // A reply longer than RFC 1939's 512 bytes is that step's failure,
        // and its rest is never read as the next reply.
        StepCase{"Greeting511CharsTooLong", {"+OK" + std::string(508, 'g'), "+OK", "+OK", "+OK 0 0"}, "ann", "pw", 1,
                 "", ErrorBox("Error on Connect: (reply too long)")},
        StepCase{"UserReplyTooLong", {"+OK", "+OK " + std::string(600, 'u'), "+OK", "+OK 1 1"}, "ann", "pw", 1, U,
                 ErrorBox("User Unknown MSG: (reply too long)")},
        StepCase{"StatReplyTooLong", {"+OK", "+OK", "+OK", "+OK 1 1 " + std::string(600, 's')}, "ann", "pw", 1, UPS,
                 ErrorBox("Error on STAT: (reply too long)")},
        // A server that echoes the command does not put the password in a box.
        StepCase{"PasswordEchoMasked", {"+OK", "+OK", "-ERR rejected: PASS secretpw, secretpw!"}, "ann", "secretpw", 1,
                 "USER ann\r\nPASS secretpw\r\n", ErrorBox("Password Wrong MSG: -ERR rejected: PASS ***, ***!")},
        StepCase{"PasswordInUserReplyMasked", {"+OK", "-ERR no user annsecret"}, "annsecret", "secret", 1,
                 "USER annsecret\r\n", ErrorBox("User Unknown MSG: -ERR no user ann***")},
        // A line break in a name would end the command and start another.
        StepCase{"UserWithCrLf", {"+OK", "+OK", "+OK", "+OK 0 0"}, "ann\r\nDELE 1", "pw", 1, "",
                 ErrorBox("User Unknown MSG: (holds a line break: not sent)")},
        StepCase{"PassWithLf", {"+OK", "+OK", "+OK", "+OK 0 0"}, "ann", "pw\nDELE 1", 1, U,
                 ErrorBox("Password Wrong MSG: (holds a line break: not sent)")},
        StepCase{"PassWithCr", {"+OK", "+OK", "+OK", "+OK 0 0"}, "ann", "p\rw", 1, U,
                 ErrorBox("Password Wrong MSG: (holds a line break: not sent)")},
        StepCase{"PercentSentUnchanged", {"+OK", "+OK", "+OK", "+OK 0 0"}, "a%sb%n", "%d%%", 1,
                 "USER a%sb%n\r\nPASS %d%%\r\nSTAT\r\nQUIT\r\n", {}},
        StepCase{"DetailCutTo80Bytes", {"+OK", LONG_ERR}, "ann", "pw", 1, U,
                 ErrorBox("User Unknown MSG: " + LONG_ERR.substr(0, 80))},
        // RFC 1939: a response may be 512 bytes with its CR LF; each is one line.
        StepCase{"Greeting299Chars", {"+OK" + std::string(296, 'g'), "+OK", "+OK", "+OK 0 0"}, "ann", "pw", 1,
                 UPS + "QUIT\r\n", {}},
        StepCase{"Greeting510Chars", {"+OK" + std::string(507, 'g'), "+OK", "+OK", "+OK 0 0"}, "ann", "pw", 1,
                 UPS + "QUIT\r\n", {}},
        // What the server says never reaches a terminal raw.
        StepCase{"ControlBytesEscaped", {"+OK", "-ERR \x1b[2J\x07\\"}, "ann", "pw", 1, U,
                 ErrorBox("User Unknown MSG: -ERR \\x1b[2J\\x07\\\\")}),
    ByName());

// A connection that ends (or is reset) ends the check at once: nothing is
// tried again on it, so the failed receive is told once. The check keeps
// its reason; only the watcher (RunCheck) writes it.
TEST_F(CheckTest, EndOfStreamIsToldOnce)
{
    ReportErrors = 0;  // no box: the receive's line alone
    for (bool watcher : {false, true}) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ASSERT_EQ(write(fds[1], "+OK\r\n+O", 6), 6);
        shutdown(fds[1], SHUT_WR);
        StderrCapture err;
        err.Start();
        if (watcher)
            RunCheck(fds[0]);
        else
            CheckMailbox(fds[0]);
        std::string said = err.Stop();
        close(fds[1]);
        EXPECT_EQ(said, watcher ? "Error on socket recv: connection closed by the server\n" : "") << watcher;
        EXPECT_EQ(lastCheck.refused, STEP_USER);
        EXPECT_EQ(lastCheck.noAnswer, NO_ANSWER_CLOSED);
        ASSERT_EQ(lastCheck.recvFailures, 1);
        EXPECT_STREQ(lastCheck.recvWhy[0], "connection closed by the server");
    }
}

// What the --check output and every other reader of lastCheck see is masked too.
TEST_F(CheckTest, RefusedDetailHoldsNoPassword)
{
    std::snprintf(POPPass, TEXT_SIZE, "hunter2");
    Run({"+OK", "+OK", "-ERR PASS hunter2 refused"});
    EXPECT_EQ(lastCheck.refused, STEP_PASS);
    EXPECT_STREQ(lastCheck.detail, "-ERR PASS *** refused");
}

struct NumbersCase {
    const char *name;
    const char *stat;
    long count, octets;
};

class StatNumbers : public CheckTest, public ::testing::WithParamInterface<NumbersCase> {};

TEST_P(StatNumbers, AsRfc1939GivesThem)
{
    Run({"+OK", "+OK", "+OK", GetParam().stat});
    EXPECT_EQ(lastCheck.count, GetParam().count);
    EXPECT_EQ(lastCheck.octets, GetParam().octets);
}

INSTANTIATE_TEST_SUITE_P(Check, StatNumbers,
                         ::testing::Values(NumbersCase{"Both", "+OK 2 320", 2, 320},
                                           NumbersCase{"Empty", "+OK 0 0", 0, 0},
                                           NumbersCase{"BlankFirst", " +OK 7 70", 7, 70},
                                           NumbersCase{"NoSize", "+OK 3", 3, -1},
                                           NumbersCase{"SizeNotANumber", "+OK 3 big", 3, -1},
                                           NumbersCase{"NoCount", "+OK", -1, -1},
                                           NumbersCase{"Huge", "+OK 99999999999999999999999 1", LONG_MAX, 1}),
                         ByName());

TEST_F(CheckTest, LinesOneServerSentAheadNeverReachTheNext)
{
    // The first server sends a stray line right behind its STAT reply.
    Outcome first = Run({"+OK", "+OK", "+OK", "+OK 0 0\r\n-ERR stray"});
    EXPECT_EQ(first.sent, FULL_DIALOG);
    Outcome second = Run({"+OK ready", "+OK", "+OK", "+OK 0 0"});
    EXPECT_EQ(second.sent, FULL_DIALOG);
    EXPECT_EQ(second.shown, std::vector<std::string>{});
}

}  // namespace

namespace {

// Servers lock the mailbox for a session: nobody may be told anything, and
// so no box may wait for a person, before the session is over.
TEST_F(CheckTest, SessionEndsBeforeAnythingIsShown)
{
    struct Case {
        std::vector<std::string> server;
        std::string sent;
    } cases[] = {
        {{"+OK", "+OK", "+OK", "+OK 2 320"}, FULL_DIALOG},
        {{"+OK", "-ERR who?"}, U},
    };
    for (const Case &c : cases) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        std::string script;
        for (const auto &l : c.server)
            script += l + "\r\n";
        ASSERT_EQ(write(fds[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
        shutdown(fds[1], SHUT_WR);

        StderrCapture err;
        err.Start();
        CheckMailbox(fds[0]);
        EXPECT_EQ(VelkLines(err.Stop()), std::vector<std::string>{}) << "shown while the session was open";
        EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
        std::string sent;
        char chunk[4096];
        ssize_t r;
        while ((r = read(fds[1], chunk, sizeof chunk)) > 0)  // ends: the client closed its side
            sent.append(chunk, static_cast<size_t>(r));
        EXPECT_EQ(sent, c.sent);
        close(fds[1]);

        err.Start();
        ReportCheck();
        EXPECT_FALSE(VelkLines(err.Stop()).empty()) << "nothing told after the session";
    }
}

}  // namespace
