/*
 * Runs the certificate script in a child process and bind-mounts a test's own files over system
 * paths. Both entry points return an empty string on success and a reason otherwise. The mounts
 * live in a mount namespace that is entered once per process, and the covered paths are remembered
 * between calls so that a later test can replace them. Processes started before the first
 * successful call do not see the files.
 */
#include "tls_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VELK_CERTS_SCRIPT
#error "VELK_CERTS_SCRIPT must name tls/make_certs.sh"
#endif

std::string MakeCerts(const std::string &dir, const std::string &san)
{
    if (access("/usr/bin/openssl", X_OK) != 0)
        return "/usr/bin/openssl is missing (Debian package openssl)";
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", VELK_CERTS_SCRIPT, dir.c_str(), san.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffered output copied
        // from the test program, and 127 reaches the parent as a failure.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "make_certs.sh failed";
    return "";
}

// Whether / is a mount point: in a chroot into a plain folder it is not, and
// mount propagation cannot be changed there.
static bool RootIsMountPoint()
{
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (fields >> id >> parent >> dev >> root >> point && point == "/")
            return true;
    }
    return false;
}

std::string PrivateFiles(const std::map<std::string, std::string> &files, const std::string &scratch)
{
    static bool unshared = false;
    if (!unshared) {
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("no private mount namespace (unshare: ") + std::strerror(errno) + ")";
        // A new namespace may still share mount events with the one it came from; without this
        // step the bind mounts could show up on the host.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            // Saved at once, since the calls that follow may change errno.
            int e = errno;
            std::string why = std::string("mount --make-rprivate /: ") + std::strerror(e);
            if (e == EINVAL && !RootIsMountPoint())
                return "/ is not a mount point (a chroot?), so the test's files cannot be mounted privately (" + why + ")";
            return why;
        }
        unshared = true;
    }
    static std::set<std::string> mounted;
    int n = 0;
    for (const auto &[path, text] : files) {
        // Numbered in the map's order within one call: etc-0, etc-1 and so on.
        std::string file = scratch + "/etc-" + std::to_string(n++);
        std::ofstream(file) << text;
        // An earlier test's file (in a folder since removed) goes first.
        if (mounted.count(path) && umount2(path.c_str(), MNT_DETACH) == 0)
            mounted.erase(path);
        if (mount(file.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0)
            mounted.insert(path);
        else
            return "bind-mount over " + path + ": " + std::strerror(errno);
    }
    return "";
}
