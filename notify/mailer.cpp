#include "notify/mailer.h"

#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/secrets.h"

constexpr int LINE = 4096;

// A path or list put together; one too long for its buffer is cut, and a cut
// one names nothing that is read.
static void Join(char *out, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(out, size, format, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= size)
        out[0] = '\0';
}

// The string escapes of a desktop entry value: \s \n \t \r \\.
static void Unescape(char *s)
{
    char *out = s;
    for (; *s; s++) {
        if (*s == '\\' && s[1] && std::strchr("sntr\\", s[1])) {
            s++;
            *out++ = *s == 's' ? ' ' : *s == 'n' ? '\n' : *s == 't' ? '\t' : *s == 'r' ? '\r' : '\\';
        } else {
            *out++ = *s;
        }
    }
    *out = '\0';
}

int SplitExec(const char *exec, char *buf, size_t size, char **argv, int maxArgs)
{
    static const char reserved[] = "\"'\\><~|&;$*?#()`";
    char value[LINE];
    if (std::snprintf(value, sizeof value, "%s", exec) >= static_cast<int>(sizeof value))
        return -1;
    Unescape(value);
    size_t n = 0;
    int argc = 0;
    const char *p = value;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        if (argc >= maxArgs - 1)
            return -1;
        size_t start = n;
        int quoted = 0, fieldOnly = 1;
        for (; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
            char c = *p;
            if (c == '"') {
                quoted = !quoted;
                fieldOnly = 0;
                continue;
            }
            if (quoted && c == '\\') {
                if (!std::strchr("\"`$\\", p[1]) || !p[1])
                    return -1;
                c = *++p;
            } else if (!quoted && std::strchr(reserved, c)) {
                return -1;  // unquoted, it would mean something to a shell: not a command to guess at
            } else if (c == '%') {
                if (!p[1])
                    return -1;
                p++;
                if (*p != '%')
                    continue;  // a field code: nothing to put in its place
                c = '%';
            }
            if (n + 1 >= size)
                return -1;
            buf[n++] = c;
            fieldOnly = 0;
        }
        if (quoted)
            return -1;
        if (fieldOnly && n == start)
            continue;  // a word that was only field codes goes
        buf[n++] = '\0';
        argv[argc++] = buf + start;
    }
    argv[argc] = nullptr;
    return argc > 0 ? argc : -1;
}

// "$XDG_x" or its default below $HOME; "" when neither.
static void Base(char *out, size_t size, const char *var, const char *homeDefault)
{
    const char *v = std::getenv(var);
    const char *home = std::getenv("HOME");
    if (v && v[0] == '/')
        Join(out, size, "%s", v);
    else if (home && home[0] == '/')
        Join(out, size, "%s/%s", home, homeDefault);
    else
        out[0] = '\0';
}

// The value of key in group of a desktop-entry style file; 0 when found.
static int KeyOf(const char *path, const char *group, const char *key, char *value, size_t size)
{
    FILE *f = std::fopen(path, "re");
    if (!f)
        return -1;
    char line[LINE];
    int in = 0, found = -1;
    size_t klen = std::strlen(key);
    while (found < 0 && std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (line[0] == '[') {
            in = std::strcmp(line, group) == 0;
            continue;
        }
        if (!in || std::strncmp(line, key, klen) != 0)
            continue;
        const char *p = line + klen;
        while (*p == ' ')
            p++;
        if (*p != '=')
            continue;
        p++;
        while (*p == ' ')
            p++;
        Join(value, size, "%s", p);
        found = 0;
    }
    std::fclose(f);
    return found;
}

// The desktop entry with this id in the applications folders; 0 with its
// Exec line when there is one that is not hidden.
static int EntryExec(const char *id, char *exec, size_t size)
{
    if (std::strchr(id, '/') || id[0] == '.' || !std::strstr(id, ".desktop"))
        return -1;
    char home[LINE], dirs[LINE];
    Base(home, sizeof home, "XDG_DATA_HOME", ".local/share");
    const char *d = std::getenv("XDG_DATA_DIRS");
    Join(dirs, sizeof dirs, "%s:%s", home, d && *d ? d : "/usr/local/share:/usr/share");
    for (char *save = nullptr, *dir = strtok_r(dirs, ":", &save); dir; dir = strtok_r(nullptr, ":", &save)) {
        if (dir[0] != '/')
            continue;
        char path[LINE * 2], hidden[16];
        Join(path, sizeof path, "%s/applications/%s", dir, id);
        if (access(path, R_OK) != 0)
            continue;
        if (KeyOf(path, "[Desktop Entry]", "Hidden", hidden, sizeof hidden) == 0 && std::strcmp(hidden, "true") == 0)
            return -1;
        return KeyOf(path, "[Desktop Entry]", "Exec", exec, size);
    }
    return -1;
}

