#include "control/poll.h"

#include <cstdio>

#include "config/settings.h"
#include "control/desktop.h"
#include "control/report.h"
#include "mail/check.h"
#include "mail/server.h"
#include "mail/socket.h"
#include "notify/notify.h"

static int IsFirst = 1;  // no check has started yet: the first one does not wait
static int CantGetSock;  // the last connection failed while EnableEnd was set
static int hSock;        // the connection of the current check, from Socket

void PollLoop()
{
    for (;;) {
        if (!IsFirst && WaitNextCheck((static_cast<ULONG>(POPTime) + 1) * 60) < 0)
            return;  // "Quit" from the status item
        IsFirst = 0;
        hSock = Socket(POPServer, POPPort);
        if (hSock < 0 && ServerRefused()) {
            // The server text names nothing to connect to: no connection
            // was tried, so none failed.
            ReportCheck();
            DesktopAfterCycle(CYCLE_CHECKED);
            continue;
        }
        if (hSock < 0) {
            if (CantGetSock) {
                if (ReportErrors) {
                    char detail[TEXT_SIZE + 32];
                    std::snprintf(detail, sizeof detail, "\nPort %d, Server\n%s", ServerPort(POPServer, POPPort),
                                  POPServer);
                    SockErrorBox("Can't open connection:", detail);
                }
                return;
            }
            if (QueryCursor)
                ShowPointer(hNoMailQueryPointer, QUERY_POINTER_MS);
            if (EnableEnd)
                CantGetSock = 1;
            DesktopAfterCycle(CYCLE_NO_CONNECTION);
            continue;
        }
        CantGetSock = 0;
        if (QueryCursor)
            ShowPointer(hMailQueryPointer, QUERY_POINTER_MS);
        RunCheck(hSock);
        DesktopAfterCycle(CYCLE_CHECKED);
    }
}
