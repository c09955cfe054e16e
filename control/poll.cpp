#include "control/poll.h"

#include <cstdio>

#include "config/conf.h"
#include "config/settings.h"
#include "control/command.h"
#include "control/desktop.h"
#include "control/network.h"
#include "control/oauth.h"
#include "control/report.h"
#include "control/wait.h"
#include "mail/check.h"
#include "mail/protocol.h"
#include "mail/sasl.h"
#include "mail/server.h"
#include "mail/socket.h"
#include "notify/notify.h"
#include "platform/clock.h"

static int IsFirst = 1;  // the next check does not wait: the first, or one after the network came back
static int CantGetSock;  // the last connection failed while EnableEnd was set
static int hSock;        // the connection of the current check, from Socket
static int signInTold;   // the last check said to sign in again: not said again until a token came

// The connection a check kept between checks for the server's push (IMAP
// IDLE), or -1; pushOps is its protocol, whose push members it goes through.
static int pushSock = -1;
static const ProtocolOps *pushOps;

// RFC 2177: IDLE is ended and begun again at least every 29 minutes; no
// push velk speaks waits longer.
constexpr ULONG IDLE_RENEW_SECONDS = 29 * 60;
// A wait that took this much longer on CLOCK_BOOTTIME than on
// CLOCK_MONOTONIC spanned a suspend: the connection is not trusted.
constexpr long SUSPEND_MS = 10 * 1000;

// The auto-exit notification's summary: that velk ended, then why (GNOME
// Shell cuts a summary at about 24 characters; the body names the account
// and the server).
static constexpr char AUTO_EXIT_SUMMARY[] = "Ended: no connection";
static_assert(sizeof AUTO_EXIT_SUMMARY - 1 <= 24, "a summary longer than 24 characters is cut by GNOME Shell");

static ULONG IntervalSeconds()
{
    return (static_cast<ULONG>(POPTime) + 1) * 60;
}

// When the last connection was made (NowMs).
static long connectedAt;

// The wait between checks on the push connection: each event is counted
// and told as a check's result is, and IDLE is renewed at the interval (at
// most 29 minutes), which also finds a connection that stopped answering.
// "Check now" counts on the connection. The push members never wait for
// the server, so the bus is served between any two of its reads; they are
// called again at the time they ask for (pushDue) though nothing came.
// Returns 0 when the connection is gone (pushSock -1), or WAIT_QUIT or
// WAIT_SETTINGS with it still open.
static int PushWait()
{
    ULONG renew = IntervalSeconds();
    if (renew > IDLE_RENEW_SECONDS)
        renew = IDLE_RENEW_SECONDS;
    // A server's own keep-alive ("* OK still here") wakes the wait but
    // does not put the renewal off: the server counts from velk's last word.
    long due = NowMs() + static_cast<long>(renew) * 1000;
    for (;;) {
        int watch = 1;
        long wake = pushOps->pushDue ? pushOps->pushDue(pushSock, &watch) : 0;
        long until = wake > 0 && wake < due ? wake : due;
        long left = until - NowMs();
        ULONG seconds = left > 0 ? static_cast<ULONG>((left + 999) / 1000) : 0;
        long boot = BootMs(), mono = NowMs();
        // The descriptors the wait ends for (the connection, the network's
        // changes); the session bus joins them there.
        int fds[2], n = 0;
        if (watch)
            fds[n++] = pushSock;
        int net = PathWatchFd(), netAt = net >= 0 ? n : -1;
        if (net >= 0)
            fds[n++] = net;
        int ready = watch && SockPending(pushSock) ? 0 : seconds ? DesktopWait(seconds, fds, n) : WAIT_TIME;
        if (ready == WAIT_QUIT || ready == WAIT_SETTINGS)
            return ready;
        if (ready >= 0 && ready == netAt) {
            if (!PathGone(pushSock))
                continue;
            // The connection's own address went away: nothing it sends
            // can arrive, so it is closed without a word and made again.
            SockClose(pushSock);
            pushSock = -1;
            return 0;
        }
        if ((BootMs() - boot) - (NowMs() - mono) > SUSPEND_MS) {
            // Across a suspend the server may have dropped the session, or
            // the network changed: closed without a word, made again.
            SockClose(pushSock);
            pushSock = -1;
            return 0;
        }
        int told;
        if (ready == WAIT_CHECK) {
            told = pushOps->pushRenew(pushSock, 1);
        } else if (ready == 0 || NowMs() < due) {
            // Readable, or the time the push asked for came.
            told = pushOps->pushRead(pushSock);
        } else {
            told = pushOps->pushRenew(pushSock, 0);
            due = NowMs() + static_cast<long>(renew) * 1000;
        }
        if (told < 0) {
            pushSock = -1;
            return 0;
        }
        if (told > 0 || ready == WAIT_CHECK)
            due = NowMs() + static_cast<long>(renew) * 1000;
        if (told > 0) {
            ReportCheck();
            DesktopAfterCycle(CYCLE_PUSHING);
        }
    }
}

// A token of the built-in sign-in that the server refused is renewed and
// the check made again at once, untold, one time: the authorization server
// may end a token before the time it gave (revoked, a password changed),
// and then only the token in memory is wrong. A renewed token refused too
// is told; the next check renews it again (FetchSecret), one request a
// check, never a loop.
static int tokenRenewed;  // the check being made is that second one, or followed it

static int RenewsToken()
{
    const SaslMech *m = SaslMechOf(SaslAsked());
    return m && m->token && !ConfTokenCommand[0] && OAuthUsed() && !tokenRenewed;
}

