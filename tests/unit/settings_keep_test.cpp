// A settings file that cannot be read whole is never replaced, special files
// never hang start-up, and a save goes through a symbolic link.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/capability.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "config/settings.h"
#include "fixture.h"

using namespace std::string_literals;

namespace {

const Record DEFAULTS = WithFlags("", "", "", 0x87, 0);
const Record TYPED = WithFlags("pop.example.org", "ann", "new secret", 0x01, 5);  // as the dialog leaves it
const std::string OLD = "old.example.org|bob|old secret|\x87\x02||"s;

class SettingsKeep : public TempDirTest {
public:
    int writer = -1;  // the write end of a FIFO, held open while the test runs

protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        LoadSettings();  // no file here: nothing is kept from an earlier test
    }
    void TearDown() override
    {
        if (writer >= 0)
            close(writer);
        TempDirTest::TearDown();
    }
};

// Everything that shows whether a name was replaced or changed.
std::string Fingerprint(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    std::string f = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                    std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode))
        f += " -> " + std::filesystem::read_symlink(path).string();
    return f;
}

std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Root reads any file: while one of these lives, this thread does not.
class NoReadOverride {
public:
    NoReadOverride()
    {
        if (syscall(SYS_capget, &head, saved) != 0)
            return;
        __user_cap_data_struct less[2] = {saved[0], saved[1]};
        less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ok = syscall(SYS_capset, &head, less) == 0;
    }
    ~NoReadOverride()
    {
        if (ok)
            syscall(SYS_capset, &head, saved);
    }

private:
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] = {};
    bool ok = false;
};

