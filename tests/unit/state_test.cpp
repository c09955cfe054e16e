// The remembered status line: where it lives (one per settings file), how it
// is read back, and that a failed save leaves nothing half-written behind.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "control/state.h"
#include "control/watch.h"

namespace fs = std::filesystem;

namespace {

// Each case runs in a folder of its own, whose velk.ini is the settings file
// (velk takes the one in the current directory).
class StateTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velk-state.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
        cwd = fs::current_path();
        fs::create_directory(base + "/a");
        fs::current_path(base + "/a");
        if (std::string(SettingsPath()) != "velk.ini")
            GTEST_SKIP() << "the settings file was decided elsewhere: " << SettingsPath();
    }
    void TearDown() override
    {
        fs::current_path(cwd);
        unsetenv("XDG_STATE_HOME");
        fs::remove_all(base);
    }
    // The file of the settings file in folder (as the current directory).
    std::string Own(const char *name) const { return base + "/state/velk/" + name + "-" + Key(); }
    static std::string Key()
    {
        char key[32];
        return SettingsKey(key, sizeof key) == 0 ? key : "(none)";
    }
    std::string base;
    fs::path cwd;
};

// Keeps the permission bits and drops the file type. A path that cannot be read gives 0, which
// matches none of the modes expected here, so a missing file fails the check.
mode_t Mode(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// IMAP's two numbers as its table writes and reads them ("UIDVALIDITY
// UIDNEXT"); both -1 when the file remembers nothing that reads as two.
int ImapMarks(long *v, long *n)
{
    *v = *n = -1;
    char text[64];
    if (LoadState("imap", text, sizeof text) < 0)
        return -1;
    long a, b;
    char end;
    if (std::sscanf(text, "%ld %ld%c", &a, &b, &end) == 2 && a >= 0 && b >= 0) {
        *v = a;
        *n = b;
    }
    return 0;
}

int SaveImapMarks(long v, long n)
{
    return SaveState("imap", (std::to_string(v) + " " + std::to_string(n)).c_str());
}

}  // namespace

TEST_F(StateTest, SavedPrivatelyAndReadBack)
{
    const std::string path = Own("status");
    EXPECT_EQ(std::string(StatePath("status")), path);
    char status[30] = "x";
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "") << "nothing remembered yet";

    ASSERT_EQ(SaveState("status", "+OK 2 320"), 0);
    EXPECT_EQ(Mode(base + "/state"), 0700u);
    EXPECT_EQ(Mode(base + "/state/velk"), 0700u);
    EXPECT_EQ(Mode(path), 0600u);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "+OK 2 320\n");
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 2 320");

    ASSERT_EQ(SaveState("status", "+OK 3 999"), 0);
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 3 999");
    EXPECT_EQ(std::distance(fs::directory_iterator(base + "/state/velk"), fs::directory_iterator()), 1);
}

// POP3's status with the preview's UIDs on a second line: the longest
// text the protocols keep is saved and read back whole.
TEST_F(StateTest, TheStatusWithUidsKeptWhole)
{
    std::string text = "+OK 3 4096 octets waiting in \n";
    for (int i = 0; i < 8; i++)
        text += (i ? " " : "") + std::string(16, static_cast<char>('a' + i));
    ASSERT_EQ(SaveState("status", text.c_str()), 0);
    char back[256];
    EXPECT_EQ(LoadState("status", back, sizeof back), 0);
    EXPECT_EQ(std::string(back), text);
}

TEST_F(StateTest, ReadsAtMostTheStatusAndNoLineEnd)
{
    fs::create_directories(base + "/state/velk");
    std::ofstream(Own("status"), std::ios::binary) << "+OK 1 2 and a great deal more than fits";
    char status[30];
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 1 2 and a great deal more");
    std::ofstream(Own("status"), std::ios::binary) << "+OK 1 2";
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 1 2");
}

