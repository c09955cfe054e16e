#include "notify/mailer.h"

#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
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

// The data folders, the user's first: "$XDG_DATA_HOME:$XDG_DATA_DIRS".
static void DataFolders(char *out, size_t size)
{
    char home[LINE];
    Base(home, sizeof home, "XDG_DATA_HOME", ".local/share");
    const char *d = std::getenv("XDG_DATA_DIRS");
    Join(out, size, "%s:%s", home, d && *d ? d : "/usr/local/share:/usr/share");
}

// One line of a file into line, without its end; an over-long line is read
// off whole and given as "", so that its rest is never taken for a line.
static int NextLine(FILE *f, char *line, size_t size)
{
    if (!std::fgets(line, static_cast<int>(size), f))
        return 0;
    size_t n = std::strcspn(line, "\n");
    if (line[n] != '\n' && !std::feof(f)) {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
        line[0] = '\0';
        return 1;
    }
    line[n] = '\0';
    if (n && line[n - 1] == '\r')
        line[n - 1] = '\0';
    return 1;
}

// "Key = value" or "Key=value": the value when the line's key is key
// (a localised "Key[xx]" is another key).
static const char *ValueOf(const char *line, const char *key)
{
    size_t klen = std::strlen(key);
    if (std::strncmp(line, key, klen) != 0)
        return nullptr;
    const char *p = line + klen;
    while (*p == ' ')
        p++;
    if (*p != '=')
        return nullptr;
    p++;
    while (*p == ' ')
        p++;
    return p;
}

// The value of key in group of a desktop-entry style file; 0 when found.
static int KeyOf(const char *path, const char *group, const char *key, char *value, size_t size)
{
    FILE *f = std::fopen(path, "re");
    if (!f)
        return -1;
    char line[LINE];
    int in = 0, found = -1;
    while (found < 0 && NextLine(f, line, sizeof line)) {
        if (line[0] == '[') {
            in = std::strcmp(line, group) == 0;
            continue;
        }
        if (const char *v = in ? ValueOf(line, key) : nullptr) {
            Join(value, size, "%s", v);
            found = 0;
        }
    }
    std::fclose(f);
    return found;
}

// What decides whether a desktop entry can start the mail program.
struct Entry {
    char type[32], exec[LINE], tryExec[LINE], path[LINE], terminal[8], hidden[8], onlyShowIn[512], notShowIn[512];
};

static int ReadEntry(const char *file, Entry *e)
{
    FILE *f = std::fopen(file, "re");
    if (!f)
        return -1;
    struct {
        const char *key;
        char *value;
        size_t size;
    } keys[] = {
        {"Type", e->type, sizeof e->type},
        {"Exec", e->exec, sizeof e->exec},
        {"TryExec", e->tryExec, sizeof e->tryExec},
        {"Path", e->path, sizeof e->path},
        {"Terminal", e->terminal, sizeof e->terminal},
        {"Hidden", e->hidden, sizeof e->hidden},
        {"OnlyShowIn", e->onlyShowIn, sizeof e->onlyShowIn},
        {"NotShowIn", e->notShowIn, sizeof e->notShowIn},
    };
    for (auto &k : keys)
        k.value[0] = '\0';
    char line[LINE];
    int in = 0, groups = 0;
    while (NextLine(f, line, sizeof line)) {
        if (line[0] == '[') {
            // The entry's own keys are in its first group; later groups
            // (its actions) have Exec lines of their own.
            in = groups++ == 0 && std::strcmp(line, "[Desktop Entry]") == 0;
            continue;
        }
        for (auto &k : keys)
            if (const char *v = in && !k.value[0] ? ValueOf(line, k.key) : nullptr)
                Join(k.value, k.size, "%s", v);
    }
    std::fclose(f);
    Unescape(e->tryExec);
    Unescape(e->path);
    return 0;
}

static int IsTrue(const char *value)
{
    return std::strcmp(value, "true") == 0 || std::strcmp(value, "1") == 0;
}

// Whether name is one of the ";"-separated names in list.
static int InList(const char *list, const char *name)
{
    size_t n = std::strlen(name);
    for (const char *p = list; *p;) {
        size_t len = std::strcspn(p, ";");
        if (len == n && n && std::strncmp(p, name, n) == 0)
            return 1;
        p += len;
        if (*p)
            p++;
    }
    return 0;
}

