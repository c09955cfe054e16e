#include "control/desktop.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "config/conf.h"
#include "config/dialog.h"
#include "config/options.h"
#include "config/settings.h"
#include "control/outcome.h"
#include "control/startup.h"
#include "control/watch.h"
#include "mail/check.h"
#include "mail/preview.h"
#include "mail/imap.h"
#include "mail/imapfolders.h"
#include "mail/server.h"
#include "mail/socket.h"
#include "notify/desknote.h"
#include "notify/mailer.h"
#include "notify/notify.h"
#include "platform/attach.h"
#include "platform/events.h"
#include "platform/markup.h"
#include "platform/screen.h"
#include "platform/session.h"
#include "platform/visible.h"
#include "resources/image_ids.h"

static const BusOps *bus;  // null: no session bus, and all of this is idle
static char lastWhen[32];
static char liveSince[32];  // when the push the last cycles watch on began
static CycleOutcome lastOutcome;
static int cycles;

// The account (user@host, AccountName), made visible and markup-escaped.
static void Mailbox(char *out, size_t size)
{
    char both[TEXT_SIZE * 2 + HOST_SIZE + 16], shown[sizeof both * 4];
    AccountName(both, sizeof both, POPUser, POPServer, POPPort);
    Visible(shown, sizeof shown, both);
    EscapeMarkup(out, size, shown);
}

void ItemLookFor(CycleOutcome outcome, ItemLook *look)
{
    char what[400];
    look->status = "Active";
    look->iconName = "velk-no-mail";
    look->iconId = IMG_PANEL_NO_MAIL;
    look->label[0] = 0;
    const CheckResult &r = lastCheck;
    if (outcome == CYCLE_NO_CONNECTION) {
        // No network is not a failed server: velk waits for it to come back.
        look->iconName = sockFailure.offline ? "velk-offline" : "velk-failed";
        look->iconId = sockFailure.offline ? IMG_PANEL_OFFLINE : IMG_PANEL_FAILED;
        std::snprintf(look->headline, sizeof look->headline, sockFailure.offline ? "No network" : "No connection");
        // The host and port tried, and why, as words (the title says the state).
        const char *host = sockFailure.host[0] ? sockFailure.host : POPServer;
        int port = sockFailure.host[0] ? sockFailure.port : ServerPort(POPServer, POPPort);
        if (sockFailure.offline)
            std::snprintf(what, sizeof what, "No way to %.*s, port %d: waiting for the network", HOST_SIZE, host, port);
        else if (sockFailure.why[0])
            std::snprintf(what, sizeof what, "Can't connect to %.*s, port %d: %s", HOST_SIZE, host, port, sockFailure.why);
        else
            std::snprintf(what, sizeof what, "Can't connect to %.*s, port %d", HOST_SIZE, host, port);
    } else if (r.refused != STEP_NONE) {
        int signIn = r.signIn || NeedsSignIn(r);
        look->iconName = signIn ? "velk-signin" : "velk-failed";
        look->iconId = signIn ? IMG_PANEL_SIGNIN : IMG_PANEL_FAILED;
        std::snprintf(look->headline, sizeof look->headline, "%s", SummaryOf(r));
        // In words, as the notification says it: the title line names the step.
        char detail[LINE_SIZE + 160];
        SaidDetail(detail, sizeof detail, r);
        ErrorWords(what, sizeof what, detail);
    } else if (r.mail) {
        MailNews news = {r.status, r.count, r.octets, r.unseen, r.isNew};
        MailSummary(look->headline, sizeof look->headline, news);
        MailWords(what, sizeof what, news);
        if (r.isNew) {
            look->status = "NeedsAttention";
            look->iconName = "velk-new-mail";
            look->iconId = IMG_PANEL_NEW_MAIL;
        } else {
            look->iconName = "velk-mail";
            look->iconId = IMG_PANEL_MAIL;
        }
    } else {
        std::snprintf(look->headline, sizeof look->headline, "No mail");
        MailNews news = {r.reply, r.count, r.octets, r.unseen, 0};
        MailWords(what, sizeof what, news);
    }
    // IMAP's unseen messages, else POP3's count: readable without hovering.
    long count = r.unseen >= 0 ? r.unseen : r.count;
    if (outcome != CYCLE_NO_CONNECTION && r.refused == STEP_NONE && r.mail && count > 0)
        std::snprintf(look->label, sizeof look->label, "%ld", count);
    char shown[sizeof what * 4], escaped[536];
    Visible(shown, sizeof shown, what);
    EscapeMarkup(escaped, sizeof escaped, shown);
    // IMAP's folders, each on its line, when more than one is watched.
    char each[FOLDERS_MAX * (FOLDER_NAME_SIZE + FOLDER_WHY_SIZE + 40)] = "";
    if (outcome != CYCLE_NO_CONNECTION && r.refused == STEP_NONE && ServerProtocolOf(POPServer) == &imapProtocol)
        FolderSummary(each, sizeof each, "\n");
    static char eachShown[sizeof each * 4], eachEscaped[1700];
    VisibleLines(eachShown, sizeof eachShown, each);
    EscapeMarkup(eachEscaped, sizeof eachEscaped, eachShown);
    // Under push the last check is long past while the server tells each change.
    if (outcome == CYCLE_PUSHING)
        std::snprintf(look->body, sizeof look->body, "%s%s%s\nwatching live since %s", escaped, each[0] ? "\n" : "",
                      eachEscaped, liveSince);
    else
        std::snprintf(look->body, sizeof look->body, "%s%s%s\nlast check %s", escaped, each[0] ? "\n" : "",
                      eachEscaped, lastWhen);
}

