// What velk does to its own process at start, seen from outside: standard
// descriptors that were closed get /dev/null, its memory (which holds the
// password) reaches no core file and no other process of its user, and a
// settings file it cannot read neither hangs it nor is replaced.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/lib/settings_file.h"

namespace {

constexpr uid_t NOBODY = 65534;

void WriteTo(const char *path, const std::string &text)
{
    std::ofstream(path) << text;
}

// VELK_TEST_NO_NETNS=1 makes the tests behave as where namespaces are
// refused, so that the skips below are tried too.
bool NamespacesForbidden()
{
    const char *knob = std::getenv("VELK_TEST_NO_NETNS");
    return knob && *knob && std::strcmp(knob, "0") != 0;
}

// Why this user cannot read the /proc entries of a process that is not
// dumpable ("" when it can): they belong to the root of that process's user
// namespace, so a user without root needs a user namespace of its own.
std::string ProcOfVelkProblem()
{
    if (geteuid() == 0)
        return "";
    if (NamespacesForbidden())
        return "not root, and VELK_TEST_NO_NETNS forbids a user namespace: velk's /proc entries are root's";
    pid_t child = fork();
    if (child == 0)
        _exit(unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 0 : errno);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return "cannot try unshare in a child";
    if (WEXITSTATUS(status) == 0)
        return "";
    return std::string("not root, and no user namespace (unshare --user --net: ") + std::strerror(WEXITSTATUS(status)) +
           "): velk's /proc entries are root's";
}

// A copy of velk and the parts it loads from beside itself (velk-*.so), in
// a new folder of mode 0755 under /tmp: another user can run it there even
// when the build lies in a folder only its owner may enter. "" on failure.
std::string CopyOfVelk()
{
    char tmpl[] = "/tmp/velk-process-bin-XXXXXX";
    if (!mkdtemp(tmpl) || chmod(tmpl, 0755) != 0)
        return "";
    const std::filesystem::path from = std::filesystem::path(VELK_BINARY).parent_path();
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(from, ec)) {
        const std::string name = e.path().filename().string();
        bool part = name.rfind("velk-", 0) == 0 && name.size() > 8 && name.compare(name.size() - 3, 3, ".so") == 0;
        if ((e.path() != VELK_BINARY && !part) || !e.is_regular_file(ec))
            continue;
        const std::string to = std::string(tmpl) + "/" + name;
        if (!std::filesystem::copy_file(e.path(), to, ec) || chmod(to.c_str(), 0755) != 0) {
            std::filesystem::remove_all(tmpl, ec);
            return "";
        }
    }
    return std::string(tmpl) + "/" + std::filesystem::path(VELK_BINARY).filename().string();
}

// Without root: a network in a user namespace where this user is root. A
// process that is not dumpable has its /proc entries owned by its
// namespace's root, so that root must be this user for the test to look.
void OwnNetworkAsUser()
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return;
    WriteTo("/proc/self/setgroups", "deny");
    WriteTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

class VelkStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velk-process-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Polls a server that cannot be reached (in a network of its own
        // where one can be made), every 128 minutes: velk stays up.
        ASSERT_TRUE(WriteSettingsFile(
            dir, SettingsBytes("127.0.0.2", "user", "pass", FLAG_MSGBOX | FLAG_AUTOEXIT | FLAG_QUERYCURSOR, 127)));
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (!program.empty() && program != VELK_BINARY)
            std::filesystem::remove_all(std::filesystem::path(program).parent_path(), ec);
    }

    // Starts velk /n on the log screen in dir; before is run in the child
    // just before velk is executed. Returns once velk runs.
    void Start(const std::function<void()> &before)
    {
        int exec[2];
        ASSERT_EQ(pipe2(exec, O_CLOEXEC), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(120);
            if (!NamespacesForbidden() && unshare(CLONE_NEWNET) != 0)
                OwnNetworkAsUser();
            setenv("VELK_UI", "log", 1);
            setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
            before();
            execl(program.c_str(), "velk", "/n", static_cast<char *>(nullptr));
            int e = errno;
            (void)!write(exec[1], &e, sizeof e);
            _exit(127);
        }
        close(exec[1]);
        int e = 0;
        ssize_t r = read(exec[0], &e, sizeof e);
        close(exec[0]);
        ASSERT_EQ(r, 0) << "velk did not start: " << std::strerror(e);
    }

    std::string Proc(const std::string &name) const
    {
        return "/proc/" + std::to_string(pid) + "/" + name;
    }

    std::string dir;
    std::string program = VELK_BINARY;  // what Start runs
    pid_t pid = -1;
};

