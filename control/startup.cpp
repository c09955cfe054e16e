#include "control/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <strings.h>
#include <unistd.h>

#include "config/conf.h"
#include "config/dialog.h"
#include "config/keyring.h"
#include "config/settings.h"
#include "control/checkonce.h"
#include "control/desktop.h"
#include "control/oauth.h"
#include "control/watch.h"
#include "control/poll.h"
#include "mail/sasl.h"
#include "notify/desknote.h"
#include "notify/notify.h"
#include "platform/attach.h"
#include "platform/bus.h"
#include "platform/events.h"
#include "platform/screen.h"
#include "platform/secrets.h"
#include "platform/visible.h"

int ShowDialog = 1;

// What the status line and standard error say when polling starts with an
// empty server field.
static const char NO_SERVER[] = "no server set: start velk without /n to set one";
int WasCanned;

static const char USAGE[] =
    "Usage: VELK [/n]\n"
    "  A Post Office Protocol mail checker that\n"
    "  will inform you of mail when it arrives.\n"
    "  /n suppresses the query box asking for\n"
    "  details about the POP server.\n";

// What --help adds to the usage text.
static const char LONG_USAGE[] =
    "\n"
    "Also: velk --check [--json] [--new-only]\n"
    "  --check     check once with the saved settings and exit: print the\n"
    "              status line, or \"no mail\"; exit status 0 mail, 1 no\n"
    "              mail, 2 no connection or no answer, 3 login refused,\n"
    "              4 greeting or STAT refused, 5 unusable settings or\n"
    "              arguments, 6 sign in again (velk --authorize), 9 login\n"
    "              refused for now (try again later)\n"
    "  --json      print one JSON object instead of the line\n"
    "  --new-only  exit status 1 unless the mail is new since the last check\n"
    "  --version   print velk's version\n"
    "Also: velk [/n] --notify\n"
    "  --notify    tell of mail and errors by desktop notifications instead\n"
    "              of boxes (also VELK_NOTIFY=1)\n"
    "Also: velk --authorize\n"
    "  --authorize sign in once to the OAuth2 provider velk.conf names\n"
    "              (oauth2_provider) and keep the refresh token\n"
    "Also: velk --check-now | --settings | --quit\n"
    "              ask the running velk of velk.ini here (else of the\n"
    "              settings folder) to check now, show its settings or quit;\n"
    "              exit status 0 done, 1 no velk watches it, 2 not done\n";

static int Help()
{
    AttachedBox(USAGE, USAGE_TITLE, MB_OK | MB_MOVEABLE);
    return 0;
}

// Ends --help and --version: status 1 when the text could not be written
// (a full disk, a closed pipe), as the shell must not take it for printed.
static int Answered()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    std::fprintf(stderr, "velk: cannot write the answer: %s\n", std::strerror(errno));
    return 1;
}

void SetWatching()
{
    char user[64], server[128], line[256];
    if (!POPServer[0]) {
        // Polling goes on (the empty name reaches the lookup and fails, as
        // any name that does not resolve), but the user is told why now.
        SetStatusLine(NO_SERVER);
        return;
    }
    Visible(user, sizeof user, POPUser);
    Visible(server, sizeof server, POPServer);
    std::snprintf(line, sizeof line, "watching %s@%s every %d min", user, server, POPTime + 1);
    SetStatusLine(line);
}

// POPPass holds the keyring's password as read there.
static int passFromKeyring;

// Read once, before the dialog (which shows it, masked): the keyring's
// password wins over one the settings file may still hold.
static void ReadKeyring()
{
    char why[600], shown[700], text[800];
    int r = KeyringRead(KEYRING_PROMPT_MS, why, sizeof why);
    passFromKeyring = r == 1;
    if (r >= 0)
        return;
    Visible(shown, sizeof shown, why);
    std::snprintf(text, sizeof text, "The password could not be read from the keyring: %s", shown);
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, BOX_TITLE, 0, MB_OK | MB_ERROR | MB_MOVEABLE);
}

