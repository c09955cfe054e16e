// IMAP folders as text: modified UTF-7 both ways, the folders key's list,
// the state file's lines (a file of an earlier version still INBOX's), and
// a STATUS response routed to its folder by the name it came back with.
#include <cstring>
#include <string>

#include "config/conf.h"
#include "config/folders.h"
#include "fixture.h"
#include "mail/imapfolders.h"
#include "mail/imapparse.h"
#include "mail/mutf7.h"

namespace {

struct Mutf7Case {
    const char *name;
    const char *utf8;
    const char *mutf7;
};

class Mutf7Test : public ::testing::TestWithParam<Mutf7Case> {};

TEST_P(Mutf7Test, BothWays)
{
    const Mutf7Case &c = GetParam();
    char out[256];
    ASSERT_EQ(Mutf7Encode(c.utf8, out, sizeof out), 0);
    EXPECT_STREQ(out, c.mutf7);
    ASSERT_EQ(Mutf7Decode(c.mutf7, out, sizeof out), 0);
    EXPECT_STREQ(out, c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Mutf7Test,
    ::testing::Values(
        Mutf7Case{"Ascii", "Lists/velk", "Lists/velk"},
        Mutf7Case{"Blanks", " a b ", " a b "},
        Mutf7Case{"Ampersand", "A&B", "A&-B"},
        Mutf7Case{"AmpersandAlone", "&", "&-"},
        // RFC 3501 5.1.3's example.
        Mutf7Case{"Rfc3501", "~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                  "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        Mutf7Case{"Umlaut", "Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        Mutf7Case{"OneByteShifts", "\xc3\x9cn\xc3\xaf/\xc3\x9f", "&ANw-n&AO8-/&AN8-"},
        Mutf7Case{"Astral", "\xf0\x9f\x98\x80", "&2D3eAA-"},
        Mutf7Case{"ShiftThenAmpersand", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e&x", "&ZeVnLIqe-&-x"}),
    ByName());

struct BadCase {
    const char *name;
    const char *text;
};

class Mutf7EncodeRefusedTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(Mutf7EncodeRefusedTest, Refused)
{
    char out[256];
    EXPECT_EQ(Mutf7Encode(GetParam().text, out, sizeof out), -1);
}

INSTANTIATE_TEST_SUITE_P(Names, Mutf7EncodeRefusedTest,
                         ::testing::Values(BadCase{"NotUtf8", "a\xff"}, BadCase{"Cut", "a\xc3"},
                                           BadCase{"Surrogate", "\xed\xa0\x80"}, BadCase{"Escape", "a\x1b[2J"},
                                           BadCase{"Delete", "a\x7f"}, BadCase{"C1", "\xc2\x9b"}),
                         ByName());

class Mutf7DecodeRefusedTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(Mutf7DecodeRefusedTest, Refused)
{
    char out[256];
    EXPECT_EQ(Mutf7Decode(GetParam().text, out, sizeof out), -1);
}

INSTANTIATE_TEST_SUITE_P(Names, Mutf7DecodeRefusedTest,
                         ::testing::Values(BadCase{"Unended", "&U,BTFw"}, BadCase{"EightBit", "Entw\xc3\xbcrfe"},
                                           BadCase{"Control", "a\tb"}, BadCase{"EncodedAscii", "&AGE-"},
                                           BadCase{"LoneHighSurrogate", "&2D0-"}, BadCase{"LoneLowSurrogate", "&3gA-"},
                                           BadCase{"NotBase64", "&A*A-"}, BadCase{"SlashNotComma", "&U/BTFw-"},
                                           BadCase{"LeftoverBits", "&APx-"}, BadCase{"EncodedControl", "&AAA-"}),
                         ByName());

TEST(Mutf7, TooSmallIsRefused)
{
    char out[6];
    EXPECT_EQ(Mutf7Encode("Entw\xc3\xbcrfe", out, sizeof out), -1);
    EXPECT_EQ(Mutf7Encode("abcde", out, sizeof out), 0);
    EXPECT_EQ(Mutf7Encode("&&&", out, sizeof out), -1);  // "&-&-&-" needs 7
    EXPECT_EQ(Mutf7Decode("abcdef", out, sizeof out), -1);
}

// The longest name velk takes still fits every buffer its wire form goes to.
TEST(Mutf7, LongestNameFitsTheWire)
{
    char out[FOLDER_WIRE_SIZE];
    std::string amps(FOLDER_NAME_MAX, '&');
    ASSERT_EQ(Mutf7Encode(amps.c_str(), out, sizeof out), 0);
    std::string wide;
    while (wide.size() + 2 <= FOLDER_NAME_MAX)
        wide += "\xc3\xbc";
    ASSERT_EQ(Mutf7Encode(wide.c_str(), out, sizeof out), 0);
    std::string quotes(FOLDER_NAME_MAX, '"');
    char quoted[FOLDER_WIRE_SIZE];
    EXPECT_EQ(ImapQuote(quoted, sizeof quoted, quotes.c_str()), 0);
}

struct ListCase {
    const char *name;
    const char *text;
    int count;  // -1: refused with why
    std::string names;  // the names between "|", or why
};

class FolderListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(FolderListTest, Reads)
{
    const ListCase &c = GetParam();
    char names[FOLDERS_MAX - 1][FOLDER_NAME_SIZE];
    char why[160] = "";
    int n = FolderNames(c.text, names, FOLDERS_MAX - 1, why, sizeof why);
    ASSERT_EQ(n, c.count) << why;
    if (n < 0) {
        EXPECT_EQ(why, c.names);
        return;
    }
    std::string got;
    for (int i = 0; i < n; i++)
        got += (i ? "|" : "") + std::string(names[i]);
    EXPECT_EQ(got, c.names);
}

const std::string SIXTEEN = "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p";

INSTANTIATE_TEST_SUITE_P(
    Lists, FolderListTest,
    ::testing::Values(
        ListCase{"Empty", "", 0, ""}, ListCase{"Blank", "  \t ", 0, ""},
        ListCase{"One", "Lists/velk", 1, "Lists/velk"},
        ListCase{"BlanksAroundDropped", "  Lists/velk ,Archive/2026\t", 2, "Lists/velk|Archive/2026"},
        ListCase{"BlanksInsideKept", "Sent Items, My  Lists", 2, "Sent Items|My  Lists"},
        ListCase{"EscapedComma", "Odd\\, name, b", 2, "Odd, name|b"},
        ListCase{"EscapedBackslash", "a\\\\b", 1, "a\\b"},
        ListCase{"EscapedBlankAtEndKept", "a\\,", 1, "a,"},
        ListCase{"Utf8", "Entw\xc3\xbcrfe, \xe6\x97\xa5\xe6\x9c\xac", 2, "Entw\xc3\xbcrfe|\xe6\x97\xa5\xe6\x9c\xac"},
        ListCase{"Fifteen", "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o", 15, "a|b|c|d|e|f|g|h|i|j|k|l|m|n|o"},
        ListCase{"Sixteen", SIXTEEN.c_str(), -1, "more than 15 folders"},
        ListCase{"EmptyBetween", "a,,b", -1, "an empty folder name in the list (names go between commas)"},
        ListCase{"TrailingComma", "a, ", -1, "an empty folder name in the list (names go between commas)"},
        ListCase{"LeadingComma", ",a", -1, "an empty folder name in the list (names go between commas)"},
        ListCase{"OtherEscape", "a\\b", -1, "in a folder name a backslash escapes only a comma or a backslash"},
        ListCase{"BackslashAtEnd", "a\\", -1, "in a folder name a backslash escapes only a comma or a backslash"},
        ListCase{"NotUtf8", "ok, \xff", -1, "a folder name that is not UTF-8 (folder 2 of the list)"},
        ListCase{"C1Control", "\xc2\x85", -1, "a control character in a folder name (folder 1 of the list)"}),
    ByName());

TEST(FolderList, LongestNameTakenLongerRefused)
{
    char names[1][FOLDER_NAME_SIZE];
    char why[160];
    std::string name(FOLDER_NAME_MAX, 'x');
    EXPECT_EQ(FolderNames(name.c_str(), names, 1, why, sizeof why), 1);
    name += "x";
    EXPECT_EQ(FolderNames(name.c_str(), names, 1, why, sizeof why), -1);
    EXPECT_STREQ(why, "a folder name longer than 160 bytes (folder 1 of the list)");
}

// velk.conf's row: a bad list is refused as the file is read, a good one kept as written.
TEST(FolderList, ConfKeyChecksTheList)
{
    char why[CONF_WHY_SIZE];
    const char good[] = "folders = Lists/velk, Odd\\, name\n", bad[] = "folders = a,,b\n";
    ASSERT_EQ(ParseConf(confKeys, CONF_KEYS, "velk.conf", good, sizeof good - 1, why, sizeof why), 0) << why;
    EXPECT_STREQ(ConfFolders, "Lists/velk, Odd\\, name");
    EXPECT_EQ(ParseConf(confKeys, CONF_KEYS, "velk.conf", bad, sizeof bad - 1, why, sizeof why), -1);
    EXPECT_NE(std::strstr(why, "an empty folder name"), nullptr) << why;
    DefaultConf();
}

// Folders from the server text and the list: the server's first, each once.
TEST(Folders, ServerFirstEachOnce)
{
    char why[160];
    ASSERT_EQ(SetFolders("imaps://h/Lists/velk", "inbox, Entw\xc3\xbcrfe, Lists/velk, INBOX", why, sizeof why), 0);
    ASSERT_EQ(lastFolders.n, 3);
    EXPECT_STREQ(lastFolders.f[0].name, "Lists/velk");
    EXPECT_STREQ(lastFolders.f[1].name, "INBOX");
    EXPECT_STREQ(lastFolders.f[2].name, "Entw\xc3\xbcrfe");
    FoldersWire(0);
    EXPECT_STREQ(lastFolders.f[0].wire, "\"Lists/velk\"");
    EXPECT_STREQ(lastFolders.f[1].wire, "INBOX");
    EXPECT_STREQ(lastFolders.f[2].wire, "\"Entw&APw-rfe\"");
    EXPECT_EQ(FoldersNeedUtf8(), 1);
    FoldersWire(1);
    EXPECT_STREQ(lastFolders.f[2].wire, "\"Entw\xc3\xbcrfe\"");
    ASSERT_EQ(SetFolders("imaps://h", "", why, sizeof why), 0);
    ASSERT_EQ(lastFolders.n, 1);
    EXPECT_STREQ(lastFolders.f[0].name, "INBOX");
    EXPECT_EQ(FoldersNeedUtf8(), 0);
}

// A STATUS goes to the folder it names as the server wrote it back (quoted,
// an atom, a literal; INBOX in any case); any other mailbox's is left alone.
TEST(Folders, StatusFindsItsFolder)
{
    char why[160];
    ASSERT_EQ(SetFolders("imap://h", "Lists/velk, Entw\xc3\xbcrfe", why, sizeof why), 0);
    FoldersWire(0);
    EXPECT_EQ(FolderTakeStatus("STATUS inbox (MESSAGES 3 UNSEEN 1 UIDNEXT 4 UIDVALIDITY 9)"), 1);
    EXPECT_EQ(FolderTakeStatus("STATUS Lists/velk (MESSAGES 2 UNSEEN 2 UIDNEXT 3 UIDVALIDITY 7)"), 1);
    EXPECT_EQ(FolderTakeStatus("STATUS {12}Entw&APw-rfe (MESSAGES 5 UIDNEXT 6 UIDVALIDITY 8)"), 1);
    EXPECT_EQ(FolderTakeStatus("STATUS \"Entw\xc3\xbcrfe\" (MESSAGES 50 UNSEEN 50 UIDNEXT 60 UIDVALIDITY 8)"), -1);
    EXPECT_EQ(FolderTakeStatus("STATUS \"Lists/velk \" (MESSAGES 9 UNSEEN 9 UIDNEXT 9 UIDVALIDITY 9)"), -1);
    EXPECT_EQ(FolderTakeStatus("STATUS Lists/velk (MESSAGES 2 UNSEEN 2 UIDNEXT 3 UIDVALIDITY 7)"), 0);
    EXPECT_EQ(lastFolders.f[0].unseen, 1);
    EXPECT_EQ(lastFolders.f[1].messages, 2);
    EXPECT_EQ(lastFolders.f[2].messages, 5);
    EXPECT_EQ(lastFolders.f[2].unseen, -1);
    // Without UNSEEN the count is not whole: it is asked for.
    EXPECT_EQ(lastFolders.f[2].stale, 1);
    EXPECT_EQ(lastFolders.f[1].moved, 1);
}

// The rule over folders: mail waits in any, it is new where it arrived and waits.
TEST(Folders, JudgedTogether)
{
    char why[160];
    FoldersStateLoad("");
    ASSERT_EQ(SetFolders("imap://h", "a, b, gone", why, sizeof why), 0);
    FoldersWire(0);
    FolderTakeStatus("STATUS INBOX (MESSAGES 3 UNSEEN 0 UIDNEXT 4 UIDVALIDITY 9)");
    FolderTakeStatus("STATUS a (MESSAGES 2 UNSEEN 1 UIDNEXT 3 UIDVALIDITY 7)");
    FolderTakeStatus("STATUS b (MESSAGES 1 UNSEEN 0 UIDNEXT 2 UIDVALIDITY 7)");
    FolderRefused(3, "NO [NONEXISTENT] no \x1b[2J such mailbox");
    lastFolders.selected = 0;
    EXPECT_EQ(JudgeFolders(), 1);
    EXPECT_EQ(lastCheck.count, 6);
    EXPECT_EQ(lastCheck.unseen, 1);
    EXPECT_EQ(lastCheck.mail, 1);
    EXPECT_EQ(lastCheck.isNew, 1);
    EXPECT_EQ(lastCheck.uidnext, 4);
    EXPECT_STREQ(lastCheck.status, "1 unseen of 6");
    EXPECT_EQ(lastFolders.f[1].isNew, 1);
    EXPECT_EQ(lastFolders.f[0].isNew, 0);
    char line[600];
    FolderSummary(line, sizeof line, ", ");
    EXPECT_STREQ(line, "INBOX 0 of 3, a 1 of 2, b 0 of 1, gone: not watched (NO [NONEXISTENT] no \x1b[2J such mailbox)");
    // Nothing more arrived: not new. One arrives in b and is read at once: not new either.
    EXPECT_EQ(JudgeFolders(), 0);
    EXPECT_EQ(lastCheck.isNew, 0);
    EXPECT_EQ(lastCheck.mail, 1);
    FolderTakeStatus("STATUS b (MESSAGES 2 UNSEEN 0 UIDNEXT 3 UIDVALIDITY 7)");
    EXPECT_EQ(JudgeFolders(), 1);
    EXPECT_EQ(lastCheck.isNew, 0);
    char text[4096];
    FoldersStateText(text, sizeof text);
    EXPECT_STREQ(text, "9 4\n7 3 a\n7 3 b");
}

struct StateCase {
    const char *name;
    const char *file;   // the state file's text
    const char *after;  // what is written back once a, "b c" are watched (nothing judged)
};

class FolderStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(FolderStateTest, ReadBack)
{
    const StateCase &c = GetParam();
    FoldersStateLoad(c.file);
    char why[160];
    ASSERT_EQ(SetFolders("imap://h", "a, b c", why, sizeof why), 0);
    char text[4096];
    FoldersStateText(text, sizeof text);
    EXPECT_STREQ(text, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FolderStateTest,
    ::testing::Values(
        StateCase{"None", "", "-1 -1"},
        // The file every earlier version wrote: INBOX's, still meant so.
        StateCase{"EarlierVersion", "5 10", "5 10"},
        StateCase{"EarlierVersionOutOfRange", "0 10", "-1 -1"},
        StateCase{"Folders", "5 10\n7 3 a\n8 4 b c", "5 10\n7 3 a\n8 4 b c"},
        StateCase{"NotWatchedDropped", "5 10\n7 3 old\n8 4 b c", "5 10\n8 4 b c"},
        StateCase{"BadLinesDropped", "5 10\n7 a\n0 3 a\n7 3\n7 3 \n7 3 INBOX\n8 4 b c\n9 9 b c", "5 10\n8 4 b c"},
        StateCase{"BadInboxLineOthersKept", "x\n7 3 a", "-1 -1\n7 3 a"},
        StateCase{"ControlInName", "5 10\n7 3 a\x1b", "5 10"}),
    ByName());

}  // namespace
