// The server field: what each text means, and which texts name nothing to
// connect to.
#include <cstdio>
#include <string>

#include "fixture.h"
#include "mail/imap.h"
#include "mail/pop3.h"
#include "mail/server.h"

namespace {

struct ServerCase {
    const char *name;
    const char *text;
    int port;  // the settings' port (110, or 109)
    // The result: an error text, or the scheme, host and port.
    const char *error;
    ServerScheme scheme;
    const char *host;
    int wantPort;
    const char *folder = "";  // the path's folder (IMAP)
};

class ParseServerTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ParseServerTest, Reads)
{
    const ServerCase &c = GetParam();
    Server s;
    char why[160] = "";
    int r = ParseServer(c.text, c.port, &s, why, sizeof why);
    if (c.error) {
        EXPECT_EQ(r, -1);
        EXPECT_STREQ(why, c.error);
        return;
    }
    ASSERT_EQ(r, 0) << why;
    EXPECT_EQ(s.scheme, c.scheme);
    EXPECT_STREQ(s.host, c.host);
    EXPECT_EQ(s.port, c.wantPort);
    EXPECT_STREQ(s.folder, c.folder);
}

constexpr ServerScheme P = SCHEME_PLAIN, S = SCHEME_STLS, T = SCHEME_TLS;
const char UNKNOWN_SMTP[] = "(server: unknown scheme \"smtp\"; pop3s, pop3, imaps, imap, or with +insecure)";
const char BAD_PORT[] = "(server: the port is not a number from 1 to 65535)";
const char NO_HOST[] = "(server: no host name)";
const char POP3_PATH[] = "(server: a POP3 server has one mailbox, so no folder goes after the host)";
const char BAD_PERCENT[] = "(server: \"%\" in the folder is not followed by two hex digits)";
const char USER_IN_TEXT[] = "(server: the user name goes in its own field, not before \"@\")";

