#include "platform/secrets.h"

static void (*forgetSecrets)();

void SetForgetSecrets(void (*forget)())
{
    forgetSecrets = forget;
}

void ForgetSecretsInChild()
{
    if (forgetSecrets)
        forgetSecrets();
}