// Every name under dir, links not followed, sorted.
std::vector<std::string> AllNames(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A test that hangs fails here rather than at the run's time limit.
extern "C" void Hung(int)
{
    const char msg[] = "LoadSettings did not return\n";
    (void)!write(2, msg, sizeof msg - 1);
    _exit(3);
}

struct KeepCase {
    const char *name;
    std::function<void(SettingsKeep &)> make;  // makes velk.ini
    const char *reason;
    Record loaded;
};

class Unreadable : public SettingsKeep, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(Unreadable, IsSaidOnceAndNeverReplaced)
{
    const KeepCase &c = GetParam();
    c.make(*this);
    const std::string before = Fingerprint("velk.ini");
    const auto entries = Entries(dir);

    StderrCapture err;
    err.Start();
    std::signal(SIGALRM, Hung);
    alarm(60);
    {
        NoReadOverride noRead;
        LoadSettings();
    }
    alarm(0);
    std::signal(SIGALRM, SIG_DFL);
    const std::string said = err.Stop();

    EXPECT_EQ(VelkLines(said),
              std::vector<std::string>{"cannot read velk.ini: "s + c.reason + "; it is left as it is"});
    EXPECT_EQ(Snapshot(), c.loaded);
    Apply(TYPED);
    SaveSettings();
    EXPECT_EQ(Fingerprint("velk.ini"), before);
    EXPECT_EQ(Entries(dir), entries);
}

void Fifo(SettingsKeep &t)
{
    ASSERT_EQ(mkfifo("velk.ini", 0600), 0);
    // A writer that stays and has written a whole record: the FIFO reads
    // like a good file, and must still be refused.
    t.writer = open("velk.ini", O_RDWR | O_CLOEXEC);
    ASSERT_GE(t.writer, 0);
    ASSERT_EQ(write(t.writer, OLD.data(), OLD.size()), static_cast<ssize_t>(OLD.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Unreadable,
    ::testing::Values(
        KeepCase{"Directory", [](SettingsKeep &) { ASSERT_EQ(mkdir("velk.ini", 0700), 0); }, "not a regular file",
                 DEFAULTS},
        KeepCase{"Fifo", Fifo, "not a regular file", DEFAULTS},
        KeepCase{"LinkToDevNull", [](SettingsKeep &) { ASSERT_EQ(symlink("/dev/null", "velk.ini"), 0); },
                 "not a regular file", DEFAULTS},
        KeepCase{"LinkToDevZero", [](SettingsKeep &) { ASSERT_EQ(symlink("/dev/zero", "velk.ini"), 0); },
                 "not a regular file", DEFAULTS},
        KeepCase{"LinkLoop", [](SettingsKeep &) { ASSERT_EQ(symlink("velk.ini", "velk.ini"), 0); },
                 "Too many levels of symbolic links", DEFAULTS},
        // Reading a process's memory at address 0 fails with EIO.
        KeepCase{"ReadError", [](SettingsKeep &) { ASSERT_EQ(symlink("/proc/self/mem", "velk.ini"), 0); },
                 "Input/output error", DEFAULTS},
        KeepCase{"NoPermission",
                 [](SettingsKeep &) {
                     WriteFile("velk.ini", OLD);
                     ASSERT_EQ(chmod("velk.ini", 0), 0);
                 },
                 "Permission denied", DEFAULTS},
        // A text without end: what was read up to the limit is used.
        KeepCase{"NoEndWithinTheLimit", [](SettingsKeep &) { WriteFile("velk.ini", std::string(1 << 20, 'A')); },
                 "its fields do not end within its first 4096 bytes", WithFlags(std::string(199, 'A'), "", "", 0x87, 0)},
        KeepCase{"NoEndWithinTheLimitAfterTwoFields",
                 [](SettingsKeep &) { WriteFile("velk.ini", "srv|usr|" + std::string(5000, 'p')); },
                 "its fields do not end within its first 4096 bytes",
                 WithFlags("srv", "usr", std::string(199, 'p'), 0x87, 0)}),
    ByName());

// Files that are read whole: no word on standard error, and saved as usual.
struct GoodCase {
    const char *name;
    std::string bytes;  // empty: no file
    Record loaded;
};

class ReadWhole : public SettingsKeep, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(ReadWhole, LoadsSilentlyAndIsReplaced)
{
    const GoodCase &c = GetParam();
    if (!c.bytes.empty())
        WriteFile("velk.ini", c.bytes);
    StderrCapture err;
    err.Start();
    LoadSettings();
    EXPECT_EQ(err.Stop(), "");
    EXPECT_EQ(Snapshot(), c.loaded);
    Apply(TYPED);
    SaveSettings();
    EXPECT_EQ(ReadFile("velk.ini"), "pop.example.org|ann|new secret|\x01\x05||"s);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ReadWhole,
    ::testing::Values(GoodCase{"Missing", "", DEFAULTS},
                      GoodCase{"Truncated", "srv|us", WithFlags("srv", "us", "", 0x87, 0)},
                      // Bytes after the interval byte are never read, however many.
                      GoodCase{"EndThenAMegabyte", "h|u|p|\x01\x02||"s + std::string(1 << 20, 'x'),
                               WithFlags("h", "u", "p", 0x01, 2)},
                      // Long texts are cut and skipped; the record still ends in the limit.
                      GoodCase{"LongTextsWithinTheLimit",
                               std::string(1300, 'a') + "|" + std::string(1300, 'b') + "|" + std::string(1300, 'c') +
                                   "|\x03\x04||",
                               WithFlags(std::string(199, 'a'), std::string(199, 'b'), std::string(199, 'c'), 0x03,
                                         4)}),
    ByName());

// A symbolic link stays a link; the file at the end of its chain is replaced
// in its own folder, and no temporary file is left anywhere.
struct LinkCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> links;  // name -> target, made in order
    std::string target;                                      // the file that ends the chain
    bool exists;                                             // the target exists before the save
};

class ThroughLink : public SettingsKeep, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ThroughLink, ReplacesTheTarget)
{
    const LinkCase &c = GetParam();
    std::filesystem::create_directories("sub/deeper");
    std::filesystem::create_directories("other");
    ASSERT_EQ(symlink("sub", "subdir"), 0);
    for (const auto &[name, target] : c.links)
        ASSERT_EQ(symlink((target[0] == '@' ? dir + target.substr(1) : target).c_str(), name.c_str()), 0) << name;
    if (c.exists) {
        WriteFile(c.target, OLD);
        ASSERT_EQ(chmod(c.target.c_str(), 0644), 0);
    }
    std::vector<std::string> links;
    for (const auto &[name, target] : c.links)
        links.push_back(Fingerprint(name));
    auto names = AllNames(dir);
    if (!c.exists)
        names.push_back(dir + "/" + c.target);
    std::sort(names.begin(), names.end());

    LoadSettings();
    EXPECT_EQ(Snapshot(), c.exists ? WithFlags("old.example.org", "bob", "old secret", 0x87, 2) : DEFAULTS);
    Apply(TYPED);
    SaveSettings();

    for (size_t i = 0; i < c.links.size(); i++)
        EXPECT_EQ(Fingerprint(c.links[i].first), links[i]) << c.links[i].first;
    EXPECT_EQ(ReadFile(c.target), "pop.example.org|ann|new secret|\x01\x05||"s);
    struct stat st;
    ASSERT_EQ(lstat(c.target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(AllNames(dir), names);  // nothing new but the target
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ThroughLink,
    ::testing::Values(LinkCase{"Relative", {{"velk.ini", "real.ini"}}, "real.ini", true},
                      LinkCase{"IntoAnotherFolder", {{"velk.ini", "other/real.ini"}}, "other/real.ini", true},
                      LinkCase{"Absolute", {{"velk.ini", "@/other/real.ini"}}, "other/real.ini", true},
                      // Each relative target is taken from the folder of its own link.
                      LinkCase{"Chain",
                               {{"sub/deeper/last", "../real.ini"}, {"sub/first", "deeper/last"}, {"velk.ini", "sub/first"}},
                               "sub/real.ini",
                               true},
                      LinkCase{"ThroughALinkedFolder", {{"velk.ini", "subdir/real.ini"}}, "sub/real.ini", true},
                      LinkCase{"Dangling", {{"velk.ini", "other/new.ini"}}, "other/new.ini", false}),
    ByName());

// A folder that takes no new file: a settings file its owner may write is
// written over in place (the only way to keep what was typed), one it may
// not write is left as it is.
struct FolderCase {
    const char *name;
    unsigned fileMode;
    bool saved;
};

class ReadOnlyFolder : public SettingsKeep, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ReadOnlyFolder, KeepsWhatCanBeKept)
{
    const FolderCase &c = GetParam();
    WriteFile("velk.ini", OLD);
    ASSERT_EQ(chmod("velk.ini", c.fileMode), 0);
    struct stat before;
    ASSERT_EQ(stat("velk.ini", &before), 0);
    LoadSettings();
    ASSERT_EQ(chmod(".", 0555), 0);
    Apply(TYPED);
    {
        NoReadOverride noOverride;
        SaveSettings();
    }
    ASSERT_EQ(chmod(".", 0700), 0);
    struct stat after;
    ASSERT_EQ(stat("velk.ini", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile("velk.ini"), c.saved ? "pop.example.org|ann|new secret|\x01\x05||"s : OLD);
    EXPECT_EQ(after.st_mode & 07777, c.saved ? 0600u : c.fileMode);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"velk.ini"});
}

INSTANTIATE_TEST_SUITE_P(Settings, ReadOnlyFolder,
                         ::testing::Values(FolderCase{"WritableFile", 0644, true},
                                           FolderCase{"ReadOnlyFile", 0444, false}),
                         ByName());

}  // namespace
