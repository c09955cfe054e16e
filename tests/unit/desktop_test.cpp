// The desktop session's pieces that need no bus: the mail program's command
// from a desktop entry (never a shell's), which mimeapps.list names it,
// markup escaping, the readable summary of a status line, and the
// one-watcher lock.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "control/watch.h"
#include "notify/desknote.h"
#include "notify/mailer.h"
#include "platform/markup.h"
#include "fixture.h"

namespace {

std::string Words(const char *exec)
{
    char buf[512];
    char *argv[MAILER_ARGS];
    int n = SplitExec(exec, buf, sizeof buf, argv, MAILER_ARGS);
    if (n < 0)
        return "(refused)";
    std::string out;
    for (int i = 0; i < n; i++)
        out += (i ? "|" : "") + std::string(argv[i]);
    EXPECT_EQ(argv[n], nullptr);
    return out;
}

TEST(SplitExec, Table)
{
    const struct {
        const char *exec, *words;
    } cases[] = {
        {"thunderbird %u", "thunderbird"},
        {"\"/opt/My Mail/mua\" -compose %U", "/opt/My Mail/mua|-compose"},
        {"mua --x=%%done", "mua|--x=%done"},
        {"mua a%ub %f%u", "mua|ab"},                  // codes inside a word go; a word of codes goes
        {"mua \"a\\\\\"b\"", "mua|a\"b"},             // \\" in the file: an escaped quote inside quotes
        {"mua \"x;y $z\"", "mua|x;y $z"},             // reserved characters quoted are plain
        {"mua\\sx", "mua|x"},                         // \s is a space, and spaces part words
        {"  mua   -a  ", "mua|-a"},
        {"mua ; rm -rf ~", "(refused)"},              // unquoted, they would mean something to a shell
        {"mua $(id)", "(refused)"},
        {"mua `id`", "(refused)"},
        {"mua a|b", "(refused)"},
        {"mua \"open", "(refused)"},
        {"mua \"\\q\"", "(refused)"},                 // inside quotes only \" \` \$ \\ are escapes
        {"mua %", "(refused)"},
        {"%u", "(refused)"},
        {"", "(refused)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Words(c.exec), c.words) << c.exec;
}

TEST(SplitExec, TooManyWords)
{
    std::string exec = "mua";
    for (int i = 0; i < MAILER_ARGS; i++)
        exec += " a";
    EXPECT_EQ(Words(exec.c_str()), "(refused)");
}

class Mailer : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        for (const char *d : {"config", "etc", "data/applications", "sys/applications"})
            std::filesystem::create_directories(dir + "/" + d);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (dir + "/etc").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (dir + "/sys").c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override
    {
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                              "XDG_CURRENT_DESKTOP"})
            unsetenv(v);
        TempDirTest::TearDown();
    }
    void Entry(const std::string &where, const std::string &id, const std::string &extra = "")
    {
        WriteFile(dir + "/" + where + "/applications/" + id,
                  "[Desktop Entry]\nType=Application\nName=" + id + "\n" + extra + "Exec=" + id.substr(0, id.find('.')) +
                      " %u\n");
    }
    void List(const std::string &path, const std::string &ids)
    {
        WriteFile(dir + "/" + path, "[Added Associations]\nx-scheme-handler/mailto=wrong.desktop\n"
                                    "[Default Applications]\ntext/plain=wrong.desktop\nx-scheme-handler/mailto=" +
                                        ids + "\n");
    }
    std::string Found()
    {
        char buf[512];
        char *argv[MAILER_ARGS];
        return FindMailer(buf, sizeof buf, argv) > 0 ? argv[0] : "(none)";
    }
};

TEST_F(Mailer, NoneKnown)
{
    EXPECT_EQ(Found(), "(none)");
    Entry("data", "wrong.desktop");
    EXPECT_EQ(Found(), "(none)");  // only another section names it
}

TEST_F(Mailer, OrderOfTheLists)
{
    Entry("data", "wrong.desktop");
    for (const char *id : {"desk.desktop", "home.desktop", "sys.desktop", "old.desktop"})
        Entry("sys", id);
    List("sys/applications/mimeapps.list", "old.desktop");
    EXPECT_EQ(Found(), "old");
    List("etc/mimeapps.list", "sys.desktop");
    EXPECT_EQ(Found(), "sys");
    List("config/mimeapps.list", "missing.desktop;home.desktop;");  // a missing entry is passed over
    EXPECT_EQ(Found(), "home");
    List("config/xfce-mimeapps.list", "desk.desktop");
    EXPECT_EQ(Found(), "home");  // another desktop's list
    setenv("XDG_CURRENT_DESKTOP", "GNOME:XFCE", 1);
    EXPECT_EQ(Found(), "desk");
}

TEST_F(Mailer, EntriesFound)
{
    List("config/mimeapps.list", "mua.desktop");
    Entry("sys", "mua.desktop");
    EXPECT_EQ(Found(), "mua");
    // The user's own entry hides the system's; a hidden one hides it altogether.
    WriteFile(dir + "/data/applications/mua.desktop", "[Desktop Entry]\nName=x\nExec=mine\n");
    EXPECT_EQ(Found(), "mine");
    Entry("data", "mua.desktop", "Hidden=true\n");
    EXPECT_EQ(Found(), "(none)");
    // An id never names a path.
    List("config/mimeapps.list", "../sys/applications/mua.desktop;/etc/passwd");
    EXPECT_EQ(Found(), "(none)");
}

TEST(EscapeMarkup, Table)
{
    const struct {
        const char *in, *out;
        size_t size;
    } cases[] = {
        {"+OK 2 320", "+OK 2 320", 64},
        {"<b>a & b</b>", "&lt;b&gt;a &amp; b&lt;/b&gt;", 64},
        {"a'\"", "a'\"", 64},
        {"ab&", "ab", 7},  // never half an entity
        {"ab&", "ab&amp;", 8},
        {"a\xc3\xa9", "a", 3},  // never half a character
        {"a\xc3\xa9", "a\xc3\xa9", 4},
        {"\xf0\x9f\x93\xac<", "\xf0\x9f\x93\xac", 8},
    };
    for (const auto &c : cases) {
        char out[64];
        EXPECT_EQ(EscapeMarkup(out, c.size, c.in), std::strlen(c.out)) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST(MailSummary, Table)
{
    const struct {
        const char *status;
        int isNew;
        const char *summary;
    } cases[] = {
        {"+OK 2 320", 0, "2 messages waiting"},
        {"+OK 2 320", 1, "New mail: 2 messages waiting"},
        {"+OK 1 10", 0, "1 message waiting"},
        {"+OK  7 70 more", 0, "7 messages waiting"},
        {"+OK maildrop has 2", 0, "Mail is waiting"},
        {"+OK 3x", 1, "New mail: mail is waiting"},
    };
    for (const auto &c : cases) {
        char out[128];
        MailSummary(out, sizeof out, c.status, c.isNew);
        EXPECT_STREQ(out, c.summary) << c.status;
    }
}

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