INSTANTIATE_TEST_SUITE_P(
    Server, ParseServerTest,
    ::testing::Values(
        // Without a scheme: host or host:port.
        ServerCase{"Name", "pop.example.org", 110, nullptr, P, "pop.example.org", 110},
        ServerCase{"NamePort109", "pop.example.org", 109, nullptr, P, "pop.example.org", 109},
        ServerCase{"Ipv4", "192.0.2.7", 110, nullptr, P, "192.0.2.7", 110},
        ServerCase{"NameWithPort", "pop.example.org:1110", 109, nullptr, P, "pop.example.org", 1110},
        ServerCase{"Ipv6Bare", "2001:db8::1", 110, nullptr, P, "2001:db8::1", 110},
        ServerCase{"Ipv6Brackets", "[2001:db8::1]", 110, nullptr, P, "2001:db8::1", 110},
        ServerCase{"Ipv6BracketsPort", "[::1]:2110", 110, nullptr, P, "::1", 2110},
        // Never refused: what is no host:port is looked up whole (and fails there).
        ServerCase{"EmptyLookedUp", "", 110, nullptr, P, "", 110},
        ServerCase{"BadPortLookedUpWhole", "pop.example.org:99999", 110, nullptr, P, "pop.example.org:99999", 110},
        ServerCase{"BlankLookedUpWhole", "pop example", 110, nullptr, P, "pop example", 110},
        // Schemes, in any case.
        ServerCase{"Insecure", "pop3+insecure://pop.example.org", 109, nullptr, P, "pop.example.org", 109},
        ServerCase{"Stls", "pop3://pop.example.org", 110, nullptr, S, "pop.example.org", 110},
        ServerCase{"StlsPort109", "pop3://pop.example.org", 109, nullptr, S, "pop.example.org", 109},
        ServerCase{"Tls", "pop3s://pop.example.org", 110, nullptr, T, "pop.example.org", 995},
        ServerCase{"TlsIgnoresPort109", "pop3s://pop.example.org", 109, nullptr, T, "pop.example.org", 995},
        ServerCase{"TlsPort", "pop3s://pop.example.org:1995", 109, nullptr, T, "pop.example.org", 1995},
        ServerCase{"TlsUpperCase", "POP3S://Pop.Example.Org", 110, nullptr, T, "Pop.Example.Org", 995},
        ServerCase{"TlsTrailingSlash", "pop3s://pop.example.org/", 110, nullptr, T, "pop.example.org", 995},
        ServerCase{"TlsIpv6", "pop3s://[::1]:995", 110, nullptr, T, "::1", 995},
        ServerCase{"TlsIpv6NoPort", "pop3s://[2001:db8::5]", 110, nullptr, T, "2001:db8::5", 995},
        ServerCase{"Port1", "pop3://h:1", 110, nullptr, S, "h", 1},
        ServerCase{"Port65535", "pop3://h:65535", 110, nullptr, S, "h", 65535},
        // Refused, nothing sent.
        ServerCase{"UnknownScheme", "smtp://pop.example.org", 110, UNKNOWN_SMTP, P, "", 0},
        ServerCase{"EmptyScheme", "://pop.example.org", 110,
                   "(server: unknown scheme \"\"; pop3s, pop3, imaps, imap, or with +insecure)", P, "", 0},
        ServerCase{"EmptyHost", "pop3s://", 110, NO_HOST, P, "", 0},
        ServerCase{"EmptyHostWithPort", "pop3s://:995", 110, NO_HOST, P, "", 0},
        ServerCase{"EmptyBrackets", "pop3s://[]", 110, NO_HOST, P, "", 0},
        ServerCase{"Port0", "pop3s://h:0", 110, BAD_PORT, P, "", 0},
        ServerCase{"Port65536", "pop3s://h:65536", 110, BAD_PORT, P, "", 0},
        ServerCase{"PortEmpty", "pop3s://h:", 110, BAD_PORT, P, "", 0},
        ServerCase{"PortSign", "pop3s://h:+995", 110, BAD_PORT, P, "", 0},
        ServerCase{"PortLong", "pop3s://h:0000995", 110, BAD_PORT, P, "", 0},
        ServerCase{"PortWord", "pop3s://h:pop3s", 110, BAD_PORT, P, "", 0},
        ServerCase{"Ipv6WithoutBrackets", "pop3s://::1", 110,
                   "(server: an IPv6 address goes in brackets, [like::this])", P, "", 0},
        ServerCase{"BracketUnclosed", "pop3s://[::1", 110, "(server: \"[\" without \"]\")", P, "", 0},
        ServerCase{"TextAfterBracket", "pop3s://[::1]x", 110, "(server: text after \"]\")", P, "", 0},
        ServerCase{"NotIpv6InBrackets", "pop3s://[pop.example.org]", 110,
                   "(server: not an IPv6 address in the brackets)", P, "", 0},
        // POP3 has one mailbox: a folder there is said before connecting.
        ServerCase{"Pop3Path", "pop3s://pop.example.org/inbox", 110, POP3_PATH, P, "", 0},
        ServerCase{"Pop3PathStls", "pop3://pop.example.org:110/Lists/velk", 110, POP3_PATH, P, "", 0},
        ServerCase{"Pop3PathInsecure", "pop3+insecure://h/x", 110, POP3_PATH, P, "", 0},
        // An IMAP server's path is the folder, as the server names it.
        ServerCase{"ImapFolder", "imaps://imap.example.net/Lists/velk", 110, nullptr, T, "imap.example.net", 993,
                   "Lists/velk"},
        ServerCase{"ImapNoPathIsInbox", "imaps://imap.example.net", 110, nullptr, T, "imap.example.net", 993, ""},
        ServerCase{"ImapSlashIsInbox", "imap://h/", 110, nullptr, S, "h", 143, ""},
        ServerCase{"ImapInboxNamed", "imap://h:1143/INBOX", 110, nullptr, S, "h", 1143, "INBOX"},
        ServerCase{"ImapLastSlashDropped", "imaps://h/Lists/", 110, nullptr, T, "h", 993, "Lists"},
        ServerCase{"ImapPercent", "imaps://h/Odd%20name%2C%25%2f", 110, nullptr, T, "h", 993, "Odd name,%/"},
        ServerCase{"ImapPercentUtf8", "imaps://h/Entw%C3%BCrfe", 110, nullptr, T, "h", 993, "Entw\xc3\xbcrfe"},
        ServerCase{"ImapRawUtf8", "imaps://h/Entw\xc3\xbcrfe", 110, nullptr, T, "h", 993, "Entw\xc3\xbcrfe"},
        ServerCase{"ImapIpv6Folder", "imap+insecure://[::1]:1143/a.b", 110, nullptr, P, "::1", 1143, "a.b"},
        ServerCase{"ImapAtInFolder", "imaps://h/a@b", 110, nullptr, T, "h", 993, "a@b"},
        ServerCase{"ImapPercentShort", "imaps://h/a%4", 110, BAD_PERCENT, P, "", 0},
        ServerCase{"ImapPercentNotHex", "imaps://h/a%zz", 110, BAD_PERCENT, P, "", 0},
        ServerCase{"ImapPercentNul", "imaps://h/a%00b", 110, "(server: a NUL byte (%00) in the folder)", P, "", 0},
        ServerCase{"ImapPercentControl", "imaps://h/a%1b[2J", 110, "(server: a control character in a folder name)",
                   P, "", 0},
        ServerCase{"ImapPercentC1", "imaps://h/a%C2%9B", 110, "(server: a control character in a folder name)",
                   P, "", 0},
        ServerCase{"ImapNotUtf8", "imaps://h/%FF", 110, "(server: a folder name that is not UTF-8)", P, "", 0},
        ServerCase{"ImapQuery", "imaps://h/a?b", 110, "(server: \"?\" in the folder: write it as %3F)", P, "", 0},
        ServerCase{"ImapFragment", "imaps://h/a#b", 110, "(server: \"#\" in the folder: write it as %23)", P, "", 0},
        ServerCase{"ImapUrlParameter", "imaps://h/a;UIDVALIDITY=5", 110,
                   "(server: \";\" in the folder: write it as %3B)", P, "", 0},
        ServerCase{"ImapBadHostBeforeFolder", "imaps://h:99999/a", 110, BAD_PORT, P, "", 0},
        ServerCase{"Blank", "pop3s://pop example.org", 110,
                   "(server: a blank, \"/\" or control byte in the host name)", P, "", 0},
        // A user name before "@" (as in other URLs) is never part of a host name.
        ServerCase{"UserInText", "pop3s://ann@pop.example.org", 110, USER_IN_TEXT, P, "", 0},
        ServerCase{"UserInTextWithPort", "pop3://ann@pop.example.org:110", 110, USER_IN_TEXT, P, "", 0},
        ServerCase{"UserAndPasswordInText", "pop3s://ann:pw@pop.example.org", 110, USER_IN_TEXT, P, "", 0},
        // Without a scheme, a text that is no host:port is looked up whole.
        ServerCase{"UserNoSchemeLookedUpWhole", "ann@pop.example.org", 110, nullptr, P, "ann@pop.example.org", 110},
        ServerCase{"ControlByte", "pop3s://pop\x1b.org", 110,
                   "(server: a blank, \"/\" or control byte in the host name)", P, "", 0}),
    ByName());

