// The mail program "Open mail" starts: its command from a desktop entry,
// split into words as a desktop entry's Exec key is (never by a shell),
// which entry the mimeapps.list files and the caches name for mailto, and
// which entries can be run here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
    std::string root, oldPath;
    void SetUp() override
    {
        TempDirTest::SetUp();
        const char *p = std::getenv("PATH");
        oldPath = p ? p : "";
        Fresh();
    }
    // A tree of its own: the four folders the lists and entries are in, and
    // bin/ as the whole $PATH with the programs a, b and c in it.
    void Fresh()
    {
        static int n;
        root = dir + "/t" + std::to_string(n++);
        for (const char *d : {"config", "etc", "data/applications", "sys/applications", "bin"})
            std::filesystem::create_directories(root + "/" + d);
        for (const char *b : {"a", "b", "c"})
            Program("bin/" + std::string(b));
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root + "/etc").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root + "/sys").c_str(), 1);
        setenv("PATH", (root + "/bin").c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override
    {
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                              "XDG_CURRENT_DESKTOP"})
            unsetenv(v);
        setenv("PATH", oldPath.c_str(), 1);
        TempDirTest::TearDown();
    }
    void Program(const std::string &path)
    {
        WriteFile(root + "/" + path, "#!/bin/sh\n");
        std::filesystem::permissions(root + "/" + path, std::filesystem::perms::owner_all);
    }
    void Entry(const std::string &where, const std::string &id, const std::string &extra = "")
    {
        std::string program = id.substr(0, id.find('.'));
        Program("bin/" + program);
        WriteFile(root + "/" + where + "/applications/" + id,
                  "[Desktop Entry]\nType=Application\nName=" + id + "\n" + extra + "Exec=" + program + " %u\n");
    }
    void List(const std::string &path, const std::string &ids)
    {
        WriteFile(root + "/" + path, "[Added Associations]\nx-scheme-handler/mailto=wrong.desktop\n"
                                     "[Default Applications]\ntext/plain=wrong.desktop\nx-scheme-handler/mailto=" +
                                         ids + "\n");
    }
    // The command's words joined by "|", then " @folder" when it has one.
    std::string Found()
    {
        char buf[512], folder[256];
        char *argv[MAILER_ARGS];
        int n = FindMailer(buf, sizeof buf, argv, folder, sizeof folder);
        if (n <= 0)
            return "(none)";
        std::string out;
        for (int i = 0; i < n; i++)
            out += (i ? "|" : "") + std::string(argv[i]);
        EXPECT_EQ(argv[n], nullptr);
        return folder[0] ? out + " @" + folder : out;
    }
};

TEST_F(Mailer, NoneKnown)
{
    EXPECT_EQ(Found(), "(none)");
    Entry("data", "wrong.desktop");
    EXPECT_EQ(Found(), "(none)");  // nothing names it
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
    Program("bin/mine");
    WriteFile(root + "/data/applications/mua.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=mine\n");
    EXPECT_EQ(Found(), "mine");
    Entry("data", "mua.desktop", "Hidden=true\n");
    EXPECT_EQ(Found(), "(none)");
    // An id never names a path.
    List("config/mimeapps.list", "../sys/applications/mua.desktop;/etc/passwd");
    EXPECT_EQ(Found(), "(none)");
}

