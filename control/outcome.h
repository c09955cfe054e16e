// What a refused check comes to, in one table (control/outcome.cpp): for
// each step, the watcher's error box title and what velk --check says (its
// message, its JSON "error" value, its exit status). A new step, or a new
// kind of refusal, is one more row there.
#pragma once

#include "mail/check.h"

// velk --check's exit statuses, as scripts, cron jobs and status bars
// expect of a mail checker (fetchmail's numbering).
enum CheckExit {
    EXIT_MAIL = 0,        // mail waits (with --new-only: new mail)
    EXIT_NO_MAIL = 1,     // the mailbox is empty (with --new-only: or nothing new)
    EXIT_NO_CONNECT = 2,  // name lookup, connection or TLS failed
    EXIT_LOGIN = 3,       // the user name or the password was refused
    EXIT_PROTOCOL = 4,    // greeting or STAT refused, or the server stopped answering
    EXIT_UNUSABLE = 5,    // unusable settings or arguments
};

// How --check tells a step at which the server did not answer (in time, or
// at all).
enum Waited {
    WAIT_NOANSWER,  // "no answer at NAME: ...", error "noanswer" with "step", EXIT_PROTOCOL
    WAIT_REFUSED,   // like its refusal, without a "reply"
};

// Whether --check --json gives a refused step's detail as "reply".
enum Reply {
    NO_REPLY,    // no: nothing was sent, the detail is about the settings
    WITH_REPLY,  // yes: the server's refusing line, or velk's reason in parentheses
};

struct StepOutcome {
    CheckStep step;
    const char *title;  // the watcher's error box title
    const char *name;   // the step in --check's messages
    const char *error;  // --check --json's "error" value (and its "step" with "noanswer")
    int status;         // --check's exit status (CheckExit)
    const char *said;   // --check's message: the name, then the detail, go in its two %s
    Waited waited;
    Reply reply;
};

// The row of a refused step; null for STEP_NONE.
const StepOutcome *OutcomeOf(CheckStep step);
