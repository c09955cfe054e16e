// Runs every scenarios/*.scn: the built velk on the log screen against the
// scripted peer (peer.h), under libfaketime, in a throw-away directory.
//
// The scenario language (directives, the peer's steps, the outcome) is
// described in scenarios/README.md.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "netns.h"
#include "peer.h"
#include "scenario.h"
#include "velk_process.h"

#if !defined(VELK_SCENARIO_DIR) || !defined(VELK_SCENARIOS)
#error "VELK_SCENARIO_DIR must name the scenario folder, VELK_SCENARIOS its files"
#endif

namespace fs = std::filesystem;

// Counted in real seconds, whatever rate a scenario sets for velk's clock. A run that exceeds it
// fails the test and prints the log so far.
constexpr double REAL_LIMIT = 60.0;

static std::vector<std::string> ScenarioFiles()
{
    // The list is fixed when the tests are built, so that ctest's list of
    // tests and the binary's agree.
    std::vector<std::string> files;
    std::string names = VELK_SCENARIOS;
    // Without another semicolon find gives npos, which min cuts down to the length, so the last
    // name needs no semicolon after it. Empty names are skipped: "a.scn;;b.scn" gives two files.
    for (size_t at = 0; at < names.size();) {
        size_t semi = std::min(names.find(';', at), names.size());
        if (semi > at)
            files.push_back(std::string(VELK_SCENARIO_DIR) + "/" + names.substr(at, semi - at));
        at = semi + 1;
    }
    // A file's place in this list picks its address, and the list is built anew on each call, so
    // the order must be the same every time.
    std::sort(files.begin(), files.end());
    return files;
}

static std::string Join(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += "    " + l + "\n";
    return s.empty() ? "    (nothing)\n" : s;
}

