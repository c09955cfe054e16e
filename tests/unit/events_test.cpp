// The wait between checks ends early for a descriptor with something to read.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/events.h"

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
