// The keys of velk.conf, one row each; the manual page's CONFIGURATION FILE
// section documents every one (tests/unit/conf_test.cpp holds them to it).
#include "config/conf.h"

int ConfNotify;
int ConfScreen;
int ConfKeyring;
const char *const CONF_SCREENS[] = {"x11", "tty", "log", nullptr};
// Signing in.
int ConfAuth;
const char *const CONF_AUTHS[] = {"plain", "scram-sha-256", "xoauth2", "oauthbearer", nullptr};
char ConfPasswordCommand[CONF_COMMAND_SIZE];
char ConfTokenCommand[CONF_COMMAND_SIZE];

const ConfKey confKeys[] = {
    // name     parser      variable     size                choices       default  takes
    {"notify", ConfBool, &ConfNotify, sizeof ConfNotify, nullptr, "no", "yes or no"},
    {"screen", ConfChoice, &ConfScreen, sizeof ConfScreen, CONF_SCREENS, nullptr, "x11, tty or log"},
    {"keyring", ConfBool, &ConfKeyring, sizeof ConfKeyring, nullptr, "no", "yes or no"},
    // Signing in.
    {"auth", ConfChoice, &ConfAuth, sizeof ConfAuth, CONF_AUTHS, nullptr, "plain, scram-sha-256, xoauth2 or oauthbearer"},
    {"password_command", ConfText, ConfPasswordCommand, sizeof ConfPasswordCommand, nullptr, nullptr, "a command"},
    {"token_command", ConfText, ConfTokenCommand, sizeof ConfTokenCommand, nullptr, nullptr, "a command"},
};
const size_t CONF_KEYS = sizeof confKeys / sizeof confKeys[0];
static_assert(sizeof confKeys / sizeof confKeys[0] <= CONF_KEYS_MAX);
