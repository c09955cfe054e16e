#include "mail/imapfolders.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "mail/imapparse.h"
#include "mail/mutf7.h"
#include "mail/server.h"

FolderList lastFolders;

// What complete checks saw of each folder (the state file's lines): INBOX
// always first, then the folders watched.
static struct Seen {
    char name[FOLDER_NAME_SIZE];
    long uidvalidity, uidnext;
} seen[FOLDERS_MAX + 1];
static int seenCount;

static int IsInbox(const char *name)
{
    return strcasecmp(name, "INBOX") == 0;  // RFC 9051 5.1: INBOX in any case
}

static int SameFolder(const char *a, const char *b)
{
    return IsInbox(a) ? IsInbox(b) : std::strcmp(a, b) == 0;
}

static Seen *SeenOf(const char *name, int add)
{
    for (int i = 0; i < seenCount; i++)
        if (SameFolder(seen[i].name, name))
            return &seen[i];
    if (!add || seenCount == static_cast<int>(sizeof seen / sizeof seen[0]))
        return nullptr;
    Seen &s = seen[seenCount++];
    std::snprintf(s.name, sizeof s.name, "%s", name);
    s.uidvalidity = s.uidnext = -1;
    return &s;
}

static void ResetSeen()
{
    std::memset(seen, 0, sizeof seen);
    seenCount = 0;
    SeenOf("INBOX", 1);
}

void FolderSeen(const char *name, long *uidvalidity, long *uidnext)
{
    if (!seenCount)
        ResetSeen();
    const Seen *s = SeenOf(name, 0);
    *uidvalidity = s ? s->uidvalidity : -1;
    *uidnext = s ? s->uidnext : -1;
}

static void Add(const char *name)
{
    FolderList &l = lastFolders;
    const char *n = IsInbox(name) ? "INBOX" : name;
    for (int i = 0; i < l.n; i++)
        if (SameFolder(l.f[i].name, n))
            return;  // named twice: watched once
    Folder &f = l.f[l.n++];
    std::memset(&f, 0, sizeof f);
    std::snprintf(f.name, sizeof f.name, "%s", n);
    f.messages = f.unseen = f.uidnext = f.uidvalidity = -1;
}

int SetFolders(const char *server, const char *list, char *why, size_t whySize)
{
    FolderList &l = lastFolders;
    std::memset(&l, 0, sizeof l);
    Server parsed;
    char reason[LINE_SIZE];
    Add(ParseServer(server, 0, &parsed, reason, sizeof reason) == 0 && parsed.folder[0] ? parsed.folder : "INBOX");
    char names[FOLDERS_MAX - 1][FOLDER_NAME_SIZE];
    int n = FolderNames(list, names, FOLDERS_MAX - 1, reason, sizeof reason);
    if (n < 0) {
        std::snprintf(why, whySize, "(folders: %s)", reason);
        return -1;
    }
    for (int i = 0; i < n; i++)
        Add(names[i]);
    if (!seenCount)
        ResetSeen();
    // Only what is watched is remembered beside INBOX: the file stays small.
    int kept = 1;
    for (int i = 1; i < seenCount; i++) {
        int watched = 0;
        for (int j = 0; j < l.n; j++)
            watched |= SameFolder(l.f[j].name, seen[i].name);
        if (watched)
            seen[kept++] = seen[i];
    }
    seenCount = kept;
    return 0;
}

int FoldersNeedUtf8()
{
    for (int i = 0; i < lastFolders.n; i++)
        for (const char *p = lastFolders.f[i].name; *p; p++)
            if (static_cast<unsigned char>(*p) >= 0x80)
                return 1;
    return 0;
}

