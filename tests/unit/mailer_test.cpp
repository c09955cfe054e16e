// The mail program "Open mail" starts: its command from a desktop entry,
// split into words as a desktop entry's Exec key is (never by a shell), and
// which entry the mimeapps.list files name for mailto.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "notify/mailer.h"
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

}  // namespace
