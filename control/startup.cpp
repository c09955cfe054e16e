#include "control/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config/dialog.h"
#include "config/settings.h"
#include "control/poll.h"
#include "notify/notify.h"

int ShowDialog = 1;
int WasCanned;
HAB hab;
HMQ hmq;

static const char USAGE[] =
    "Usage: VELK [/n]\n"
    "  A Post Office Protocol mail checker that\n"
    "  will inform you of mail when it arrives.\n"
    "  /n suppresses the query box asking for\n"
    "  details about the POP server.\n";

static int Help()
{
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, USAGE, USAGE_TITLE, 0, MB_OK | MB_MOVEABLE);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}

// The start-up failure every screen understands: a low tone, status 1.
[[noreturn]] static void CannotStart()
{
    DosBeep(FAIL_HZ, FAIL_MS);
    std::exit(1);
}

int VelkMain(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcasecmp(a, "/n") == 0)
            ShowDialog = 0;
        else if (std::strcmp(a, "/?") == 0 || strcasecmp(a, "/h") == 0 || std::strcmp(a, "-?") == 0)
            return Help();
        else if (std::strcmp(a, "--help") == 0)
            return std::fputs(USAGE, stdout) < 0 ? 1 : 0;
        else if (std::strcmp(a, "--version") == 0)
            return std::printf("velk %s\n", VERSION) < 0 ? 1 : 0;
    }

    LoadSettings();

    hab = WinInitialize(0);
    if (!hab)
        CannotStart();
    hmq = WinCreateMsgQueue(hab, 0);
    if (!hmq) {
        WinTerminate(hab);
        CannotStart();
    }

    if (ShowDialog && RunSettingsDialog() < 0) {
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Unable to open Dialog resource", USAGE_TITLE, 0,
                      MB_OK | MB_ERROR | MB_MOVEABLE);
        std::exit(1);
    }
    if (WasCanned) {
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Exiting...", BOX_TITLE, 0, MB_OK | MB_ERROR | MB_MOVEABLE);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        return 0;
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);

    SaveSettings();
    LoadPointerSet();
    PollLoop();

    DestroyPointerSet();
    if (!Quiet)
        DosBeep(BYE_HZ, BYE_MS);
    return 0;
}
