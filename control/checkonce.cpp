#include "control/checkonce.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "config/conf.h"
#include "config/keyring.h"
#include "config/settings.h"
#include "control/command.h"
#include "control/json.h"
#include "control/outcome.h"
#include "control/state.h"
#include "mail/check.h"
#include "mail/protocol.h"
#include "mail/sasl.h"
#include "mail/server.h"
#include "mail/socket.h"
#include "platform/visible.h"

int CheckJson;
int CheckNewOnly;
char CheckUsage[160];

// How one run ended.
struct Outcome {
    int status;                         // the exit status
    const char *error;                  // the JSON error value; null: the check ran through STAT
    const char *step;                   // with "noanswer": the step that waited (greeting, tls, user, pass, stat)
    const char *reply;                  // the server's refusing line, or null
    char message[LINE_SIZE * 4 + 128];  // the failure said on standard error, "" when none
};

static Outcome outcome;
static int settingsRead;  // the JSON names the mailbox once the settings are read

// Records a failure; the message is format with what, made visible, in it.
static void Fail(const char *error, int status, const char *reply, const char *format, const char *what)
{
    outcome.error = error;
    outcome.status = status;
    outcome.reply = reply;
    char visible[LINE_SIZE * 4];  // every byte may become \xNN
    // The line goes to a terminal or a status bar: C1 controls and broken
    // UTF-8 are shown as \xNN too, not only the C0 controls.
    VisibleLines(visible, sizeof visible, what);
    std::snprintf(outcome.message, sizeof outcome.message, format, visible);
}

// The settings a check cannot run with, said before anything is sent.
static int Usable(int fileThere)
{
    if (!fileThere) {
        // Where velk looked, whole: a script's current directory is seldom
        // the one its author thinks of.
        char where[4200];
        const char *path = SettingsPath();
        char cwd[4096];
        if (path[0] != '/' && getcwd(cwd, sizeof cwd))
            std::snprintf(where, sizeof where, "%s/%s", cwd, path);
        else
            std::snprintf(where, sizeof where, "%s", path);
        Fail("settings", EXIT_UNUSABLE, nullptr, "no settings file: velk looked for %s (run velk there to make one)",
             where);
        return 0;
    }
    if (!POPServer[0]) {
        Fail("settings", EXIT_UNUSABLE, nullptr, "no server in the settings file %s (run velk to set one)",
             SettingsPath());
        return 0;
    }
    // A line break would end the command early and start another one.
    if (std::strpbrk(POPUser, "\r\n")) {
        Fail("settings", EXIT_UNUSABLE, nullptr, "the user name in %s holds a line break", SettingsPath());
        return 0;
    }
    if (std::strpbrk(POPPass, "\r\n")) {
        Fail("settings", EXIT_UNUSABLE, nullptr, "the password in %s holds a line break", SettingsPath());
        return 0;
    }
    return 1;
}

// With velk.conf's keyring key: the password from the keyring, read at each
// run. Its prompt to unlock is asked for only where someone can answer it
// (a terminal on a desktop); else a locked keyring is refused at once.
static int KeyringPassword()
{
    const char *display = std::getenv("DISPLAY"), *wayland = std::getenv("WAYLAND_DISPLAY");
    int someone = ((display && *display) || (wayland && *wayland)) && isatty(STDIN_FILENO);
    char why[600];
    int r = KeyringRead(someone ? KEYRING_PROMPT_MS : 0, why, sizeof why);
    if (r < 0) {
        Fail("settings", EXIT_UNUSABLE, nullptr, "cannot read the password from the keyring: %s", why);
        return 0;
    }
    if (r == 0 && !POPPass[0]) {
        char who[2 * TEXT_SIZE + 1];
        std::snprintf(who, sizeof who, "%s@%s", POPUser, POPServer);
        Fail("settings", EXIT_UNUSABLE, nullptr,
             "no password for %s in the keyring (run velk and type it in the settings dialog)", who);
        return 0;
    }
    if (std::strpbrk(POPPass, "\r\n")) {
        Fail("settings", EXIT_UNUSABLE, nullptr, "the password in %s holds a line break",
             r ? "the keyring" : SettingsPath());
        return 0;
    }
    return 1;
}

// What lastCheck comes to: the exit status, and for a refused step its row
// of the outcome table.
static void Judge()
{
    const CheckResult &r = lastCheck;
    if (r.refused == STEP_NONE) {
        outcome.status = r.mail && (r.isNew || !CheckNewOnly) ? EXIT_MAIL : EXIT_NO_MAIL;
        return;
    }
    const StepOutcome &o = *OutcomeOf(r.refused);
    char format[96];  // the message with the step's name in: the detail goes in next
    char detail[LINE_SIZE + 160];
    SaidDetail(detail, sizeof detail, r);
    // Only what the server sent is a "reply"; velk's own words are in the message.
    const char *reply = o.reply == WITH_REPLY && r.serverLine[0] ? r.serverLine : nullptr;
    if (const KindOutcome *kind = KindOf(r)) {
        std::snprintf(format, sizeof format, kind->said, o.name, "%s");
        Fail(kind->error, kind->status, reply, format, detail);
        outcome.step = o.error;
        return;
    }
    std::snprintf(format, sizeof format, o.said, o.name, "%s");
    Fail(o.error, o.status, reply, format, detail);
}

