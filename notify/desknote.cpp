#include "notify/desknote.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/conf.h"
#include "config/settings.h"
#include "mail/server.h"
#include "notify/mailer.h"
#include "platform/markup.h"
#include "platform/session.h"
#include "platform/visible.h"
#include "resources/image_ids.h"

int NotifyDesktop;

static char unanswered[600];  // why the first notification found no server
static int told;
static char standing[256];    // the summary of the error notified last, while it stands

void AccountName(char *out, size_t size, const char *user, const char *server, int port)
{
    Server s, bare;
    char why[256];
    if (ParseServer(server, port, &s, why, sizeof why) < 0) {
        std::snprintf(out, size, "%s@%s", user, server);
        return;
    }
    const char *open = std::strchr(s.host, ':') ? "[" : "", *close = open[0] ? "]" : "";
    // The port the same scheme and host come to without one.
    const char *scheme = std::strstr(server, "://");
    int schemeLen = scheme ? static_cast<int>(scheme - server) + 3 : 0;
    char text[HOST_SIZE + 64];
    std::snprintf(text, sizeof text, "%.*s%s%s%s", schemeLen, server, open, s.host, close);
    int own = ParseServer(text, port, &bare, why, sizeof why) == 0 ? bare.port : -1;
    if (s.port == own)
        std::snprintf(out, size, "%s@%s%s%s", user, open, s.host, close);
    else
        std::snprintf(out, size, "%s@%s%s%s:%d", user, open, s.host, close, s.port);
}

void SizeWords(char *out, size_t size, long octets)
{
    static const char *const units[] = {"kB", "MB", "GB", "TB"};
    if (octets < 1000) {
        std::snprintf(out, size, "%ld byte%s", octets, octets == 1 ? "" : "s");
        return;
    }
    double v = static_cast<double>(octets) / 1000;
    int u = 0;
    while (v >= 999.95 && u < 3) {
        v /= 1000;
        u++;
    }
    std::snprintf(out, size, "%.1f %s", v, units[u]);
}

static const char *Plural(long n)
{
    return n == 1 ? "" : "s";
}

void MailSummary(char *out, size_t size, const MailNews &m)
{
    if (m.unseen > 0) {
        if (m.isNew)
            std::snprintf(out, size, "New mail: %ld unseen", m.unseen);
        else
            std::snprintf(out, size, "%ld unseen message%s", m.unseen, Plural(m.unseen));
    } else if (m.unseen < 0 && m.count > 0) {
        if (m.isNew)
            std::snprintf(out, size, "New mail: %ld message%s", m.count, Plural(m.count));
        else
            std::snprintf(out, size, "%ld message%s waiting", m.count, Plural(m.count));
    } else {
        std::snprintf(out, size, "%s", m.isNew ? "New mail" : "Mail is waiting");
    }
}

void MailWords(char *out, size_t size, const MailNews &m)
{
    if (m.unseen >= 0 && m.count >= 0) {
        std::snprintf(out, size, "%ld unseen of %ld message%s", m.unseen, m.count, Plural(m.count));
    } else if (m.unseen < 0 && m.count >= 0 && m.octets >= 0) {
        char octets[32];
        SizeWords(octets, sizeof octets, m.octets);
        std::snprintf(out, size, "%ld message%s, %s", m.count, Plural(m.count), octets);
    } else {
        // No numbers velk could read: the server's line, as the box shows it.
        std::snprintf(out, size, "%s", m.status);
    }
}

void ErrorWords(char *out, size_t size, const char *detail)
{
    if (size == 0)
        return;
    size_t n = 0;
    int space = 1;  // none at the start
    for (const char *p = detail; *p && n + 1 < size; p++) {
        int blank = *p == ' ' || *p == '\n' || *p == '\r' || *p == '\t';
        if (blank && space)
            continue;
        out[n++] = blank ? ' ' : *p;
        space = blank;
    }
    while (n > 0 && out[n - 1] == ' ')
        n--;
    out[n] = '\0';
    // velk's own reason is one parenthesis: the words inside it.
    if (n >= 2 && out[0] == '(' && out[n - 1] == ')' && std::strchr(out + 1, '(') == nullptr) {
        std::memmove(out, out + 1, n - 2);
        out[n - 2] = '\0';
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    }
}

