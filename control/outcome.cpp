#include "control/outcome.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "mail/server.h"

// --check's messages: the step's name, then the detail, go in.
static constexpr char REFUSED[] = "%s refused: %s";
static constexpr char FAILED[] = "%s failed: %s";
static constexpr char WORDS[] = "%.0s%s";  // the detail says it all, in words
static constexpr char UNUSABLE[] = "the %s in the settings file is not usable: %s";

// The notifications' summaries, a person's words for what went wrong: short,
// what matters first (GNOME Shell cuts a summary at about 24 characters);
// the account and the server's words are the body's.
static constexpr char NOT_TAKEN[] = "Connection not taken";
static constexpr char NO_TLS[] = "No secure connection";
static constexpr char USER_REFUSED[] = "User name refused";
static constexpr char PASS_REFUSED[] = "Password refused";
static constexpr char NOT_COUNTED[] = "Mail not counted";
static constexpr char NO_SERVER[] = "No server to connect to";
static constexpr char NO_LOGIN[] = "Login not taken";
static constexpr char TOKEN_REFUSED[] = "Access token refused";
static constexpr char NO_SASL[] = "Sign-in failed";
static constexpr char NO_PASSWORD[] = "Password command failed";
static constexpr char NO_TOKEN[] = "No access token";

static constexpr StepOutcome OUTCOMES[] = {
    // step            box title              summary       name          error         exit status      said      no answer      reply
    {STEP_GREETING,    "Error on Connect:",   NOT_TAKEN,    "greeting",   "greeting",   EXIT_PROTOCOL,   REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_TLS,         "Error on Connect:",   NO_TLS,       "TLS",        "tls",        EXIT_NO_CONNECT, FAILED,   WAIT_NOANSWER, WITH_REPLY},
    {STEP_USER,        "User Unknown MSG:",   USER_REFUSED, "USER",       "user",       EXIT_LOGIN,      REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_PASS,        "Password Wrong MSG:", PASS_REFUSED, "PASS",       "pass",       EXIT_LOGIN,      REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_STAT,        "Error on STAT:",      NOT_COUNTED,  "STAT",       "stat",       EXIT_PROTOCOL,   REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_SERVER,      "Error on Connect:",   NO_SERVER,    "server",     "settings",   EXIT_UNUSABLE,   UNUSABLE, WAIT_REFUSED,  NO_REPLY},
    // IMAP: a refused LOGIN is the refused password; LOGIN answered BAD or
    // BYE (or no way to log in) is a protocol failure.
    {STEP_CAPABILITY,  "Error on Connect:",   NOT_TAKEN,    "CAPABILITY", "capability", EXIT_PROTOCOL,   REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_LOGIN,       "Password Wrong MSG:", PASS_REFUSED, "LOGIN",      "pass",       EXIT_LOGIN,      REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_LOGIN_FAULT, "Error on LOGIN:",     NO_LOGIN,     "LOGIN",      "login",      EXIT_PROTOCOL,   REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_STATUS,      "Error on STATUS:",    NOT_COUNTED,  "STATUS",     "status",     EXIT_PROTOCOL,   REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    // Signing in with the auth key: a refused AUTH is the refused password;
    // a refused token its own; a failed exchange (the mechanism not offered,
    // a bad challenge, a wrong SCRAM signature) a protocol failure; a
    // failed command sent nothing.
    {STEP_AUTH,        "Password Wrong MSG:", PASS_REFUSED, "AUTH",       "pass",       EXIT_LOGIN,      REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_TOKEN,       "Token Refused MSG:",  TOKEN_REFUSED, "token",     "token",      EXIT_LOGIN,      WORDS,    WAIT_NOANSWER, WITH_REPLY},
    {STEP_SASL,        "Error on Sign-in:",   NO_SASL,      "SASL",       "sasl",       EXIT_PROTOCOL,   FAILED,   WAIT_NOANSWER, WITH_REPLY},
    {STEP_PASSWORD_COMMAND, "Password Command Failed:", NO_PASSWORD, "password command", "command", EXIT_LOGIN, WORDS, WAIT_REFUSED, NO_REPLY},
    {STEP_TOKEN_COMMAND, "No Access Token:",     NO_TOKEN, "token command", "command", EXIT_LOGIN, WORDS, WAIT_REFUSED, NO_REPLY},
};

const KindOutcome NO_ANSWER = {"noanswer", EXIT_NO_CONNECT, "no answer at %s: %s", "No answer from server"};
const KindOutcome CLOSED_BY_SERVER = {"noanswer", EXIT_NO_CONNECT, FAILED, "Connection closed"};
const KindOutcome SIGN_IN = {"signin", EXIT_SIGN_IN, "%s: %s", "Sign in again"};
const KindOutcome FOR_NOW = {"temporary", EXIT_TEMPORARY, "%s refused for now: %s",
                             "Refused for now"};

// Every step a check can be refused at has its row, and one only.
static constexpr bool EachStepOnce()
{
    for (int step = STEP_NONE + 1; step < STEP_COUNT; step++) {
        int rows = 0;
        for (const StepOutcome &o : OUTCOMES)
            rows += o.step == step;
        if (rows != 1)
            return false;
    }
    return true;
}
static_assert(EachStepOnce(), "each CheckStep but STEP_NONE needs one row in OUTCOMES");

// Nothing is left to a fallback: every row says each of its words.
static constexpr bool EachRowSaysAll()
{
    for (const StepOutcome &o : OUTCOMES) {
        const char *texts[] = {o.title, o.summary, o.name, o.error, o.said};
        for (const char *text : texts)
            if (!text || !text[0])
                return false;
    }
    return true;
}
// Each summary fits what GNOME Shell shows of one.
static constexpr bool EachSummaryShort()
{
    for (const StepOutcome &o : OUTCOMES)
        if (__builtin_strlen(o.summary) > 24)
            return false;
    return true;
}
static_assert(EachSummaryShort(), "a notification summary longer than 24 characters is cut by GNOME Shell");

static_assert(EachRowSaysAll(), "each row of OUTCOMES needs its title, summary, name, error and message");

const StepOutcome *OutcomeOf(CheckStep step)
{
    for (const StepOutcome &o : OUTCOMES)
        if (o.step == step)
            return &o;
    return nullptr;
}

const KindOutcome *KindOf(const CheckResult &r)
{
    const StepOutcome *o = OutcomeOf(r.refused);
    if (o && r.signIn)
        return &SIGN_IN;
    if (o && r.noAnswer && o->waited == WAIT_NOANSWER)
        return r.noAnswer == NO_ANSWER_CLOSED ? &CLOSED_BY_SERVER : &NO_ANSWER;
    if (o && r.temporary != TEMP_NO)
        return &FOR_NOW;
    return nullptr;
}

const char *SummaryOf(const CheckResult &r)
{
    const KindOutcome *kind = KindOf(r);
    return kind ? kind->summary : OutcomeOf(r.refused)->summary;
}

int NeedsSignIn(const CheckResult &r)
{
    const StepOutcome *o = OutcomeOf(r.refused);
    const KindOutcome *kind = KindOf(r);
    return o && ((o->status == EXIT_LOGIN && !kind) || kind == &SIGN_IN);
}

// What each kind of refusal for now comes to, said after the server's words.
static const char *ForNowReason(Temporary t)
{
    switch (t) {
    case TEMP_IN_USE:
        return "(the mailbox is in use: try again later)";
    case TEMP_LOGIN_DELAY:
        return "(too soon after the last login: try again later)";
    case TEMP_SERVER:
        return "(a passing fault of the server: try again later)";
    case TEMP_NO:
        break;
    }
    return "";
}

void SaidDetail(char *out, size_t size, const CheckResult &r)
{
    if (r.temporary != TEMP_NO) {
        std::snprintf(out, size, "%s %s", r.detail, ForNowReason(r.temporary));
        return;
    }
    Server server;
    char why[REFUSED_SIZE];
    if (r.tlsHint == HINT_NONE || ParseServer(POPServer, POPPort, &server, why, sizeof why) < 0) {
        std::snprintf(out, size, "%s", r.detail);
        return;
    }
    // The host as typed, with the port only when the text named one.
    char host[HOST_SIZE + 16];
    const char *open = std::strchr(server.host, ':') ? "[" : "", *close = open[0] ? "]" : "";
    if (server.port != POPPort)
        std::snprintf(host, sizeof host, "%s%s%s:%d", open, server.host, close, server.port);
    else
        std::snprintf(host, sizeof host, "%s%s%s", open, server.host, close);
    if (r.tlsHint == HINT_OFFERS_STLS)
        std::snprintf(out, size, "%s (the server offers STLS: use pop3://%s)", r.detail, host);
    else
        std::snprintf(out, size, "%s (the server wants TLS: use pop3://%s)", r.detail, host);
}