static void PrintJson(const ProtocolOps *ops)
{
    FILE *f = stdout;
    const CheckResult &r = lastCheck;
    JsonBegin(f);
    if (!outcome.error) {
        JsonBool(f, "mail", r.mail);
        JsonBool(f, "new", r.mail && r.isNew);
        JsonNumber(f, "count", r.count);
        JsonNumber(f, "octets", r.octets);
        for (const ProtocolField *p = ops->fields; p && p->name; p++)
            JsonNumber(f, p->name, r.*p->value);
        JsonText(f, "status", r.status);
    } else {
        JsonBool(f, "mail", 0);
        JsonText(f, "error", outcome.error);
        if (outcome.step)
            JsonText(f, "step", outcome.step);
        if (outcome.reply)
            JsonText(f, "reply", outcome.reply);
        JsonText(f, "message", outcome.message);
    }
    if (settingsRead) {
        JsonText(f, "server", POPServer);
        JsonNumber(f, "port", ServerPort(POPServer, POPPort));
        JsonText(f, "user", POPUser);
    }
    JsonEnd(f);
}

static void PrintLine()
{
    if (outcome.error)
        return;
    if (!lastCheck.mail) {
        std::puts("no mail");
        return;
    }
    char visible[STATUS_SIZE * 4];
    VisibleLines(visible, sizeof visible, lastCheck.status);
    std::puts(visible);
}

// ops: the protocol the server text names, for its JSON fields.
static int Finish(const ProtocolOps *ops)
{
    if (CheckJson)
        PrintJson(ops);
    else
        PrintLine();
    // The status still answers when the answer could not be written.
    if (std::fflush(stdout) != 0)
        std::fprintf(stderr, "velk: cannot write the answer: %s\n", std::strerror(errno));
    if (outcome.message[0])
        std::fprintf(stderr, "velk: %s\n", outcome.message);
    return outcome.status;
}

int CheckOnce()
{
    std::memset(&outcome, 0, sizeof outcome);
    if (CheckUsage[0]) {
        Fail("usage", EXIT_UNUSABLE, nullptr, "%s (velk --help lists the options)", CheckUsage);
        return Finish(DefaultProtocol());
    }
    struct stat st;
    // Missing as LoadSettings takes it: nothing there, or no folder to hold it.
    int fileThere = stat(SettingsPath(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
    LoadSettings();
    settingsRead = 1;
    const ProtocolOps *ops = ServerProtocolOf(POPServer);
    // velk.conf as the watcher reads it (its notify and screen are the
    // watcher's alone), before anything is sent.
    char why[CONF_WHY_SIZE];
    if (LoadConf(why, sizeof why) != 0) {
        Fail("settings", EXIT_UNUSABLE, nullptr, "%s", why);
        return Finish(ops);
    }
    if (!Usable(fileThere) || (ConfKeyring && !KeyringPassword()))
        return Finish(ops);

    // What an earlier run on this settings file found stands for the last
    // check of this process: the protocol's own file alone (POP3's status
    // line, IMAP's UIDVALIDITY and UIDNEXT), so that a broken file of the
    // other protocol neither stops the save nor is said; written again when
    // this check changed it.
    char stateError[600] = "";
    char before[256], after[256];
    if (LoadState(ops->stateFile, before, sizeof before) < 0) {
        char path[400];
        Visible(path, sizeof path, StatePath(ops->stateFile));
        std::snprintf(stateError, sizeof stateError, "cannot read %s: %s", path, std::strerror(errno));
    }
    ops->stateLoad(before);
    ops->stateText(before, sizeof before);

    // The password or token of its command, before anything is sent.
    int hSock = FetchSecret() < 0 ? -1 : Socket(POPServer, POPPort);
    if (lastCheck.refused == STEP_PASSWORD_COMMAND || lastCheck.refused == STEP_TOKEN_COMMAND) {
        Judge();
    } else if (hSock < 0 && ServerStepRefused()) {
        Judge();  // the server text names nothing to connect to: nothing was tried
    } else if (hSock < 0) {
        // The host and the port once, then why, as curl and fetchmail say it.
        char where[HOST_SIZE + 160];
        std::snprintf(where, sizeof where, "%s port %d: %s", sockFailure.host, sockFailure.port, sockFailure.why);
        Fail("connect", EXIT_NO_CONNECT, nullptr, "cannot connect to %s", where);
    } else {
        // The failed receives (lastCheck.recvWhy) are not said: the one
        // message Finish writes tells how the check ended.
        CheckMailbox(hSock);
        Judge();
        // POP3's status changes with new mail; IMAP's marks with every
        // complete check that moved them.
        ops->stateText(after, sizeof after);
        if (std::strcmp(before, after) != 0 && !stateError[0] && SaveState(ops->stateFile, after) < 0) {
            char path[400];
            Visible(path, sizeof path, StatePath(ops->stateFile));
            if (path[0])
                std::snprintf(stateError, sizeof stateError, "cannot save the status in %s: %s", path,
                              std::strerror(errno));
            else
                std::snprintf(stateError, sizeof stateError,
                              "cannot save the status: no home folder (set HOME or XDG_STATE_HOME)");
        }
    }
    WipeSecret();
    int status = Finish(ops);
    if (stateError[0])
        std::fprintf(stderr, "velk: %s\n", stateError);
    return status;
}