TEST_F(StateTest, UnreadableIsAnError)
{
    fs::create_directories(Own("status"));  // a folder where the file belongs
    char status[30];
    EXPECT_EQ(LoadState("status", status, sizeof status), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_STREQ(status, "");
}

TEST_F(StateTest, FailedSaveLeavesNothing)
{
    fs::create_directories(Own("status"));
    EXPECT_EQ(SaveState("status", "+OK 1 1"), -1);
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
    const std::string want = base + "/home/.local/state/velk/status-" + Key();
    EXPECT_EQ(std::string(StatePath("status")), want) << "a relative value is ignored";
    setenv("XDG_STATE_HOME", "", 1);
    EXPECT_EQ(std::string(StatePath("status")), want);
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(std::string(StatePath("status")), want);
    EXPECT_EQ(std::string(StatePath("imap")), base + "/home/.local/state/velk/imap-" + Key());
    if (h)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
}

namespace {

// A case that hangs fails here rather than at the run's time limit.
extern "C" void StateHung(int)
{
    const char msg[] = "LoadState did not return\n";
    (void)!write(2, msg, sizeof msg - 1);
    _exit(3);
}

struct SpecialCase {
    const char *name;
    std::function<void(const std::string &path, int *keep)> make;  // makes the status file; keep: a descriptor to close after
    int err;                                                       // LoadState's errno
};

// Where the case makes it: the settings file's own file, or the unkeyed one
// of earlier versions, read while there is no own file (it may be another
// settings file's: nothing there but a readable regular file is taken, and
// nothing is said).
enum Place { OWN, OLD };

void PrintTo(const SpecialCase &c, std::ostream *os)
{
    *os << c.name;
}

class StatusFile : public StateTest, public testing::WithParamInterface<std::tuple<SpecialCase, Place>> {};

}  // namespace

// Whatever stands where the status file belongs, reading it never waits
// (a status bar runs --check every few seconds), and only a regular file is
// taken as the remembered status.
TEST_P(StatusFile, NeverWaitsAndTakesOnlyARegularFile)
{
    const SpecialCase &c = std::get<0>(GetParam());
    const Place place = std::get<1>(GetParam());
    const std::string path = place == OWN ? Own("status") : base + "/state/velk/status";
    fs::create_directories(base + "/state/velk");
    int keep = -1;
    c.make(path, &keep);
    char status[30] = "x";
    std::signal(SIGALRM, StateHung);
    alarm(30);
    int got = LoadState("status", status, sizeof status);
    int err = errno;
    alarm(0);
    std::signal(SIGALRM, SIG_DFL);
    if (keep >= 0)
        close(keep);
    EXPECT_EQ(got, place == OWN ? -1 : 0);
    if (place == OWN) {
        EXPECT_EQ(err, c.err) << std::strerror(err);
    }
    EXPECT_STREQ(status, "");
}

INSTANTIATE_TEST_SUITE_P(
    State, StatusFile,
    testing::Combine(testing::Values(
        SpecialCase{"FifoWithoutWriter", [](const std::string &p, int *) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
                    EINVAL},
        // A writer that stays and has written a whole line: still no status.
        SpecialCase{"FifoWithWriter",
                    [](const std::string &p, int *keep) {
                        ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
                        *keep = open(p.c_str(), O_RDWR | O_CLOEXEC);
                        ASSERT_GE(*keep, 0);
                        ASSERT_EQ(write(*keep, "+OK 1 1\n", 8), 8);
                    },
                    EINVAL},
        SpecialCase{"LinkToDevZero", [](const std::string &p, int *) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
                    EINVAL},
        SpecialCase{"Folder", [](const std::string &p, int *) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, EISDIR},
        SpecialCase{"LinkLoop", [](const std::string &p, int *) { ASSERT_EQ(symlink(p.c_str(), p.c_str()), 0); },
                    ELOOP}),
                     testing::Values(OWN, OLD)),
    [](const testing::TestParamInfo<std::tuple<SpecialCase, Place>> &i) {
        return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) == OWN ? "" : "_old_place");
    });

// A check killed by its status bar in the middle of remembering the status
// leaves no temporary file: each round kills a process that saves without
// pause, so nearly every signal lands in the middle of a save.
TEST_F(StateTest, SignalDuringASaveLeavesNoTemporaryFile)
{
    const std::string folder = base + "/state/velk";
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        for (int round = 0; round < 4; round++) {
            int ready[2];
            ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (SaveState("status", "+OK 2 320") != 0 || write(ready[1], "x", 1) != 1)
                    _exit(1);
                for (;;)
                    SaveState("status", "+OK 2 320");
            }
            close(ready[1]);
            char c;
            ASSERT_EQ(read(ready[0], &c, 1), 1);
            close(ready[0]);
            ASSERT_EQ(kill(pid, sig), 0);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
            std::vector<std::string> names;
            for (const auto &e : fs::directory_iterator(folder))
                names.push_back(e.path().filename().string());
            ASSERT_EQ(names, std::vector<std::string>{"status-" + Key()}) << "signal " << sig << ", round " << round;
        }
    }
}

// Two settings files (two folders, as the README sets up two accounts) keep
// two statuses, named as their watchers' locks name them; one reached
// through a symbolic link is the same file.
TEST_F(StateTest, OnePerSettingsFile)
{
    setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
    char lock[4096];
    ASSERT_EQ(WatchLockPath(lock, sizeof lock, fs::canonical(base + "/a").append("velk.ini").c_str()), 0);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(std::string(lock), base + "/run/velk/watch-" + Key() + ".lock") << "not the lock's key";

    ASSERT_EQ(SaveState("status", "+OK 2 320"), 0);
    ASSERT_EQ(SaveImapMarks(7, 200), 0);
    const std::string a = StatePath("status"), aImap = StatePath("imap");
    fs::create_directory(base + "/b");
    fs::current_path(base + "/b");
    EXPECT_NE(std::string(StatePath("status")), a);
    EXPECT_NE(std::string(StatePath("imap")), aImap);
    char status[30] = "x";
    long v = 0, n = 0;
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "") << "the other settings file's status";
    EXPECT_EQ(ImapMarks(&v, &n), 0);
    EXPECT_EQ(v, -1);
    ASSERT_EQ(SaveState("status", "+OK 5 900"), 0);

    fs::create_directory_symlink(base + "/a", base + "/link");
    fs::current_path(base + "/link");
    EXPECT_EQ(std::string(StatePath("status")), a);
    EXPECT_EQ(LoadState("status", status, sizeof status), 0);
    EXPECT_STREQ(status, "+OK 2 320");
    EXPECT_EQ(ImapMarks(&v, &n), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(n, 200);
}

namespace {

// POP3's status and IMAP's marks, alike: the text the file holds.
struct Kind {
    const char *name;  // the file's name without its key
    std::function<std::string()> load;
    std::function<int(const char *text)> save;  // text as load gives it
};

const Kind KINDS[] = {
    {"status",
     [] {
         char s[30] = "x";
         return LoadState("status", s, sizeof s) == 0 ? std::string(s) : "(error)";
     },
     [](const char *t) { return SaveState("status", t); }},
    {"imap",
     [] {
         long v = 0, n = 0;
         return ImapMarks(&v, &n) != 0 ? "(error)" : v < 0 ? "" : std::to_string(v) + " " + std::to_string(n);
     },
     [](const char *t) {
         long v = 0, n = 0;
         return std::sscanf(t, "%ld %ld", &v, &n) == 2 ? SaveImapMarks(v, n) : -9;
     }},
};

void PrintTo(const Kind &k, std::ostream *os)
{
    *os << k.name;
}

class OldFile : public StateTest, public testing::WithParamInterface<Kind> {
protected:
    std::string Old() const { return base + "/state/velk/" + GetParam().name; }
};

std::string Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) : "(none)";
}

}  // namespace

// The one file earlier versions kept for every settings file is read while
// a settings file has none of its own, so that the first check after an
// upgrade is not wrongly new; the first save of its own takes it over (it is
// removed, so that an account set up later does not take it for its own).
TEST_P(OldFile, ReadUntilTheOwnFileIsSaved)
{
    const Kind &k = GetParam();
    fs::create_directories(base + "/state/velk");
    std::ofstream(Old(), std::ios::binary) << "1 2\n";
    EXPECT_EQ(k.load(), "1 2");
    EXPECT_EQ(k.load(), "1 2") << "read again while there is no own file";
    fs::create_directory(base + "/b");
    fs::current_path(base + "/b");
    EXPECT_EQ(k.load(), "1 2") << "another settings file with none of its own";
    fs::current_path(base + "/a");
    ASSERT_EQ(k.save("3 4"), 0);
    EXPECT_EQ(Bytes(Own(k.name)), "3 4\n");
    EXPECT_EQ(Bytes(Old()), "(none)") << "not taken over";
    EXPECT_EQ(k.load(), "3 4");
    fs::current_path(base + "/b");
    EXPECT_EQ(k.load(), "");
}

// A settings file with a file of its own never reads the old one, and
// leaves it to the others.
TEST_P(OldFile, OwnFileWins)
{
    const Kind &k = GetParam();
    fs::create_directories(base + "/state/velk");
    std::ofstream(Old(), std::ios::binary) << "1 2\n";
    std::ofstream(Own(k.name), std::ios::binary) << "5 6\n";
    EXPECT_EQ(k.load(), "5 6");
    ASSERT_EQ(k.save("7 8"), 0);
    EXPECT_EQ(Bytes(Old()), "1 2\n");
    // Broken, it is said and the old one is still not read.
    fs::remove(Own(k.name));
    fs::create_directory(Own(k.name));
    EXPECT_EQ(k.load(), "(error)");
}

INSTANTIATE_TEST_SUITE_P(State, OldFile, testing::ValuesIn(KINDS),
                         [](const testing::TestParamInfo<Kind> &i) { return std::string(i.param.name); });
