// The preview over IMAP: what the count's FETCH asks, and its answers.
#include "mail/imappreview.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "config/conf.h"
#include "mail/check.h"
#include "mail/imapfolders.h"
#include "mail/imapparse.h"
#include "mail/preview.h"

// The FETCH asked: its first sequence number (0: none is outstanding) and
// the answers taken, the highest UIDs kept.
static long askedFrom;
static int pending;
static MailPreview taken[PREVIEW_MAX];

int PreviewWanted()
{
    return ConfPreview;
}

const char *PreviewCountFetch(long exists, long fresh)
{
    static char command[96];
    pending = 0;
    askedFrom = 0;
    if (!ConfPreview || fresh <= 0 || exists <= 0)
        return "FETCH * (UID)";
    long window = fresh < PREVIEW_MAX ? fresh : PREVIEW_MAX;
    askedFrom = exists > window ? exists - window + 1 : 1;
    // "n:*": a mailbox that shrank meanwhile still answers for its last.
    std::snprintf(command, sizeof command, "FETCH %ld:* (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])",
                  askedFrom);
    return command;
}

void PreviewFetched(long seq, const char *what)
{
    if (!askedFrom || seq < askedFrom || imapHeader.size < 0)
        return;
    const char *u = strcasestr(what, "UID ");
    long uid;
    if (!u || (u[-1] != '(' && u[-1] != ' ') || !DecimalNumber(u + 4, &uid) || !ImapNzNumber(uid))
        return;
    int at = -1;
    for (int i = 0; i < pending; i++)
        if (taken[i].uid == uid)
            at = i;  // the same message again: the last answer counts
    if (at < 0 && pending < PREVIEW_MAX)
        at = pending++;
    if (at < 0) {
        // Full: the lowest UID leaves, if it is lower.
        at = 0;
        for (int i = 1; i < pending; i++)
            if (taken[i].uid < taken[at].uid)
                at = i;
        if (taken[at].uid > uid)
            return;
    }
    MailPreview &e = taken[at];
    std::memset(&e, 0, sizeof e);
    e.uid = uid;
    // The folder it is in, named where it is not INBOX.
    const Folder &f = lastFolders.f[lastFolders.selected];
    if (lastFolders.n > 0 && std::strcmp(f.name, "INBOX") != 0)
        std::snprintf(e.folder, sizeof e.folder, "%s", f.name);
    if (ParsePreviewHeaders(imapHeader.bytes, imapHeader.kept, &e) < 0)
        e.from[0] = e.subject[0] = e.date[0] = '\0';
}

void PreviewForget()
{
    askedFrom = 0;
    pending = 0;
}

void PreviewJudged(int told, int mail, long since, long uidnext, long messages)
{
    int asked = askedFrom != 0;
    askedFrom = 0;
    if (!ConfPreview)
        return;
    if (!mail || told)
        ResetPreview();
    if (!told || !mail || !asked) {
        pending = 0;
        return;
    }
    int held = 0;
    // Oldest first: AddPreview puts each before the ones held.
    for (;;) {
        int next = -1;
        for (int i = 0; i < pending; i++)
            if (taken[i].uid >= since && taken[i].uid < uidnext && (next < 0 || taken[i].uid < taken[next].uid))
                next = i;
        if (next < 0)
            break;
        AddPreview(taken[next]);
        taken[next].uid = -1;
        held++;
    }
    pending = 0;
    // Every one asked was new: older new ones may be left out. UIDs rise
    // with each message, so at most this many; fewer where some were
    // expunged or a server skipped UIDs.
    if (held == PREVIEW_MAX) {
        long fresh = uidnext - since < messages ? uidnext - since : messages;
        if (fresh > held)
            lastPreview.more = fresh - held;
    }
}
