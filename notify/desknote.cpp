#include "notify/desknote.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "notify/mailer.h"
#include "platform/markup.h"
#include "platform/session.h"
#include "platform/visible.h"
#include "resources/image_ids.h"

int NotifyDesktop;

static char unanswered[600];  // why the first notification found no server
static int told;

void MailSummary(char *out, unsigned long size, const char *status, int isNew)
{
    const char *prefix = isNew ? "New mail: " : "";
    const char *p = status;
    if (std::strncmp(p, "+OK", 3) == 0)
        p += 3;
    while (*p == ' ')
        p++;
    char *end;
    long count = std::strtol(p, &end, 10);
    if (end == p || count < 1 || (*end && *end != ' '))
        std::snprintf(out, size, "%s%s", prefix, isNew ? "mail is waiting" : "Mail is waiting");
    else
        std::snprintf(out, size, "%s%ld message%s waiting", prefix, count, count == 1 ? "" : "s");
}

static int Send(const char *summary, const char *text, const char *category)
{
    if (!NotifyDesktop)
        return -1;
    char shown[2048], body[4096], why[600] = "no session bus";
    VisibleLines(shown, sizeof shown, text);
    EscapeMarkup(body, sizeof body, shown);
    char mailer[1024];
    char *argv[MAILER_ARGS];
    int mail = std::strcmp(category, "email.arrived") == 0;
    BusNote note = {summary, body, category, mail && FindMailer(mailer, sizeof mailer, argv) > 0 ? "Open mail" : nullptr,
                    mail ? "velk-new-mail" : "velk-failed", mail ? IMG_PANEL_NEW_MAIL : IMG_PANEL_FAILED};
    const BusOps *bus = SessionBus();
    if (bus && bus->notify(&note, why, sizeof why) == 0)
        return 0;
    if (!unanswered[0])
        Visible(unanswered, sizeof unanswered, why[0] ? why : "no reason given");
    return -1;
}

const char *NotesUnanswered()
{
    if (!unanswered[0] || told)
        return nullptr;
    told = 1;
    return unanswered;
}

int NoteMail(const char *status, int isNew)
{
    char summary[128];
    MailSummary(summary, sizeof summary, status, isNew);
    return Send(summary, status, "email.arrived");
}

int NoteError(const char *summary, const char *text)
{
    return Send(summary, text, "network.error");
}
