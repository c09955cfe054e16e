// The protocol tables the scheme rows name: what every table must hold,
// the state --check keeps, and IMAP's check and push through its table on a
// real connection (who closes it, what is sent when the push ends).
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "config/settings.h"
#include "control/report.h"
#include "fixture.h"
#include "mail/check.h"
#include "mail/protocol.h"
#include "mail/server.h"
#include "mail/socket.h"

namespace {

// Every table a scheme names: a check and a state; push members all there
// or all null (the poll loop calls them all once it keeps a connection).
TEST(ProtocolTable, EverySchemeHasAWholeTable)
{
    for (const char *text : {"h", "pop3+insecure://h", "pop3://h", "pop3s://h", "imap+insecure://h", "imap://h",
                             "imaps://h"}) {
        const ProtocolOps *ops = ServerProtocolOf(text);
        ASSERT_NE(ops, nullptr) << text;
        EXPECT_TRUE(ops->name && ops->check && ops->stateFile && ops->stateLoad && ops->stateText) << text;
        int push = !!ops->pushStart + !!ops->pushRead + !!ops->pushRenew + !!ops->pushStop;
        EXPECT_TRUE(push == 0 || push == 4) << text << ": " << push << " of the 4 push members";
    }
    EXPECT_EQ(ServerProtocolOf("h"), DefaultProtocol());
    EXPECT_EQ(ServerProtocolOf("imap://h"), ServerProtocolOf("imaps://h"));
    EXPECT_NE(ServerProtocolOf("imap://h"), DefaultProtocol());
    EXPECT_NE(ServerProtocolOf("imap://h")->stateFile, std::string(DefaultProtocol()->stateFile));
}

struct StateCase {
    const char *name;
    const char *server;  // names the protocol
    const char *file;    // what the state file holds
    const char *kept;    // what the table says it keeps after taking it
};

class ProtocolState : public ::testing::TestWithParam<StateCase> {};

TEST_P(ProtocolState, TakesWhatItCanKeep)
{
    const StateCase &c = GetParam();
    const ProtocolOps *ops = ServerProtocolOf(c.server);
    ops->stateLoad(c.file);
    char text[64];
    ops->stateText(text, sizeof text);
    EXPECT_STREQ(text, c.kept);
    ops->stateLoad("");
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, ProtocolState,
    ::testing::Values(StateCase{"Pop3Status", "h", "+OK 2 320", "+OK 2 320"},
                      StateCase{"Pop3Nothing", "h", "", ""},
                      // The status keeps 29 characters, as a check compares them.
                      StateCase{"Pop3Cut", "h", "+OK 3 4096 octets waiting in the maildrop", "+OK 3 4096 octets waiting in "},
                      StateCase{"ImapMarks", "imap://h", "7 200", "7 200"},
                      StateCase{"ImapNothing", "imap://h", "", "-1 -1"},
                      // A file that does not read as two numbers remembers nothing.
                      StateCase{"ImapOneNumber", "imap://h", "7", "-1 -1"},
                      StateCase{"ImapNegative", "imap://h", "-3 5", "-1 -1"},
                      StateCase{"ImapTrailing", "imap://h", "7 200 x", "-1 -1"},
                      StateCase{"ImapWords", "imap://h", "seven 200", "-1 -1"},
                      // RFC 9051: both are nz-numbers, 1 to 4294967295.
                      StateCase{"ImapAtTheLimit", "imap://h", "4294967295 4294967295", "4294967295 4294967295"},
                      StateCase{"ImapBeyond32Bits", "imap://h", "7 4294967296", "-1 -1"},
                      StateCase{"ImapZero", "imap://h", "0 200", "-1 -1"}),
    ByName());

// IMAP through its table on a connection from Socket: the server's script
// is sent whole at once (then its sending side shut), what velk sent is
// read once velk closed.
class ImapTable : public PeerTest {
protected:
    // Connects, and the peer sends script; unless more is to come (Send),
    // its sending side is shut then.
    int Connect(const std::string &script, bool more = false)
    {
        int s = PeerTest::Connect("imap+insecure://", "", true);
        Send(script);
        if (!more)
            shutdown(peer, SHUT_WR);
        return s;
    }

