// The bytes of the settings file and what loading makes of them.
#include <string>

#include "config/settings.h"
#include "fixture.h"
#include "tests/lib/settings_file.h"

using namespace std::string_literals;

namespace {

const Record DEFAULTS = WithFlags("", "", "", 0x87, 0);

class SettingsFile : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        LoadSettings();  // no file here: nothing is kept from an earlier test
    }
};

struct SaveCase {
    const char *name;
    Record record;
    std::string bytes;
};

class SavedBytes : public SettingsFile, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SavedBytes, Exact)
{
    Apply(GetParam().record);
    SaveSettings();
    EXPECT_EQ(ReadFile("velk.ini"), GetParam().bytes);
}

Record Time(Record r, int time)
{
    r.time = time;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SavedBytes,
    ::testing::Values(
        SaveCase{"Defaults", DEFAULTS, "|||\x87\x00||"s},
        SaveCase{"MsgBoxQuietPort109", WithFlags("10.1.2.3", "ann", "", 0x01 | 0x10 | 0x20, 4),
                 "10.1.2.3|ann||\x31\x04||"s},
        SaveCase{"AllFlags", WithFlags("s", "u", "p", 0xFF, 11), "s|u|p|\xff\x0b||"s},
        SaveCase{"NoFlags", WithFlags("", "", "", 0x00, 0), "|||\x00\x00||"s},
        // Flags and interval bytes equal to the separator are written as they are.
        SaveCase{"SeparatorValuedBytes", WithFlags("a", "b", "c", 0x7C, 0x7C), "a|b|c|\x7c\x7c||"s},
        // Only the low 8 bits of the interval are kept.
        SaveCase{"IntervalLow8Bits", Time(DEFAULTS, 300), "|||\x87\x2c||"s}),
    ByName());

struct RoundTripCase {
    const char *name;
    Record record;
};

class RoundTrip : public SettingsFile, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, SaveThenLoadGivesTheSameRecord)
{
    Apply(GetParam().record);
    SaveSettings();
    DefaultSettings();
    LoadSettings();
    EXPECT_EQ(Snapshot(), GetParam().record);
}

const std::string LONG199(199, 'x');

INSTANTIATE_TEST_SUITE_P(
    Settings, RoundTrip,
    ::testing::Values(RoundTripCase{"Defaults", DEFAULTS},
                      RoundTripCase{"Typical", WithFlags("pop.example.org", "ann", "s3cret", 0x01 | 0x08 | 0x80, 4)},
                      RoundTripCase{"EveryFlagAndPort109", WithFlags("a", "b", "c", 0xFF, 255)},
                      RoundTripCase{"FlagsAndIntervalAreSeparatorBytes", WithFlags("a", "b", "c", 0x7C, 0x7C)},
                      RoundTripCase{"IntervalAbove11", WithFlags("h", "u", "p", 0x87, 30)},
                      RoundTripCase{"LongestTexts", WithFlags(LONG199, LONG199, LONG199, 0x87, 9)},
                      RoundTripCase{"HighAndControlBytes", WithFlags("\xc3\xa9t\xff", "\x01\x7f", "a b\t", 0x02, 1)}),
    ByName());

struct LoadCase {
    const char *name;
    std::string bytes;
    Record expected;
};

