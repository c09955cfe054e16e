// What a desktop notification and the status item say: the account named
// without the scheme, the words for what a check counted, an error's detail
// in words, and the notice of an error that still stands not sent again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "notify/desknote.h"

namespace {

TEST(AccountName, Table)
{
    const struct {
        const char *server;
        int port;
        const char *account;
    } cases[] = {
        {"imap+insecure://127.0.0.74", 110, "ann@127.0.0.74"},
        {"imaps://imap.example.org", 110, "ann@imap.example.org"},
        {"imaps://imap.example.org:993", 110, "ann@imap.example.org"},
        {"imap://imap.example.org:1143", 110, "ann@imap.example.org:1143"},
        {"pop3s://pop.example.org:995", 110, "ann@pop.example.org"},
        {"pop.example.org", 110, "ann@pop.example.org"},
        {"pop.example.org:110", 110, "ann@pop.example.org"},
        {"pop.example.org", 109, "ann@pop.example.org"},   // the port the settings give
        {"pop.example.org:110", 109, "ann@pop.example.org:110"},
        {"127.0.0.1:2110", 110, "ann@127.0.0.1:2110"},
        {"[::1]", 110, "ann@[::1]"},
        {"imap://[2001:db8::1]:144", 110, "ann@[2001:db8::1]:144"},
        {"imap://", 110, "ann@imap://"},  // names nothing: as typed
    };
    for (const auto &c : cases) {
        char out[512];
        AccountName(out, sizeof out, "ann", c.server, c.port);
        EXPECT_STREQ(out, c.account) << c.server << " " << c.port;
    }
}

TEST(MailWords, Table)
{
    const struct {
        const char *status;
        long count, octets, unseen;
        int isNew;
        const char *summary, *words;
    } cases[] = {
        // POP3: STAT's count and size.
        {"+OK 37 7588", 37, 7588, -1, 0, "37 messages waiting", "37 messages, 7.6 kB"},
        {"+OK 31 7588", 31, 7588, -1, 1, "New mail: 31 messages", "31 messages, 7.6 kB"},
        {"+OK 1 10", 1, 10, -1, 1, "New mail: 1 message", "1 message, 10 bytes"},
        {"+OK 2 1", 2, 1, -1, 0, "2 messages waiting", "2 messages, 1 byte"},
        {"+OK 99999 7400000", 99999, 7400000, -1, 1, "New mail: 99999 messages", "99999 messages, 7.4 MB"},
        {"+OK 3 999999999", 3, 999999999, -1, 0, "3 messages waiting", "3 messages, 1.0 GB"},
        // No numbers read: the status line as it is.
        {"+OK maildrop has 2", -1, -1, -1, 0, "Mail is waiting", "+OK maildrop has 2"},
        {"+OK 3x", -1, -1, -1, 1, "New mail", "+OK 3x"},
        // IMAP: the unseen count of MESSAGES.
        {"3 unseen of 120", 120, -1, 3, 0, "3 unseen messages", "3 unseen of 120 messages"},
        {"1 unseen of 1", 1, -1, 1, 1, "New mail: 1 unseen", "1 unseen of 1 message"},
    };
    for (const auto &c : cases) {
        MailNews news = {c.status, c.count, c.octets, c.unseen, c.isNew};
        char summary[128], words[256];
        MailSummary(summary, sizeof summary, news);
        MailWords(words, sizeof words, news);
        EXPECT_STREQ(summary, c.summary) << c.status;
        EXPECT_STREQ(words, c.words) << c.status;
        EXPECT_LE(std::strlen(summary), 24u) << summary;  // what GNOME Shell shows of a summary
    }
}

TEST(ErrorWords, Table)
{
    const struct {
        const char *detail, *words;
    } cases[] = {
        {"(no answer from the server)", "No answer from the server"},
        {"(connection closed by the server before its greeting)", "Connection closed by the server before its greeting"},
        {"-ERR [AUTH] invalid (the server wants TLS: use pop3://h)", "-ERR [AUTH] invalid (the server wants TLS: use pop3://h)"},
        {"-ERR <b>no</b>", "-ERR <b>no</b>"},
        {"\nPort 110, Server\nmail.test", "Port 110, Server mail.test"},
        {"(a (nested) reason)", "(a (nested) reason)"},
        {"()", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[256];
        ErrorWords(out, sizeof out, c.detail);
        EXPECT_STREQ(out, c.words) << c.detail;
    }
    char small[4];
    ErrorWords(small, sizeof small, "(no answer)");
    EXPECT_STREQ(small, "(no");  // cut, never overrun: no closing parenthesis left to strip
}

// With notifications off every error wants its box, the same one again too:
// only a notification that was sent stands for its repeats.
TEST(NoteError, BoxWithoutNotifications)
{
    NotifyDesktop = 0;
    EXPECT_EQ(NoteError("Password refused", "-ERR no"), -1);
    NoteCycleEnded(1);
    EXPECT_EQ(NoteError("Password refused", "-ERR no"), -1);
}

MailPreview Entry(const char *from, const char *subject)
{
    MailPreview e = {};
    std::snprintf(e.from, sizeof e.from, "%s", from);
    std::snprintf(e.subject, sizeof e.subject, "%s", subject);
    return e;
}

// The preview's words: the newest sender and subject, and how many others.
TEST(PreviewWords, Table)
{
    const struct {
        const char *from, *subject;
        int count;
        long more;
        const char *words;
    } cases[] = {
        {"Alice Example", "Lunch tomorrow?", 1, 0, "Alice Example: Lunch tomorrow?"},
        {"Alice Example", "Lunch tomorrow?", 4, 0, "Alice Example: Lunch tomorrow?\nand 3 more"},
        {"Alice Example", "Lunch tomorrow?", 5, 12, "Alice Example: Lunch tomorrow?\nand 16 more"},
        {"alice@example.org", "", 2, 0, "alice@example.org\nand 1 more"},
        {"", "Lunch tomorrow?", 1, 0, "Lunch tomorrow?"},
        {"", "", 1, 0, "(no sender, no subject)"},
        {"Alice", "x", 0, 0, ""},  // nothing held: no words
    };
    for (const auto &c : cases) {
        PreviewList list = {};
        list.count = c.count;
        list.more = c.more;
        for (int i = 0; i < c.count; i++)
            list.entry[i] = Entry(i == 0 ? c.from : "older", i == 0 ? c.subject : "older");
        char out[1200];
        PreviewWords(out, sizeof out, list);
        EXPECT_STREQ(out, c.words) << c.from << " " << c.count;
    }
    // The longest sender and subject fit whole.
    PreviewList list = {};
    list.count = 5;
    list.more = 1000000;
    list.entry[0] = Entry(std::string(PREVIEW_FROM_SIZE - 1, 'f').c_str(), std::string(PREVIEW_SUBJECT_SIZE - 1, 's').c_str());
    char out[PREVIEW_FROM_SIZE + PREVIEW_SUBJECT_SIZE + 40];
    PreviewWords(out, sizeof out, list);
    EXPECT_EQ(std::string(out), std::string(PREVIEW_FROM_SIZE - 1, 'f') + ": " +
                                    std::string(PREVIEW_SUBJECT_SIZE - 1, 's') + "\nand 1000004 more");
}

// The body: the preview first, then the account and the counts; markup a
// sender or subject holds is escaped, and escapes the header reader wrote
// are not escaped again. Without a preview the body is what it always was.
TEST(NoteBody, PreviewFirstAndEscaped)
{
    std::snprintf(POPUser, TEXT_SIZE, "ann");
    std::snprintf(POPServer, TEXT_SIZE, "imaps://imap.example.org");
    const struct {
        const char *preview, *text, *body;
    } cases[] = {
        {"", "3 unseen of 120 messages", "ann@imap.example.org\n3 unseen of 120 messages"},
        {"", "a\x1b<b>", "ann@imap.example.org\na\\x1b&lt;b&gt;"},
        {"Alice Example: Lunch tomorrow?\nand 3 more", "3 unseen of 120 messages",
         "Alice Example: Lunch tomorrow?\nand 3 more\nann@imap.example.org\n3 unseen of 120 messages"},
        {"<b>Bob</b> &amp; co: <a href=\"x\">win</a>", "1 unseen of 1 message",
         "&lt;b&gt;Bob&lt;/b&gt; &amp;amp; co: &lt;a href=\"x\"&gt;win&lt;/a&gt;\nann@imap.example.org\n1 unseen of 1 message"},
        {"Bob \\x1b[2J: \\u202eevil", "1 unseen of 1 message",
         "Bob \\x1b[2J: \\u202eevil\nann@imap.example.org\n1 unseen of 1 message"},
    };
    for (const auto &c : cases) {
        char body[8192];
        NoteBody(body, sizeof body, c.preview, c.text);
        EXPECT_STREQ(body, c.body) << c.preview;
    }
    POPUser[0] = POPServer[0] = '\0';
}

// The status item's lines: each held message, newest first, cut to a glance
// at a whole character, then how many more beyond them.
TEST(PreviewItems, Lines)
{
    char lines[PREVIEW_ITEMS][PREVIEW_ITEM_SIZE];
    PreviewList list = {};
    EXPECT_EQ(PreviewItems(lines, list), 0);
    list.count = 2;
    list.entry[0] = Entry("Alice Example", "Lunch tomorrow?");
    list.entry[1] = Entry("bob@example.org", "");
    ASSERT_EQ(PreviewItems(lines, list), 2);
    EXPECT_STREQ(lines[0], "Alice Example: Lunch tomorrow?");
    EXPECT_STREQ(lines[1], "bob@example.org");
    list.count = PREVIEW_MAX;
    list.more = 3;
    std::string wide;
    for (int i = 0; i < 100; i++)
        wide += "\xe2\x82\xac";  // three bytes a character
    for (int i = 2; i < PREVIEW_MAX; i++)
        list.entry[i] = Entry("Carol", wide.c_str());
    ASSERT_EQ(PreviewItems(lines, list), PREVIEW_MAX + 1);
    EXPECT_STREQ(lines[PREVIEW_MAX], "and 3 more");
    std::string cut = lines[2];
    std::string want = "Carol: ";
    for (int i = 0; i < PREVIEW_ITEM_CHARS - 8; i++)
        want += "\xe2\x82\xac";
    EXPECT_EQ(cut, want + "\u2026");
    // Exactly PREVIEW_ITEM_CHARS characters: whole, no ellipsis.
    list.count = 1;
    list.more = 0;
    list.entry[0] = Entry(std::string(PREVIEW_ITEM_CHARS, 'x').c_str(), "");
    ASSERT_EQ(PreviewItems(lines, list), 1);
    EXPECT_EQ(std::string(lines[0]), std::string(PREVIEW_ITEM_CHARS, 'x'));
}

}  // namespace
