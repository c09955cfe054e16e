#include "platform/module.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

static char error[512];

static int ProgramDir(char *dir, size_t size)
{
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

void *LoadModule(const char *file)
{
    char dir[PATH_MAX];
    if (ProgramDir(dir, sizeof dir) < 0) {
        std::snprintf(error, sizeof error, "cannot find the program's folder");
        return nullptr;
    }
    static const char *const places[] = {"%s/%s", "%s/../lib/velk/%s"};
    error[0] = '\0';
    for (const char *place : places) {
        char path[PATH_MAX + 64];
        if (std::snprintf(path, sizeof path, place, dir, file) >= static_cast<int>(sizeof path))
            continue;
        if (access(path, F_OK) != 0)
            continue;
        void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (lib)
            return lib;
        std::snprintf(error, sizeof error, "%s", dlerror());
        return nullptr;
    }
    std::snprintf(error, sizeof error, "%s not found beside the program", file);
    return nullptr;
}

const char *ModuleError()
{
    return error;
}