// Asks until it holds, for a generous real-time limit (a busy machine is slow
// to start a sanitized program): only a fault lets the limit run out.
bool Eventually(const std::function<bool()> &holds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string Target(const std::string &link)
{
    std::error_code ec;
    return std::filesystem::read_symlink(link, ec).string();
}

std::string Slurp(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(VelkStart, ClosedStandardDescriptorsGetDevNull)
{
    if (std::string why = ProcOfVelkProblem(); !why.empty())
        GTEST_SKIP() << why << ", so its descriptors cannot be seen";
    Start([] {
        close(0);
        close(1);
        close(2);
    });
    EXPECT_TRUE(Eventually([&] {
        return Target(Proc("fd/0")) == "/dev/null" && Target(Proc("fd/1")) == "/dev/null" &&
               Target(Proc("fd/2")) == "/dev/null";
    })) << "0: " << Target(Proc("fd/0")) << ", 1: " << Target(Proc("fd/1")) << ", 2: " << Target(Proc("fd/2"));
}

TEST_F(VelkStart, OpenStandardDescriptorsAreKept)
{
    if (std::string why = ProcOfVelkProblem(); !why.empty())
        GTEST_SKIP() << why << ", so its descriptors cannot be seen";
    const std::string log = dir + "/log";
    Start([&] {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        close(0);
    });
    EXPECT_TRUE(Eventually([&] { return Target(Proc("fd/0")) == "/dev/null"; }));
    EXPECT_EQ(Target(Proc("fd/2")), log);
}

// A settings file that cannot be read (here a FIFO nobody writes to) neither
// hangs the start nor is replaced: velk says so and polls with the defaults.
TEST_F(VelkStart, AFifoSettingsFileIsSaidAndLeft)
{
    const std::string ini = dir + "/velk.ini", log = dir + "/log";
    ASSERT_EQ(unlink(ini.c_str()), 0);
    ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
    Start([&] {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    });
    // The first check (of an empty server name) fails and flashes the
    // no-mail pointer: velk got past its start.
    EXPECT_TRUE(Eventually([&] { return Slurp(log).find("velk: pointer 203 ") != std::string::npos; })) << Slurp(log);
    const std::string said = Slurp(log);
    const std::string line = "velk: cannot read velk.ini: not a regular file; it is left as it is\n";
    EXPECT_EQ(said.rfind(line, 0), 0u) << said;
    EXPECT_EQ(said.find(line, 1), std::string::npos) << said;
    struct stat st;
    ASSERT_EQ(lstat(ini.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The limit row of /proc/PID/limits: "Max core file size  SOFT  HARD  bytes".
std::string CoreLimit(const std::string &limits)
{
    std::istringstream in(limits);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Max core file size", 0) == 0) {
            std::istringstream words(line.substr(18));
            std::string soft, hard;
            words >> soft >> hard;
            return soft + " " + hard;
        }
    return "";
}

TEST_F(VelkStart, QuitWritesNoCoreFile)
{
    Start([] {
        const struct rlimit any = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &any);
    });
    EXPECT_TRUE(Eventually([&] { return CoreLimit(Slurp(Proc("limits"))) == "0 0"; }))
        << CoreLimit(Slurp(Proc("limits")));
    ASSERT_EQ(kill(pid, SIGQUIT), 0);  // Ctrl-\ on a terminal
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
    EXPECT_FALSE(WCOREDUMP(status));
    for (const auto &e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().rfind("core", 0), std::string::npos) << e.path();
}

ino_t Inode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Another process of the same user may not read velk's memory.
TEST_F(VelkStart, MemoryIsClosedToTheSameUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run velk and the reader as one other user";
    // The build may lie in a folder only its owner can enter (a clone in
    // root's home): nobody runs a copy.
    program = CopyOfVelk();
    ASSERT_NE(program, "") << "cannot copy velk to a folder nobody can enter";
    ASSERT_EQ(chown(dir.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chown((dir + "/velk.ini").c_str(), NOBODY, NOBODY), 0);
    const ino_t old = Inode(dir + "/velk.ini");
    Start([&] {
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
            _exit(121);
    });
    // Once velk is past its start, it has saved its settings file anew.
    ASSERT_TRUE(Eventually([&] { return Inode(dir + "/velk.ini") != old; }));
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
            _exit(121);
        int fd = open(Proc("mem").c_str(), O_RDONLY);
        _exit(fd >= 0 ? 0 : errno == EACCES || errno == EPERM ? 1 : 122);
    }
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: the reader opened velk's memory";
}

// What --help and --version print is their whole answer: when it cannot be
// written (standard output on a full disk), the status says so.
struct AnswerCase {
    const char *name;
    const char *arg;
};

void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnwrittenAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(UnwrittenAnswer, FailsAndSaysWhy)
{
    char tmpl[] = "/tmp/velk-process-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, err = dir + "/err";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int out = open("/dev/full", O_WRONLY);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || e < 0 || dup2(out, 1) != 1 || dup2(e, 2) != 2 || chdir(dir.c_str()) != 0)
            _exit(120);
        setenv("VELK_UI", "log", 1);
        execl(VELK_BINARY, "velk", GetParam().arg, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string said = Slurp(err);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(said, "velk: cannot write the answer: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Start, UnwrittenAnswer,
                         testing::Values(AnswerCase{"Help", "--help"}, AnswerCase{"Version", "--version"}),
                         [](const testing::TestParamInfo<AnswerCase> &i) { return std::string(i.param.name); });

}  // namespace