void FoldersWire(int utf8)
{
    FolderList &l = lastFolders;
    l.utf8 = utf8;
    for (int i = 0; i < l.n; i++) {
        Folder &f = l.f[i];
        if (IsInbox(f.name)) {
            std::snprintf(f.wire, sizeof f.wire, "INBOX");
            std::snprintf(f.raw, sizeof f.raw, "INBOX");
            continue;
        }
        // Names were checked as they were read: each encodes, and fits.
        if (utf8)
            std::snprintf(f.raw, sizeof f.raw, "%s", f.name);
        else if (Mutf7Encode(f.name, f.raw, sizeof f.raw) < 0)
            f.raw[0] = '\0';
        if (ImapQuote(f.wire, sizeof f.wire, f.raw) < 0)
            f.wire[0] = '\0';
    }
}

int FolderTakeStatus(const char *p)
{
    char name[FOLDER_WIRE_SIZE];
    long v[4];
    if (ImapStatusOf(p, name, sizeof name, v) < 0)
        return -1;
    FolderList &l = lastFolders;
    for (int i = 0; i < l.n; i++) {
        Folder &f = l.f[i];
        if (!f.raw[0] || !SameFolder(f.raw, name))
            continue;
        f.heard = 1;
        long *const mine[] = {&f.messages, &f.unseen, &f.uidnext, &f.uidvalidity};
        int moved = 0;
        for (int k = 0; k < 4; k++)
            if (v[k] >= 0 && v[k] != *mine[k]) {
                *mine[k] = v[k];
                moved = 1;
            }
        if (moved) {
            if (v[1] >= 0 && !f.stale)
                f.moved = 1;
            else
                f.stale = 1;
        }
        return moved;
    }
    return -1;
}

int FoldersUsable()
{
    int n = 0;
    for (int i = 0; i < lastFolders.n; i++)
        n += !lastFolders.f[i].refused;
    return n;
}

int FolderNextStale()
{
    for (int i = 0; i < lastFolders.n; i++)
        if (lastFolders.f[i].stale && !lastFolders.f[i].refused && i != lastFolders.selected) {
            lastFolders.f[i].stale = 0;
            return i;
        }
    return -1;
}

int FoldersStale()
{
    for (int i = 0; i < lastFolders.n; i++)
        if (lastFolders.f[i].stale && !lastFolders.f[i].refused && i != lastFolders.selected)
            return 1;
    return 0;
}

int FoldersMoved()
{
    if (FoldersStale())
        return 0;
    for (int i = 0; i < lastFolders.n; i++)
        if (lastFolders.f[i].moved)
            return 1;
    return 0;
}

void FoldersAskAll()
{
    for (int i = 0; i < lastFolders.n; i++)
        if (i != lastFolders.selected && !lastFolders.f[i].refused)
            lastFolders.f[i].stale = 1;
}

int FoldersAskPolled()
{
    int n = 0;
    for (int i = 0; i < lastFolders.n; i++)
        if (i != lastFolders.selected && !lastFolders.f[i].refused && lastFolders.f[i].polled) {
            lastFolders.f[i].stale = 1;
            n++;
        }
    return n;
}

void FolderRefused(int i, const char *reply)
{
    Folder &f = lastFolders.f[i];
    f.refused = 1;
    char shown[LINE_SIZE];
    Masked(shown, sizeof shown, reply);
    // Cut on a character's start: the box and the JSON show it.
    size_t n = std::strlen(shown);
    if (n >= sizeof f.why) {
        n = sizeof f.why - 1;
        while (n > 0 && (static_cast<unsigned char>(shown[n]) & 0xC0) == 0x80)
            n--;
    }
    std::memcpy(f.why, shown, n);
    f.why[n] = '\0';
}

