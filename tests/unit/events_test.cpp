// The wait between checks ends early for a descriptor with something to read.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "platform/events.h"
#include "platform/pm.h"

TEST(WaitReadable, TimeRunsOutWithNothingToRead)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(WaitReadable(p, 1, 10), -1);
    EXPECT_EQ(WaitReadable(nullptr, 0, 10), -1);
    close(p[0]);
    close(p[1]);
}

TEST(WaitReadable, GivesTheIndexOfTheReadyOne)
{
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    ASSERT_EQ(write(b[1], "x", 1), 1);
    int fds[] = {a[0], b[0]};
    EXPECT_EQ(WaitReadable(fds, 2, -1), 1);
    close(b[1]);
    close(a[1]);  // a hang-up ends the wait too
    EXPECT_EQ(WaitReadable(fds, 1, -1), 0);
    close(a[0]);
    close(b[0]);
}

// A service standing for the session bus: what a box does with it.
static int beforeCalls, serveCalls, endNow;
static Waiting seen = WAITING_DIALOG;

static int OneFd(int *fds, int max)
{
    if (max < 1)
        return 0;
    fds[0] = 0;
    return 1;
}

static long NoTime()
{
    return -1;
}

static int Serve(Waiting what)
{
    serveCalls++;
    seen = what;
    return endNow;
}

static void Before(Waiting)
{
    beforeCalls++;
}

TEST(WaitService, ABoxIsPrecededByItAndNotShownWhenItAsksTheEnd)
{
    static const WaitService fake = {OneFd, NoTime, Serve, Before};
    SetWaitService(&fake);
    int fds[4];
    EXPECT_EQ(WaitServedFds(fds, 4), 0) << "nothing is open: the wait between checks serves it itself";
    struct {
        int endNow;
        bool shown;
    } const rows[] = {{0, true}, {1, false}};  // 1: a "Quit" came before the box
    for (const auto &r : rows) {
        endNow = r.endNow;
        beforeCalls = serveCalls = 0;
        testing::internal::CaptureStderr();
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "You have New Mail!!", "velk", 0, MB_OK);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("velk: box") != std::string::npos, r.shown) << said;
        EXPECT_EQ(beforeCalls, 1);
        EXPECT_EQ(serveCalls, 1);
        EXPECT_EQ(seen, WAITING_BOX);
        EXPECT_EQ(WaitServedFds(fds, 4), 0) << "the box is over";
    }
    SetWaitService(nullptr);
}

// A signal while armed wakes a wait on the pipe and is noted; disarmed, the
// actions are as before, and one the starter ignored (nohup) was never caught.
TEST(LeaveSignals, WakeTheWaitAndGiveTheActionsBack)
{
    struct sigaction ignore = {}, before;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &before);
    int fd = ArmLeaveSignals();
    ASSERT_GE(fd, 0);
    struct sigaction now;
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    raise(SIGHUP);
    EXPECT_EQ(LeaveSignal(), 0);
    raise(SIGTERM);
    EXPECT_EQ(WaitReadable(&fd, 1, 10000), 0);
    EXPECT_EQ(LeaveSignal(), SIGTERM);
    DisarmLeaveSignals();
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    sigaction(SIGHUP, &before, nullptr);
}
