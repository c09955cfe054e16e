// velk.conf: the lines it takes and what each bad one is told as, quoting,
// the bounds, the files velk refuses to read (others may write them, not a
// regular file, a link to nothing), and the key table against the manual
// page.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/conf.h"
#include "fixture.h"

using namespace std::string_literals;

namespace {

class Conf : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_STREQ(ConfPath(), "velk.conf");
        DefaultConf();
    }
    void TearDown() override
    {
        chmod(dir.c_str(), 0700);
        DefaultConf();
        TempDirTest::TearDown();
    }
    // Writes velk.conf as its owner alone may write it, unless mode says.
    void Write(const std::string &bytes, mode_t mode = 0600, const std::string &path = "velk.conf")
    {
        WriteFile(path, bytes);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // LoadConf's answer: "" when it took the file, else what it said.
    std::string Load()
    {
        char why[CONF_WHY_SIZE] = "";
        int r = LoadConf(why, sizeof why);
        EXPECT_EQ(r == 0, why[0] == '\0') << why;
        return r == 0 ? "" : why;
    }
};

struct Bad {
    const char *name;
    std::string bytes;
    std::string said;  // after "velk.conf:"
};

const Bad BAD[] = {
    {"Unknown_key_near", "notfiy = yes\n", "1: unknown key \"notfiy\" (did you mean \"notify\"?)"},
    {"Unknown_key_case", "Screen = tty\n", "1: unknown key \"Screen\" (did you mean \"screen\"?)"},
    {"Unknown_key_far", "colour = red\n", "1: unknown key \"colour\""},
    // Three letters are no clue to a key of six.
    {"Unknown_key_short", "not = yes\n", "1: unknown key \"not\""},
    {"Unknown_key_cut", std::string(100, 'k') + " = 1\n", "1: unknown key \"" + std::string(40, 'k') + "...\""},
    {"Repeated", "notify = yes\n# again:\nnotify = no\n", "3: \"notify\" again (first on line 1)"},
    {"Bad_bool", "notify = maybe\n", "1: bad value for notify: \"maybe\" (notify takes yes or no)"},
    {"No_value", "notify =\n", "1: no value for notify (notify takes yes or no)"},
    {"Empty_quotes", "notify = \"\"\n", "1: no value for notify (notify takes yes or no)"},
    // No comment after a value: the # is the value's.
    {"Hash_is_value", "notify = yes # on\n", "1: bad value for notify: \"yes # on\" (notify takes yes or no)"},
    {"Bad_choice", "screen = wayland\n", "1: bad value for screen: \"wayland\" (screen takes x11, tty or log)"},
    {"Choice_is_exact", "screen = X11\n", "1: bad value for screen: \"X11\" (screen takes x11, tty or log)"},
    {"No_equals", "notify yes\n", "1: no \"=\" after \"notify\" (a line is key = value)"},
    {"Colon", "notify: yes\n", "1: no \"=\" after \"notify:\" (a line is key = value)"},
    {"No_key", "  = yes\n", "1: no key before \"=\""},
    {"Open_quote", "screen = \"tty\n", "1: no closing quote"},
    {"Escaped_last_quote", "screen = \"tty\\\"\n", "1: no closing quote"},
    {"After_quote", "screen = \"tty\" log\n", "1: text after the closing quote"},
    {"Unknown_escape", "screen = \"t\\ty\"\n", "1: in quotes a backslash escapes only a quote or a backslash"},
    {"Escape", "screen = t\x1by\n", "1: a control character (0x1b) in the value"},
    {"Delete", "screen = \"t\x7fy\"\n", "1: a control character (0x7f) in the value"},
    {"Lone_cr", "screen = t\ry\n", "1: a control character (0x0d) in the value"},
    {"Nul", "notify = yes\nscreen = t\0y\n"s, "2: a NUL byte"},
    {"Nul_in_comment", "# a\0b\n"s, "1: a NUL byte"},
    {"Nul_no_line_end", "notify = yes\n\0"s, "2: a NUL byte"},
    {"Long_line", "#" + std::string(4096, 'x') + "\n", "1: longer than 4096 bytes"},
    {"Long_line_crlf", "#" + std::string(4096, 'x') + "\r\n", "1: longer than 4096 bytes"},
    {"Later_line", "\n# a comment\n \t\nnotify = on\r\nscreen = bad\n", "5: bad value for screen: \"bad\" (screen takes x11, tty or log)"},
};

class ConfBad : public Conf, public testing::WithParamInterface<Bad> {};

}  // namespace