// With the preview on and mail counted: the tooltip's body with the new
// mail's lines after it (markup-escaped), and the menu's entries (plain).
// Otherwise the body as it is, and no entries.
static_assert(PREVIEW_ITEMS == BUS_PREVIEW_ITEMS, "the status item's menu has an entry for each preview line");
static const char *ItemPreview(const ItemLook *look, char *body, size_t size, const char **entries)
{
    static char lines[PREVIEW_ITEMS][PREVIEW_ITEM_SIZE];
    const CheckResult &r = lastCheck;
    int n = ConfPreview && cycles && lastOutcome != CYCLE_NO_CONNECTION && r.refused == STEP_NONE && r.mail
                ? PreviewItems(lines, lastPreview)
                : 0;
    if (n == 0)
        return look->body;
    size_t used = static_cast<size_t>(std::snprintf(body, size, "%s", look->body));
    for (int i = 0; i < n && used + 1 < size; i++) {
        entries[i] = lines[i];
        body[used++] = '\n';
        used += EscapeMarkup(body + used, size - used, lines[i]);
    }
    return body;
}

static void Show(int first)
{
    ItemLook look;
    if (cycles)
        ItemLookFor(lastOutcome, &look);
    else {
        look = {"Active", "velk-no-mail", IMG_PANEL_NO_MAIL, "No check yet", "No check yet", ""};
    }
    char account[TEXT_SIZE * 8];
    Mailbox(account, sizeof account);
    // The title line says the state too: some panels show no more of a tooltip.
    char title[sizeof account + sizeof look.headline * 6 + 8], headline[sizeof look.headline * 6];
    EscapeMarkup(headline, sizeof headline, look.headline);
    std::snprintf(title, sizeof title, "%s \u2014 %s", account, headline);
    char itemTitle[sizeof account + 8], why[600];
    std::snprintf(itemTitle, sizeof itemTitle, "velk %s", account);
    static char tipBody[sizeof look.body + PREVIEW_ITEMS * (PREVIEW_ITEM_SIZE * 5 + 1)];
    const char *entries[BUS_PREVIEW_ITEMS] = {};
    const char *body = ItemPreview(&look, tipBody, sizeof tipBody, entries);
    BusItemState s = {look.status, look.iconName, look.iconId, title, body, ScreenHasDialog(), itemTitle,
                      look.label, {}};
    std::memcpy(s.preview, entries, sizeof s.preview);
    if (!first) {
        bus->setItem(&s);
        return;
    }
    if (bus->showItem("velk", itemTitle, &s, why, sizeof why) < 0)
        std::fprintf(stderr, "velk: %s\n", why);
}

// The bus inside a box or the dialog (events.h): answered at once. What the
// user asks waits for the wait between checks, but "Quit" ends what is open,
// and "Settings…" while the dialog is open brings nothing.
static int BusFds(int *fds, int max)
{
    int fd = bus->fd();
    if (fd < 0 || max < 1)
        return 0;
    fds[0] = fd;
    return 1;
}

