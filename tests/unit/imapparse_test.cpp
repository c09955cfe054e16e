// The IMAP response reader and the parts of responses velk reads: whole
// responses with literals, the bounds, SEARCH counted as it streams, STATUS
// values, capabilities, and quoting.
#include <climits>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fixture.h"
#include "mail/imapparse.h"
#include "mail/socket.h"

using namespace std::string_literals;

namespace {

struct ReadCase {
    const char *name;
    std::string bytes;  // what the server sends, then it closes
    int result;         // ImapRead's
    std::string text;   // the response's text, or the reason
    long searchCount;
};

class ImapReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ImapReadTest, Reads)
{
    const ReadCase &c = GetParam();
    ResetReadAhead();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // More than a socket holds: written beside the reader.
    std::thread writer([&] {
        size_t done = 0;
        while (done < c.bytes.size()) {
            ssize_t w = send(fds[1], c.bytes.data() + done, c.bytes.size() - done, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        shutdown(fds[1], SHUT_WR);
    });
    static ImapResponse r;
    char why[160] = "";
    int got = ImapRead(fds[0], &r, why, sizeof why, 1);
    close(fds[0]);  // a writer still writing is told so
    writer.join();
    close(fds[1]);
    ResetReadAhead();
    EXPECT_EQ(got, c.result);
    if (got == 0) {
        EXPECT_EQ(std::string(r.text), c.text);
        EXPECT_EQ(r.searchCount, c.searchCount);
    } else {
        EXPECT_STREQ(why, c.text.c_str());
    }
}

std::string Numbers(int n)
{
    std::string s;
    for (int i = 1; i <= n; i++)
        s += " " + std::to_string(i);
    return s;
}

const std::string TOO_LONG = "(a response longer than 8192 bytes: not read)";

INSTANTIATE_TEST_SUITE_P(
    Imap, ImapReadTest,
    ::testing::Values(
        ReadCase{"Line", "* OK ready\r\nnext\r\n", 0, "* OK ready", -1},
        ReadCase{"BareLf", "a1 OK done\n", 0, "a1 OK done", -1},
        // A literal's bytes stand where they came, line ends and all; the
        // line goes on after it; NUL bytes become blanks.
        ReadCase{"Literal", "* STATUS {5}\r\nINBOX (MESSAGES 1)\r\n", 0, "* STATUS {5}INBOX (MESSAGES 1)", -1},
        ReadCase{"LiteralWithLineEndsAndNul", "* X {6}\r\na\r\nb\0c rest\r\n"s, 0, "* X {6}a\r\nb c rest", -1},
        ReadCase{"TwoLiterals", "* X {1}\r\na {2}\r\nbc end\r\n", 0, "* X {1}a {2}bc end", -1},
        ReadCase{"NotALiteral", "* OK {x}\r\n", 0, "* OK {x}", -1},
        // Bounds: refused at once, never read.
        ReadCase{"Literal4GiB", "* STATUS {4294967296}\r\n", IMAP_REFUSED,
                 "(a literal of 4294967296 bytes announced: velk reads at most 8192)", -1},
        ReadCase{"LiteralDigitsOverflow", "* X {123456789012345678901234567890}\r\n", IMAP_REFUSED,
                 "(a literal of 12345678901234567890123 bytes announced: velk reads at most 8192)", -1},
        ReadCase{"LiteralFillsTheRest", "* X {8185}\r\n" + std::string(8185, 'x') + "\r\n", IMAP_REFUSED,
                 "(a literal of 8185 bytes announced: velk reads at most 8192)", -1},
        ReadCase{"LiteralLeavesNoRoomForTheRest", "* X {8182}\r\n" + std::string(8182, 'x') + "\r\n", IMAP_REFUSED,
                 TOO_LONG, -1},
        // 8192 bytes with the line end.
        ReadCase{"LineAtTheLimit", "* " + std::string(8188, 'x') + "\r\n", 0, "* " + std::string(8188, 'x'), -1},
        ReadCase{"LineOverTheLimit", "* " + std::string(8189, 'x') + "\r\n", IMAP_REFUSED, TOO_LONG, -1},
        ReadCase{"MegabyteLine", "* OK " + std::string(1 << 20, 'A') + "\r\n", IMAP_REFUSED, TOO_LONG, -1},
        // SEARCH: counted, however long, never kept.
        ReadCase{"SearchShort", "* SEARCH 2 4 7\r\n", 0, "* SEARCH 2 4 7", 3},
        ReadCase{"SearchNone", "* SEARCH\r\n", 0, "* SEARCH", 0},
        ReadCase{"SearchLong", "* SEARCH" + Numbers(100000) + "\r\n", 0, "* SEARCH", 100000},
        // Ended, before a response or within one: closed, not silent.
        ReadCase{"Closed", "", IMAP_CLOSED, "(connection closed by the server)", -1},
        ReadCase{"ClosedMidLiteral", "* X {10}\r\nabc", IMAP_CLOSED, "(connection closed by the server)", -1},
        ReadCase{"ClosedMidLine", "* OK rea", IMAP_CLOSED, "(connection closed by the server)", -1},
        ReadCase{"ClosedMidSearch", "* SEARCH" + Numbers(3000), IMAP_CLOSED, "(connection closed by the server)", -1}),
    ByName());

struct StatusCase {
    const char *name;
    const char *text;  // past "* "
    int result;
    long messages, unseen, uidnext, uidvalidity;
};

class ImapStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ImapStatusTest, Values)
{
    const StatusCase &c = GetParam();
    long m, u, n, v;
    EXPECT_EQ(ImapStatusValues(c.text, &m, &u, &n, &v), c.result);
    EXPECT_EQ(m, c.messages);
    EXPECT_EQ(u, c.unseen);
    EXPECT_EQ(n, c.uidnext);
    EXPECT_EQ(v, c.uidvalidity);
}

INSTANTIATE_TEST_SUITE_P(
    Imap, ImapStatusTest,
    ::testing::Values(
        StatusCase{"All", "STATUS INBOX (MESSAGES 120 UNSEEN 3 UIDNEXT 200 UIDVALIDITY 7)", 0, 120, 3, 200, 7},
        StatusCase{"AnyOrderAnyCase", "status \"INBOX\" (uidvalidity 7 Unseen 0 messages 1 UIDNEXT 2)", 0, 1, 0, 2,
                   7},
        StatusCase{"QuotedNameWithParenthesis", "STATUS \"a (b\" (UNSEEN 4)", 1, -1, -1, -1, -1},
        StatusCase{"UnknownItemsPassedOver", "STATUS INBOX (HIGHESTMODSEQ 9 UNSEEN 1 SIZE 300)", 0, -1, 1, -1, -1},
        StatusCase{"Missing", "STATUS INBOX (MESSAGES 2)", 0, 2, -1, -1, -1},
        // RFC 9051's ranges: out of range is not known.
        StatusCase{"Huge", "STATUS INBOX (UIDNEXT 99999999999999999999999)", 0, -1, -1, -1, -1},
        StatusCase{"AtTheLimits", "STATUS INBOX (MESSAGES 4294967295 UNSEEN 0 UIDNEXT 4294967295 UIDVALIDITY 1)", 0,
                   4294967295L, 0, 4294967295L, 1},
        StatusCase{"Beyond32Bits", "STATUS INBOX (MESSAGES 4294967296 UNSEEN 4294967296 UIDNEXT 4294967296 "
                   "UIDVALIDITY 4294967296)", 0, -1, -1, -1, -1},
        StatusCase{"NzNumbersZero", "STATUS INBOX (MESSAGES 0 UNSEEN 0 UIDNEXT 0 UIDVALIDITY 0)", 0, 0, 0, -1, -1},
        // INBOX alone, in any case and any form of its name.
        StatusCase{"LowerCase", "STATUS inbox (UNSEEN 2)", 0, -1, 2, -1, -1},
        StatusCase{"QuotedEscaped", "STATUS \"In\\box\" (UNSEEN 2)", 0, -1, 2, -1, -1},
        StatusCase{"Literal", "STATUS {5}iNbOx (UNSEEN 2)", 0, -1, 2, -1, -1},
        StatusCase{"AnotherMailbox", "STATUS Spam (UNSEEN 2)", 1, -1, -1, -1, -1},
        StatusCase{"AnotherQuoted", "STATUS \"INBOX.Spam\" (UNSEEN 2)", 1, -1, -1, -1, -1},
        StatusCase{"AnotherLiteral", "STATUS {6}INBOX) (UNSEEN 2)", 1, -1, -1, -1, -1},
        StatusCase{"LongerName", "STATUS INBOXES (UNSEEN 2)", 1, -1, -1, -1, -1},
        StatusCase{"LiteralPastTheEnd", "STATUS {50}INBOX (UNSEEN 2)", -1, -1, -1, -1, -1},
        StatusCase{"QuoteUnended", "STATUS \"INBOX (UNSEEN 2)", -1, -1, -1, -1, -1},
        StatusCase{"NoName", "STATUS", -1, -1, -1, -1, -1},
        StatusCase{"NotANumber", "STATUS INBOX (UNSEEN x)", -1, -1, -1, -1, -1},
        StatusCase{"NoList", "STATUS INBOX", -1, -1, -1, -1, -1},
        StatusCase{"NotStatus", "OK (UNSEEN 3)", -1, -1, -1, -1, -1}),
    ByName());

struct CapabilityCase {
    const char *name;
    const char *list;
    unsigned caps;
};

class ImapCapabilityTest : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(ImapCapabilityTest, Flags)
{
    EXPECT_EQ(ImapCapabilities(GetParam().list), GetParam().caps);
}

INSTANTIATE_TEST_SUITE_P(
    Imap, ImapCapabilityTest,
    ::testing::Values(
        CapabilityCase{"Dovecot", "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN",
                       CAP_IMAP4 | CAP_SASL_IR | CAP_IDLE | CAP_LITERAL_PLUS | CAP_STARTTLS | CAP_AUTH_PLAIN},
        CapabilityCase{"CodeEndsAtBracket", "IMAP4rev2 LOGINDISABLED] Ready IDLE", CAP_IMAP4 | CAP_LOGINDISABLED},
        CapabilityCase{"AnyCase", "imap4rev1 idle esearch literal-", CAP_IMAP4 | CAP_IDLE | CAP_ESEARCH | CAP_LITERAL_MINUS},
        // Whole names only.
        CapabilityCase{"Prefixes", "IDLEX STARTTLS2 AUTH=PLAINX XIDLE", 0u},
        CapabilityCase{"Empty", "", 0u}),
    ByName());

struct QuoteCase {
    const char *name;
    const char *text;
    int quotable;
    const char *quoted;
};

class ImapQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ImapQuoteTest, Quotes)
{
    const QuoteCase &c = GetParam();
    EXPECT_EQ(ImapQuotable(c.text), c.quotable);
    if (c.quotable) {
        char out[64];
        ASSERT_EQ(ImapQuote(out, sizeof out, c.text), 0);
        EXPECT_STREQ(out, c.quoted);
    }
}

