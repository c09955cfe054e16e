// The preview's header reader against hostile headers: encoded words in
// several charsets, broken ones, split characters, folding, display names,
// a 100 KB subject, NUL, control bytes and bidirectional overrides; and the
// list's newest five.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mail/preview.h"
#include "platform/utf8.h"

namespace {

MailPreview Parse(const std::string &block, int *result = nullptr)
{
    MailPreview e;
    std::memset(&e, 'z', sizeof e);  // nothing left over may show
    int r = ParsePreviewHeaders(block.data(), block.size(), &e);
    if (result)
        *result = r;
    return e;
}

// Every text is NUL-terminated, within its field and well-formed UTF-8 with
// no control byte left raw.
void ExpectShowable(const char *s, size_t size)
{
    size_t n = strnlen(s, size);
    ASSERT_LT(n, size);
    for (size_t i = 0; i < n;) {
        int len = Utf8Length(s + i, n - i);
        ASSERT_GT(len, 0) << "broken UTF-8 at " << i << " of " << s;
        if (len == 1)
            EXPECT_TRUE(s[i] >= 0x20 && s[i] < 0x7F) << "raw control byte at " << i;
        else
            EXPECT_FALSE(static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0);
        i += static_cast<size_t>(len);
    }
}

TEST(PreviewSubject, Table)
{
    const struct {
        const char *why, *field, *subject;
    } cases[] = {
        {"plain", "Lunch tomorrow?", "Lunch tomorrow?"},
        {"UTF-8 Q", "=?UTF-8?Q?Caf=C3=A9_au_lait?=", "Caf\u00e9 au lait"},
        {"UTF-8 B", "=?utf-8?B?THVuY2ggdG9tb3Jyb3c/?=", "Lunch tomorrow?"},
        {"ISO-8859-1", "=?ISO-8859-1?Q?Andr=E9?= says hi", "Andr\u00e9 says hi"},
        {"windows-1252", "=?windows-1252?Q?=93quoted=94_=80?=", "\u201cquoted\u201d \u20ac"},
        {"ISO-2022-JP", "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "\u30c6\u30b9\u30c8"},
        {"KOI8-R", "=?KOI8-R?B?8NLJ18XU?=", "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"GB2312", "=?GB2312?B?xOO6ww==?=", "\u4f60\u597d"},
        {"charset names any case, and a language", "=?utf-8*en?q?hi?=", "hi"},
        // RFC 2047 section 6.2: the blanks between two words are not text.
        {"adjacent words joined", "=?UTF-8?Q?a?= =?UTF-8?Q?b?=  =?ISO-8859-1?Q?c?=", "abc"},
        {"a word and text keep their blank", "=?UTF-8?Q?a?= b =?UTF-8?Q?c?=", "a b c"},
        {"words with nothing between", "=?UTF-8?Q?a?==?UTF-8?Q?b?=", "ab"},
        {"words folded onto two lines", "=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=", "ab"},
        {"inside a word of text, as many mailers write it", "Re:=?UTF-8?Q?x?=", "Re:x"},
        // A character split across two words comes out whole.
        {"UTF-8 split in Q", "=?UTF-8?Q?caf=C3?= =?UTF-8?Q?=A9?=", "caf\u00e9"},
        {"UTF-8 split in B", "=?utf-8?B?8J8=?= =?utf-8?B?k6w=?=", "\U0001f4ec"},
        {"ISO-2022-JP in two words", "=?ISO-2022-JP?B?GyRCJUYbKEI=?= =?ISO-2022-JP?B?GyRCJTklSBsoQg==?=",
         "\u30c6\u30b9\u30c8"},
        {"a split character never finished", "=?UTF-8?Q?caf=C3?= end", "caf\ufffd end"},
        {"a byte the charset has no character for", "=?UTF-8?Q?a=FFb?=", "a\ufffdb"},
        // Broken words are left as they are, and so is what is around them.
        {"invalid base64", "=?UTF-8?B?!!!!?=", "=?UTF-8?B?!!!!?="},
        {"base64 of a length no bytes have", "=?UTF-8?B?QUJDR?=", "=?UTF-8?B?QUJDR?="},
        {"base64 padding in the middle", "=?UTF-8?B?QQ==QQ==?=", "=?UTF-8?B?QQ==QQ==?="},
        {"base64 without its padding", "=?UTF-8?B?QQ?=", "A"},
        {"Q with a broken escape", "=?UTF-8?Q?=ZZ?= x", "=?UTF-8?Q?=ZZ?= x"},
        {"Q escape cut short", "=?UTF-8?Q?ab=C?=", "=?UTF-8?Q?ab=C?="},
        {"unknown encoding", "=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"unknown charset", "=?x-no-such-charset?Q?a?= =?UTF-8?Q?b?=", "=?x-no-such-charset?Q?a?= b"},
        {"a charset name iconv must not read as more", "=?UTF-8//IGNORE?Q?a?=", "=?UTF-8//IGNORE?Q?a?="},
        {"a path for a charset", "=?../../tmp/x?Q?a?=", "=?../../tmp/x?Q?a?="},
        {"no end", "=?UTF-8?Q?abc", "=?UTF-8?Q?abc"},
        {"empty word", "a =?UTF-8?Q?" "?= b", "a  b"},
        // RFC 6532: UTF-8 in the header as it is; other 8-bit bytes shown.
        {"raw UTF-8", "Gr\xc3\xbc\xc3\x9f" "e", "Gr\u00fc\u00dfe"},
        {"raw Latin-1", "Gr\xfc\xdf" "e", "Gr\\xfc\\xdfe"},
        // Control bytes, C1 and what reorders text are made visible.
        {"terminal escape", "\x1b[2Jgone", "\\x1b[2Jgone"},
        {"encoded escape and bell", "=?UTF-8?Q?=1B]0;title=07?=", "\\x1b]0;title\\x07"},
        {"encoded line break", "=?UTF-8?Q?a=0D=0Ab?=", "a\\x0d\\x0ab"},
        {"C1 from Latin-1", "=?ISO-8859-1?Q?=9B1m?=", "\\xc2\\x9b1m"},
        {"raw C1", "\xc2\x85next", "\\xc2\\x85next"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"backslash", "C:\\dir", "C:\\\\dir"},
        {"tab", "a\tb", "a b"},
        {"right-to-left override", "invoice \xe2\x80\xae" "fdp.exe", "invoice \\u202efdp.exe"},
        {"encoded override", "=?UTF-8?Q?=E2=80=AEcod.exe?=", "\\u202ecod.exe"},
        {"isolates", "\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
        {"line separator", "a\xe2\x80\xa8" "b", "a\\u2028b"},
        {"right-to-left mark stays", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\xe2\x80\x8f!",
         "\u05e9\u05dc\u05d5\u05dd\u200f!"},
        // Markup is the notification's to escape: kept here as it is.
        {"markup", "<b>bold</b> & <a href=\"x\">co</a>", "<b>bold</b> & <a href=\"x\">co</a>"},
    };
    for (const auto &c : cases) {
        std::string block = std::string("From: a@example.org\r\nSubject: ") + c.field + "\r\nDate: x\r\n\r\n";
        MailPreview e = Parse(block);
        EXPECT_STREQ(e.subject, c.subject) << c.why;
        ExpectShowable(e.subject, sizeof e.subject);
    }
}

TEST(PreviewSubject, NulBytes)
{
    std::string raw("Subject: a\0b\r\n\r\n", 16);
    EXPECT_STREQ(Parse(raw).subject, "a\\x00b");
    EXPECT_STREQ(Parse("Subject: =?UTF-8?Q?a=00b?=\r\n").subject, "a\\x00b");
    std::string name("Subj\0ect: x\r\n", 13);
    int r;
    Parse(name, &r);
    EXPECT_EQ(r, -1);
}

// Longer than the field: cut at a whole character (or escape) with "…".
TEST(PreviewSubject, Shortened)
{
    const struct {
        const char *why;
        std::string text;
    } cases[] = {
        {"100 KB of ASCII", std::string(100000, 'x')},
        {"100 KB of two-byte characters", [] {
             std::string s;
             for (int i = 0; i < 50000; i++)
                 s += "\xc3\xa9";
             return s;
         }()},
        {"100 KB of four-byte characters", [] {
             std::string s;
             for (int i = 0; i < 25000; i++)
                 s += "\xf0\x9f\x93\xac";
             return s;
         }()},
        {"100 KB of escapes", std::string(100000, '\x01')},
        {"encoded words over 16 KB", [] {
             std::string s;
             while (s.size() < 20000)
                 s += "=?UTF-8?B?4oKs4oKs?= ";
             return s;
         }()},
    };
    for (const auto &c : cases) {
        MailPreview e = Parse("Subject: " + c.text + "\r\nFrom: late@example.org\r\n\r\n");
        size_t n = std::strlen(e.subject);
        EXPECT_GT(n, sizeof e.subject - 12) << c.why;
        ASSERT_GE(n, 3u);
        EXPECT_STREQ(e.subject + n - 3, "\u2026") << c.why;
        ExpectShowable(e.subject, sizeof e.subject);
        // The block is read only PREVIEW_HEADER_MAX far: the From after it is not seen.
        EXPECT_STREQ(e.from, "") << c.why;
    }
    // What fits exactly is not shortened.
    std::string fits(sizeof(MailPreview::subject) - 1, 'y');
    EXPECT_EQ(std::string(Parse("Subject: " + fits + "\r\n").subject), fits);
    std::string over(sizeof(MailPreview::subject), 'y');
    std::string cut = Parse("Subject: " + over + "\r\n").subject;
    EXPECT_EQ(cut, std::string(sizeof(MailPreview::subject) - 4, 'y') + "\u2026");
}

TEST(PreviewFrom, Table)
{
    const struct {
        const char *field, *from;
    } cases[] = {
        {"Alice Example <alice@example.org>", "Alice Example"},
        {"\"Example, Alice \\\"Al\\\"\" <alice@example.org>", "Example, Alice \"Al\""},
        {"alice@example.org", "alice@example.org"},
        {"alice@example.org (Alice Example)", "alice@example.org"},  // a comment is no name
        {"<alice@example.org>", "alice@example.org"},
        {"\"\" <alice@example.org>", "alice@example.org"},
        {"Alice (at work) Example <alice@example.org>", "Alice Example"},
        {"Alice ((nested) comment) <alice@example.org>", "Alice"},
        {"  Alice   Example  < alice@example.org >", "Alice Example"},
        {"=?UTF-8?Q?Ren=C3=A9?= <rene@example.org>", "Ren\u00e9"},
        {"=?UTF-8?B?UmVuw6k=?= =?UTF-8?Q?_Dupont?= <rene@example.org>", "Ren\u00e9 Dupont"},
        {"\"=?ISO-8859-1?Q?Andr=E9?=\" <andre@example.org>", "Andr\u00e9"},  // quoted, as many mailers write it
        {"=?KOI8-R?B?8NLJ18XU?= <x@example.ru>", "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"Alice <alice@example.org>, Bob <bob@example.org>", "Alice"},
        {"alice@example.org, bob@example.org", "alice@example.org"},
        {"Friends: Alice <alice@example.org>, bob@example.org;", "Alice"},
        {"undisclosed-recipients:;", "undisclosed-recipients"},
        {"J\xc3\xb6rg <j\xc3\xb6rg@b\xc3\xbc" "cher.example>", "J\u00f6rg"},  // RFC 6532
        {"\"Bob \xe2\x80\xae" "evil\" <b@example.org>", "Bob \\u202eevil"},
        {"\"Bob\\\\\" <b@example.org>", "Bob\\\\"},
        {"\"<b>Bob</b> &amp;\" <b@example.org>", "<b>Bob</b> &amp;"},
        {"\"unterminated <b@example.org>", "unterminated <b@example.org>"},
        {"(only a comment)", ""},
        {"Alice <alice@example.org", "Alice"},
        {"", ""},
    };
    for (const auto &c : cases) {
        MailPreview e = Parse(std::string("Subject: s\r\nFrom: ") + c.field + "\r\n\r\n");
        EXPECT_STREQ(e.from, c.from) << c.field;
        ExpectShowable(e.from, sizeof e.from);
    }
}

TEST(PreviewHeaders, Fields)
{
    const struct {
        const char *why, *block, *from, *subject, *date;
        int result;
    } cases[] = {
        {"all three, CRLF", "From: a@x\r\nSubject: s\r\nDate: Tue, 1 Jan 2030 10:00:00 +0000\r\n\r\n", "a@x", "s",
         "Tue, 1 Jan 2030 10:00:00 +0000", 0},
        {"bare line feeds", "From: a@x\nSubject: s\nDate: d\n\n", "a@x", "s", "d", 0},
        {"folded date", "Date: Tue, 1 Jan 2030\r\n\t10:00:00\r\n  +0000\r\n", "", "", "Tue, 1 Jan 2030 10:00:00 +0000", 0},
        {"names in any case, a blank before the colon", "FROM: a@x\r\nsubject : s\r\n", "a@x", "s", "", 0},
        {"the first of two", "Subject: one\r\nSubject: two\r\n", "", "one", "", 0},
        {"a longer name is another field", "Subjects: no\r\nFromage: no\r\nX-Subject: no\r\n", "", "", "", -1},
        {"the body is not the header", "Subject: s\r\n\r\nFrom: evil@x\r\n", "", "s", "", 0},
        {"a field folded at its start", "Subject:\r\n folded\r\n", "", "folded", "", 0},
        {"a lone carriage return shown", "Subject: a\rb\r\n", "", "a\\x0db", "", 0},
        {"none of the three", "X-Other: 1\r\n", "", "", "", -1},
        {"nothing", "", "", "", "", -1},
        {"a header that ends without a line break", "Subject: last", "", "last", "", 0},
        {"an empty field", "Subject:\r\n", "", "", "", 0},
    };
    for (const auto &c : cases) {
        int r;
        MailPreview e = Parse(c.block, &r);
        EXPECT_EQ(r, c.result) << c.why;
        EXPECT_STREQ(e.from, c.from) << c.why;
        EXPECT_STREQ(e.subject, c.subject) << c.why;
        EXPECT_STREQ(e.date, c.date) << c.why;
    }
}

TEST(PreviewHeaders, UidAndFolderKept)
{
    MailPreview e = {};
    e.uid = 42;
    std::strcpy(e.folder, "Lists");
    ParsePreviewHeaders("Subject: s\r\n", 12, &e);
    EXPECT_EQ(e.uid, 42);
    EXPECT_STREQ(e.folder, "Lists");
}

TEST(PreviewList, NewestFive)
{
    ResetPreview();
    for (int i = 1; i <= 8; i++) {
        MailPreview e = {};
        e.uid = i;
        AddPreview(e);
    }
    EXPECT_EQ(lastPreview.count, PREVIEW_MAX);
    EXPECT_EQ(lastPreview.more, 3);
    for (int i = 0; i < PREVIEW_MAX; i++)
        EXPECT_EQ(lastPreview.entry[i].uid, 8 - i);
    ResetPreview();
    EXPECT_EQ(lastPreview.count, 0);
    EXPECT_EQ(lastPreview.more, 0);
}

}  // namespace
