#include "control/report.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "control/outcome.h"
#include "mail/check.h"
#include "mail/imap.h"
#include "mail/imapfolders.h"
#include "mail/socket.h"
#include "notify/notify.h"
#include "platform/visible.h"

void SayRefusedFolders()
{
    // Said when it changes, not at every check of a watcher that polls.
    static char said[FOLDERS_MAX * (FOLDER_NAME_SIZE + FOLDER_WHY_SIZE) * 4 + 1024];
    static char now[sizeof said];
    size_t n = 0;
    now[0] = '\0';
    for (int i = 0; i < lastFolders.n && n < sizeof now; i++)
        if (lastFolders.f[i].refused) {
            char name[FOLDER_NAME_SIZE * 4], why[FOLDER_WHY_SIZE * 4];
            Visible(name, sizeof name, lastFolders.f[i].name);
            Visible(why, sizeof why, lastFolders.f[i].why);
            int k = std::snprintf(now + n, sizeof now - n, "velk: folder \"%s\" is not watched: %s\n", name, why);
            n += k > 0 ? static_cast<size_t>(k) : 0;
        }
    if (std::strcmp(now, said) == 0)
        return;
    std::fputs(now, stderr);
    std::memcpy(said, now, sizeof said);
}

int RunCheck(int hSock, int keep, int holdToken)
{
    const ProtocolOps *ops = SockProtocol(hSock);
    int kept = CheckMailbox(hSock, keep);
    // A failed receive is the one thing said on standard error, each in turn.
    for (int i = 0; i < lastCheck.recvFailures; i++)
        std::fprintf(stderr, "Error on socket recv: %s\n", lastCheck.recvWhy[i]);
    // So is an IMAP folder the server refused: the others are still watched.
    if (lastCheck.refused == STEP_NONE && ops == &imapProtocol)
        SayRefusedFolders();
    // Told while a kept connection waits logged in: what arrives meanwhile
    // is seen when the push begins, after the box closes.
    if (!(holdToken && lastCheck.refused == STEP_TOKEN))
        ReportCheck();
    return kept;
}

void ReportCheck()
{
    const CheckResult &r = lastCheck;
    if (r.refused != STEP_NONE) {
        if (ReportErrors) {
            char detail[LINE_SIZE + 160];
            SaidDetail(detail, sizeof detail, r);
            SockErrorBox(OutcomeOf(r.refused)->title, detail, SummaryOf(r), NeedsSignIn(r));
        }
        return;
    }
    // A push's count that only fell: the status item shows it, no notice.
    if (!r.mail || r.quiet)
        return;
    MailNews news = {r.status, r.count, r.octets, r.unseen, r.isNew};
    if (r.isNew)
        NotifyMail(hNewMailPointer, news);
    else if (!ShowNewOnly)
        NotifyMail(hMailPointer, news);
}
