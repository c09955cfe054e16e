// A log reader that went away: velk's standard error is a pipe nobody reads
// any more (a closed `velk 2>&1 | head`, a service manager that died). Each
// log line then meets EPIPE; velk must not be ended by SIGPIPE, but run on
// and end as it would have.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "netns.h"
#include "velk_process.h"
#include "tests/lib/settings_file.h"

namespace {

struct Row {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name;
}

const Row ROWS[] = {
    // The usage box is one log line, then velk ends.
    {"Usage_box", {"/?"}},
    // Polling: query pointers, the auto-exit after two refused connections,
    // and the closing tone, each a log line.
    {"Polling_until_auto_exit", {"/n"}},
};

class LogReaderGone : public testing::TestWithParam<Row> {};

TEST_P(LogReaderGone, VelkRunsOnAndEndsNormally)
{
    TempDir tmp("epipe");
    ASSERT_FALSE(tmp.path.empty());
    const std::string dir = tmp.path + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    // Nobody listens on 127.0.0.3: each check fails at once (in the host's
    // network too), and the second failure in a row ends velk.
    ASSERT_TRUE(WriteSettingsFile(
        dir, SettingsBytes("127.0.0.3", "u", "p", FLAG_MSGBOX | FLAG_AUTOEXIT | FLAG_ERRORS | FLAG_QUERYCURSOR)));

    if (!g_netnsNote.empty())  // free, so nobody answers there
        VELK_LISTEN_OR_SKIP(ListenProblem("127.0.0.3", 110));

    VelkOptions o;
    o.dir = dir;
    o.args = GetParam().args;
    o.errReaderGone = true;
    VelkResult r = RunVelk(o, 20);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0) << "velk was ended by signal " << r.signal;
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogReaderGone, testing::ValuesIn(ROWS),
                         [](const testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

}  // namespace
