// The remembered status line: where it lives, how it is read back, and that
// a failed save leaves nothing half-written behind.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    EXPECT_EQ(std::string(StatePath()), path);
    char status[30] = "x";
    EXPECT_EQ(LoadStatus(status, sizeof status), 0);
    EXPECT_STREQ(status, "") << "nothing remembered yet";

    ASSERT_EQ(SaveStatus("+OK 2 320"), 0);
    EXPECT_EQ(Mode(base + "/state"), 0700u);
    EXPECT_EQ(Mode(base + "/state/velk"), 0700u);
    EXPECT_EQ(Mode(path), 0600u);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "+OK 2 320\n");
    EXPECT_EQ(LoadStatus(status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 2 320");

    ASSERT_EQ(SaveStatus("+OK 3 999"), 0);
    EXPECT_EQ(LoadStatus(status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 3 999");
    EXPECT_EQ(std::distance(fs::directory_iterator(base + "/state/velk"), fs::directory_iterator()), 1);
}

TEST_F(StateTest, ReadsAtMostTheStatusAndNoLineEnd)
{
    fs::create_directories(base + "/state/velk");
    std::ofstream(base + "/state/velk/status", std::ios::binary) << "+OK 1 2 and a great deal more than fits";
    char status[30];
    EXPECT_EQ(LoadStatus(status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 1 2 and a great deal more");
    std::ofstream(base + "/state/velk/status", std::ios::binary) << "+OK 1 2";
    EXPECT_EQ(LoadStatus(status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 1 2");
}

TEST_F(StateTest, UnreadableIsAnError)
{
    fs::create_directories(base + "/state/velk/status");  // a folder where the file belongs
    char status[30];
    EXPECT_EQ(LoadStatus(status, sizeof status), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_STREQ(status, "");
}

TEST_F(StateTest, FailedSaveLeavesNothing)
{
    fs::create_directories(base + "/state/velk/status");
    EXPECT_EQ(SaveStatus("+OK 1 1"), -1);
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
    EXPECT_EQ(std::string(StatePath()), base + "/home/.local/state/velk/status") << "a relative value is ignored";
    setenv("XDG_STATE_HOME", "", 1);
    EXPECT_EQ(std::string(StatePath()), base + "/home/.local/state/velk/status");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(std::string(StatePath()), base + "/home/.local/state/velk/status");
    if (h)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
}