TEST(Server, HostTooLongIsRefused)
{
    std::string text = "pop3s://" + std::string(HOST_SIZE, 'h');
    Server s;
    char why[160];
    EXPECT_EQ(ParseServer(text.c_str(), 110, &s, why, sizeof why), -1);
    EXPECT_STREQ(why, "(server: host name too long)");
}

TEST(Server, FolderTooLongIsRefused)
{
    Server s;
    char why[160];
    std::string fits = "imaps://h/" + std::string(FOLDER_NAME_MAX, 'f');
    ASSERT_EQ(ParseServer(fits.c_str(), 110, &s, why, sizeof why), 0) << why;
    EXPECT_EQ(std::string(s.folder), std::string(FOLDER_NAME_MAX, 'f'));
    std::string text = fits + "f";
    EXPECT_EQ(ParseServer(text.c_str(), 110, &s, why, sizeof why), -1);
    EXPECT_STREQ(why, "(server: a folder name longer than 160 bytes)");
}

// The host as it is looked up, sent as SNI and checked: ASCII as it is, a
// UTF-8 name as its A-label, anything else refused with the reason.
struct HostCase {
    const char *name;
    const char *host;
    const char *want;   // the A-label, or null when refused
    const char *error;  // the reason when refused
};

class AsciiHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(AsciiHostTest, Converts)
{
    const HostCase &c = GetParam();
    char host[HOST_SIZE];
    std::snprintf(host, sizeof host, "%s", c.host);
    char why[160] = "";
    int r = AsciiHost(host, sizeof host, why, sizeof why);
    if (!c.want) {
        EXPECT_EQ(r, -1);
        EXPECT_STREQ(why, c.error);
        return;
    }
    ASSERT_EQ(r, 0) << why;
    EXPECT_STREQ(host, c.want);
}