// OnlyShowIn and NotShowIn against the names the current desktop has
// ($XDG_CURRENT_DESKTOP, compared as they are written).
static int ShownHere(const Entry *e)
{
    char names[512];
    const char *d = std::getenv("XDG_CURRENT_DESKTOP");
    Join(names, sizeof names, "%s", d ? d : "");
    int only = 0;
    for (char *save = nullptr, *name = strtok_r(names, ":", &save); name; name = strtok_r(nullptr, ":", &save)) {
        if (InList(e->notShowIn, name))
            return 0;
        only |= InList(e->onlyShowIn, name);
    }
    return !e->onlyShowIn[0] || only;
}

static int Executable(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// Whether name is a program that can be run: a path (a relative one from
// the folder it runs in), or found on $PATH as execvp looks.
static int ProgramFound(const char *name, const char *folder)
{
    char path[LINE * 2];
    if (std::strchr(name, '/')) {
        if (name[0] != '/' && folder[0])
            Join(path, sizeof path, "%s/%s", folder, name);
        else
            Join(path, sizeof path, "%s", name);
        return path[0] && Executable(path);
    }
    const char *p = std::getenv("PATH");
    char dirs[LINE];
    Join(dirs, sizeof dirs, "%s", p ? p : "/bin:/usr/bin");
    for (char *save = nullptr, *dir = strtok_r(dirs, ":", &save); dir; dir = strtok_r(nullptr, ":", &save)) {
        Join(path, sizeof path, "%s/%s", dir, name);
        if (path[0] && Executable(path))
            return 1;
    }
    return 0;
}

static int IsFolder(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, X_OK) == 0;
}

// Where a usable entry's command goes.
struct Command {
    char *buf;
    size_t size;
    char **argv;
    char *folder;  // its Path=, "" for velk's own
    size_t folderSize;
};

// Debian's choice of the user's terminal, which takes the command after -e.
static const char TERMINAL[] = "x-terminal-emulator";

// The desktop entry with this id in the applications folders (the first
// found hides the others); its command when it can be run here: of type
// Application, not hidden, shown on this desktop, its TryExec and its
// program found, its folder there; in the user's terminal when it asks for
// one (and there is one). The count of words, or -1.
static int Usable(const char *id, Command *c)
{
    if (std::strchr(id, '/') || id[0] == '.' || !std::strstr(id, ".desktop"))
        return -1;
    char dirs[LINE], file[LINE * 2] = "";
    DataFolders(dirs, sizeof dirs);
    for (char *save = nullptr, *dir = strtok_r(dirs, ":", &save); dir; dir = strtok_r(nullptr, ":", &save)) {
        if (dir[0] != '/')
            continue;
        Join(file, sizeof file, "%s/applications/%s", dir, id);
        if (file[0] && access(file, F_OK) == 0)
            break;
        file[0] = '\0';
    }
    static Entry e;  // 13 kB: not on the stack of a bus callback
    if (!file[0] || ReadEntry(file, &e) < 0)
        return -1;
    if (std::strcmp(e.type, "Application") != 0 || IsTrue(e.hidden) || !ShownHere(&e))
        return -1;
    if (e.path[0] && (e.path[0] != '/' || !IsFolder(e.path)))
        return -1;
    if (e.tryExec[0] && !ProgramFound(e.tryExec, ""))
        return -1;
    int first = 0;
    size_t used = 0;
    if (IsTrue(e.terminal)) {
        static const char prefix[] = "x-terminal-emulator\0-e";
        static_assert(sizeof TERMINAL == 20);
        if (!ProgramFound(TERMINAL, "") || c->size <= sizeof prefix)
            return -1;
        std::memcpy(c->buf, prefix, sizeof prefix);
        c->argv[0] = c->buf;
        c->argv[1] = c->buf + sizeof TERMINAL;
        first = 2;
        used = sizeof prefix;
    }
    int n = SplitExec(e.exec, c->buf + used, c->size - used, c->argv + first, MAILER_ARGS - first);
    if (n < 0 || !ProgramFound(c->argv[first], e.path))
        return -1;
    if (c->folder)
        Join(c->folder, c->folderSize, "%s", e.path);
    return n + first;
}

constexpr const char *MAILTO = "x-scheme-handler/mailto";

// The ids a list names as ";a;b;" (ids left out when it is full).
static void AddIds(char *ids, size_t size, const char *value)
{
    char copy[LINE];
    Join(copy, sizeof copy, "%s", value);
    for (char *save = nullptr, *id = strtok_r(copy, ";", &save); id; id = strtok_r(nullptr, ";", &save)) {
        size_t len = std::strlen(ids);
        if (len + std::strlen(id) + 3 < size)
            Join(ids + len, size - len, "%s%s;", len ? "" : ";", id);
    }
}

