#include "control/outcome.h"

// --check's messages: the step's name, then the detail, go in.
static constexpr char REFUSED[] = "%s refused: %s";
static constexpr char FAILED[] = "%s failed: %s";
static constexpr char UNUSABLE[] = "the %s in the settings file is not usable: %s";

static constexpr StepOutcome OUTCOMES[] = {
    // step         box title              name        error       exit status      said      no answer      reply
    {STEP_GREETING, "Error on Connect:",   "greeting", "greeting", EXIT_PROTOCOL,   REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_TLS,      "Error on Connect:",   "TLS",      "tls",      EXIT_NO_CONNECT, FAILED,   WAIT_REFUSED,  WITH_REPLY},
    {STEP_USER,     "User Unknown MSG:",   "USER",     "user",     EXIT_LOGIN,      REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_PASS,     "Password Wrong MSG:", "PASS",     "pass",     EXIT_LOGIN,      REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_STAT,     "Error on STAT:",      "STAT",     "stat",     EXIT_PROTOCOL,   REFUSED,  WAIT_NOANSWER, WITH_REPLY},
    {STEP_SERVER,   "Error on Connect:",   "server",   "settings", EXIT_UNUSABLE,   UNUSABLE, WAIT_REFUSED,  NO_REPLY},
};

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

const StepOutcome *OutcomeOf(CheckStep step)
{
    for (const StepOutcome &o : OUTCOMES)
        if (o.step == step)
            return &o;
    return nullptr;
}
