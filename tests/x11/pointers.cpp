// Holds many pointers one after another on the screen VELK_UI names, as
// velk's checks do, and counts this process's children after each: the
// pointer helpers never pile up (nor linger as zombies), each runs
// velk-pointer (found beside this program, as velk finds it), and none holds
// a socket of ours (a POP3 connection) or the settings' password.
//   pointers COUNT        status 0 when all is well, 1 with a line saying what is not
//   pointers dialog FILE  runs the settings dialog; after OK writes the password
//                         to FILE (nothing else holds a copy), holds a pointer
//                         for a minute and says "held", for the helper's
//                         memory to be read
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>  // memmem
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "config/dialog.h"
#include "config/settings.h"
#include "platform/module.h"
#include "platform/pm.h"
#include "platform/secrets.h"

static char ours[64];  // "socket:[INODE]" of the socket no helper may hold

static pid_t live;  // a child not yet ended, if any

// This process's children, counted; live is set to one not yet ended.
static int Children()
{
    int n = 0;
    DIR *proc = opendir("/proc");
    for (dirent *e; proc && (e = readdir(proc));) {
        char path[300], stat[512] = "";
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        FILE *f = std::fopen(path, "r");
        if (!f)
            continue;
        size_t len = std::fread(stat, 1, sizeof stat - 1, f);
        std::fclose(f);
        stat[len] = '\0';
        const char *close = std::strrchr(stat, ')');
        int ppid = 0;
        char state;
        if (!close || std::sscanf(close + 1, " %c %d", &state, &ppid) != 2 || ppid != getpid())
            continue;
        n++;
        if (state != 'Z')
            live = static_cast<pid_t>(std::atoi(e->d_name));
    }
    if (proc)
        closedir(proc);
    return n;
}

// Whether process pid holds our socket.
static int HoldsOurs(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
    int holds = 0;
    DIR *fds = opendir(path);
    for (dirent *fd; fds && (fd = readdir(fds));) {
        char link[600], target[128] = "";
        std::snprintf(link, sizeof link, "%s/%s", path, fd->d_name);
        ssize_t r = readlink(link, target, sizeof target - 1);
        if (r > 0 && (target[r] = '\0', std::strcmp(target, ours) == 0))
            holds = 1;
    }
    if (fds)
        closedir(fds);
    return holds;
}

static char program[4200];  // velk-pointer beside us, as velk finds it

// Whether pid runs velk-pointer, a fresh image, once it has (waiting for it
// to start on a busy machine), or has ended: 0 when it still runs a copy of
// this process.
static int Fresh(pid_t pid)
{
    for (int tries = 0; tries < 500; tries++) {
        char path[64], exe[sizeof program] = "";
        std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
        ssize_t r = readlink(path, exe, sizeof exe - 1);
        if (r <= 0)
            return 1;  // ended
        exe[r] = '\0';
        if (std::strcmp(exe, program) == 0)
            return 1;
        timespec ts = {0, 10 * 1000000};
        nanosleep(&ts, nullptr);
    }
    return 0;
}

// Whether text is anywhere in pid's writable memory (mappings of 4 GiB or
// less: the sanitizers' shadow is left out).
static int InMemory(pid_t pid, const char *text)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/maps", static_cast<int>(pid));
    FILE *maps = std::fopen(path, "r");
    std::snprintf(path, sizeof path, "/proc/%d/mem", static_cast<int>(pid));
    int mem = open(path, O_RDONLY);
    size_t len = std::strlen(text);
    constexpr size_t PIECE = 1 << 20;
    static char buf[PIECE + 256];
    int found = 0;
    char line[600];
    while (maps && mem >= 0 && !found && std::fgets(line, sizeof line, maps)) {
        unsigned long lo, hi;
        char perms[8];
        if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) != 3 || !std::strchr(perms, 'w') ||
            hi - lo > (1UL << 32))
            continue;
        size_t kept = 0;  // the last len - 1 bytes of the piece before
        for (unsigned long at = lo; at < hi && !found; at += PIECE) {
            size_t want = hi - at < PIECE ? hi - at : PIECE;
            ssize_t n = pread(mem, buf + kept, want, static_cast<off_t>(at));
            if (n <= 0)
                break;
            size_t have = kept + static_cast<size_t>(n);
            found = memmem(buf, have, text, len) != nullptr;
            kept = have < len - 1 ? have : len - 1;
            std::memmove(buf, buf + have - kept, kept);
        }
    }
    if (maps)
        std::fclose(maps);
    if (mem >= 0)
        close(mem);
    return found;
}

// As velk's start-up: the dialog, then the first check's pointer.
static int AfterDialog(const char *file)
{
    SetForgetSecrets(ForgetSecrets);
    HAB hab = WinInitialize(0);
    if (!hab)
        return 2;
    int r = RunSettingsDialog();
    WinTerminate(hab);
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (r != SETTINGS_OK || fd < 0 || write(fd, POPPass, std::strlen(POPPass)) < 0 || close(fd) < 0) {
        std::printf("the dialog did not end with OK, or %s could not be written\n", file);
        return 1;
    }
    WinLockPointerUpdate(HWND_DESKTOP, WinLoadPointer(HWND_DESKTOP, 0, 202), 60000);
    std::printf("held\n");
    std::fflush(stdout);
    WinWaitSeconds(60);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "dialog") == 0)
        return AfterDialog(argv[2]);
    int count = argc > 1 ? std::atoi(argv[1]) : 100;
    int pair[2];
    struct stat st;
    if (FindPart("velk-pointer", program, sizeof program) < 0) {
        std::printf("%s\n", ModuleError());
        return 2;
    }
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0 || fstat(pair[0], &st) < 0)
        return 2;
    std::snprintf(ours, sizeof ours, "socket:[%lu]", static_cast<unsigned long>(st.st_ino));
    std::snprintf(POPPass, sizeof POPPass, "secret-password");
    SetForgetSecrets(ForgetSecrets);  // as velk's start-up does
    HAB hab = WinInitialize(0);
    if (!hab)
        return 2;
    WinTerminate(hab);  // polling: nothing of velk's is shown but the pointer
    HPOINTER ptr = WinLoadPointer(HWND_DESKTOP, 0, 204);
    int most = 0, holds = 0, password = 0, stale = 0;
    for (int i = 0; i < count; i++) {
        // Short ones that end by themselves, and long ones the next replaces.
        WinLockPointerUpdate(HWND_DESKTOP, ptr, i % 2 ? 2 : 60000);
        timespec ts = {0, 20 * 1000000};
        nanosleep(&ts, nullptr);
        live = 0;
        int n = Children();
        most = n > most ? n : most;
        // Once the helper runs its own program (it may not have started it
        // yet on a busy machine), it holds neither velk's descriptors nor
        // the password.
        if (live && !Fresh(live))
            stale = 1;
        else if (live && HoldsOurs(live))
            holds = 1;
        else if (live && InMemory(live, POPPass))
            password = 1;
        if (i % 10 == 0)
            WinWaitSeconds(0);
    }
    // The last one ends by itself and is reaped while velk waits.
    WinLockPointerUpdate(HWND_DESKTOP, ptr, 1);
    int left = 1;
    for (int i = 0; i < 30 && (left = Children()) > 0; i++)
        WinWaitSeconds(1);
    std::printf("most children %d, left %d, socket held %d, password held %d, not velk-pointer %d\n", most, left,
                holds, password, stale);
    return most <= 1 && left == 0 && !holds && !password && !stale ? 0 : 1;
}
