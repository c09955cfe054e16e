// What a process forked off velk (the desktop's display probe, the mail
// program's starter) must not keep: the settings' password above all.
// platform/ holds no secret and knows none; control/ names at start-up who
// does (config's ForgetSecrets).
#pragma once

// Sets the call that wipes every secret velk holds; null: none.
void SetForgetSecrets(void (*forget)());
// In a child process, before anything else: makes that call.
void ForgetSecretsInChild();