INSTANTIATE_TEST_SUITE_P(Imap, ImapQuoteTest,
                         ::testing::Values(QuoteCase{"Plain", "ann", 1, "\"ann\""},
                                           QuoteCase{"Empty", "", 1, "\"\""},
                                           QuoteCase{"QuoteAndBackslash", "a\"b\\c", 1, "\"a\\\"b\\\\c\""},
                                           QuoteCase{"BlanksAndParentheses", "a b (c) {1}", 1, "\"a b (c) {1}\""},
                                           QuoteCase{"EightBit", "\xc3\xa9", 0, nullptr},
                                           QuoteCase{"LineBreak", "a\rb", 0, nullptr}),
                         ByName());

TEST(ImapQuote, RefusesWhatDoesNotFit)
{
    char out[8];
    EXPECT_EQ(ImapQuote(out, sizeof out, "abcde"), 0);
    EXPECT_EQ(ImapQuote(out, sizeof out, "abcdef"), -1);
    EXPECT_EQ(ImapQuote(out, sizeof out, "\"\"\""), -1);
}

TEST(ImapCode, NumbersAndNames)
{
    long v = 0;
    EXPECT_EQ(ImapCodeNumber("OK [UIDNEXT 4] predicted", "UIDNEXT", &v), 1);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(ImapCodeNumber("OK [UIDNEXT 4x] predicted", "UIDNEXT", &v), 0);
    EXPECT_EQ(ImapCodeNumber("OK UIDNEXT 4", "UIDNEXT", &v), 0);
    EXPECT_EQ(ImapHasCode("NO [INUSE] busy", "INUSE"), 1);
    EXPECT_EQ(ImapHasCode("NO [INUSEX] busy", "INUSE"), 0);
    EXPECT_EQ(ImapHasCode("NO INUSE", "INUSE"), 0);
}

}  // namespace