// The first installed default for mailto in one mimeapps.list.
static int DefaultIn(const char *list, char *exec, size_t size)
{
    char ids[LINE];
    if (KeyOf(list, "[Default Applications]", "x-scheme-handler/mailto", ids, sizeof ids) < 0)
        return -1;
    for (char *save = nullptr, *id = strtok_r(ids, ";", &save); id; id = strtok_r(nullptr, ";", &save))
        if (EntryExec(id, exec, size) == 0)
            return 0;
    return -1;
}

// The lists in the order mimeapps.list files are read: the user's
// configuration, the system's, then the (older) data folders; in each, the
// current desktops' own lists before the common one.
static int FindExec(char *exec, size_t size)
{
    char configHome[LINE], dataHome[LINE], places[LINE * 3];
    Base(configHome, sizeof configHome, "XDG_CONFIG_HOME", ".config");
    Base(dataHome, sizeof dataHome, "XDG_DATA_HOME", ".local/share");
    const char *cd = std::getenv("XDG_CONFIG_DIRS");
    const char *dd = std::getenv("XDG_DATA_DIRS");
    char dataDirs[LINE];
    Join(dataDirs, sizeof dataDirs, "%s", dd && *dd ? dd : "/usr/local/share:/usr/share");
    char dataApps[LINE * 2] = "";
    for (char *save = nullptr, *d = strtok_r(dataDirs, ":", &save); d; d = strtok_r(nullptr, ":", &save)) {
        size_t len = std::strlen(dataApps);
        Join(dataApps + len, sizeof dataApps - len, ":%s/applications", d);
    }
    Join(places, sizeof places, "%s:%s:%s/applications%s", configHome, cd && *cd ? cd : "/etc/xdg",
                  dataHome, dataApps);
    const char *desktops = std::getenv("XDG_CURRENT_DESKTOP");
    for (char *save = nullptr, *dir = strtok_r(places, ":", &save); dir; dir = strtok_r(nullptr, ":", &save)) {
        if (dir[0] != '/')
            continue;
        char list[LINE * 2], names[256];
        Join(names, sizeof names, "%s", desktops ? desktops : "");
        for (char *s2 = nullptr, *name = strtok_r(names, ":", &s2); name; name = strtok_r(nullptr, ":", &s2)) {
            char lower[128];
            size_t i = 0;
            for (; name[i] && i + 1 < sizeof lower; i++)
                lower[i] = static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]);
            lower[i] = '\0';
            if (std::strchr(lower, '/'))
                continue;
            Join(list, sizeof list, "%s/%s-mimeapps.list", dir, lower);
            if (DefaultIn(list, exec, size) == 0)
                return 0;
        }
        Join(list, sizeof list, "%s/mimeapps.list", dir);
        if (DefaultIn(list, exec, size) == 0)
            return 0;
    }
    return -1;
}

int FindMailer(char *buf, size_t size, char **argv)
{
    char exec[LINE];
    if (FindExec(exec, sizeof exec) < 0)
        return -1;
    return SplitExec(exec, buf, size, argv, MAILER_ARGS);
}

void OpenMailer()
{
    static char buf[LINE];
    char *argv[MAILER_ARGS];
    if (FindMailer(buf, sizeof buf, argv) < 0)
        return;
    // Twice forked: the mail program is nobody's child here, and leaves no
    // process behind when it ends.
    pid_t pid = fork();
    if (pid < 0)
        return;
    if (pid == 0) {
        ForgetSecretsInChild();
        if (fork() != 0)
            _exit(0);
        setsid();
        std::signal(SIGPIPE, SIG_DFL);
        execvp(argv[0], argv);
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
}