int JudgeFolders()
{
    FolderList &l = lastFolders;
    CheckResult &c = lastCheck;
    long messages = 0, unseen = 0;
    int arrived = 0, isNew = 0;
    for (int i = 0; i < l.n; i++) {
        Folder &f = l.f[i];
        f.moved = 0;
        if (f.refused || f.messages < 0 || f.unseen < 0 || f.uidnext < 0 || f.uidvalidity < 0) {
            f.isNew = 0;
            continue;
        }
        messages += f.messages;
        unseen += f.unseen;
        Seen *s = SeenOf(f.name, 1);
        int came = s && (f.uidvalidity != s->uidvalidity || f.uidnext > s->uidnext);
        if (s) {
            s->uidvalidity = f.uidvalidity;
            s->uidnext = f.uidnext;
        }
        f.isNew = came && f.unseen > 0;
        arrived |= came;
        isNew |= f.isNew;
    }
    const Folder &sel = l.f[l.selected];
    c.refused = STEP_NONE;
    c.quiet = 0;
    c.noAnswer = 0;
    c.detail[0] = '\0';
    c.count = messages;
    c.octets = -1;
    c.unseen = unseen;
    c.uidnext = sel.uidnext;
    c.uidvalidity = sel.uidvalidity;
    c.mail = unseen > 0;
    c.isNew = isNew;
    std::snprintf(c.reply, sizeof c.reply, "%ld unseen of %ld", unseen, messages);
    // "3 unseen of 120": 29 characters hold counts up to a thousand million.
    // The status line is the mail's, as POP3's: "" with no mail.
    size_t n = c.mail ? strnlen(c.reply, STATUS_SIZE - 1) : 0;
    std::memcpy(c.status, c.reply, n);
    c.status[n] = '\0';
    return arrived;
}

void FoldersStateLoad(const char *text)
{
    ResetSeen();
    // The first line is INBOX's: two numbers in range, or nothing known.
    long v, n;
    int used = 0;
    if (std::sscanf(text, "%ld %ld%n", &v, &n, &used) == 2 && (text[used] == '\0' || text[used] == '\n') &&
        ImapNzNumber(v) && ImapNzNumber(n)) {
        seen[0].uidvalidity = v;
        seen[0].uidnext = n;
    }
    const char *line = std::strchr(text, '\n');
    while (line && seenCount < static_cast<int>(sizeof seen / sizeof seen[0])) {
        line++;
        const char *end = std::strchr(line, '\n');
        size_t len = end ? static_cast<size_t>(end - line) : std::strlen(line);
        char one[FOLDER_NAME_SIZE + 48];
        if (len < sizeof one) {
            std::memcpy(one, line, len);
            one[len] = '\0';
            char why[96];
            // "VALIDITY NEXT NAME"; a line that does not read so is dropped.
            if (std::sscanf(one, "%ld %ld %n", &v, &n, &used) == 2 && used > 0 && one[used - 1] == ' ' &&
                ImapNzNumber(v) && ImapNzNumber(n) && !IsInbox(one + used) &&
                FolderNameRefused(one + used, why, sizeof why) == 0 && !SeenOf(one + used, 0)) {
                Seen *s = SeenOf(one + used, 1);
                s->uidvalidity = v;
                s->uidnext = n;
            }
        }
        line = end;
    }
}

void FoldersStateText(char *text, size_t size)
{
    if (!seenCount)
        ResetSeen();
    int len = std::snprintf(text, size, "%ld %ld", seen[0].uidvalidity, seen[0].uidnext);
    for (int i = 1; i < seenCount && len >= 0 && static_cast<size_t>(len) < size; i++)
        if (seen[i].uidvalidity > 0)
            len += std::snprintf(text + len, size - static_cast<size_t>(len), "\n%ld %ld %s", seen[i].uidvalidity,
                                 seen[i].uidnext, seen[i].name);
}

void FolderSummary(char *out, size_t size, const char *sep)
{
    const FolderList &l = lastFolders;
    out[0] = '\0';
    if (l.n <= 1 && !(l.n == 1 && l.f[0].refused))
        return;
    size_t len = 0;
    for (int i = 0; i < l.n && len < size; i++) {
        const Folder &f = l.f[i];
        const char *between = i ? sep : "";
        int n;
        if (f.refused)
            n = std::snprintf(out + len, size - len, "%s%s: not watched (%s)", between, f.name, f.why);
        else if (f.unseen >= 0 && f.messages >= 0)
            n = std::snprintf(out + len, size - len, "%s%s %ld of %ld", between, f.name, f.unseen, f.messages);
        else
            n = std::snprintf(out + len, size - len, "%s%s not counted", between, f.name);
        if (n < 0)
            break;
        len += static_cast<size_t>(n);
    }
}