// What makes an entry usable, and where the handler is looked for after the
// defaults. Each row is a tree of its own ("$T" is its root), with the
// programs a, b and c on $PATH.
TEST_F(Mailer, Table)
{
    const std::string AB = "[Default Applications]\nx-scheme-handler/mailto=a.desktop;b.desktop;\n";
    auto app = [](const std::string &exec, const std::string &extra = "") {
        return "[Desktop Entry]\nType=Application\nName=n\n" + extra + "Exec=" + exec + "\n";
    };
    const std::string A = "sys/applications/a.desktop", B = "sys/applications/b.desktop",
                      C = "sys/applications/c.desktop", LIST = "config/mimeapps.list";
    const struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;  // a file under bin/ is a program
        const char *desktop;                                     // $XDG_CURRENT_DESKTOP, or null
        const char *found;
    } rows[] = {
        {"plain", {{LIST, AB}, {A, app("a %u")}, {B, app("b")}}, nullptr, "a"},
        {"TryExec not on PATH", {{LIST, AB}, {A, app("a", "TryExec=gone\n")}, {B, app("b")}}, nullptr, "b"},
        {"TryExec on PATH", {{LIST, AB}, {A, app("a", "TryExec=c\n")}, {B, app("b")}}, nullptr, "a"},
        {"TryExec a path", {{LIST, AB}, {A, app("a", "TryExec=$T/bin/c\n")}, {B, app("b")}}, nullptr, "a"},
        {"TryExec not executable",
         {{LIST, AB}, {A, app("a", "TryExec=$T/plain\n")}, {"plain", "x"}, {B, app("b")}}, nullptr, "b"},
        {"TryExec a folder", {{LIST, AB}, {A, app("a", "TryExec=$T/bin\n")}, {B, app("b")}}, nullptr, "b"},
        {"the program not found", {{LIST, AB}, {A, app("gone %u")}, {B, app("b")}}, nullptr, "b"},
        {"the program by its path", {{LIST, AB}, {A, app("$T/bin/a -compose")}, {B, app("b")}}, nullptr,
         "$T/bin/a|-compose"},
        {"a command a shell would need", {{LIST, AB}, {A, app("a; b")}, {B, app("b")}}, nullptr, "b"},
        {"no Exec", {{LIST, AB}, {A, "[Desktop Entry]\nType=Application\nName=n\n"}, {B, app("b")}}, nullptr, "b"},
        {"Exec only in an action",
         {{LIST, AB}, {A, "[Desktop Entry]\nType=Application\nName=n\n[Desktop Action new]\nExec=a\n"}, {B, app("b")}},
         nullptr, "b"},
        {"a localised Exec is another key",
         {{LIST, AB}, {A, "[Desktop Entry]\nType=Application\nExec[de]=c\nExec=a\n"}, {B, app("b")}}, nullptr, "a"},
        {"a link, not an application",
         {{LIST, AB}, {A, "[Desktop Entry]\nType=Link\nURL=mailto:\nExec=a\n"}, {B, app("b")}}, nullptr, "b"},
        {"no Type", {{LIST, AB}, {A, "[Desktop Entry]\nExec=a\n"}, {B, app("b")}}, nullptr, "b"},
        {"Hidden", {{LIST, AB}, {A, app("a", "Hidden=true\n")}, {B, app("b")}}, nullptr, "b"},
        {"NoDisplay does not matter", {{LIST, AB}, {A, app("a", "NoDisplay=true\n")}, {B, app("b")}}, nullptr, "a"},
        {"OnlyShowIn another", {{LIST, AB}, {A, app("a", "OnlyShowIn=KDE;\n")}, {B, app("b")}}, "GNOME", "b"},
        {"OnlyShowIn one of ours", {{LIST, AB}, {A, app("a", "OnlyShowIn=LXQt;KDE;\n")}, {B, app("b")}},
         "X-Cinnamon:KDE", "a"},
        {"OnlyShowIn, no desktop known", {{LIST, AB}, {A, app("a", "OnlyShowIn=KDE;\n")}, {B, app("b")}}, nullptr,
         "b"},
        {"OnlyShowIn: names are not lower-cased", {{LIST, AB}, {A, app("a", "OnlyShowIn=kde;\n")}, {B, app("b")}},
         "KDE", "b"},
        {"NotShowIn ours", {{LIST, AB}, {A, app("a", "NotShowIn=XFCE;GNOME;\n")}, {B, app("b")}}, "ubuntu:GNOME",
         "b"},
        {"NotShowIn another", {{LIST, AB}, {A, app("a", "NotShowIn=GNOME;\n")}, {B, app("b")}}, "XFCE", "a"},
        {"Terminal: in the user's terminal",
         {{LIST, AB}, {A, app("a -f %u", "Terminal=true\n")}, {"bin/x-terminal-emulator", ""}, {B, app("b")}},
         nullptr, "x-terminal-emulator|-e|a|-f"},
        {"Terminal, and no terminal", {{LIST, AB}, {A, app("a", "Terminal=true\n")}, {B, app("b")}}, nullptr, "b"},
        {"Terminal=false", {{LIST, AB}, {A, app("a", "Terminal=false\n")}, {B, app("b")}}, nullptr, "a"},
        {"Path: the folder it runs in", {{LIST, AB}, {A, app("a", "Path=$T/bin\n")}, {B, app("b")}}, nullptr,
         "a @$T/bin"},
        {"Path, and a program relative to it",
         {{LIST, AB}, {A, app("./mua", "Path=$T/w\n")}, {"w/mua", ""}, {B, app("b")}}, nullptr, "./mua @$T/w"},
        {"Path missing", {{LIST, AB}, {A, app("a", "Path=$T/gone\n")}, {B, app("b")}}, nullptr, "b"},
        {"Path relative", {{LIST, AB}, {A, app("a", "Path=bin\n")}, {B, app("b")}}, nullptr, "b"},
        {"the user's hidden copy hides the system's",
         {{LIST, AB}, {A, app("a")}, {"data/applications/a.desktop", app("a", "Hidden=true\n")}, {B, app("b")}},
         nullptr, "b"},
        {"the user's unusable copy is not passed over for the system's",
         {{LIST, AB}, {A, app("a")}, {"data/applications/a.desktop", app("gone")}, {B, app("b")}}, nullptr, "b"},
        {"an over-long line is no key",
         {{LIST, AB}, {A, "[Desktop Entry]\nType=Application\nName=" + std::string(5000, 'x') + "Exec=c\nExec=a\n"},
          {B, app("b")}},
         nullptr, "a"},
        // After the defaults: the added associations, less the removed ones, then the caches.
        {"none usable: the added association",
         {{LIST, "[Default Applications]\nx-scheme-handler/mailto=gone.desktop\n"
                 "[Added Associations]\nx-scheme-handler/mailto=b.desktop;\n"},
          {B, app("b")}},
         nullptr, "b"},
        {"a default in a later list before an added association",
         {{LIST, "[Added Associations]\nx-scheme-handler/mailto=b.desktop;\n"},
          {"sys/applications/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=c.desktop\n"},
          {B, app("b")}, {C, app("c")}},
         nullptr, "c"},
        {"a removal hides the later lists' default",
         {{LIST, "[Removed Associations]\nx-scheme-handler/mailto=c.desktop;\n"},
          {"etc/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=c.desktop;b.desktop\n"},
          {B, app("b")}, {C, app("c")}},
         nullptr, "b"},
        {"a list's own default stays, removed there or not",
         {{LIST, "[Default Applications]\nx-scheme-handler/mailto=c.desktop\n"
                 "[Removed Associations]\nx-scheme-handler/mailto=c.desktop;\n"},
          {C, app("c")}},
         nullptr, "c"},
        {"the cache, less what is removed",
         {{LIST, "[Removed Associations]\nx-scheme-handler/mailto=a.desktop;\n"},
          {"sys/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/mailto=a.desktop;gone.desktop;c.desktop;\n"},
          {A, app("a")}, {C, app("c")}},
         nullptr, "c"},
        {"the user's cache first",
         {{"sys/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/mailto=c.desktop;\n"},
          {"data/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/mailto=a.desktop;\n"},
          {A, app("a")}, {C, app("c")}},
         nullptr, "a"},
        {"an added association removed by an earlier list",
         {{LIST, "[Removed Associations]\nx-scheme-handler/mailto=a.desktop;\n"},
          {"etc/mimeapps.list", "[Added Associations]\nx-scheme-handler/mailto=a.desktop;c.desktop;\n"},
          {A, app("a")}, {C, app("c")}},
         nullptr, "c"},
        {"a desktop's own list neither adds nor removes",
         {{"config/gnome-mimeapps.list", "[Added Associations]\nx-scheme-handler/mailto=a.desktop;\n"
                                         "[Removed Associations]\nx-scheme-handler/mailto=c.desktop;\n"},
          {"sys/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/mailto=c.desktop;\n"},
          {A, app("a")}, {C, app("c")}},
         "GNOME", "c"},
        {"another type's associations",
         {{LIST, "[Added Associations]\nx-scheme-handler/mailtox=a.desktop;\ntext/plain=a.desktop\n"},
          {A, app("a")}},
         nullptr, "(none)"},
    };
    auto put = [this](std::string s) {
        for (size_t at; (at = s.find("$T")) != std::string::npos;)
            s.replace(at, 2, root);
        return s;
    };
    for (const auto &r : rows) {
        Fresh();
        for (const auto &[path, text] : r.files) {
            std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
            if (path.rfind("bin/", 0) == 0 || path.rfind("w/", 0) == 0)
                Program(path);
            else
                WriteFile(root + "/" + path, put(text));
        }
        if (r.desktop)
            setenv("XDG_CURRENT_DESKTOP", r.desktop, 1);
        EXPECT_EQ(Found(), put(r.found)) << r.what;
    }
}

}  // namespace