static long BusDue()
{
    return bus->timeoutMs();
}

static int ServeOpen(Waiting what)
{
    bus->process();
    if (what == WAITING_DIALOG)
        bus->forget(BUS_SETTINGS);
    return (bus->asked() & BUS_QUIT) != 0;
}

// A check's box comes before its cycle ends: the item tells what the box
// does from the start (lastCheck changed: this check's; else the last cycle's again).
static CheckResult shownCheck;
static void BeforeOpen(Waiting what)
{
    if (what == WAITING_BOX)
        DesktopAfterCycle(!std::memcmp(&shownCheck, &lastCheck, sizeof lastCheck) ? lastOutcome
                          : lastOutcome == CYCLE_PUSHING                               ? CYCLE_PUSHING
                                                                                       : CYCLE_CHECKED);
}

static const WaitService served = {BusFds, BusDue, ServeOpen, BeforeOpen};

void DesktopStart()
{
    bus = SessionBus();
    if (!bus)
        return;
    SetWaitService(&served);
    Show(1);
    char why[600];
    if (WatchName()[0] && bus->claim(WatchName(), why, sizeof why) < 0)
        std::fprintf(stderr, "velk: the watcher's name on the session bus: %s\n", why);
    bus->process();
}

void DesktopForgetInChild()
{
    if (bus && bus->fd() >= 0)
        close(bus->fd());
}

void SayNotesUnanswered()
{
    if (const char *why = NotesUnanswered())
        std::fprintf(stderr, "velk: no notification server answers (%s): showing boxes\n", why);
}

void DesktopAfterCycle(CycleOutcome outcome)
{
    SayNotesUnanswered();
    NoteCycleEnded(outcome != CYCLE_NO_CONNECTION && lastCheck.refused != STEP_NONE);
    if (!bus)
        return;  // nothing shows it: not even the clock is read
    int stillLive = outcome == CYCLE_PUSHING && lastOutcome == CYCLE_PUSHING && cycles;
    lastOutcome = outcome;
    std::memcpy(&shownCheck, &lastCheck, sizeof lastCheck);
    cycles++;
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    strftime(lastWhen, sizeof lastWhen, "%H:%M", &local);
    if (!stillLive)
        std::memcpy(liveSince, lastWhen, sizeof liveSince);
    Show(0);
}

const BusOps *DesktopBus()
{
    return bus;
}

// The dialog moves POPTime with its slider before anybody pressed OK, so
// what Cancel leaves is put back here.
int ShowSettingsAgain()
{
    if (!ScreenHasDialog())
        return 0;
    static char server[TEXT_SIZE], user[TEXT_SIZE], pass[TEXT_SIZE];
    std::memcpy(server, POPServer, TEXT_SIZE);
    std::memcpy(user, POPUser, TEXT_SIZE);
    std::memcpy(pass, POPPass, TEXT_SIZE);
    short port = POPPort, minutes = POPTime;
    int flags[CHECK_FLAGS];
    for (int i = 0; i < CHECK_FLAGS; i++)
        flags[i] = *checkFlags[i].value;
    AttachWindowManager();
    int taken = hab && hmq && RunSettingsDialog() == SETTINGS_OK, save = 0;
    if (!taken) {
        // Back before the screen says what velk watches and how often.
        std::memcpy(POPServer, server, TEXT_SIZE);
        std::memcpy(POPUser, user, TEXT_SIZE);
        std::memcpy(POPPass, pass, TEXT_SIZE);
        POPPort = port;
        POPTime = minutes;
        for (int i = 0; i < CHECK_FLAGS; i++)
            *checkFlags[i].value = flags[i];
    } else {
        // Before the last detach, which hands the screen its status line.
        SetWatching();
        save = KeepPassword(1);
    }
    DetachWindowManager();
    if (taken) {
        if (save)
            SaveSettings();
        DestroyPointerSet();
        LoadPointerSet();
        cycles = 0;  // what the last check found was another mailbox's, or refused these settings
        NoteCycleEnded(0);  // and so was the error notified last
    }
    explicit_bzero(pass, sizeof pass);
    if (bus)
        Show(0);
    return taken;
}