TEST_P(ConfBad, SaysFileLineAndWhat)
{
    Write(GetParam().bytes);
    EXPECT_EQ(Load(), "velk.conf:" + GetParam().said);
    // Nothing of a refused file counts.
    EXPECT_EQ(ConfNotify, 0);
    EXPECT_EQ(ConfScreen, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, ConfBad, testing::ValuesIn(BAD), ByName());

namespace {

struct Good {
    const char *name;
    std::string bytes;
    int notify, screen;
};

const Good GOOD[] = {
    {"Empty", "", 0, 0},
    {"Comments_and_blanks", "# velk\n\n   # indented\n\t\n", 0, 0},
    {"Yes", "notify = yes\n", 1, 0},
    {"No", "notify = no\n", 0, 0},
    {"True_any_case", "notify = TRUE\n", 1, 0},
    {"False", "notify = False\n", 0, 0},
    {"On", "notify = on\n", 1, 0},
    {"Off", "notify = off\n", 0, 0},
    {"One", "notify = 1\n", 1, 0},
    {"Zero", "notify = 0\n", 0, 0},
    {"No_blanks", "notify=yes\n", 1, 0},
    {"Blanks_around", " \tnotify \t=\t yes \t\n", 1, 0},
    {"Quoted", "notify = \"yes\"\nscreen = \"tty\"  \n", 1, 2},
    {"Crlf", "notify = yes\r\nscreen = log\r\n", 1, 3},
    {"No_last_line_end", "screen = x11", 0, 1},
    {"Both_in_either_order", "screen = tty\nnotify = yes\n", 1, 2},
    {"Longest_line", "#" + std::string(4095, 'x') + "\nnotify = yes\n", 1, 0},
    {"Longest_line_crlf", "#" + std::string(4095, 'x') + "\r\nnotify = yes", 1, 0},
};

class ConfGood : public Conf, public testing::WithParamInterface<Good> {};

}  // namespace

TEST_P(ConfGood, Takes)
{
    Write(GetParam().bytes);
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(ConfNotify, GetParam().notify);
    EXPECT_EQ(ConfScreen, GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(Lines, ConfGood, testing::ValuesIn(GOOD), ByName());

TEST_F(Conf, NoFileIsTheDefaults)
{
    Write("notify = yes\nscreen = tty\n");
    ASSERT_EQ(Load(), "");
    ASSERT_EQ(unlink("velk.conf"), 0);
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(ConfNotify, 0);
    EXPECT_EQ(ConfScreen, 0);
}

// A value runs to the end of its line; quotes keep blanks at its ends and
// take \" and \\. Through a table of the test's own with a text key.
TEST_F(Conf, TextValues)
{
    static char command[32];
    static int flag;
    const ConfKey keys[] = {
        {"command", ConfText, command, sizeof command, nullptr, nullptr, "a command"},
        {"flag", ConfBool, &flag, sizeof flag, nullptr, "yes", "yes or no"},
    };
    struct {
        std::string line, value;
    } cases[] = {
        {"command = pass show mail # work", "pass show mail # work"},
        {"command = a \"b\" c", "a \"b\" c"},
        {"command = back\\slash", "back\\slash"},
        {"command = \"  padded\t\"  ", "  padded\t"},
        {"command = \"say \\\"hi\\\" \\\\ ok\"", "say \"hi\" \\ ok"},
        {"command = tab\there", "tab\there"},
        {"command = caf\xc3\xa9", "caf\xc3\xa9"},
        {"command = " + std::string(31, 'c'), std::string(31, 'c')},
        {"command =", ""},
    };
    char why[CONF_WHY_SIZE];
    for (const auto &c : cases) {
        why[0] = '\0';
        EXPECT_EQ(ParseConf(keys, 2, "t", c.line.data(), c.line.size(), why, sizeof why), 0) << c.line << ": " << why;
        EXPECT_EQ(std::string(command), c.value) << c.line;
        EXPECT_EQ(flag, 1) << "the default";
    }
    // A text too long is refused without being repeated (it may be a
    // secret); and what the lines before had set goes back to the default.
    const std::string bad = "flag = no\ncommand = secret" + std::string(30, 's') + "\n";
    ASSERT_EQ(ParseConf(keys, 2, "t", bad.data(), bad.size(), why, sizeof why), -1);
    EXPECT_STREQ(why, "t:2: bad value for command: longer than 31 bytes (command takes a command)");
    EXPECT_STREQ(command, "");
    EXPECT_EQ(flag, 1);
}

TEST_F(Conf, SizeBound)
{
    std::string file;
    while (file.size() + 100 <= CONF_FILE_MAX)
        file += "#" + std::string(98, 'x') + "\n";
    file += std::string(CONF_FILE_MAX - file.size() - 1, '#') + "\n";
    ASSERT_EQ(file.size(), CONF_FILE_MAX);
    Write(file);
    EXPECT_EQ(Load(), "");
    Write(file + "\n");
    EXPECT_EQ(Load(), "velk.conf: larger than 65536 bytes");
}

namespace {

struct Mode {
    const char *name;
    mode_t file, folder;
    std::string said;  // "" taken; DIR stands for the test's folder
};

const Mode MODES[] = {
    {"Owner_only", 0600, 0700, ""},
    {"Read_by_all", 0644, 0755, ""},
    {"Read_only", 0400, 0500, ""},
    {"Group_writable", 0660, 0700, "refused: it may be written by its group (mode 0660: chmod g-w velk.conf)"},
    {"Other_writable", 0602, 0700, "refused: it may be written by anyone (mode 0602: chmod go-w velk.conf)"},
    {"All_writable", 0666, 0700, "refused: it may be written by anyone (mode 0666: chmod go-w velk.conf)"},
    {"Folder_group_writable", 0600, 0770,
     "refused: its folder DIR may be written by its group (mode 0770, no sticky bit: chmod g-w DIR)"},
    {"Folder_all_writable", 0600, 0777,
     "refused: its folder DIR may be written by anyone (mode 0777, no sticky bit: chmod go-w DIR)"},
    // As /tmp: no one may replace another's file there.
    {"Folder_sticky", 0600, 01777, ""},
};

class ConfMode : public Conf, public testing::WithParamInterface<Mode> {};

}  // namespace

TEST_P(ConfMode, RefusedWhenOthersMayWrite)
{
    const Mode &m = GetParam();
    Write("notify = yes\n", m.file);
    ASSERT_EQ(chmod(dir.c_str(), m.folder), 0);
    std::string said = m.said;
    for (size_t at; (at = said.find("DIR")) != std::string::npos;)
        said.replace(at, 3, dir);
    EXPECT_EQ(Load(), said.empty() ? "" : "velk.conf: " + said);
    EXPECT_EQ(ConfNotify, said.empty() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ConfMode, testing::ValuesIn(MODES), ByName());

// Only root can give a file away.
TEST_F(Conf, OthersFileRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file that belongs to another user";
    Write("notify = yes\n");
    ASSERT_EQ(chown("velk.conf", 65534, 65534), 0);
    EXPECT_EQ(Load(), "velk.conf: refused: it belongs to user 65534, not to you (user 0) or root");
    ASSERT_EQ(chown("velk.conf", 0, 0), 0);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Load(), "velk.conf: refused: its folder " + dir + " belongs to user 65534, not to you (user 0) or root");
    ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
    EXPECT_EQ(Load(), "");
}

// A link is followed (a dotfile manager's), and the folder of the file it
// leads to must be as safe as its own; what is not a regular file is never
// opened.
TEST_F(Conf, LinksAndOtherFiles)
{
    ASSERT_EQ(mkdir("real", 0700), 0);
    Write("screen = tty\n", 0644, "real/velk.conf");
    ASSERT_EQ(symlink("real/velk.conf", "velk.conf"), 0);
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(ConfScreen, 2);

    ASSERT_EQ(chmod("real", 0775), 0);
    EXPECT_EQ(Load(), "velk.conf: refused: its folder " + dir +
                          "/real may be written by its group (mode 0775, no sticky bit: chmod g-w " + dir + "/real)");
    ASSERT_EQ(unlink("velk.conf"), 0);

    ASSERT_EQ(symlink("nowhere", "velk.conf"), 0);
    EXPECT_EQ(Load(), "velk.conf: a symbolic link to nothing");
    ASSERT_EQ(unlink("velk.conf"), 0);

    ASSERT_EQ(mkfifo("velk.conf", 0600), 0);  // no writer: opening it would hang
    EXPECT_EQ(Load(), "velk.conf: not a regular file");
    ASSERT_EQ(unlink("velk.conf"), 0);

    ASSERT_EQ(mkdir("velk.conf", 0700), 0);
    EXPECT_EQ(Load(), "velk.conf: not a regular file");
}

// Every key: a name the file can hold, once; a default its own parser
// takes; and its entry in the manual page's CONFIGURATION FILE section.
TEST(ConfKeys, EachRowSound)
{
    std::ifstream in(VELK_SOURCE_DIR "/dist/velk.1");
    ASSERT_TRUE(in) << "dist/velk.1";
    std::string line, section;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH ", 0) == 0)
            inside = line == ".SH CONFIGURATION FILE";
        else if (inside)
            section += line + "\n";
    }
    ASSERT_FALSE(section.empty()) << "no CONFIGURATION FILE section";
    std::set<std::string> names;
    for (size_t i = 0; i < CONF_KEYS; i++) {
        const ConfKey &k = confKeys[i];
        SCOPED_TRACE(k.name);
        const std::string name = k.name;
        EXPECT_TRUE(!name.empty() && name[0] >= 'a' && name[0] <= 'z' &&
                    name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos);
        EXPECT_TRUE(names.insert(k.name).second) << "twice";
        EXPECT_TRUE(k.parse && k.value && k.size && k.takes && k.takes[0]);
        EXPECT_EQ(k.parse == ConfChoice, k.choices != nullptr);
        if (k.parse == ConfBool || k.parse == ConfChoice) {
            EXPECT_EQ(k.size, sizeof(int));
        }
        char why[160];
        if (k.byDefault) {
            EXPECT_EQ(k.parse(k, k.byDefault, why, sizeof why), 0) << "the default";
        }
        EXPECT_NE(section.find(".B " + std::string(k.name) + "\n"), std::string::npos) << "not in the manual page";
    }
}