// One check; where the protocol and the server can push, the connection
// is kept and the push begun on it. A push that does not begin (refused, or
// the connection failed) leaves the interval's checks.
static void CheckThenPush(int s)
{
    const ProtocolOps *ops = SockProtocol(s);
    if (!RunCheck(s, ops->pushStart != nullptr, RenewsToken()))
        return;
    int r = ops->pushStart(s);
    if (r < 0)
        return;
    pushSock = s;
    pushOps = ops;
    if (r > 0)
        ReportCheck();
}

// A lost push connection is made again after a second, then after twice
// the last delay while sessions end (or reconnections fail) sooner than an
// interval after they were made; once the delay reaches the interval, the
// interval's own check takes over. Only that one, never a reconnection,
// counts toward the automatic exit.
static ULONG backoff;       // the last delay, in seconds; 0: none since a session lasted
static ULONG retrySeconds;  // the next connection is a reconnection this long after; 0: the interval's check

static void BackOff()
{
    backoff = backoff ? backoff * 2 : 1;
    if (backoff >= IntervalSeconds())
        backoff = IntervalSeconds();
    retrySeconds = backoff < IntervalSeconds() ? backoff : 0;
}

static void PushLost()
{
    if (NowMs() - connectedAt >= static_cast<long>(IntervalSeconds()) * 1000)
        backoff = 0;
    BackOff();
}

// The push connection, ended politely (DONE, LOGOUT, TLS's close).
static void PushStop()
{
    if (pushSock < 0)
        return;
    pushOps->pushStop(pushSock);
    pushSock = -1;
}

// The wait before the next connection: on the push connection while there
// is one, else the reconnection's delay or the interval. WAIT_QUIT ends the
// loop; WAIT_SETTINGS: new settings, taken at once.
static int WaitBeforeConnecting()
{
    if (pushSock >= 0) {
        int woke = PushWait();
        if (woke != 0)
            return woke;
        PushLost();
    }
    return DesktopWait(retrySeconds ? retrySeconds : IntervalSeconds(), nullptr, 0);
}

void PollLoop()
{
    OAuthWatchStart();
    for (;;) {
        int woke = IsFirst ? WAIT_TIME : WaitBeforeConnecting();
        if (woke == WAIT_QUIT)
            break;
        if (woke == WAIT_SETTINGS) {
            // Whatever was watched belonged to the old settings, its failures too.
            PushStop();
            CantGetSock = 0;
            backoff = retrySeconds = 0;
            tokenRenewed = 0;
        }
        IsFirst = 0;
        int counted = retrySeconds == 0;
        connectedAt = NowMs();
        // The password or token of its command, anew for each check: one
        // that failed is told as a refused check, and nothing is sent.
        if (FetchSecret() < 0) {
            // "Sign in again" once, whatever ReportErrors says (nothing is
            // checked until the user signs in); the status item goes on
            // showing it.
            if (!lastCheck.signIn) {
                ReportCheck();
            } else if (!signInTold) {
                int errors = ReportErrors;
                ReportErrors = 1;
                ReportCheck();
                ReportErrors = errors;
            }
            signInTold = lastCheck.signIn;
            DesktopAfterCycle(CYCLE_CHECKED);
            continue;
        }
        signInTold = 0;
        hSock = Socket(POPServer, POPPort);
        if (hSock < 0)
            WipeSecret();
        if (hSock < 0 && ServerStepRefused()) {
            // The server text names nothing to connect to: no connection
            // was tried, so none failed.
            retrySeconds = 0;
            ReportCheck();
            DesktopAfterCycle(CYCLE_CHECKED);
            continue;
        }
        if (NetworkDown(hSock)) {
            // No network: no failed server, so auto-exit counts nothing.
            if (WaitForNetwork(IntervalSeconds()) < 0)
                break;
            IsFirst = 1;  // back, or the interval passed: check at once
            continue;
        }
        if (hSock < 0) {
            if (counted && CantGetSock) {
                if (ReportErrors) {
                    char detail[TEXT_SIZE + 32];
                    std::snprintf(detail, sizeof detail, "\nPort %d, Server\n%s", ServerPort(POPServer, POPPort),
                                  POPServer);
                    SockErrorBox("Can't open connection:", detail, AUTO_EXIT_SUMMARY);
                }
                break;
            }
            if (QueryCursor)
                ShowPointer(hNoMailQueryPointer, QUERY_POINTER_MS);
            if (!counted)
                BackOff();
            else if (EnableEnd)
                CantGetSock = 1;
            DesktopAfterCycle(CYCLE_NO_CONNECTION);
            continue;
        }
        CantGetSock = 0;
        retrySeconds = 0;
        if (QueryCursor)
            ShowPointer(hMailQueryPointer, QUERY_POINTER_MS);
        CheckThenPush(hSock);
        WipeSecret();  // a kept connection is logged in already
        if (lastCheck.refused == STEP_TOKEN && RenewsToken()) {
            tokenRenewed = 1;
            IsFirst = 1;  // at once, with a new token (FetchSecret renews a refused one)
            continue;
        }
        if (lastCheck.refused != STEP_TOKEN)
            tokenRenewed = 0;
        if (!counted && pushSock < 0 && lastCheck.noAnswer)
            BackOff();  // a reconnection the server did not answer (still restarting)
        DesktopAfterCycle(pushSock >= 0 ? CYCLE_PUSHING : CYCLE_CHECKED);
    }
    PushStop();
}
