#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/screen.h"

const Screen *const screens[] = {&logScreen, &ttyScreen, nullptr};

static const Screen *Find(const char *name)
{
    for (const Screen *const *s = screens; *s; s++)
        if (std::strcmp((*s)->name, name) == 0)
            return *s;
    return nullptr;
}

const Screen *ChooseScreen()
{
    const char *name = std::getenv("VELK_UI");
    if (name && *name)
        return Find(name);
    if (isatty(0) && isatty(1)) {
        const Screen *tty = Find("tty");
        if (tty)
            return tty;
    }
    return &logScreen;
}