class Load : public SettingsFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(Load, FromDefaults)
{
    WriteFile("velk.ini", GetParam().bytes);
    LoadSettings();
    EXPECT_EQ(Snapshot(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Load,
    ::testing::Values(
        LoadCase{"IntervalAbove11Unchanged", "h|u|p|\x87\x1e||"s, WithFlags("h", "u", "p", 0x87, 30)},
        LoadCase{"IntervalFF", "h|u|p|\x87\xff||"s, WithFlags("h", "u", "p", 0x87, 255)},
        LoadCase{"Bit5ClearLeavesPort110", "h|u|p|\xdf\x01||"s, WithFlags("h", "u", "p", 0xDF, 1)},
        LoadCase{"Bit5SetGivesPort109", "h|u|p|\x20\x01||"s, WithFlags("h", "u", "p", 0x20, 1)},
        LoadCase{"SeparatorValuedFlagsAndInterval", "h|u|p|\x7c\x7c||"s, WithFlags("h", "u", "p", 0x7C, 0x7C)},
        LoadCase{"NulBytesAddNothing", "\0s\0r\0v\0|u\0\0|\0p\0|\x01\x02||"s, WithFlags("srv", "u", "p", 0x01, 2)},
        // A field is cut at 199 characters and the rest of it skipped up to
        // its separator; the fields after it still load.
        LoadCase{"LongFieldCut", std::string(250, 'A') + "|ann|pw|\x03\x05||", WithFlags(std::string(199, 'A'), "ann", "pw", 0x03, 5)},
        LoadCase{"LongFieldCutWithNuls", std::string(199, 'B') + "\0\0CC|u|p|\x01\x00||"s,
                 WithFlags(std::string(199, 'B'), "u", "p", 0x01, 0)},
        LoadCase{"BytesAfterTheEndIgnored", "h|u|p|\x01\x02||more|junk\xff"s, WithFlags("h", "u", "p", 0x01, 2)},
        LoadCase{"NoEndMarker", "h|u|p|\x01\x02"s, WithFlags("h", "u", "p", 0x01, 2)}),
    ByName());

// The tests' names for the flag bits (tests/lib/settings_file.h), each the
// check box velk reads it as; WithFlags and the other tests go by them.
struct FlagName {
    const char *name;
    unsigned bit;
    int Record::*setting;  // nullptr: "Port 109", read as the port
};

class FlagNames : public SettingsFile, public ::testing::WithParamInterface<FlagName> {};

TEST_P(FlagNames, AreVelks)
{
    const FlagName &f = GetParam();
    WriteFile("velk.ini", SettingsBytes("h", "u", "p", f.bit, 3));
    LoadSettings();
    Record want{"h", "u", "p", 110, 3, 0, 0, 0, 0, 0, 0, 0};
    if (f.setting)
        want.*f.setting = 1;
    else
        want.port = 109;
    EXPECT_EQ(Snapshot(), want);
}

INSTANTIATE_TEST_SUITE_P(Settings, FlagNames,
                         ::testing::Values(FlagName{"MsgBox", FLAG_MSGBOX, &Record::showMsgBox},
                                           FlagName{"AutoExit", FLAG_AUTOEXIT, &Record::enableEnd},
                                           FlagName{"NewOnly", FLAG_NEWONLY, &Record::showNewOnly},
                                           FlagName{"Errors", FLAG_ERRORS, &Record::reportErrors},
                                           FlagName{"Quiet", FLAG_QUIET, &Record::quiet},
                                           FlagName{"Port109", FLAG_PORT109, nullptr},
                                           FlagName{"AltPoint", FLAG_ALTPOINT, &Record::altPoint},
                                           FlagName{"QueryCursor", FLAG_QUERYCURSOR, &Record::queryCursor}),
                         ByName());

TEST_F(SettingsFile, DefaultsAreFlagDefaults)
{
    DefaultSettings();
    SaveSettings();
    EXPECT_EQ(ReadFile("velk.ini"), SettingsBytes("", "", "", FLAG_DEFAULTS));
}

// A truncated file keeps what was read; fields it does not reach keep their
// defaults. The full file: "ab|cd|ef|" 0x2A 0x05 "||".
struct TruncCase {
    size_t length;
    const char *server, *user, *pass;
    unsigned flags;
    int time;
};

class Truncated : public SettingsFile, public ::testing::WithParamInterface<TruncCase> {};

const std::string FULL = "ab|cd|ef|\x2a\x05||"s;

TEST_P(Truncated, KeepsWhatWasRead)
{
    const TruncCase &c = GetParam();
    ASSERT_LE(c.length, FULL.size());
    WriteFile("velk.ini", FULL.substr(0, c.length));
    LoadSettings();
    EXPECT_EQ(Snapshot(), WithFlags(c.server, c.user, c.pass, c.flags, c.time)) << "length " << c.length;
}

INSTANTIATE_TEST_SUITE_P(Settings, Truncated,
                         ::testing::Values(TruncCase{0, "", "", "", 0x87, 0}, TruncCase{1, "a", "", "", 0x87, 0},
                                           TruncCase{2, "ab", "", "", 0x87, 0}, TruncCase{3, "ab", "", "", 0x87, 0},
                                           TruncCase{4, "ab", "c", "", 0x87, 0}, TruncCase{5, "ab", "cd", "", 0x87, 0},
                                           TruncCase{6, "ab", "cd", "", 0x87, 0}, TruncCase{7, "ab", "cd", "e", 0x87, 0},
                                           TruncCase{8, "ab", "cd", "ef", 0x87, 0},
                                           TruncCase{9, "ab", "cd", "ef", 0x87, 0},  // flags not reached: never 0xFF
                                           TruncCase{10, "ab", "cd", "ef", 0x2A, 0},
                                           TruncCase{11, "ab", "cd", "ef", 0x2A, 5},
                                           TruncCase{12, "ab", "cd", "ef", 0x2A, 5},
                                           TruncCase{13, "ab", "cd", "ef", 0x2A, 5}),
                         [](const auto &p) { return "Length" + std::to_string(p.param.length); });

TEST_F(SettingsFile, SeparatorInsideATextDoesNotSurvive)
{
    Apply(WithFlags("a|b", "ann", "pw", 0x01, 2));
    SaveSettings();
    DefaultSettings();
    LoadSettings();
    // The separator ends the server name; every later field shifts by one.
    EXPECT_STREQ(POPServer, "a");
    EXPECT_STREQ(POPUser, "b");
    EXPECT_STREQ(POPPass, "ann");
}

TEST_F(SettingsFile, MissingFileLeavesTheRecordAsItIs)
{
    const Record r = WithFlags("keep", "me", "as is", 0x5A, 7);
    Apply(r);
    LoadSettings();
    EXPECT_EQ(Snapshot(), r);
}

// What a helper process calls first: the three texts are gone to their last
// byte (a shorter text once held leaves its tail behind a NUL), and the
// flags, port and interval stay.
TEST_F(SettingsFile, ForgetSecretsWipesEveryByteOfTheTexts)
{
    Apply(WithFlags(std::string(TEXT_SIZE - 1, 's'), std::string(TEXT_SIZE - 1, 'u'),
                    std::string(TEXT_SIZE - 1, 'p'), 0xA5, 9));
    Apply(WithFlags("s", "u", "p", 0xA5, 9));
    ForgetSecrets();
    for (const char *text : {POPServer, POPUser, POPPass})
        EXPECT_EQ(std::string(text, TEXT_SIZE), std::string(TEXT_SIZE, '\0'));
    EXPECT_EQ(Snapshot(), WithFlags("", "", "", 0xA5, 9));
}

}  // namespace
