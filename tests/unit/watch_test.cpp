// The one-watcher lock: where it lives, and a second watcher refused while
// the first one lives.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "control/watch.h"
#include "fixture.h"

namespace {

class WatchLock : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        std::filesystem::create_directory(dir + "/run");
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::snprintf(POPUser, sizeof POPUser, "me");
        std::snprintf(POPServer, sizeof POPServer, "pop\x1b.test");
    }
    void TearDown() override
    {
        unsetenv("XDG_RUNTIME_DIR");
        TempDirTest::TearDown();
    }
};

TEST_F(WatchLock, PathNamesTheRealFile)
{
    char a[4096], b[4096], c[4096];
    ASSERT_EQ(WatchLockPath(a, sizeof a, "/home/u/.config/velk/velk.ini"), 0);
    ASSERT_EQ(WatchLockPath(b, sizeof b, "/home/u/.config/velk/work/velk.ini"), 0);
    ASSERT_EQ(WatchLockPath(c, sizeof c, "/home/u/.config/velk/velk.ini"), 0);
    EXPECT_STRNE(a, b);
    EXPECT_STREQ(a, c);
    EXPECT_EQ(std::string(a).rfind(dir + "/run/velk/watch-", 0), 0u) << a;
    setenv("XDG_RUNTIME_DIR", "run", 1);  // relative: not a place to go by
    EXPECT_EQ(WatchLockPath(a, sizeof a, "/x/velk.ini"), -1);
}

// The lock held by another process refuses this one, naming its pid; once
// that process is killed (SIGKILL: nothing of its own runs) it is free.
TEST_F(WatchLock, HeldUntilTheHolderDies)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        char c = TakeWatch() == -1 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    StderrCapture err;
    err.Start();
    int status = TakeWatch();
    std::string said = err.Stop();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "velk: already watching me@pop\\x1b.test (pid " + std::to_string(holder) + ")\n");
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(TakeWatch(), -1);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