int KeepPassword(int typed)
{
    if (!ConfKeyring || (!typed && (passFromKeyring || !POPPass[0])))
        return 1;
    char why[600], shown[700], text[1200];
    if (KeyringStore(KEYRING_PROMPT_MS, why, sizeof why) == 0) {
        passFromKeyring = 1;
        return 1;
    }
    Visible(shown, sizeof shown, why);
    std::snprintf(text, sizeof text,
                  "The password was not stored in the keyring: %s.\n%s was left as it was, and the password "
                  "is not written there instead: velk uses it until it ends.",
                  shown, SettingsPath());
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, BOX_TITLE, 0, MB_OK | MB_ERROR | MB_MOVEABLE);
    return 0;
}

// The start-up failure every screen understands: a low tone, status 1.
[[noreturn]] static void CannotStart()
{
    DosBeep(FAIL_HZ, FAIL_MS);
    std::exit(1);
}

// What a process forked off velk must not keep: the password, and the
// watcher's lock and bus connection, which would otherwise outlive velk in
// it (the lock refusing the next velk, the status item left in the panel).
static void ForgetInChild()
{
    ForgetSecrets();
    WipeSecret();
    OAuthForget();
    WatchForgetInChild();
    DesktopForgetInChild();
}

// velk.conf, read once at start-up; what it says counts unless the
// environment or the command line says otherwise (VELK_NOTIFY=1 or 0, any
// other value saying nothing; VELK_UI). Returns 0, or the exit status when
// the file is unusable, said on standard error.
static int TakeConf(int notifyArg)
{
    char why[CONF_WHY_SIZE];
    if (LoadConf(why, sizeof why) != 0) {
        static char shown[CONF_WHY_SIZE * 4];  // every byte may become \xNN
        Visible(shown, sizeof shown, why);
        std::fprintf(stderr, "velk: %s\n", shown);
        return EXIT_UNUSABLE;
    }
    NotifyDesktop = ConfNotify;
    if (const char *n = std::getenv("VELK_NOTIFY"); n && (std::strcmp(n, "1") == 0 || std::strcmp(n, "0") == 0))
        NotifyDesktop = n[0] == '1';
    if (notifyArg)
        NotifyDesktop = 1;
    if (ConfScreen)
        ScreenAsked = CONF_SCREENS[ConfScreen - 1];  // VELK_UI still wins (platform/screens.cpp)
    return 0;
}

// The options that ask the running watcher, as the bus requests they are.
static int AskedOf(const char *a)
{
    return std::strcmp(a, "--check-now") == 0 ? BUS_CHECK
           : std::strcmp(a, "--settings") == 0 ? BUS_SETTINGS
           : std::strcmp(a, "--quit") == 0     ? BUS_QUIT
                                               : 0;
}

// velk --check-now, --settings, --quit: for the settings file here, or else
// for the settings folder's (the desktop entry's actions start velk in the
// home folder, which is no watcher's). Nothing else is done, nor any other
// option taken.
static int AskRunning(int which, int others)
{
    if (which < 0 || others) {
        std::fprintf(stderr, "velk: --check-now, --settings and --quit go alone (velk --help lists the options)\n");
        return EXIT_UNUSABLE;
    }
    if (access("velk.ini", F_OK) != 0) {
        char dir[PATH_MAX];
        const char *xdg = std::getenv("XDG_CONFIG_HOME"), *home = std::getenv("HOME");
        int n = xdg && xdg[0] == '/' ? std::snprintf(dir, sizeof dir, "%s/velk", xdg)
                : home && home[0] == '/' ? std::snprintf(dir, sizeof dir, "%s/.config/velk", home)
                                         : -1;
        if (n > 0 && static_cast<size_t>(n) < sizeof dir && chdir(dir) != 0) {
            // No settings folder: the answer is that nobody watches one here.
        }
    }
    LoadSettings();  // for the mailbox's name in what is said
    return AskWatcher(which);
}