void PreviewLine(char *out, size_t size, const MailPreview &e)
{
    if (e.from[0] && e.subject[0])
        std::snprintf(out, size, "%s: %s", e.from, e.subject);
    else if (e.from[0] || e.subject[0])
        std::snprintf(out, size, "%s", e.from[0] ? e.from : e.subject);
    else
        std::snprintf(out, size, "(no sender, no subject)");
}

void PreviewWords(char *out, size_t size, const PreviewList &list)
{
    if (size == 0)
        return;
    out[0] = '\0';
    if (list.count <= 0)
        return;
    char line[PREVIEW_FROM_SIZE + PREVIEW_SUBJECT_SIZE + 8];
    PreviewLine(line, sizeof line, list.entry[0]);
    long others = list.count - 1 + list.more;
    if (others > 0)
        std::snprintf(out, size, "%s\nand %ld more", line, others);
    else
        std::snprintf(out, size, "%s", line);
}

int PreviewItems(char (*lines)[PREVIEW_ITEM_SIZE], const PreviewList &list)
{
    int n = 0;
    for (int i = 0; i < list.count && i < PREVIEW_MAX; i++, n++) {
        char line[PREVIEW_FROM_SIZE + PREVIEW_SUBJECT_SIZE + 8];
        PreviewLine(line, sizeof line, list.entry[i]);
        // Characters counted by their lead bytes: the texts are UTF-8 whole.
        size_t at = 0;
        int chars = 0;
        while (line[at] && chars < PREVIEW_ITEM_CHARS) {
            at++;
            while (at < PREVIEW_ITEM_SIZE - 4 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80)
                at++;
            chars++;
        }
        int cut = line[at] != '\0';
        if (cut) {
            // One character gives way to the ellipsis.
            while (at > 0 && (static_cast<unsigned char>(line[--at]) & 0xC0) == 0x80) {
            }
        }
        std::memcpy(lines[n], line, at);
        std::memcpy(lines[n] + at, cut ? "\u2026" : "", cut ? 4 : 1);
    }
    if (n > 0 && list.more > 0)
        std::snprintf(lines[n++], PREVIEW_ITEM_SIZE, "and %ld more", list.more);
    return n;
}

void NoteBody(char *out, size_t size, const char *preview, const char *text)
{
    char account[TEXT_SIZE * 2 + HOST_SIZE + 16], whole[4096];
    AccountName(account, sizeof account, POPUser, POPServer, POPPort);
    std::snprintf(whole, sizeof whole, "%s\n%s", account, text);
    // The preview's texts are made visible already: once is enough.
    char shown[8192];
    size_t n = preview[0] ? static_cast<size_t>(std::snprintf(shown, sizeof shown, "%s\n", preview)) : 0;
    if (n >= sizeof shown)
        n = 0;
    VisibleLines(shown + n, sizeof shown - n, whole);
    EscapeMarkup(out, size, shown);
}

static int Send(const char *summary, const char *text, const char *category, const char *iconName, int iconId,
                const char *preview = "")
{
    if (!NotifyDesktop)
        return -1;
    char body[16384], why[600] = "no session bus";
    NoteBody(body, sizeof body, preview, text);
    char mailer[1024];
    char *argv[MAILER_ARGS];
    int mail = std::strcmp(category, "email.arrived") == 0;
    BusNote note = {summary, body, category, mail && FindMailer(mailer, sizeof mailer, argv) > 0 ? "Open mail" : nullptr,
                    iconName, iconId};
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

int NoteMail(const MailNews &news)
{
    char summary[128], words[256];
    MailSummary(summary, sizeof summary, news);
    MailWords(words, sizeof words, news);
    char preview[PREVIEW_FROM_SIZE + PREVIEW_SUBJECT_SIZE + 40] = "";
    if (ConfPreview)
        PreviewWords(preview, sizeof preview, lastPreview);
    return Send(summary, words, "email.arrived", "velk-new-mail", IMG_PANEL_NEW_MAIL, preview);
}

int NoteError(const char *summary, const char *detail, int signIn)
{
    if (NotifyDesktop && standing[0] && std::strcmp(standing, summary) == 0)
        return 0;  // told already, and still so: the status item shows it
    char words[1024];
    ErrorWords(words, sizeof words, detail);
    if (Send(summary, words, "network.error", signIn ? "velk-signin" : "velk-failed",
             signIn ? IMG_PANEL_SIGNIN : IMG_PANEL_FAILED) < 0)
        return -1;
    std::snprintf(standing, sizeof standing, "%s", summary);
    return 0;
}

void NoteCycleEnded(int refused)
{
    if (!refused)
        standing[0] = '\0';
}
