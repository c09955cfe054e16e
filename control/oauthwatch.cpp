// The watcher's side of the sign-in: the first watch with none stored signs
// in, its lines told on the running screen.
#include "control/oauth.h"

#include <cstdio>
#include <cstring>

#include "control/desktop.h"
#include "notify/desknote.h"
#include "platform/attach.h"
#include "platform/bus.h"
#include "platform/markup.h"
#include "platform/visible.h"

constexpr const char *SIGN_IN_TITLE = "Sign in";

// A line of the sign-in: a notification where velk sends them instead of
// boxes and one was taken, else a box (on the log screen, its line on
// standard error). The line's text from the server is visible already.
static void ScreenTell(const char *line)
{
    if (std::strncmp(line, "velk: ", 6) == 0)
        line += 6;
    const BusOps *bus = DesktopBus();
    if (NotifyDesktop && bus) {
        char body[4096], why[256];
        EscapeMarkup(body, sizeof body, line);
        BusNote note = {"Sign in to your mailbox", body, nullptr, nullptr, nullptr, 0};
        if (bus->notify(&note, why, sizeof why) == 0)
            return;
    }
    AttachedBox(line, SIGN_IN_TITLE, MB_OK | MB_INFORMATION | MB_MOVEABLE);
}

void OAuthWatchStart()
{
    OAuthKeepInMemory();
    if (!OAuthInUse() || OAuthSignedIn())
        return;
    char why[OAUTH_WHY_SIZE];
    if (OAuthSignIn(ScreenTell, why, sizeof why) == OAUTH_OK)
        return;
    // Not signed in: said here, and the first check's notice says how to.
    char shown[OAUTH_WHY_SIZE * 4], line[OAUTH_WHY_SIZE * 4 + 64];
    Visible(shown, sizeof shown, why);
    std::snprintf(line, sizeof line, "velk: not signed in: %s", shown);
    ScreenTell(line);
}