// The backslash is escaped too, which keeps the result unambiguous: a line feed becomes \x0a,
// while those four characters as text become \x5cx0a. Two different byte strings therefore never
// look alike, and comparing the visible forms is as strict as comparing the bytes.
static std::string Visible(const std::string &bytes)
{
    std::string s;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            s += static_cast<char>(c);
        else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

class ScenarioTest : public testing::TestWithParam<std::string> {};

TEST_P(ScenarioTest, Runs)
{
    const std::string file = GetParam();
    auto files = ScenarioFiles();
    // One loopback address per scenario: 127.0.0.10 and up.
    int index = static_cast<int>(std::find(files.begin(), files.end(), file) - files.begin());
    const std::string address = LoopbackAddress(10 + index);

    Scenario sc;
    std::string parseError = ParseScenario(ReadFile(file), address, sc);
    ASSERT_EQ(parseError, "") << file;

    TempDir tmp(fs::path(file).stem().string());
    ASSERT_FALSE(tmp.path.empty());
    const std::string dir = tmp.path + "/run";
    ASSERT_TRUE(fs::create_directory(dir));
    const std::string ini = dir + "/velk.ini";
    if (sc.ini) {
        std::ofstream(ini, std::ios::binary) << *sc.ini;
        ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
    }
    if (!sc.conf.empty()) {
        std::ofstream(dir + "/velk.conf", std::ios::binary) << sc.conf;
        ASSERT_EQ(chmod((dir + "/velk.conf").c_str(), 0600), 0);
    }

    // Outside a private network the port must be free for the whole run:
    // velk's connections after the scripts must be refused, not answered by
    // a server of the host's.
    VELK_SKIP_UNLESS_PRIVATE_FOR(sc.server);
    if (!g_netnsNote.empty())
        VELK_LISTEN_OR_SKIP(ListenProblem(address, sc.peerPort));
    Peer peer(address, sc.peerPort, sc.conns, sc.rate > 0 ? sc.rate : 1);
    VELK_LISTEN_OR_SKIP(peer.Start());

    VelkOptions o;
    o.dir = dir;
    o.args = sc.args;
    o.rate = sc.rate;
    o.env = sc.env;
    std::function<bool(const std::string &)> stopWhen;
    if (sc.stopCount > 0)
        stopWhen = [&](const std::string &err) {
            auto lines = SplitLines(err);
            return std::count(lines.begin(), lines.end(), sc.stopLine) >= sc.stopCount;
        };
    VelkResult r = RunVelk(o, REAL_LIMIT, stopWhen);
    peer.Stop();

    ASSERT_FALSE(r.timedOut) << "velk was still running after " << REAL_LIMIT << " s; its log:\n"
                             << Join(SplitLines(r.err));
    if (sc.expectKilled) {
        EXPECT_TRUE(r.stopped) << "velk ended by itself (status " << r.status << ", signal " << r.signal
                               << ") before its log held '" << sc.stopLine << "' " << sc.stopCount << " times";
    } else {
        EXPECT_EQ(r.status, *sc.exitStatus) << "signal " << r.signal;
    }

    std::vector<std::string> err;
    for (const auto &l : SplitLines(r.err))
        if (sc.assertRecvErrors || l.rfind("Error on socket recv", 0) != 0)
            err.push_back(l);
    EXPECT_EQ(err, sc.err) << "standard error was:\n" << Join(err) << "expected:\n" << Join(sc.err);
    if (sc.out) {
        EXPECT_EQ(SplitLines(r.out), *sc.out) << "standard output was:\n" << Join(SplitLines(r.out));
    }

    const auto &records = peer.Records();
    for (size_t i = 0; i < sc.conns.size(); i++) {
        std::vector<std::string> want;
        for (const auto &st : sc.conns[i].steps)
            if (st.kind == PeerStep::EXPECT)
                want.push_back(st.text);
        EXPECT_TRUE(records[i].made) << "velk never made connection " << i + 1;
        std::vector<std::string> got;
        for (const auto &l : records[i].lines)
            got.push_back(Visible(l));
        for (auto &l : want)
            l = Visible(l);
        EXPECT_EQ(got, want) << "connection " << i + 1 << ": velk sent\n" << Join(got);
    }
    for (const Gap &g : sc.gaps) {
        ASSERT_TRUE(g.from >= 1 && g.to <= records.size() && g.from < g.to) << "bad gap";
        double d = records[g.to - 1].acceptedAt - records[g.from - 1].acceptedAt;
        EXPECT_GE(d, g.min) << "connections " << g.from << " and " << g.to;
        EXPECT_LE(d, g.max) << "connections " << g.from << " and " << g.to;
    }

    bool exists = false;
    std::string bytes = ReadFile(ini, &exists);
    switch (sc.fileCheck) {
    case Scenario::FILE_UNCHECKED:
        break;
    case Scenario::FILE_NONE:
        EXPECT_FALSE(exists) << "a settings file was written: " << Visible(bytes);
        break;
    case Scenario::FILE_SAME:
        EXPECT_TRUE(exists);
        EXPECT_EQ(Visible(bytes), Visible(*sc.ini));
        break;
    case Scenario::FILE_BYTES:
        EXPECT_TRUE(exists);
        EXPECT_EQ(Visible(bytes), Visible(sc.fileBytes));
        break;
    }
    if (sc.fileMode) {
        struct stat st {};
        ASSERT_EQ(stat(ini.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, *sc.fileMode) << std::oct << (st.st_mode & 07777);
    }
    // An interrupted or failed save must not leave its temporary file.
    std::vector<std::string> extra;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename() != "velk.ini" && !(e.path().filename() == "velk.conf" && !sc.conf.empty()))
            extra.push_back(e.path().filename().string());
    EXPECT_TRUE(extra.empty()) << "left in velk's directory:\n" << Join(extra);
}

static std::string TestName(const testing::TestParamInfo<std::string> &info)
{
    // GoogleTest accepts only letters, digits and underscores here, so late-reply.scn runs as
    // late_reply. Names must also be unique: two files that differ only in punctuation would
    // clash.
    std::string n = fs::path(info.param).stem().string();
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioTest, testing::ValuesIn(ScenarioFiles()), TestName);
