// The remembered status line: where it lives, how it is read back, and that
// a failed save leaves nothing half-written behind.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "control/state.h"

namespace fs = std::filesystem;

namespace {

class StateTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velk-state.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("XDG_STATE_HOME");
        fs::remove_all(base);
    }
    std::string base;
};

mode_t Mode(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST_F(StateTest, SavedPrivatelyAndReadBack)
{
    const std::string path = base + "/state/velk/status";
    EXPECT_EQ(std::string(StatePath("status")), path);
    char status[30] = "x";
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "") << "nothing remembered yet";

    ASSERT_EQ(SaveState("status", "+OK 2 320"), 0);
    EXPECT_EQ(Mode(base + "/state"), 0700u);
    EXPECT_EQ(Mode(base + "/state/velk"), 0700u);
    EXPECT_EQ(Mode(path), 0600u);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "+OK 2 320\n");
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 2 320");

    ASSERT_EQ(SaveState("status", "+OK 3 999"), 0);
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 3 999");
    EXPECT_EQ(std::distance(fs::directory_iterator(base + "/state/velk"), fs::directory_iterator()), 1);
}

TEST_F(StateTest, ReadsAtMostTheStatusAndNoLineEnd)
{
    fs::create_directories(base + "/state/velk");
    std::ofstream(base + "/state/velk/status", std::ios::binary) << "+OK 1 2 and a great deal more than fits";
    char status[30];
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 1 2 and a great deal more");
    std::ofstream(base + "/state/velk/status", std::ios::binary) << "+OK 1 2";
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 1 2");
}

TEST_F(StateTest, UnreadableIsAnError)
{
    fs::create_directories(base + "/state/velk/status");  // a folder where the file belongs
    char status[30];
    EXPECT_EQ(LoadState("status", status, sizeof status), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_STREQ(status, "");
}

TEST_F(StateTest, FailedSaveLeavesNothing)
{
    fs::create_directories(base + "/state/velk/status");
    EXPECT_EQ(SaveState("status", "+OK 1 1"), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(std::distance(fs::directory_iterator(base + "/state/velk"), fs::directory_iterator()), 1)
        << "the temporary file was left";
}

TEST_F(StateTest, WhereItLives)
{
    const char *h = std::getenv("HOME");
    const std::string home = h ? h : "";
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(std::string(StatePath("status")), base + "/home/.local/state/velk/status") << "a relative value is ignored";
    setenv("XDG_STATE_HOME", "", 1);
    EXPECT_EQ(std::string(StatePath("status")), base + "/home/.local/state/velk/status");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(std::string(StatePath("status")), base + "/home/.local/state/velk/status");
    if (h)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
}

namespace {

// A case that hangs fails here rather than at the run's time limit.
extern "C" void StateHung(int)
{
    const char msg[] = "LoadState did not return\n";
    (void)!write(2, msg, sizeof msg - 1);
    _exit(3);
}

struct SpecialCase {
    const char *name;
    std::function<void(const std::string &path, int *keep)> make;  // makes the status file; keep: a descriptor to close after
    int err;                                                       // LoadState's errno
};

class StatusFile : public StateTest, public testing::WithParamInterface<SpecialCase> {};

}  // namespace

// Whatever stands where the status file belongs, reading it never waits
// (a status bar runs --check every few seconds), and only a regular file is
// taken as the remembered status.
TEST_P(StatusFile, NeverWaitsAndTakesOnlyARegularFile)
{
    const SpecialCase &c = GetParam();
    const std::string path = base + "/state/velk/status";
    fs::create_directories(base + "/state/velk");
    int keep = -1;
    c.make(path, &keep);
    char status[30] = "x";
    std::signal(SIGALRM, StateHung);
    alarm(30);
    int got = LoadState("status", status, sizeof status);
    int err = errno;
    alarm(0);
    std::signal(SIGALRM, SIG_DFL);
    if (keep >= 0)
        close(keep);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(err, c.err) << std::strerror(err);
    EXPECT_STREQ(status, "");
}

INSTANTIATE_TEST_SUITE_P(
    State, StatusFile,
    testing::Values(
        SpecialCase{"FifoWithoutWriter", [](const std::string &p, int *) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
                    EINVAL},
        // A writer that stays and has written a whole line: still no status.
        SpecialCase{"FifoWithWriter",
                    [](const std::string &p, int *keep) {
                        ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
                        *keep = open(p.c_str(), O_RDWR | O_CLOEXEC);
                        ASSERT_GE(*keep, 0);
                        ASSERT_EQ(write(*keep, "+OK 1 1\n", 8), 8);
                    },
                    EINVAL},
        SpecialCase{"LinkToDevZero", [](const std::string &p, int *) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
                    EINVAL},
        SpecialCase{"Folder", [](const std::string &p, int *) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, EISDIR},
        SpecialCase{"LinkLoop", [](const std::string &p, int *) { ASSERT_EQ(symlink(p.c_str(), p.c_str()), 0); },
                    ELOOP}),
    [](const testing::TestParamInfo<SpecialCase> &i) { return std::string(i.param.name); });

// A check killed by its status bar in the middle of remembering the status
// leaves no temporary file: each round kills a process that saves without
// pause, so nearly every signal lands in the middle of a save.
TEST_F(StateTest, SignalDuringASaveLeavesNoTemporaryFile)
{
    const std::string folder = base + "/state/velk";
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        for (int round = 0; round < 4; round++) {
            int ready[2];
            ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (SaveState("status", "+OK 2 320") != 0 || write(ready[1], "x", 1) != 1)
                    _exit(1);
                for (;;)
                    SaveState("status", "+OK 2 320");
            }
            close(ready[1]);
            char c;
            ASSERT_EQ(read(ready[0], &c, 1), 1);
            close(ready[0]);
            ASSERT_EQ(kill(pid, sig), 0);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
            std::vector<std::string> names;
            for (const auto &e : fs::directory_iterator(folder))
                names.push_back(e.path().filename().string());
            ASSERT_EQ(names, std::vector<std::string>{"status"}) << "signal " << sig << ", round " << round;
        }
    }
}