    void Send(const std::string &text) { EXPECT_TRUE(Write(peer, text)) << "not sent whole"; }
};

const std::string LOGIN = "a1 LOGIN \"ann\" \"pw\"\r\n";
const std::string STATUS = " STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)\r\n";
const std::string COUNTED = "* STATUS INBOX (MESSAGES 1 UNSEEN 1 UIDNEXT 2 UIDVALIDITY 5)\r\n";
const std::string EXAMINED = "* 1 EXISTS\r\na3 OK [READ-ONLY] done\r\n+ idling\r\n";

struct KeepCase {
    const char *name;
    std::string script;  // the server's
    int keep;            // the check is asked to keep the connection
    int kept;            // and it did
    std::string sent;
};

class ImapKeep : public ImapTable, public ::testing::WithParamInterface<KeepCase> {};

// A kept connection is the push members' until pushStop, which ends the
// IDLE and the session politely and closes it; one not kept is closed by
// the check, after LOGOUT.
TEST_P(ImapKeep, ClosedByTheCheckOrByPushStop)
{
    const KeepCase &c = GetParam();
    int s = Connect(c.script);
    ASSERT_GE(s, 0);
    const ProtocolOps *ops = SockProtocol(s);
    EXPECT_EQ(CheckMailbox(s, c.keep), c.kept);
    EXPECT_EQ(lastCheck.refused, STEP_NONE);
    EXPECT_STREQ(lastCheck.status, "1 unseen of 1");
    if (c.kept) {
        EXPECT_NE(fcntl(s, F_GETFD), -1) << "the kept connection was closed";
        EXPECT_EQ(ops->pushStart(s), 0);
        ops->pushStop(s);
    }
    EXPECT_EQ(fcntl(s, F_GETFD), -1) << "the connection was left open";
    EXPECT_EQ(Sent(), c.sent);
}

// RFC 9051 6.2.3: the capabilities may change at LOGIN. Where the watcher
// would keep the connection they are asked again unless the login brought
// them (in its OK, or untagged before it); a check that only counts never
// asks.
INSTANTIATE_TEST_SUITE_P(
    Protocol, ImapKeep,
    ::testing::Values(
        KeepCase{"IdleKeptThenStopped",
                 "* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\na1 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n" + COUNTED +
                     "a2 OK\r\n" + EXAMINED,
                 1, 1, LOGIN + "a2" + STATUS + "a3 EXAMINE INBOX\r\na4 IDLE\r\nDONE\r\na5 LOGOUT\r\n"},
        KeepCase{"IdleNotAsked", "* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\na1 OK\r\n" + COUNTED + "a2 OK\r\n", 0, 0,
                 LOGIN + "a2" + STATUS + "a3 LOGOUT\r\n"},
        KeepCase{"NoIdleLogsOut", "* OK [CAPABILITY IMAP4rev1] ready\r\na1 OK [CAPABILITY IMAP4rev1] in\r\n" +
                                      COUNTED + "a2 OK\r\n",
                 1, 0, LOGIN + "a2" + STATUS + "a3 LOGOUT\r\n"},
        KeepCase{"IdleNamedOnlyAfterLogin",
                 "* OK [CAPABILITY IMAP4rev1] ready\r\na1 OK\r\n* CAPABILITY IMAP4rev1 IDLE\r\na2 OK\r\n" + COUNTED +
                     "a3 OK\r\n* 1 EXISTS\r\na4 OK [READ-ONLY] done\r\n+ idling\r\n",
                 1, 1,
                 LOGIN + "a2 CAPABILITY\r\na3" + STATUS + "a4 EXAMINE INBOX\r\na5 IDLE\r\nDONE\r\na6 LOGOUT\r\n"},
        KeepCase{"IdleGoneAfterLogin",
                 "* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\na1 OK\r\n* CAPABILITY IMAP4rev1\r\na2 OK\r\n" + COUNTED +
                     "a3 OK\r\n",
                 1, 0, LOGIN + "a2 CAPABILITY\r\na3" + STATUS + "a4 LOGOUT\r\n"},
        KeepCase{"UntaggedListDuringLogin",
                 "* OK [CAPABILITY IMAP4rev1] ready\r\n* CAPABILITY IMAP4rev1 IDLE\r\na1 OK\r\n" + COUNTED +
                     "a2 OK\r\n" + EXAMINED,
                 1, 1, LOGIN + "a2" + STATUS + "a3 EXAMINE INBOX\r\na4 IDLE\r\nDONE\r\na5 LOGOUT\r\n"}),
    ByName());

struct QuietCase {
    const char *name;
    std::string events;  // what the server says while idling, before DONE's answer
    int unseen;          // the count's: 1 of 2 before
    std::string uid;     // the highest UID (2 before)
    int isNew, quiet;
};

class ImapQuiet : public ImapTable, public ::testing::WithParamInterface<QuietCase> {};

// A count on the push connection that the server's word prompted, to which
// nothing arrived and whose unseen messages did not grow, is told quietly
// (control/report.cpp shows no notice for it); one the user asked for
// (pushRenew with nothing from the server) or with more unseen is not.
TEST_P(ImapQuiet, ACountThatOnlyFell)
{
    const QuietCase &c = GetParam();
    int s = Connect("* OK [CAPABILITY IMAP4rev1 IDLE ESEARCH] ready\r\na1 OK [CAPABILITY IMAP4rev1 IDLE ESEARCH]\r\n"
                    "* STATUS INBOX (MESSAGES 2 UNSEEN 1 UIDNEXT 3 UIDVALIDITY 5)\r\na2 OK\r\n"
                    "* 2 EXISTS\r\n* OK [UIDNEXT 3] next\r\na3 OK [READ-ONLY] done\r\n+ idling\r\n" +
                        c.events,
                    true);
    ASSERT_GE(s, 0);
    const ProtocolOps *ops = SockProtocol(s);
    ASSERT_EQ(CheckMailbox(s, 1), 1);
    ASSERT_EQ(ops->pushStart(s), 0);
    // The server's word makes velk count by itself; without one, the user's
    // "Check now" does.
    auto done = [&] { return SentNow().find("DONE\r\n") != std::string::npos; };
    if (c.events.empty())
        ASSERT_EQ(ops->pushRenew(s, 1), 0);
    else
        ASSERT_EQ(ReadUntil(s, ops, done), 0);
    ASSERT_TRUE(done()) << SentNow();
    Send("a4 OK\r\n* ESEARCH (TAG \"a5\") COUNT " + std::to_string(c.unseen) + "\r\na5 OK\r\n* 1 FETCH (UID " + c.uid +
         ")\r\na6 OK\r\n+ idling\r\n");
    EXPECT_EQ(ReadUntil(s, ops, [] { return false; }), 1) << SentNow();
    EXPECT_EQ(lastCheck.unseen, c.unseen);
    EXPECT_EQ(lastCheck.isNew, c.isNew);
    EXPECT_EQ(lastCheck.quiet, c.quiet);
    ops->pushStop(s);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, ImapQuiet,
    ::testing::Values(QuietCase{"ReadElsewhere", "* 2 FETCH (FLAGS (\\Seen))\r\n", 0, "2", 0, 1},
                      QuietCase{"FlaggedElsewhere", "* 1 FETCH (UID 1 FLAGS (\\Flagged))\r\n", 1, "2", 0, 1},
                      QuietCase{"Expunged", "* 1 EXPUNGE\r\n", 1, "2", 0, 1},
                      QuietCase{"MarkedUnreadElsewhere", "* 1 FETCH (FLAGS ())\r\n", 2, "2", 0, 0},
                      QuietCase{"CheckNow", "", 1, "2", 0, 0},
                      QuietCase{"Arrived", "* 3 EXISTS\r\n", 2, "3", 1, 0},
                      QuietCase{"ArrivedAndOneRead", "* 3 EXISTS\r\n* 1 FETCH (FLAGS (\\Seen))\r\n", 1, "3", 1, 0}),
    ByName());

// A refused step closes the connection (no LOGOUT) whatever keep asked.
TEST_F(ImapTable, RefusedIsClosedWithoutLogout)
{
    int s = Connect("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\na1 NO [AUTHENTICATIONFAILED] wrong\r\n");
    ASSERT_GE(s, 0);
    EXPECT_EQ(CheckMailbox(s, 1), 0);
    EXPECT_EQ(lastCheck.refused, STEP_LOGIN);
    EXPECT_EQ(fcntl(s, F_GETFD), -1);
    EXPECT_EQ(Sent(), LOGIN);
}

// The watcher says IMAP's failed receive on standard error as it says
// POP3's: RunCheck serves both.
TEST_F(ImapTable, RunCheckSaysTheFailedReceive)
{
    int s = Connect("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n");
    ASSERT_GE(s, 0);
    StderrCapture err;
    err.Start();
    EXPECT_EQ(RunCheck(s, 1), 0);
    EXPECT_EQ(err.Stop(), "Error on socket recv: connection closed by the server\n");
    EXPECT_EQ(lastCheck.refused, STEP_LOGIN_FAULT);
    EXPECT_EQ(lastCheck.noAnswer, NO_ANSWER_CLOSED);
    EXPECT_EQ(fcntl(s, F_GETFD), -1);
}

}  // namespace
