#include "platform/module.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

static char error[512];

static int ProgramDir(char *dir, size_t size)
{
    // readlink adds no NUL, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", dir, size - 1);
    if (n <= 0)
        return -1;
    dir[n] = '\0';
    char *slash = std::strrchr(dir, '/');
    if (!slash)
        return -1;
    *slash = '\0';
    return 0;
}

int FindPart(const char *file, char *path, size_t size)
{
    char dir[PATH_MAX];
    error[0] = '\0';
    if (ProgramDir(dir, sizeof dir) < 0) {
        std::snprintf(error, sizeof error, "cannot find the program's folder");
        return -1;
    }
    static const char *const places[] = {"%s/%s", "%s/../lib/velk/%s"};
    for (const char *place : places) {
        int n = std::snprintf(path, size, place, dir, file);
        // A path cut short could name another file, so it is not tried.
        if (n < 0 || static_cast<size_t>(n) >= size)
            continue;
        if (access(path, F_OK) == 0)
            return 0;
    }
    std::snprintf(error, sizeof error, "%s not found beside the program", file);
    return -1;
}

void *LoadModule(const char *file)
{
    char path[PATH_MAX + 64];
    if (FindPart(file, path, sizeof path) < 0)
        return nullptr;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        std::snprintf(error, sizeof error, "%s", dlerror());
    return lib;
}

void *ModuleSymbol(const char *file, const char *symbol)
{
    void *lib = LoadModule(file);
    if (!lib)
        return nullptr;
    void *entry = dlsym(lib, symbol);
    if (!entry)
        std::snprintf(error, sizeof error, "%s lacks %s", file, symbol);
    return entry;
}

const char *ModuleError()
{
    return error;
}
