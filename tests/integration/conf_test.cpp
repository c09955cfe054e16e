// velk.conf through the built velk: the command line over the environment
// over the file, and a file velk cannot use stopping the watcher and
// --check before they connect, said on standard error (and in the JSON).
#include <arpa/inet.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/lib/settings_file.h"
#include "velk_process.h"

namespace {

constexpr const char *NOT_ANSWERED = "no notification server answers";

struct ConfRun {
    TempDir tmp{"conf"};
    std::string dir, ini, conf;
    ConfRun()
    {
        dir = tmp.path + "/run";
        ini = dir + "/velk.ini";
        conf = dir + "/velk.conf";
        std::filesystem::create_directory(dir);
        chmod(dir.c_str(), 0700);  // whatever the umask: a folder only its owner may write in
        std::filesystem::create_directory(tmp.path + "/runtime");
    }
    void WriteConf(const std::string &bytes, mode_t mode = 0600)
    {
        std::ofstream(conf, std::ios::binary) << bytes;
        chmod(conf.c_str(), mode);
    }
    // velk on the log screen with no session bus, its lock in a folder of
    // the test's own.
    VelkResult Velk(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {})
    {
        VelkOptions o;
        o.dir = dir;
        o.args = std::move(args);
        o.env = std::move(env);
        o.env.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        o.env.emplace("XDG_RUNTIME_DIR", tmp.path + "/runtime");
        return RunVelk(o, 60);
    }
};

// A listener on a free port of 127.0.0.1 that nothing answers on: after
// velk has ended, a connection it made would be waiting to be accepted.
struct Listener {
    int fd = -1, port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd >= 0)
            close(fd);
    }
    bool Connected()
    {
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0)
            close(c);
        return c >= 0;
    }
};

// The watcher until its automatic exit: two failed connections, with error
// boxes, which --notify turns into notifications (none sent here: no bus).
const std::string FAILING =
    SettingsBytes("127.0.0.1:1", "user", "pass", FLAG_MSGBOX | FLAG_AUTOEXIT | FLAG_ERRORS | FLAG_QUERYCURSOR);

struct Precedence {
    const char *name;
    const char *conf;                // velk.conf, or null for none
    std::optional<std::string> env;  // VELK_NOTIFY
    bool arg;                        // --notify
    bool notify;                     // what velk then does
};

const Precedence PRECEDENCE[] = {
    {"Default_off", nullptr, std::nullopt, false, false},
    {"File_on", "notify = yes\n", std::nullopt, false, true},
    {"File_off", "notify = off\n", std::nullopt, false, false},
    {"Environment_over_file_on", "notify = no\n", "1", false, true},
    {"Environment_over_file_off", "notify = yes\n", "0", false, false},
    {"Other_value_says_nothing", "notify = yes\n", "yes", false, true},
    {"Command_line_over_both", "notify = no\n", "0", true, true},
};

class ConfPrecedence : public testing::TestWithParam<Precedence> {};

}  // namespace

TEST_P(ConfPrecedence, Notify)
{
    const Precedence &p = GetParam();
    ConfRun run;
    ASSERT_TRUE(WriteSettingsFile(run.dir, FAILING));
    if (p.conf)
        run.WriteConf(p.conf);
    std::vector<std::string> args = {"/n"};
    if (p.arg)
        args.push_back("--notify");
    std::map<std::string, std::optional<std::string>> env;
    env["VELK_NOTIFY"] = p.env;
    VelkResult r = run.Velk(args, env);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(NOT_ANSWERED) != std::string::npos, p.notify) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, ConfPrecedence, testing::ValuesIn(PRECEDENCE),
                         [](const testing::TestParamInfo<Precedence> &i) { return std::string(i.param.name); });

// screen = tty off a terminal cannot start (status 1); VELK_UI=log wins.
TEST(ConfScreen, EnvironmentWins)
{
    ConfRun run;
    ASSERT_TRUE(WriteSettingsFile(run.dir, FAILING));
    run.WriteConf("screen = tty\n");
    VelkResult r = run.Velk({"/n"}, {{"VELK_UI", std::nullopt}, {"DISPLAY", std::nullopt}});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("velk: box"), std::string::npos) << r.err;
    r = run.Velk({"/n"}, {{"VELK_UI", "log"}});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("velk: box"), std::string::npos) << r.err;
}

namespace {

struct Unusable {
    const char *name;
    std::string conf;
    mode_t mode;
    std::string said;  // after "velk: "
};

const Unusable UNUSABLE[] = {
    {"Unknown_key", "# mine\nnotfiy = yes\n", 0600, "velk.conf:2: unknown key \"notfiy\" (did you mean \"notify\"?)"},
    {"Bad_value", "notify = maybe\n", 0600, "velk.conf:1: bad value for notify: \"maybe\" (notify takes yes or no)"},
    // What the file holds reaches the terminal made visible.
    {"Escaped", "\x1b[2J = 1\n", 0600, "velk.conf:1: unknown key \"\\x1b[2J\""},
    {"Group_writable", "notify = yes\n", 0620,
     "velk.conf: refused: it may be written by its group (mode 0620: chmod g-w velk.conf)"},
};

class ConfUnusable : public testing::TestWithParam<Unusable> {};

}  // namespace

TEST_P(ConfUnusable, StopsBeforeConnecting)
{
    const Unusable &u = GetParam();
    ConfRun run;
    Listener peer;
    ASSERT_GT(peer.port, 0);
    const std::string settings = SettingsBytes("127.0.0.1:" + std::to_string(peer.port), "user", "pass",
                                               FLAG_DEFAULTS);
    ASSERT_TRUE(WriteSettingsFile(run.dir, settings));
    ASSERT_EQ(chmod(run.ini.c_str(), 0644), 0);
    run.WriteConf(u.conf, u.mode);

    VelkResult r = run.Velk({"/n"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(SplitLines(r.err), std::vector<std::string>{"velk: " + u.said});
    EXPECT_EQ(r.out, "");

    r = run.Velk({"--check"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(SplitLines(r.err), std::vector<std::string>{"velk: " + u.said});
    EXPECT_EQ(r.out, "");

    r = run.Velk({"--check", "--json"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 5);
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["error"], "settings");
    EXPECT_EQ(j["message"], u.said);

    EXPECT_FALSE(peer.Connected()) << "velk connected";
    // Neither the settings file nor velk.conf was written.
    EXPECT_EQ(ReadFile(run.ini), settings);
    struct stat st {};
    ASSERT_EQ(stat(run.ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(run.conf), u.conf);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConfUnusable, testing::ValuesIn(UNUSABLE),
                         [](const testing::TestParamInfo<Unusable> &i) { return std::string(i.param.name); });

// The help forms read neither file.
TEST(ConfUnread, ByTheHelpForms)
{
    ConfRun run;
    run.WriteConf("notfiy = yes\n");
    for (const char *arg : {"--help", "--version", "/?"}) {
        VelkResult r = run.Velk({arg});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.err.find("velk.conf"), std::string::npos) << arg << ": " << r.err;
    }
}
