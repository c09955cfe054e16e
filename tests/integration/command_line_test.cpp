// The command line and the start-up failures, one row each: velk's status,
// its standard output and error, and that none of these runs touches the
// settings file.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "velk_process.h"
#include "tests/lib/settings_file.h"

namespace {

const std::string USAGE_BOX =
    "velk: box \"Ondrel v1.0\" 0x4000: Usage: VELK [/n]\\n"
    "  A Post Office Protocol mail checker that\\n"
    "  will inform you of mail when it arrives.\\n"
    "  /n suppresses the query box asking for\\n"
    "  details about the POP server.\\n";
const std::vector<std::string> USAGE_TEXT = {
    "Usage: VELK [/n]",
    "  A Post Office Protocol mail checker that",
    "  will inform you of mail when it arrives.",
    "  /n suppresses the query box asking for",
    "  details about the POP server.",
};
// --help adds the options of --check, --notify and those that ask the running velk.
std::vector<std::string> LongHelp()
{
    std::vector<std::string> text = USAGE_TEXT;
    text.insert(text.end(), {
        "",
        "Also: velk --check [--json] [--new-only]",
        "  --check     check once with the saved settings and exit: print the",
        "              status line, or \"no mail\"; exit status 0 mail, 1 no",
        "              mail, 2 no connection or no answer, 3 login refused,",
        "              4 greeting or STAT refused, 5 unusable settings or",
        "              arguments, 6 sign in again (velk --authorize), 9 login",
        "              refused for now (try again later)",
        "  --json      print one JSON object instead of the line",
        "  --new-only  exit status 1 unless the mail is new since the last check",
        "  --version   print velk's version",
        "Also: velk [/n] --notify",
        "  --notify    tell of mail and errors by desktop notifications instead",
        "              of boxes (also VELK_NOTIFY=1)",
        "Also: velk --authorize",
        "  --authorize sign in once to the OAuth2 provider velk.conf names",
        "              (oauth2_provider) and keep the refresh token",
        "Also: velk --check-now | --settings | --quit",
        "              ask the running velk of velk.ini here (else of the",
        "              settings folder) to check now, show its settings or quit;",
        "              exit status 0 done, 1 no velk watches it, 2 not done",
    });
    return text;
}
const std::string NO_DIALOG = "velk: box \"Ondrel v1.0\" 0x4040: Unable to open Dialog resource";

// One run of velk and everything expected of it. The output vectors must match exactly, in order,
// so {} demands that the stream stay empty.
struct Row {
    const char *name;
    std::vector<std::string> args;
    const char *ui;  // VELK_UI, or null for the log screen
    int status;
    std::vector<std::string> out, err;
};

void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name;
}

const Row ROWS[] = {
    {"Slash_question", {"/?"}, nullptr, 0, {}, {USAGE_BOX}},
    {"Slash_h", {"/h"}, nullptr, 0, {}, {USAGE_BOX}},
    {"Slash_H", {"/H"}, nullptr, 0, {}, {USAGE_BOX}},
    {"Dash_question", {"-?"}, nullptr, 0, {}, {USAGE_BOX}},
    // Help wins wherever it stands, and what follows it is not looked at.
    {"N_then_help", {"/n", "/?"}, nullptr, 0, {}, {USAGE_BOX}},
    {"Help_then_n", {"/?", "/n"}, nullptr, 0, {}, {USAGE_BOX}},
    {"Help_then_version", {"/h", "--version"}, nullptr, 0, {}, {USAGE_BOX}},
    {"Dashed_h_ignored_then_help", {"-h", "/H"}, nullptr, 0, {}, {USAGE_BOX}},
    {"Long_help", {"--help"}, nullptr, 0, LongHelp(), {}},
    {"Long_help_before_check", {"--help", "--check"}, nullptr, 0, LongHelp(), {}},
    {"Version", {"--version"}, nullptr, 0, {"velk 1.2"}, {}},
    // --authorize signs in and ends: with another option it would be
    // unclear which was meant.
    {"Authorize_with_check", {"--authorize", "--check"}, nullptr, 5, {}, {"velk: --authorize takes no other option"}},
    {"Authorize_with_notify", {"--notify", "--authorize"}, nullptr, 5, {}, {"velk: --authorize takes no other option"}},
    // Without "/n" the log screen has no dialog to show.
    {"No_arguments", {}, nullptr, 1, {}, {NO_DIALOG}},
    {"Dashed_n_is_not_n", {"-n"}, nullptr, 1, {}, {NO_DIALOG}},
    {"Dashed_h_is_not_help", {"-h"}, nullptr, 1, {}, {NO_DIALOG}},
    {"Unknown_words_ignored", {"x", "/q", "--verbose"}, nullptr, 1, {}, {NO_DIALOG}},
    // --notify changes none of the old command lines' meaning.
    {"Notify_then_help", {"/n", "--notify", "/?"}, nullptr, 0, {}, {USAGE_BOX}},
    {"Notify_without_n", {"--notify"}, nullptr, 1, {}, {NO_DIALOG}},
    {"Notify_is_not_for_check", {"--check", "--notify"}, nullptr, 5, {}, {"velk: --notify is for the watcher, not for --check"}},
    {"Unknown_screen", {"/n"}, "bogus", 1, {}, {"velk: no screen named \"bogus\"", "velk: tone 60 Hz 100 ms"}},
    {"Unknown_screen_escaped", {"/n"}, "a\x1b[2Jb", 1, {}, {"velk: no screen named \"a\\x1b[2Jb\"", "velk: tone 60 Hz 100 ms"}},
};

// Holds no state: each row builds its own directory and settings file, so rows can run alone or in
// any order.
class CommandLine : public testing::TestWithParam<Row> {};

}  // namespace

TEST_P(CommandLine, EndsAsItShould)
{
    const Row &row = GetParam();
    TempDir tmp("cmdline");
    ASSERT_FALSE(tmp.path.empty());
    const std::string dir = tmp.path + "/run", ini = dir + "/velk.ini";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    // Polling would fail at once (127.0.0.2, nobody listens): a run that
    // wrongly polls ends quickly, and with a saved (0600) file.
    const std::string settings =
        SettingsBytes("127.0.0.2", "user", "pass", FLAG_MSGBOX | FLAG_AUTOEXIT | FLAG_ERRORS | FLAG_QUERYCURSOR);
    std::ofstream(ini, std::ios::binary) << settings;
    ASSERT_EQ(chmod(ini.c_str(), 0644), 0);

    VelkOptions o;
    o.dir = dir;
    o.args = row.args;
    if (row.ui)
        o.env["VELK_UI"] = row.ui;
    VelkResult r = RunVelk(o, 20);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, row.status) << "signal " << r.signal;
    EXPECT_EQ(SplitLines(r.out), row.out);
    EXPECT_EQ(SplitLines(r.err), row.err);
    EXPECT_EQ(ReadFile(ini), settings);
    struct stat st {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the settings file was rewritten";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, testing::ValuesIn(ROWS),
                         [](const testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });
