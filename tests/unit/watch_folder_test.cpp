// The one-watcher lock's folder and file as another user may have left them
// where the runtime folder is shared: what velk takes, mends or refuses, and
// what it says.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"
#include "control/watch.h"
#include "fixture.h"

namespace {

constexpr uid_t OTHER = 65534;  // nobody

struct Paths {
    std::string run, folder, lock, elsewhere;
};

struct LockCase {
    const char *name;
    bool root;                          // needs root to give a file to another user
    int (*arrange)(const Paths &);      // a descriptor held meanwhile, or -1
    const char *said;                   // %D: the folder, %L: the lock file
    bool held;                          // velk holds a lock file it can trust
    void (*after)(const Paths &);
};

void Folder(const Paths &p, mode_t mode)
{
    ASSERT_EQ(mkdir(p.folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(p.folder.c_str(), mode), 0);
}

int Lock(const Paths &p, mode_t mode, bool hold)
{
    int fd = open(p.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(fchmod(fd, mode), 0);
    EXPECT_EQ(write(fd, "1\n", 2), 2);
    if (hold) {
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // as the other user's process would
        return fd;
    }
    close(fd);
    return -1;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

uid_t OwnerOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_uid;
}

const LockCase lockCases[] = {
    {"left_by_an_earlier_velk", false,
     [](const Paths &p) {
         Folder(p, 0700);
         return Lock(p, 0600, false);
     },
     "", true, nullptr},
    {"folder_open_to_others", false,
     [](const Paths &p) {
         Folder(p, 0777);
         return -1;
     },
     "velk: the lock folder %D was open to other users (mode 777): made it 0700\n", true,
     [](const Paths &p) { EXPECT_EQ(ModeOf(p.folder), 0700u); }},
    // Another user opened it while it could: holding it, they kept velk from starting.
    {"lock_open_to_others_and_held", false,
     [](const Paths &p) {
         Folder(p, 0700);
         return Lock(p, 0666, true);
     },
     "velk: the lock file %L was open to other users (mode 666): made it afresh\n", true, nullptr},
    {"lock_a_link", false,
     [](const Paths &p) {
         Folder(p, 0700);
         WriteFile(p.elsewhere, "mine\n");
         EXPECT_EQ(symlink(p.elsewhere.c_str(), p.lock.c_str()), 0);
         return -1;
     },
     "velk: the lock file %L was a link: made it afresh\n", true,
     [](const Paths &p) { EXPECT_EQ(ReadFile(p.elsewhere), "mine\n"); }},
    {"lock_a_dangling_link", false,
     [](const Paths &p) {
         Folder(p, 0700);
         EXPECT_EQ(symlink(p.elsewhere.c_str(), p.lock.c_str()), 0);
         return -1;
     },
     "velk: the lock file %L was a link: made it afresh\n", true,
     [](const Paths &p) { EXPECT_FALSE(std::filesystem::exists(p.elsewhere)); }},
    {"lock_another_name_of_a_file", false,
     [](const Paths &p) {
         Folder(p, 0700);
         WriteFile(p.elsewhere, "mine\n");
         EXPECT_EQ(chmod(p.elsewhere.c_str(), 0600), 0);
         EXPECT_EQ(link(p.elsewhere.c_str(), p.lock.c_str()), 0);
         return -1;
     },
     "velk: the lock file %L had another name as well: made it afresh\n", true,
     [](const Paths &p) { EXPECT_EQ(ReadFile(p.elsewhere), "mine\n"); }},
    {"lock_a_fifo", false,
     [](const Paths &p) {
         Folder(p, 0700);
         EXPECT_EQ(mkfifo(p.lock.c_str(), 0600), 0);
         return -1;
     },
     "velk: the lock file %L was not a plain file: made it afresh\n", true, nullptr},
    {"folder_a_link", false,
     [](const Paths &p) {
         EXPECT_EQ(mkdir(p.elsewhere.c_str(), 0700), 0);
         EXPECT_EQ(symlink(p.elsewhere.c_str(), p.folder.c_str()), 0);
         return -1;
     },
     "velk: the lock folder %D is a link or a file, not a folder: watching without the one-watcher lock\n", false,
     [](const Paths &p) { EXPECT_TRUE(std::filesystem::is_empty(p.elsewhere)); }},
    {"folder_a_file", false,
     [](const Paths &p) {
         WriteFile(p.folder, "");
         return -1;
     },
     "velk: the lock folder %D is a link or a file, not a folder: watching without the one-watcher lock\n", false,
     nullptr},
    // Refused, never mended, and never "already watching": nobody else keeps velk from starting.
    {"folder_of_another_user", true,
     [](const Paths &p) {
         Folder(p, 0777);
         int fd = Lock(p, 0666, true);
         EXPECT_EQ(chown(p.lock.c_str(), OTHER, OTHER), 0);
         EXPECT_EQ(chown(p.folder.c_str(), OTHER, OTHER), 0);
         return fd;
     },
     "velk: the lock folder %D belongs to another user (uid 65534): watching without the one-watcher lock\n", false,
     [](const Paths &p) {
         EXPECT_EQ(ModeOf(p.folder), 0777u);
         EXPECT_EQ(OwnerOf(p.lock), OTHER);
     }},
    {"lock_of_another_user", true,
     [](const Paths &p) {
         Folder(p, 0700);
         Lock(p, 0600, false);
         EXPECT_EQ(chown(p.lock.c_str(), OTHER, OTHER), 0);
         return -1;
     },
     "velk: the lock file %L belonged to another user (uid 65534): made it afresh\n", true, nullptr},
};

class WatchLockTrust : public TempDirTest, public ::testing::WithParamInterface<LockCase> {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        char real[PATH_MAX];
        ASSERT_NE(realpath(dir.c_str(), real), nullptr);
        p.run = dir + "/run";
        ASSERT_EQ(mkdir(p.run.c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", p.run.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        char lock[PATH_MAX + 64];
        ASSERT_EQ(WatchLockPath(lock, sizeof lock, (std::string(real) + "/velk.ini").c_str()), 0);
        p.lock = lock;
        p.folder = p.lock.substr(0, p.lock.rfind('/'));
        p.elsewhere = dir + "/elsewhere";
    }
    void TearDown() override
    {
        WatchForgetInChild();
        unsetenv("XDG_RUNTIME_DIR");
        TempDirTest::TearDown();
    }
    Paths p;
};

std::string Filled(std::string text, const Paths &p)
{
    for (size_t at; (at = text.find("%D")) != std::string::npos;)
        text.replace(at, 2, p.folder);
    for (size_t at; (at = text.find("%L")) != std::string::npos;)
        text.replace(at, 2, p.lock);
    return text;
}

TEST_P(WatchLockTrust, TakenMendedOrRefused)
{
    const LockCase &c = GetParam();
    if (c.root && geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    int other = c.arrange(p);
    StderrCapture err;
    err.Start();
    int status = TakeWatch();
    std::string said = err.Stop();
    EXPECT_EQ(status, -1) << "refused as if another velk watched";
    EXPECT_EQ(said, Filled(c.said, p));
    if (c.held) {
        int fd = open(p.lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "no lock file";
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            FAIL() << "the lock file is not a plain file";
        }
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1) << "the lock is not held";
        EXPECT_EQ(ReadFile(p.lock), std::to_string(getpid()) + "\n");
        close(fd);
    }
    if (c.after)
        c.after(p);
    if (other >= 0)
        close(other);
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchLockTrust, ::testing::ValuesIn(lockCases), ByName());

}  // namespace