const char NOT_UTF8[] = "(server: the host name is neither ASCII nor UTF-8)";

INSTANTIATE_TEST_SUITE_P(
    Server, AsciiHostTest,
    ::testing::Values(
        // ASCII goes as it is, case and all: the name server and the
        // certificate check ignore case; xn-- labels are not looked into.
        HostCase{"Ascii", "Pop.Example.Org", "Pop.Example.Org", nullptr},
        HostCase{"AsciiALabel", "xn--pp-fka.example.org", "xn--pp-fka.example.org", nullptr},
        HostCase{"AsciiTrailingDot", "pop.example.org.", "pop.example.org.", nullptr},
        HostCase{"Utf8", "p\xc3\xb6p.example.org", "xn--pp-fka.example.org", nullptr},
        HostCase{"Utf8UpperCaseMapped", "P\xc3\x96P.Example.Org", "xn--pp-fka.example.org", nullptr},
        HostCase{"Utf8TrailingDotKept", "p\xc3\xb6p.example.org.", "xn--pp-fka.example.org.", nullptr},
        // Non-transitional (IDNA2008): sharp s stays, as browsers have it.
        HostCase{"SharpSNonTransitional", "fa\xc3\x9f.de", "xn--fa-hia.de", nullptr},
        HostCase{"DisallowedSymbol", "\xe2\x98\x83.example", nullptr,
                 "(server: bad international name: string contains a disallowed character)"},
        HostCase{"LeadingCombiningMark", "\xcc\x81" "a.example", nullptr,
                 "(server: bad international name: string contains a forbidden leading combining "
                 "character)"},
        HostCase{"HyphenAtLabelEnd", "\xc3\xb6-.example", nullptr,
                 "(server: bad international name: string start/ends with forbidden hyphen)"},
        // Neither ASCII nor UTF-8: Latin-1, an overlong form, a cut sequence,
        // a surrogate.
        HostCase{"Latin1", "p\xf6p.example.org", nullptr, NOT_UTF8},
        HostCase{"Overlong", "\xc0\xaf.example", nullptr, NOT_UTF8},
        HostCase{"CutSequence", "p\xc3", nullptr, NOT_UTF8},
        HostCase{"Surrogate", "\xed\xa0\x80.example", nullptr, NOT_UTF8}),
    ByName());

}  // namespace

namespace {

// The IMAP forms: their own ports (the settings' 110 or 109 means nothing
// to them), and the POP3 forms stay POP3.
struct ProtocolCase {
    const char *name;
    const char *text;
    int port;  // the settings' port
    const ProtocolOps *protocol;  // the scheme row's table
    ServerScheme scheme;
    int wantPort;
};

class ServerProtocolTest : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ServerProtocolTest, Reads)
{
    const ProtocolCase &c = GetParam();
    Server s;
    char why[160] = "";
    ASSERT_EQ(ParseServer(c.text, c.port, &s, why, sizeof why), 0) << why;
    EXPECT_EQ(s.protocol, c.protocol);
    EXPECT_EQ(s.scheme, c.scheme);
    EXPECT_EQ(s.port, c.wantPort);
    EXPECT_EQ(ServerPort(c.text, c.port), c.wantPort);
}

INSTANTIATE_TEST_SUITE_P(
    Server, ServerProtocolTest,
    ::testing::Values(
        ProtocolCase{"Imaps", "imaps://imap.example.net", 110, &imapProtocol, SCHEME_TLS, 993},
        ProtocolCase{"ImapsPort109Ignored", "imaps://imap.example.net", 109, &imapProtocol, SCHEME_TLS, 993},
        ProtocolCase{"Imap", "imap://imap.example.net", 109, &imapProtocol, SCHEME_STLS, 143},
        ProtocolCase{"ImapInsecure", "IMAP+Insecure://[::1]", 110, &imapProtocol, SCHEME_PLAIN, 143},
        ProtocolCase{"ImapPort", "imap://h:1143", 110, &imapProtocol, SCHEME_STLS, 1143},
        ProtocolCase{"Pop3s", "pop3s://h", 110, &pop3Protocol, SCHEME_TLS, 995},
        ProtocolCase{"Pop3Port109", "pop3://h", 109, &pop3Protocol, SCHEME_STLS, 109},
        ProtocolCase{"NoScheme", "h", 110, &pop3Protocol, SCHEME_PLAIN, 110}),
    ByName());

}  // namespace
