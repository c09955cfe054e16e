// Where the settings file goes and how a save replaces it.
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "fixture.h"

using namespace std::string_literals;

namespace {

class SettingsSave : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        LoadSettings();  // no file here: nothing is kept from an earlier test
    }
};

std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned Mode(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

TEST_F(SettingsSave, ReplacesAnOpenFileWithAnOwnerOnlyOne)
{
    WriteFile("velk.ini", "old|file|with|more|bytes than the new one");
    ASSERT_EQ(chmod("velk.ini", 0644), 0);
    Apply(WithFlags("h", "u", "p", 0x01, 3));
    SaveSettings();
    EXPECT_EQ(ReadFile("velk.ini"), "h|u|p|\x01\x03||"s);
    EXPECT_EQ(Mode("velk.ini"), 0600u);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"velk.ini"});
}

TEST_F(SettingsSave, FailedRenameLeavesNoTempFile)
{
    // A directory where the file should be: the rename over it fails.
    ASSERT_EQ(mkdir("velk.ini", 0755), 0);
    WriteFile("velk.ini/keep", "kept");
    Apply(WithFlags("h", "u", "p", 0x01, 3));
    SaveSettings();
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"velk.ini"});
    EXPECT_EQ(ReadFile("velk.ini/keep"), "kept");
}

TEST_F(SettingsSave, FailedWriteLeavesTheOldFileWhole)
{
    const std::string old = "old|file|pw|\x87\x02||"s;
    WriteFile("velk.ini", old);
    ASSERT_EQ(chmod("velk.ini", 0600), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root may write anywhere, so the file size limit makes the write fail.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4, 4};
        setrlimit(RLIMIT_FSIZE, &lim);
        Apply(WithFlags(std::string(150, 'n'), "u", "p", 0x01, 3));
        SaveSettings();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile("velk.ini"), old);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"velk.ini"});
}

// A signal that arrives while a save is under way ends velk only after it:
// no temporary file (it holds the password) is ever left behind. Each round
// kills a process that saves without pause, so nearly every signal lands in
// the middle of a save.
TEST_F(SettingsSave, SignalDuringASaveLeavesNoTemporaryFile)
{
    const Record r = WithFlags("h", "u", "secret", 0x01, 3);
    const std::string bytes = "h|u|secret|\x01\x03||"s;
    int round = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE}) {
        for (int i = 0; i < 4; i++, round++) {
            int ready[2];
            ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                Apply(r);
                SaveSettings();
                if (write(ready[1], "x", 1) != 1)
                    _exit(1);
                for (;;)
                    SaveSettings();
            }
            close(ready[1]);
            char c;
            ASSERT_EQ(read(ready[0], &c, 1), 1);
            close(ready[0]);
            ASSERT_EQ(kill(pid, sig), 0);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "round " << round;
            ASSERT_EQ(Entries(dir), std::vector<std::string>{"velk.ini"}) << "signal " << sig << ", round " << round;
            ASSERT_EQ(ReadFile("velk.ini"), bytes);
        }
    }
}

// SettingsPath is decided once per process, so each case runs in a freshly
// started copy of this program whose current directory has been deleted
// (nothing here may ask for the path before that).
struct FallbackCase {
    const char *name;
    const char *xdg;   // null: unset; a leading "@" stands for the test's directory
    const char *home;  // likewise
    const char *path;  // expected, likewise; "velk.ini": nowhere usable
};

class Fallback : public TempDirTest, public ::testing::WithParamInterface<FallbackCase> {};

std::string Expand(const std::string &dir, const char *s)
{
    std::string v = s;
    if (!v.empty() && v[0] == '@')
        v = dir + v.substr(1);
    return v;
}

int FallbackChild(const std::string &dir, const FallbackCase &c)
{
    const std::string gone = dir + "/gone";
    if (mkdir(gone.c_str(), 0700) != 0 || chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
        return 10;
    for (auto [name, value] : {std::pair{"XDG_CONFIG_HOME", c.xdg}, std::pair{"HOME", c.home}}) {
        if (value)
            setenv(name, Expand(dir, value).c_str(), 1);
        else
            unsetenv(name);
    }
    const Record r = WithFlags("pop.example.org", "ann", "pw", 0x21, 4);
    Apply(r);
    SaveSettings();
    const std::string want = Expand(dir, c.path);
    if (SettingsPath() != want) {
        std::fprintf(stderr, "path %s, not %s\n", SettingsPath(), want.c_str());
        return 11;
    }
    if (want == "velk.ini")
        return 0;
    if (Mode(want) != 0600 || Mode(std::filesystem::path(want).parent_path()) != 0700)
        return 12;
    DefaultSettings();
    LoadSettings();
    return Snapshot() == r ? 0 : 13;
}

TEST_P(Fallback, WhenTheCurrentDirectoryIsGone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FallbackCase &c = GetParam();
    EXPECT_EXIT(
        {
            int code = FallbackChild(dir, c);
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Fallback,
    ::testing::Values(FallbackCase{"Xdg", "@/cfg", "@/home", "@/cfg/velk/velk.ini"},
                      FallbackCase{"RelativeXdgIgnored", "cfg", "@/home", "@/home/.config/velk/velk.ini"},
                      FallbackCase{"EmptyXdgIgnored", "", "@/home", "@/home/.config/velk/velk.ini"},
                      FallbackCase{"NoXdg", nullptr, "@/home", "@/home/.config/velk/velk.ini"},
                      FallbackCase{"NeitherUsable", nullptr, "relative", "velk.ini"}),
    ByName());

// A current directory whose path is longer than PATH_MAX is still the
// place of its velk.ini (decided once per process, so in a fresh copy that
// asks for nothing before).
class DeepDirectory : public TempDirTest {};

TEST_F(DeepDirectory, IsStillTheSettingsFilesPlace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Record r = WithFlags("pop.example.org", "ann", "pw", 0x21, 4);
    EXPECT_EXIT(
        {
            setenv("HOME", (dir + "/home").c_str(), 1);
            unsetenv("XDG_CONFIG_HOME");
            const std::string part(200, 'd');
            size_t depth = 0;
            for (; depth * (part.size() + 1) < PATH_MAX + 200; depth++)
                if (mkdir(part.c_str(), 0700) != 0 || chdir(part.c_str()) != 0)
                    std::exit(10);
            WriteFile("velk.ini", "pop.example.org|ann|pw|\x21\x04||"s);
            LoadSettings();
            int code = std::string(SettingsPath()) != "velk.ini" ? 11 : Snapshot() != r ? 12 : 0;
            if (code)
                std::fprintf(stderr, "path %s\n", SettingsPath());
            for (; depth > 0; depth--)
                if (chdir("..") != 0 || rmdir(part.c_str()) != 0)
                    break;
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
