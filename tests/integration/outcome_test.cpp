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
    for (const KindOutcome *kind : {&NO_ANSWER, &CLOSED_BY_SERVER, &FOR_NOW, &SIGN_IN})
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

// A bold word in a manual page line, "PREFIX word," or "PREFIX word)."; more
// says the comma, the list going on.
bool BoldWord(const std::string &line, const std::string &prefix, std::string *word, bool *more)
{
    if (line.rfind(prefix, 0) != 0)
        return false;
    size_t blank = line.find(' ', prefix.size());
    if (blank == std::string::npos || blank == prefix.size())
        return false;
    std::string w = line.substr(prefix.size(), blank - prefix.size()), sep = line.substr(blank + 1);
    for (char c : w)
        if (c < 'a' || c > 'z')
            return false;
    if (sep != "," && (sep.empty() || sep[0] != ')' || sep.size() > 2))
        return false;
    *word = w;
    *more = sep == ",";
    return true;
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
    Statuses statuses;
    int status = -1;
    bool inGroup = false, with = false;
    std::string last, word;
    for (; i < lines.size() && lines[i] != ".PP" && lines[i].rfind(".SH", 0) != 0; i++) {
        const std::string &line = lines[i];
        if (line == ".TP" && i + 1 < lines.size() && lines[i + 1].rfind(".B ", 0) == 0) {
            status = std::atoi(lines[++i].c_str() + 3);
            statuses[status];
            inGroup = with = false;
        } else if (BoldWord(line, ".RB ( ", &word, &inGroup)) {
            statuses[status].insert(last = word);
        } else if (inGroup && line == "with") {
            with = true;
        } else if (inGroup && BoldWord(line, ".BR ", &word, &inGroup)) {
            if (with && word == "step")
                withStep->insert(last);
            else
                statuses[status].insert(last = word);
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
    std::string help = HelpText(), joined;
    for (char c : help)
        if (c != ' ' && c != '\n')
            joined += c;
        else if (!joined.empty() && joined.back() != ' ')
            joined += ' ';
    size_t from = joined.find("exit status "), to = joined.find(" --json ");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << help;
    std::string list = joined.substr(from + 12, to - from - 12);
    std::set<int> named;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(", ", at);
        if (end == std::string::npos)
            end = list.size();
        if (list[at] >= '0' && list[at] <= '9')
            named.insert(std::atoi(list.c_str() + at));
        at = end + 2;
    }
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
    bool pointer = false;
    for (const std::string &line : readme) {
        // A table row whose first cell is a number.
        size_t cell = line.find_first_not_of(" `", 1), end = line.find_first_not_of("0123456789", cell);
        bool statusRow = line.rfind("|", 0) == 0 && cell != std::string::npos && end != cell &&
                         line.find_first_not_of(" `", end) == line.find('|', 1);
        EXPECT_FALSE(statusRow) << "a copy of the exit statuses: " << line;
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
        SummaryCase{"PassRefused", STEP_PASS, 0, TEMP_NO, "Password refused"},
        SummaryCase{"ImapLoginRefused", STEP_LOGIN, 0, TEMP_NO, "Password refused"},
        SummaryCase{"ImapLoginFault", STEP_LOGIN_FAULT, 0, TEMP_NO, "Login not taken"},
        SummaryCase{"ImapStatus", STEP_STATUS, 0, TEMP_NO, "Mail not counted"},
        SummaryCase{"SilentAfterPass", STEP_PASS, NO_ANSWER_SILENT, TEMP_NO, "No answer from server"},
        // A server that closed the connection is not said to be silent.
        SummaryCase{"ClosedAfterPass", STEP_PASS, NO_ANSWER_CLOSED, TEMP_NO, "Connection closed"},
        SummaryCase{"ClosedBeforeGreeting", STEP_GREETING, NO_ANSWER_CLOSED, TEMP_NO,
                    "Connection closed"},
        SummaryCase{"PassInUse", STEP_PASS, 0, TEMP_IN_USE, "Refused for now"},
        SummaryCase{"ImapLoginUnavailable", STEP_LOGIN, 0, TEMP_SERVER,
                    "Refused for now"},
        // Nothing was sent for a server text that names nothing: no answer
        // was waited for.
        SummaryCase{"ServerText", STEP_SERVER, 1, TEMP_NO, "No server to connect to"}),
    [](const ::testing::TestParamInfo<SummaryCase> &p) { return std::string(p.param.name); });

}  // namespace
