// The outcome table (control/outcome.cpp) against what is written about it:
// the exit statuses and JSON "error" values in the manual page's EXIT
// STATUS, the statuses velk --help names, and the README pointing to the
// manual page instead of keeping a copy; and the summary a refused check's
// desktop notification gets.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "control/outcome.h"

namespace {

using Statuses = std::map<int, std::set<std::string>>;  // exit status: its JSON "error" values

// What --check can end with, by the table: each step's row, the two endings
// any step can have, and the two failures before any step
// (control/checkonce.cpp: arguments it does not take, no connection).
Statuses FromTheTable()
{
    Statuses statuses = {{EXIT_MAIL, {}}, {EXIT_NO_MAIL, {}}};
    for (int step = STEP_NONE + 1; step < STEP_COUNT; step++) {
        const StepOutcome *o = OutcomeOf(static_cast<CheckStep>(step));
        statuses[o->status].insert(o->error);
    }
    for (const KindOutcome *kind : {&NO_ANSWER, &FOR_NOW})
        statuses[kind->status].insert(kind->error);
    statuses[EXIT_NO_CONNECT].insert("connect");
    statuses[EXIT_UNUSABLE].insert("usage");
    return statuses;
}

std::vector<std::string> Lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The manual page's list of --check's statuses: from the ".TP" items after
// "With --check," up to the paragraph after them. The JSON values are the
// bold words in parentheses, ".RB ( connect ," then ".BR tls ),"; the
// values "with" a ".BR step" go in withStep.
Statuses FromTheManualPage(std::set<std::string> *withStep)
{
    std::vector<std::string> lines = Lines(VELK_SOURCE_DIR "/dist/velk.1");
    size_t i = 0;
    while (i < lines.size() && lines[i] != ".SH EXIT STATUS")
        i++;
    while (i < lines.size() && lines[i] != ".BR \\-\\-check ,")
        i++;
    while (i < lines.size() && lines[i] != ".TP")
        i++;
    static const std::regex FIRST(R"(\.RB \( ([a-z]+) (,|\)[.,;]?))"), NEXT(R"(\.BR ([a-z]+) (,|\)[.,;]?))");
    Statuses statuses;
    int status = -1;
    bool inGroup = false, with = false;
    std::string last;
    for (; i < lines.size() && lines[i] != ".PP" && lines[i].rfind(".SH", 0) != 0; i++) {
        const std::string &line = lines[i];
        std::smatch m;
        if (line == ".TP" && i + 1 < lines.size() && lines[i + 1].rfind(".B ", 0) == 0) {
            status = std::atoi(lines[++i].c_str() + 3);
            statuses[status];
            inGroup = with = false;
        } else if (std::regex_match(line, m, FIRST)) {
            last = m[1];
            statuses[status].insert(last);
            inGroup = m[2].str()[0] == ',';
        } else if (inGroup && line == "with") {
            with = true;
        } else if (inGroup && std::regex_match(line, m, NEXT)) {
            if (with && m[1] == "step")
                withStep->insert(last);
            else
                statuses[status].insert(last = m[1]);
            inGroup = m[2].str()[0] == ',';
            with = false;
        } else {
            inGroup = with = false;
        }
    }
    return statuses;
}

std::string HelpText()
{
    setenv("VELK_UI", "log", 1);
    std::string text;
    FILE *p = popen(VELK_BINARY " --help", "r");
    if (!p)
        return text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        text.append(buf, n);
    pclose(p);
    return text;
}

TEST(ExitStatus, ManualPageListsTheTable)
{
    std::set<std::string> withStep;
    Statuses page = FromTheManualPage(&withStep);
    ASSERT_FALSE(page.empty()) << "no list of --check's statuses found in dist/velk.1's EXIT STATUS";
    EXPECT_EQ(page, FromTheTable());
    // The two endings any step can have say the step in "step".
    EXPECT_EQ(withStep, (std::set<std::string>{NO_ANSWER.error, FOR_NOW.error}));
}

TEST(ExitStatus, HelpNamesEachStatus)
{
    // "exit status 0 mail, 1 no mail, 2 ..." in --check's lines, up to --json.
    std::string help = HelpText();
    std::string joined = std::regex_replace(help, std::regex(R"(\s+)"), " ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(joined, m, std::regex(R"(exit status (.*?) --json )"))) << help;
    std::string list = m[1];
    std::set<int> named;
    static const std::regex NUMBER(R"((?:^|, )(\d+) )");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), NUMBER); it != std::sregex_iterator(); ++it)
        named.insert(std::stoi((*it)[1]));
    std::set<int> statuses;
    for (const auto &s : FromTheTable())
        statuses.insert(s.first);
    EXPECT_EQ(named, statuses) << list;
}

TEST(ExitStatus, ReadmePointsToTheManualPage)
{
    // A copy drifts: the README names the manual page's section and keeps no
    // table of statuses of its own.
    std::vector<std::string> readme = Lines(VELK_SOURCE_DIR "/README.md");
    ASSERT_FALSE(readme.empty());
    static const std::regex STATUS_ROW(R"(\|\s*`?\d+`?\s*\|.*`[a-z]+`.*)");
    bool pointer = false;
    for (const std::string &line : readme) {
        EXPECT_FALSE(std::regex_match(line, STATUS_ROW)) << "a copy of the exit statuses: " << line;
        pointer = pointer || line.find("EXIT STATUS") != std::string::npos;
    }
    EXPECT_TRUE(pointer) << "README.md does not point to the manual page's EXIT STATUS";
}

struct SummaryCase {
    const char *name;
    CheckStep step;
    int noAnswer;
    Temporary temporary;
    const char *summary;
};

void PrintTo(const SummaryCase &c, std::ostream *os)
{
    *os << c.name;
}

class Summary : public ::testing::TestWithParam<SummaryCase> {};

// The notification says what happened, not the step's refusal when the
// server went silent or refused for now.
TEST_P(Summary, OfARefusedCheck)
{
    const SummaryCase &c = GetParam();
    CheckResult r{};
    r.refused = c.step;
    r.noAnswer = c.noAnswer;
    r.temporary = c.temporary;
    EXPECT_STREQ(SummaryOf(r), c.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Outcome, Summary,
    ::testing::Values(
        SummaryCase{"PassRefused", STEP_PASS, 0, TEMP_NO, "The mail server refused the password"},
        SummaryCase{"ImapLoginRefused", STEP_LOGIN, 0, TEMP_NO, "The mail server refused the password"},
        SummaryCase{"ImapLoginFault", STEP_LOGIN_FAULT, 0, TEMP_NO, "The mail server did not take the login"},
        SummaryCase{"ImapStatus", STEP_STATUS, 0, TEMP_NO, "The mail server did not count the mail"},
        SummaryCase{"SilentAfterPass", STEP_PASS, 1, TEMP_NO, "The mail server did not answer"},
        SummaryCase{"PassInUse", STEP_PASS, 0, TEMP_IN_USE, "The mail server refused for now: try again later"},
        SummaryCase{"ImapLoginUnavailable", STEP_LOGIN, 0, TEMP_SERVER,
                    "The mail server refused for now: try again later"},
        // Nothing was sent for a server text that names nothing: no answer
        // was waited for.
        SummaryCase{"ServerText", STEP_SERVER, 1, TEMP_NO, "The server in the settings names nothing to connect to"}),
    [](const ::testing::TestParamInfo<SummaryCase> &p) { return std::string(p.param.name); });

}  // namespace