// The first usable entry of a ";"-separated value that removed does not name.
static int FirstUsable(const char *value, const char *removed, Command *c)
{
    char ids[LINE];
    Join(ids, sizeof ids, "%s", value);
    for (char *save = nullptr, *id = strtok_r(ids, ";", &save); id; id = strtok_r(nullptr, ";", &save)) {
        char key[LINE];
        Join(key, sizeof key, ";%s;", id);
        if (std::strstr(removed, key))
            continue;
        if (int n = Usable(id, c); n > 0)
            return n;
    }
    return -1;
}

// One pass over the mimeapps.list files, in their order: the user's
// configuration, the system's, then the (older) data folders; in each, the
// current desktops' own lists before the common one. A pass takes the
// default applications, or else the added associations; either way an
// association a list removes is not taken from the lists after it (nor from
// the caches), while its own default stays one.
struct Pass {
    int defaults;
    char removed[LINE * 2];
    Command *c;
};

static int FromList(Pass *p, const char *list, int ownDesktops)
{
    char value[LINE];
    if (p->defaults || !ownDesktops) {
        const char *group = p->defaults ? "[Default Applications]" : "[Added Associations]";
        if (KeyOf(list, group, MAILTO, value, sizeof value) == 0)
            if (int n = FirstUsable(value, p->removed, p->c); n > 0)
                return n;
    }
    // Only the common lists add or remove associations.
    if (!ownDesktops && KeyOf(list, "[Removed Associations]", MAILTO, value, sizeof value) == 0)
        AddIds(p->removed, sizeof p->removed, value);
    return -1;
}

static int OverLists(Pass *p)
{
    char configHome[LINE], dataFolders[LINE], places[LINE * 4];
    Base(configHome, sizeof configHome, "XDG_CONFIG_HOME", ".config");
    DataFolders(dataFolders, sizeof dataFolders);
    const char *cd = std::getenv("XDG_CONFIG_DIRS");
    char dataApps[LINE * 2] = "";
    for (char *save = nullptr, *d = strtok_r(dataFolders, ":", &save); d; d = strtok_r(nullptr, ":", &save)) {
        size_t len = std::strlen(dataApps);
        Join(dataApps + len, sizeof dataApps - len, ":%s/applications", d);
    }
    Join(places, sizeof places, "%s:%s%s", configHome, cd && *cd ? cd : "/etc/xdg", dataApps);
    const char *desktops = std::getenv("XDG_CURRENT_DESKTOP");
    p->removed[0] = '\0';
    for (char *save = nullptr, *dir = strtok_r(places, ":", &save); dir; dir = strtok_r(nullptr, ":", &save)) {
        if (dir[0] != '/')
            continue;
        char list[LINE * 2], names[512];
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
            if (int n = list[0] ? FromList(p, list, 1) : -1; n > 0)
                return n;
        }
        Join(list, sizeof list, "%s/mimeapps.list", dir);
        if (int n = list[0] ? FromList(p, list, 0) : -1; n > 0)
            return n;
    }
    return -1;
}

// The defaults the lists name; else their added associations; else the
// entries that say they open mailto links (the caches update-desktop-database
// writes in each applications folder), as the desktop's own "open with" falls
// back.
static int FindCommand(Command *c)
{
    static Pass p;
    p.c = c;
    p.defaults = 1;
    if (int n = OverLists(&p); n > 0)
        return n;
    p.defaults = 0;
    if (int n = OverLists(&p); n > 0)
        return n;
    char dirs[LINE];
    DataFolders(dirs, sizeof dirs);
    for (char *save = nullptr, *dir = strtok_r(dirs, ":", &save); dir; dir = strtok_r(nullptr, ":", &save)) {
        char cache[LINE * 2], value[LINE];
        Join(cache, sizeof cache, "%s/applications/mimeinfo.cache", dir);
        if (dir[0] == '/' && cache[0] && KeyOf(cache, "[MIME Cache]", MAILTO, value, sizeof value) == 0)
            if (int n = FirstUsable(value, p.removed, c); n > 0)
                return n;
    }
    return -1;
}

int FindMailer(char *buf, size_t size, char **argv, char *folder, size_t folderSize)
{
    Command c = {buf, size, argv, folder, folderSize};
    if (folder && folderSize)
        folder[0] = '\0';
    return FindCommand(&c);
}

void OpenMailer()
{
    static char buf[LINE], folder[LINE];
    char *argv[MAILER_ARGS];
    if (FindMailer(buf, sizeof buf, argv, folder, sizeof folder) < 0)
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
        if (folder[0] && chdir(folder) != 0)
            _exit(127);
        std::signal(SIGPIPE, SIG_DFL);
        execvp(argv[0], argv);
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
}
