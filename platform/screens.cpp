#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/module.h"
#include "platform/screen.h"
#include "platform/visible.h"

// The loadable screens, in the order the default choice tries them.
static const char *const loadable[] = {"x11", "tty"};

static const ScreenOps *Load(const char *name, int quiet)
{
    char file[32];
    std::snprintf(file, sizeof file, "velk-%s.so", name);
    const ScreenOps *s = static_cast<const ScreenOps *>(ModuleSymbol(file, "velkScreen"));
    if (!s && !quiet) {
        char why[600];  // the loader's message names the program's folder, whatever its bytes
        Visible(why, sizeof why, ModuleError());
        std::fprintf(stderr, "velk: no %s screen here: %s\n", name, why);
    }
    return s;
}

// Worth loading at all: the x11 screen only with a display named, the
// terminal only on a terminal.
static int Plausible(const char *name)
{
    if (std::strcmp(name, "x11") == 0) {
        const char *d = std::getenv("DISPLAY");
        return d && *d;
    }
    return isatty(0) && isatty(1);
}

const char *ScreenAsked;

const ScreenOps *ChooseScreen()
{
    const char *name = std::getenv("VELK_UI");
    if (!name || !*name)
        name = ScreenAsked;
    if (name && *name) {
        if (std::strcmp(name, logScreen.name) == 0)
            return &logScreen;
        for (const char *n : loadable)
            if (std::strcmp(name, n) == 0)
                return Load(n, 0);
        char shown[64];
        Visible(shown, sizeof shown, name);
        std::fprintf(stderr, "velk: no screen named \"%s\"\n", shown);
        return nullptr;
    }
    for (const char *n : loadable) {
        if (!Plausible(n))
            continue;
        const ScreenOps *s = Load(n, 1);
        if (s && s->available())
            return s;
    }
    return &logScreen;
}