int VelkMain(int argc, char **argv)
{
    SetForgetSecrets(ForgetInChild);
    int check = 0, notifyArg = 0, authorize = 0, ask = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcasecmp(a, "/n") == 0)
            ShowDialog = 0;
        else if (std::strcmp(a, "/?") == 0 || strcasecmp(a, "/h") == 0 || std::strcmp(a, "-?") == 0)
            return Help();
        else if (std::strcmp(a, "--help") == 0) {
            std::fputs(USAGE, stdout);
            std::fputs(LONG_USAGE, stdout);
            return Answered();
        } else if (std::strcmp(a, "--version") == 0) {
            std::printf("velk %s\n", VERSION);
            return Answered();
        }
        else if (std::strcmp(a, "--check") == 0)
            check = 1;
        else if (std::strcmp(a, "--json") == 0)
            CheckJson = 1;
        else if (std::strcmp(a, "--new-only") == 0)
            CheckNewOnly = 1;
        else if (std::strcmp(a, "--notify") == 0)
            notifyArg = 1;
        else if (std::strcmp(a, "--authorize") == 0)
            authorize = 1;
        else if (int which = AskedOf(a); which && (!ask || ask == which))
            ask = which;
        else if (which)
            ask = -1;
        else if (std::strncmp(a, "--", 2) == 0 && !CheckUsage[0])
            std::snprintf(CheckUsage, sizeof CheckUsage, "unknown option %s", a);
    }
    // Any other word is ignored, whatever it is; but the options of --check
    // without it would start the watcher where a script wanted an answer.
    if (check && notifyArg) {
        std::fprintf(stderr, "velk: --notify is for the watcher, not for --check\n");
        return EXIT_UNUSABLE;
    }
    if (authorize && (ask || check || notifyArg || CheckJson || CheckNewOnly || CheckUsage[0])) {
        std::fprintf(stderr, "velk: --authorize takes no other option\n");
        return EXIT_UNUSABLE;
    }
    if (ask)
        return AskRunning(ask, check || notifyArg || CheckJson || CheckNewOnly || authorize);
    if (check)
        return CheckOnce();
    if (CheckJson || CheckNewOnly) {
        std::fprintf(stderr, "velk: %s needs --check (velk --help lists the options)\n",
                     CheckJson ? "--json" : "--new-only");
        return EXIT_UNUSABLE;
    }

    LoadSettings();
    // Before the hand-over to a running watcher and before any screen: an
    // unusable velk.conf changes nothing.
    if (int status = TakeConf(notifyArg); status != 0)
        return status;
    // Before the hand-over: a running watcher reads the new sign-in at its
    // next renewal.
    if (authorize)
        return OAuthAuthorize();
    // One watcher per settings file. Here, after the settings are read (the
    // refusal names their mailbox) and before the dialog: a second start
    // never shows a dialog whose save the first one would not see, and it
    // changes nothing.
    if (int status = TakeWatch(); status >= 0)
        return status;

    AttachWindowManager();
    if (!hab)
        CannotStart();
    if (!hmq) {
        WinTerminate(hab);
        CannotStart();
    }

    if (ConfKeyring)
        ReadKeyring();
    int asked = ShowDialog ? RunSettingsDialog() : SETTINGS_OK;
    if (asked == SETTINGS_NO_DIALOG) {
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Unable to open Dialog resource", USAGE_TITLE, 0,
                      MB_OK | MB_ERROR | MB_MOVEABLE);
        std::exit(1);
    }
    WasCanned = asked == SETTINGS_CANCEL;
    SetWatching();
    if (WasCanned) {
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Exiting...", BOX_TITLE, 0, MB_OK | MB_ERROR | MB_MOVEABLE);
        DetachWindowManager();
        return 0;
    }
    int save = KeepPassword(ShowDialog);
    DetachWindowManager();

    if (save)
        SaveSettings();
    LoadPointerSet();
    if (!POPServer[0])
        std::fprintf(stderr, "velk: %s\n", NO_SERVER);
    DesktopStart();
    PollLoop();
    SayNotesUnanswered();  // the automatic exit's box ends the loop before its cycle does

    DestroyPointerSet();
    // SIGTERM, SIGINT or SIGHUP ended the loop: velk has left the server
    // politely and ends as the signal's sender expects, without the tone.
    if (int sig = LeaveSignal())
        RaiseLeaveSignal(sig);
    if (!Quiet)
        DosBeep(BYE_HZ, BYE_MS);
    return 0;
}
