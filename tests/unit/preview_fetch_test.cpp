// The preview's fetching on a real connection against a scripted server:
// what IMAP's check and IDLE ask (BODY.PEEK of the header fields, in the
// count's step) and POP3's (CAPA, UIDL, TOP n 0), what reaches the list,
// hostile answers (a huge header, a lying literal size, a FETCH not asked,
// flag changes mixed in, endless or dot-stuffed replies), and that with the
// preview off the lines sent are what they always were.
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "config/conf.h"
#include "config/settings.h"
#include "fixture.h"
#include "mail/check.h"
#include "mail/imapparse.h"
#include "mail/preview.h"
#include "mail/protocol.h"
#include "mail/socket.h"
#include "platform/clock.h"

namespace {

class PreviewPeer : public PeerTest {
protected:
    void SetUp() override
    {
        PeerTest::SetUp();
        ConfPreview = 1;
        ResetPreview();
    }
    void TearDown() override
    {
        ConfPreview = 0;
        PeerTest::TearDown();
        ResetPreview();
    }
};

std::string Header(const std::string &subject)
{
    return "From: Alice Example <alice@example.net>\r\nSubject: " + subject +
           "\r\nDate: Thu, 31 Dec 2026 10:00:00 +0000\r\n\r\n";
}

// An answer to the preview's FETCH: message seq, its UID, its header block.
std::string Fetched(int seq, int uid, const std::string &header)
{
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
           " BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}

std::string Subjects()
{
    std::string s;
    for (int i = 0; i < lastPreview.count; i++)
        s += (i ? "|" : "") + std::to_string(lastPreview.entry[i].uid) + ":" + lastPreview.entry[i].subject;
    return s;
}

const std::string GREETING = "* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\na1 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n";
const std::string LOGIN = "a1 LOGIN \"ann\" \"pw\"\r\n";
const std::string STATUS = " STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)\r\n";
const std::string PEEK = " (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])\r\n";

struct ImapCase {
    const char *name;
    const char *state;     // the last notice's UIDVALIDITY and UIDNEXT, as --check keeps them
    long messages, uidnext;
    std::string answers;   // after STATUS's OK: EXAMINE's and FETCH's
    std::string sent;      // after STATUS
    std::string preview;   // UID:subject, newest first
    long more;
};

class ImapPreview : public PreviewPeer, public ::testing::WithParamInterface<ImapCase> {};

// The check: EXAMINE and the FETCH in one write once STATUS says mail is
// new; the count stands whatever the preview's answers are.
TEST_P(ImapPreview, Check)
{
    const ImapCase &c = GetParam();
    const ProtocolOps *ops = ServerProtocolOf("imap://h");
    ops->stateLoad(c.state);
    std::string status = "* STATUS INBOX (MESSAGES " + std::to_string(c.messages) + " UNSEEN 2 UIDNEXT " +
                         std::to_string(c.uidnext) + " UIDVALIDITY 5)\r\na2 OK\r\n";
    int s = Connect("imap+insecure://", GREETING + status + c.answers);
    ASSERT_GE(s, 0);
    EXPECT_EQ(CheckMailbox(s, 0), 0);
    EXPECT_EQ(lastCheck.refused, STEP_NONE) << lastCheck.detail;
    EXPECT_EQ(lastCheck.unseen, 2);
    EXPECT_EQ(lastCheck.uidnext, c.uidnext);
    EXPECT_EQ(Sent(), LOGIN + "a2" + STATUS + c.sent);
    EXPECT_EQ(Subjects(), c.preview);
    EXPECT_EQ(lastPreview.more, c.more);
    ops->stateLoad("");
}

const std::string EXAMINE_OK = "* 3 EXISTS\r\na3 OK [READ-ONLY] done\r\n";
const std::string BIG(100000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Fetch, ImapPreview,
    ::testing::Values(
        // No notice before: the newest messages are all new.
        ImapCase{"FirstCheck", "", 3, 4,
                 EXAMINE_OK + Fetched(1, 1, Header("One")) + Fetched(2, 2, Header("Two")) +
                     Fetched(3, 3, Header("Three")) + "a4 OK\r\n",
                 "a3 EXAMINE INBOX\r\na4 FETCH 1:*" + PEEK + "a5 LOGOUT\r\n", "3:Three|2:Two|1:One", 0},
        // UIDs from the last notice's UIDNEXT (3) are new: two at most, the
        // last two by sequence number.
        ImapCase{"OnlyTheNew", "5 3", 3, 5,
                 EXAMINE_OK + Fetched(2, 3, Header("Three")) + Fetched(3, 4, Header("Four")) + "a4 OK\r\n",
                 "a3 EXAMINE INBOX\r\na4 FETCH 2:*" + PEEK + "a5 LOGOUT\r\n", "4:Four|3:Three", 0},
        // Answers for a message not asked, a UID before the new ones or
        // beyond UIDNEXT, a FETCH without a UID, flags: none is taken.
        ImapCase{"NotAsked", "5 3", 3, 5,
                 EXAMINE_OK + Fetched(1, 3, Header("Seq not asked")) + Fetched(2, 2, Header("Old")) +
                     Fetched(3, 9, Header("Beyond")) + "* 3 FETCH (BODY[HEADER.FIELDS (FROM)] {6}\r\nFrom:x)\r\n" +
                     "* 2 FETCH (FLAGS (\\Seen))\r\n" + Fetched(3, 4, Header("Four")) + "a4 OK\r\n",
                 "a3 EXAMINE INBOX\r\na4 FETCH 2:*" + PEEK + "a5 LOGOUT\r\n", "4:Four", 0},
        // The text of a header is never read as the response's: a subject
        // saying "UID 99" or "FLAGS" is a subject.
        ImapCase{"HeaderTextIsNotResponse", "5 3", 3, 4,
                 EXAMINE_OK + Fetched(3, 3, "Subject: UID 99 FLAGS (Seen)\r\n\r\n") + "a4 OK\r\n",
                 "a3 EXAMINE INBOX\r\na4 FETCH 3:*" + PEEK + "a5 LOGOUT\r\n", "3:UID 99 FLAGS (Seen)", 0},
        // More new than the preview holds: the newest five, the rest counted.
        ImapCase{"MoreThanFive", "5 3", 12, 11,
                 "* 12 EXISTS\r\na3 OK\r\n" + Fetched(8, 6, Header("6")) + Fetched(9, 7, Header("7")) +
                     Fetched(10, 8, Header("8")) + Fetched(11, 9, Header("9")) + Fetched(12, 10, Header("10")) +
                     "a4 OK\r\n",
                 "a3 EXAMINE INBOX\r\na4 FETCH 8:*" + PEEK + "a5 LOGOUT\r\n", "10:10|9:9|8:8|7:7|6:6", 3},
        // A header block of 100 KB: its first PREVIEW_HEADER_MAX bytes are
        // read as the header, the rest dropped, the response read on.
        ImapCase{"HugeHeader", "5 3", 3, 4,
                 EXAMINE_OK + Fetched(3, 3, Header("Big") + BIG) + "a4 OK\r\n",
                 "a3 EXAMINE INBOX\r\na4 FETCH 3:*" + PEEK + "a5 LOGOUT\r\n", "3:Big", 0},
        ImapCase{"HugeSubject", "5 3", 3, 4, EXAMINE_OK + Fetched(3, 3, "Subject: " + BIG + "\r\n") + "a4 OK\r\n",
                 "a3 EXAMINE INBOX\r\na4 FETCH 3:*" + PEEK + "a5 LOGOUT\r\n",
                 "3:" + std::string(PREVIEW_SUBJECT_SIZE - 4, 'x') + "\u2026", 0},
        // A size beyond the bound is refused unread; one the server does not
        // keep to ends with the connection: no LOGOUT, the count stands.
        ImapCase{"LyingSizeHuge", "5 3", 3, 4,
                 EXAMINE_OK + "* 3 FETCH (UID 3 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {99999999999999999999}\r\n" +
                     Header("Lie") + ")\r\na4 OK\r\n",
                 "a3 EXAMINE INBOX\r\na4 FETCH 3:*" + PEEK, "", 0},
        ImapCase{"LyingSizeShort", "5 3", 3, 4,
                 EXAMINE_OK + "* 3 FETCH (UID 3 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {5000}\r\n" + Header("Lie") +
                     ")\r\na4 OK\r\n",
                 "a3 EXAMINE INBOX\r\na4 FETCH 3:*" + PEEK, "", 0},
        ImapCase{"ExamineRefused", "5 3", 3, 4, "a3 NO no\r\na4 BAD no mailbox\r\n",
                 "a3 EXAMINE INBOX\r\na4 FETCH 3:*" + PEEK, "", 0},
        ImapCase{"FetchRefused", "5 3", 3, 4, EXAMINE_OK + "a4 BAD what\r\n",
                 "a3 EXAMINE INBOX\r\na4 FETCH 3:*" + PEEK + "a5 LOGOUT\r\n", "", 0},
        // Nothing new since the last notice: nothing more is asked.
        ImapCase{"NothingNew", "5 4", 3, 4, "", "a3 LOGOUT\r\n", "", 0}),
    ByName());

// With the preview off the check sends what it always sent.
TEST_F(PreviewPeer, ImapCheckOffSendsAsBefore)
{
    ConfPreview = 0;
    const ProtocolOps *ops = ServerProtocolOf("imap://h");
    ops->stateLoad("");
    int s = Connect("imap+insecure://",
                    GREETING + "* STATUS INBOX (MESSAGES 3 UNSEEN 2 UIDNEXT 4 UIDVALIDITY 5)\r\na2 OK\r\n");
    ASSERT_GE(s, 0);
    EXPECT_EQ(CheckMailbox(s, 0), 0);
    EXPECT_EQ(Sent(), LOGIN + "a2" + STATUS + "a3 LOGOUT\r\n");
    EXPECT_EQ(lastPreview.count, 0);
    ops->stateLoad("");
}

// A check kept for IDLE that examined INBOX for the preview idles on it:
// no second EXAMINE.
TEST_F(PreviewPeer, KeptCheckExaminesOnce)
{
    const ProtocolOps *ops = ServerProtocolOf("imap://h");
    ops->stateLoad("5 3");
    int s = Connect("imap+insecure://",
                    GREETING + "* STATUS INBOX (MESSAGES 3 UNSEEN 2 UIDNEXT 4 UIDVALIDITY 5)\r\na2 OK\r\n" + EXAMINE_OK +
                        Fetched(3, 3, Header("New")) + "a4 OK\r\n+ idling\r\n");
    ASSERT_GE(s, 0);
    ASSERT_EQ(CheckMailbox(s, 1), 1);
    EXPECT_EQ(Subjects(), "3:New");
    EXPECT_EQ(ops->pushStart(s), 0);
    ops->pushStop(s);
    EXPECT_EQ(Sent(), LOGIN + "a2" + STATUS + "a3 EXAMINE INBOX\r\na4 FETCH 3:*" + PEEK +
                          "a5 IDLE\r\nDONE\r\na6 LOGOUT\r\n");
    ops->stateLoad("");
}

struct IdleCase {
    const char *name;
    int preview;
    std::string events;   // while idling
    std::string fetch;    // the count's FETCH velk sends
    std::string answers;  // to it
    std::string preview_;
    int isNew = 1;     // the count's
    long uidnext = 4;
};

class ImapIdlePreview : public PreviewPeer, public ::testing::WithParamInterface<IdleCase> {};

// Under IDLE the header fields come with the count's own FETCH: no step
// more, no wait more. Flag changes mixed in are not a preview.
TEST_P(ImapIdlePreview, InTheCountsStep)
{
    const IdleCase &c = GetParam();
    ConfPreview = c.preview;
    const ProtocolOps *ops = ServerProtocolOf("imap://h");
    ops->stateLoad("5 3");
    int s = Connect("imap+insecure://",
                    GREETING + "* STATUS INBOX (MESSAGES 2 UNSEEN 1 UIDNEXT 3 UIDVALIDITY 5)\r\na2 OK\r\n"
                               "* 2 EXISTS\r\n* OK [UIDNEXT 3] next\r\na3 OK [READ-ONLY] done\r\n+ idling\r\n" +
                        c.events,
                    true);
    ASSERT_GE(s, 0);
    ASSERT_EQ(CheckMailbox(s, 1), 1);
    ASSERT_EQ(ops->pushStart(s), 0);
    for (long end = NowMs() + 10000; SentNow().find("DONE\r\n") == std::string::npos && NowMs() < end;)
        ASSERT_EQ(ReadUntil(s, ops), 0);
    Send("a4 OK\r\n* SEARCH 2 3\r\na5 OK\r\n");
    for (long end = NowMs() + 10000; SentNow().find("a6 ") == std::string::npos && NowMs() < end;)
        ASSERT_EQ(ReadUntil(s, ops), 0);
    Send(c.answers + "a6 OK\r\n+ idling\r\n");
    EXPECT_EQ(ReadUntil(s, ops), 1) << SentNow();
    EXPECT_EQ(lastCheck.isNew, c.isNew);
    EXPECT_EQ(lastCheck.uidnext, c.uidnext);
    EXPECT_EQ(Subjects(), c.preview_);
    ops->pushStop(s);
    EXPECT_EQ(Sent(), LOGIN + "a2" + STATUS + "a3 EXAMINE INBOX\r\na4 IDLE\r\nDONE\r\na5 SEARCH UNSEEN\r\na6 " +
                          c.fetch + "a7 IDLE\r\nDONE\r\na8 LOGOUT\r\n");
    ops->stateLoad("");
}

INSTANTIATE_TEST_SUITE_P(
    Fetch, ImapIdlePreview,
    ::testing::Values(
        IdleCase{"Off", 0, "* 3 EXISTS\r\n", "FETCH * (UID)\r\n", "* 3 FETCH (UID 3)\r\n", ""},
        // EXISTS grew by one: the last message only.
        IdleCase{"Arrived", 1, "* 3 EXISTS\r\n", "FETCH 3:*" + PEEK, Fetched(3, 3, Header("New")), "3:New"},
        IdleCase{"TwoArrived", 1, "* 3 EXISTS\r\n* 4 EXISTS\r\n", "FETCH 3:*" + PEEK,
                 Fetched(3, 3, Header("New")) + Fetched(4, 4, Header("Newer")), "4:Newer|3:New", 1, 5},
        IdleCase{"FlagsMixedIn", 1, "* 1 FETCH (FLAGS (\\Seen))\r\n* 3 EXISTS\r\n* 2 FETCH (FLAGS ())\r\n",
                 "FETCH 3:*" + PEEK,
                 "* 1 FETCH (FLAGS (\\Seen))\r\n" + Fetched(3, 3, Header("New")) + "* 2 FETCH (FLAGS (\\Flagged))\r\n",
                 "3:New"},
        IdleCase{"HugeHeader", 1, "* 3 EXISTS\r\n", "FETCH 3:*" + PEEK, Fetched(3, 3, Header("Big") + BIG), "3:Big"},
        IdleCase{"AnswerWithoutHeader", 1, "* 3 EXISTS\r\n", "FETCH 3:*" + PEEK, "* 3 FETCH (UID 3)\r\n", ""},
        // Only flags changed: the count asks no header.
        IdleCase{"OnlyFlags", 1, "* 2 FETCH (FLAGS ())\r\n", "FETCH * (UID)\r\n", "* 2 FETCH (UID 2)\r\n", "", 0, 3}),
    ByName());

// The reader's bounds on a header block: at most PREVIEW_HEADER_MAX kept,
// the rest of a block up to IMAP_HEADER_SKIP_MAX read and dropped.
TEST(ImapHeaderLiteral, WhichLiteralsAreHeaders)
{
    struct {
        const char *text;
        int header;
    } rows[] = {
        {"* 3 FETCH (UID 3 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {12}", 1},
        {"* 3 FETCH (UID 3 body[header.fields (FROM)] {12}", 1},
        {"* 3 FETCH (BODY[TEXT] {12}", 0},
        {"* 3 FETCH (UID 3 BODY[HEADER.FIELDS (FROM)] X {12}", 0},
        {"* STATUS {12}", 0},
        {"a4 FETCH (BODY[HEADER.FIELDS (FROM)] {12}", 0},
        {"* 3 FETCH (BODY[HEADER.FIELDS (FROM)] \"x\" BODY[1] {12}", 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ImapIsHeaderLiteral(r.text, static_cast<int>(std::strlen(r.text))), r.header) << r.text;
    EXPECT_EQ(ImapHeaderBegin(IMAP_HEADER_SKIP_MAX), 0);
    ImapHeaderReset();
    EXPECT_EQ(ImapHeaderBegin(IMAP_HEADER_SKIP_MAX + 1), -1);
    ImapHeaderReset();
}

// POP3 ---------------------------------------------------------------------

std::string Top(const std::string &subject)
{
    return "+OK\r\nFrom: Bob <bob@example.net>\r\nSubject: " + subject + "\r\nDate: Thu, 31 Dec 2026 10:00:00 +0000\r\n\r\n.\r\n";
}

const std::string POP_LOGIN = "+OK ready\r\n+OK\r\n+OK\r\n";
const std::string POP_SENT = "USER ann\r\nPASS pw\r\nSTAT\r\n";
const std::string CAPA = "+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n";
const std::string UIDL3 = "+OK\r\n1 aaa\r\n2 bbb\r\n3 ccc\r\n.\r\n";

struct PopCase {
    const char *name;
    int preview;
    std::string stat;     // STAT's reply
    std::string answers;  // after it
    std::string sent;     // after STAT
    std::string preview_;
    long more;
};

class Pop3Preview : public PreviewPeer, public ::testing::WithParamInterface<PopCase> {};

TEST_P(Pop3Preview, AfterStat)
{
    const PopCase &c = GetParam();
    ConfPreview = c.preview;
    const ProtocolOps *ops = ServerProtocolOf("pop3://h");
    ops->stateLoad("");
    int s = Connect("pop3+insecure://", POP_LOGIN + c.stat + c.answers);
    ASSERT_GE(s, 0);
    EXPECT_EQ(CheckMailbox(s, 0), 0);
    EXPECT_EQ(lastCheck.refused, STEP_NONE) << lastCheck.detail;
    EXPECT_EQ(Sent(), POP_SENT + c.sent);
    EXPECT_EQ(Subjects(), c.preview_);
    EXPECT_EQ(lastPreview.more, c.more);
    ops->stateLoad("");
}

const std::string LONG_LINE(200000, 'y');

INSTANTIATE_TEST_SUITE_P(
    Fetch, Pop3Preview,
    ::testing::Values(
        PopCase{"Off", 0, "+OK 3 300\r\n", "+OK\r\n", "QUIT\r\n", "", 0},
        PopCase{"NoMail", 1, "+OK 0 0\r\n", "+OK\r\n", "QUIT\r\n", "", 0},
        PopCase{"FirstCheck", 1, "+OK 3 300\r\n", CAPA + UIDL3 + Top("1") + Top("2") + Top("3") + "+OK\r\n",
                "CAPA\r\nUIDL\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nQUIT\r\n", "3:3|2:2|1:1", 0},
        PopCase{"NoTop", 1, "+OK 3 300\r\n", "+OK\r\nUSER\r\nUIDL\r\n.\r\n+OK\r\n", "CAPA\r\nQUIT\r\n", "", 0},
        PopCase{"NoUidl", 1, "+OK 3 300\r\n", "+OK\r\nTOP\r\n.\r\n+OK\r\n", "CAPA\r\nQUIT\r\n", "", 0},
        PopCase{"NoCapa", 1, "+OK 3 300\r\n", "-ERR what\r\n+OK\r\n", "CAPA\r\nQUIT\r\n", "", 0},
        PopCase{"UidlRefused", 1, "+OK 3 300\r\n", CAPA + "-ERR no\r\n+OK\r\n", "CAPA\r\nUIDL\r\nQUIT\r\n", "", 0},
        PopCase{"TopRefusedForOne", 1, "+OK 3 300\r\n", CAPA + UIDL3 + Top("1") + "-ERR gone\r\n" + Top("3"),
                "CAPA\r\nUIDL\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nQUIT\r\n", "3:3|1:1", 1},
        PopCase{"MoreThanFive", 1, "+OK 7 700\r\n",
                CAPA + "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n5 e\r\n6 f\r\n7 g\r\n.\r\n" + Top("3") + Top("4") +
                    Top("5") + Top("6") + Top("7"),
                "CAPA\r\nUIDL\r\nTOP 3 0\r\nTOP 4 0\r\nTOP 5 0\r\nTOP 6 0\r\nTOP 7 0\r\nQUIT\r\n",
                "7:7|6:6|5:5|4:4|3:3", 2},
        // RFC 1939 3: a line of the answer beginning with "." has one more;
        // the body's lines, if a server sends them, are no header.
        PopCase{"DotStuffed", 1, "+OK 2 300\r\n",
                CAPA + "+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n" +
                    "+OK\r\n..\r\nSubject: .dotted\r\n\r\n..\r\n.Subject: body\r\n.\r\n" + Top("2"),
                "CAPA\r\nUIDL\r\nTOP 1 0\r\nTOP 2 0\r\nQUIT\r\n", "2:2|1:.dotted", 0},
        // A long header line: the first bytes kept, the rest read past.
        PopCase{"HugeHeader", 1, "+OK 2 300\r\n",
                CAPA + "+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n" + "+OK\r\nSubject: big\r\nX: " + LONG_LINE +
                    "\r\n.." + LONG_LINE + "\r\n\r\n.\r\n" + Top("2"),
                "CAPA\r\nUIDL\r\nTOP 1 0\r\nTOP 2 0\r\nQUIT\r\n", "2:2|1:big", 0},
        // Beyond the bounds the session ends at once, without QUIT; the count
        // stands.
        PopCase{"TopNeverEnds", 1, "+OK 1 300\r\n",
                CAPA + "+OK\r\n1 aaa\r\n.\r\n+OK\r\n" + std::string(1100000, 'z') + "\r\n.\r\n",
                "CAPA\r\nUIDL\r\nTOP 1 0\r\n", "", 0},
        PopCase{"UidlBeyondStat", 1, "+OK 2 300\r\n", CAPA + UIDL3, "CAPA\r\nUIDL\r\n", "", 0},
        PopCase{"UidlCutShort", 1, "+OK 3 300\r\n", CAPA + "+OK\r\n1 aaa\r\n", "CAPA\r\nUIDL\r\n", "", 0},
        PopCase{"CapaNeverEnds", 1, "+OK 3 300\r\n", "+OK\r\n" + [] {
            std::string s;
            for (int i = 0; i < 200; i++)
                s += "X-" + std::to_string(i) + "\r\n";
            return s;
        }(), "CAPA\r\n", "", 0}),
    ByName());

// The UIDs of the last notice tell the new: a second check previews only
// the message that came, and the status file keeps them on a second line
// (a file of one line keeps meaning the status alone).
TEST_F(PreviewPeer, Pop3SecondCheckOnlyTheNew)
{
    const ProtocolOps *ops = ServerProtocolOf("pop3://h");
    ops->stateLoad("+OK 1 100");
    char text[256];
    ops->stateText(text, sizeof text);
    EXPECT_STREQ(text, "+OK 1 100");
    int s = Connect("pop3+insecure://",
                    POP_LOGIN + "+OK 2 200\r\n" + CAPA + "+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n" + Top("a") + Top("b"));
    ASSERT_EQ(CheckMailbox(s, 0), 0);
    EXPECT_EQ(Subjects(), "2:b|1:a");
    ops->stateText(text, sizeof text);
    std::string kept = text;
    ASSERT_EQ(kept.substr(0, 10), "+OK 2 200\n");
    EXPECT_EQ(kept.size(), 10u + 2 * 16 + 1) << kept;
    Hang();

    ops->stateLoad(kept.c_str());  // as --check's next run takes it
    ops->stateText(text, sizeof text);
    EXPECT_EQ(kept, text);
    s = Connect("pop3+insecure://", POP_LOGIN + "+OK 3 300\r\n" + CAPA + UIDL3 + Top("c"));
    ASSERT_EQ(CheckMailbox(s, 0), 0);
    EXPECT_EQ(Sent(), POP_SENT + "CAPA\r\nUIDL\r\nTOP 3 0\r\nQUIT\r\n");
    EXPECT_EQ(Subjects(), "3:c");
    EXPECT_EQ(lastPreview.more, 0);
    Hang();

    // The same status again: not new, nothing asked, the list kept.
    s = Connect("pop3+insecure://", POP_LOGIN + "+OK 3 300\r\n");
    ASSERT_EQ(CheckMailbox(s, 0), 0);
    EXPECT_EQ(Sent(), POP_SENT + "QUIT\r\n");
    EXPECT_EQ(Subjects(), "3:c");

    // A second line that is not the UIDs keeps none.
    ops->stateLoad("+OK 3 300\nnot hashes");
    ops->stateText(text, sizeof text);
    EXPECT_STREQ(text, "+OK 3 300");
    ops->stateLoad("");
}

}  // namespace
