// What a refused check comes to, in one table (control/outcome.cpp): for
// each step, the watcher's error box title and desktop notification summary
// and what velk --check says (its message, its JSON "error" value, its exit
// status). A new step is one more row there; the endings any step can have
// (no answer, refused for now) are the KindOutcome values beside it. The
// manual page's EXIT STATUS, --help and this table are held together by
// tests/integration/outcome_test.cpp.
#pragma once

#include "mail/check.h"

// velk --check's exit statuses, as scripts, cron jobs and status bars
// expect of a mail checker: fetchmail's numbers for the same failures
// (0 to 5, and 9 for a mailbox busy for now). Where velk differs from
// fetchmail, and why, is in the manual page's EXIT STATUS.
enum CheckExit {
    EXIT_MAIL = 0,        // mail waits (with --new-only: new mail)
    EXIT_NO_MAIL = 1,     // the mailbox is empty (with --new-only: or nothing new)
    EXIT_NO_CONNECT = 2,  // name lookup, connection or TLS failed, or the server went silent or away
    EXIT_LOGIN = 3,       // the user name or the password was refused
    EXIT_PROTOCOL = 4,    // the greeting or STAT was refused
    EXIT_UNUSABLE = 5,    // unusable settings or arguments
    EXIT_SIGN_IN = 6,     // OAuth2: the sign-in ended (revoked, never made): velk --authorize
    EXIT_TEMPORARY = 9,   // refused for now: the mailbox in use, logins too close, a passing server fault
};

// How --check tells a step at which the server did not answer (in time, or
// at all).
enum Waited {
    WAIT_NOANSWER,  // as NO_ANSWER below, "step" naming the step
    WAIT_REFUSED,   // like its refusal, without a "reply"
};

// Whether --check --json gives the server's refusing line as "reply".
enum Reply {
    NO_REPLY,    // no: nothing was sent, the detail is about the settings
    WITH_REPLY,  // yes, when the server sent one; never velk's own reason
};

struct StepOutcome {
    CheckStep step;
    const char *title;    // the watcher's error box title
    const char *summary;  // the desktop notification's summary in its place (--notify)
    const char *name;   // the step in --check's messages
    const char *error;  // --check --json's "error" value (and its "step" with "noanswer")
    int status;         // --check's exit status (CheckExit)
    const char *said;   // --check's message: the name, then the detail, go in its two %s
    Waited waited;
    Reply reply;
};

// The row of a refused step; null for STEP_NONE.
const StepOutcome *OutcomeOf(CheckStep step);

// How a step ended at any step, whatever its row says: the JSON "error"
// (with "step" naming the step's row), the exit status and --check's
// message, with the step's name and the detail in its two %s.
struct KindOutcome {
    const char *error;
    int status;
    const char *said;
    const char *summary;  // the notification's, in the place of the row's
};
// The server did not answer in time, or closed the connection: transport
// trouble, as a failed connection is.
extern const KindOutcome NO_ANSWER;  // "noanswer", EXIT_NO_CONNECT
// The server closed the connection: the same to scripts (the same "error"
// and exit status), but said as what happened, not as silence.
extern const KindOutcome CLOSED_BY_SERVER;  // "noanswer", EXIT_NO_CONNECT
// The server refused for now (CheckResult's temporary): the box keeps the
// step's title and the server's words, with the reason after them.
extern const KindOutcome FOR_NOW;  // "temporary", EXIT_TEMPORARY
// OAuth2's sign-in ended for good (invalid_grant) or was never made
// (control/oauth.h's OAUTH_SIGN_IN), before or at any step: "sign in again:
// velk --authorize", told once.
extern const KindOutcome SIGN_IN;  // "signin", EXIT_SIGN_IN

// How the check refused at r.refused ended, whatever its row says:
// NO_ANSWER, CLOSED_BY_SERVER, FOR_NOW, or null when the row says it all.
const KindOutcome *KindOf(const CheckResult &r);

// The desktop notification's summary of the check refused at r.refused.
const char *SummaryOf(const CheckResult &r);

// Whether only signing in again mends the check refused at r.refused: the
// user name, the password or the token refused, or OAuth2's sign-in ended;
// not a refusal for now nor a server that did not answer.
int NeedsSignIn(const CheckResult &r);

// A refused check's detail as the user reads it, in a box and in --check's
// message: the server's words or velk's reason, then a short reason when
// the refusal is for now, or the TLS hint of a plain check refused where
// TLS was to be had.
void SaidDetail(char *out, size_t size, const CheckResult &r);
