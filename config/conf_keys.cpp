// The keys of velk.conf, one row each; the manual page's CONFIGURATION FILE
// section documents every one (tests/unit/conf_test.cpp holds them to it).
#include "config/conf.h"
#include "config/folders.h"

int ConfNotify;
int ConfScreen;
int ConfKeyring;
const char *const CONF_SCREENS[] = {"x11", "tty", "log", nullptr};
// Signing in.
int ConfAuth;
const char *const CONF_AUTHS[] = {"plain", "scram-sha-256", "xoauth2", "oauthbearer", nullptr};
char ConfPasswordCommand[CONF_COMMAND_SIZE];
char ConfTokenCommand[CONF_COMMAND_SIZE];

int ConfOAuthProvider;
char ConfOAuthTenant[OAUTH_TENANT_SIZE];
char ConfOAuthClientId[OAUTH_CLIENT_ID_SIZE];
char ConfOAuthClientSecret[OAUTH_CLIENT_SECRET_SIZE];
char ConfOAuthAuthorizeUrl[OAUTH_URL_SIZE];
char ConfOAuthTokenUrl[OAUTH_URL_SIZE];
char ConfOAuthDeviceUrl[OAUTH_URL_SIZE];
char ConfOAuthScope[OAUTH_SCOPE_SIZE];
const char *const CONF_OAUTH_PROVIDERS[] = {"microsoft", "google", "custom", nullptr};
// What is watched and told.
int ConfPreview;
char ConfFolders[CONF_FOLDERS_SIZE];

const ConfKey confKeys[] = {
    // name     parser      variable     size                choices       default  takes
    {"notify", ConfBool, &ConfNotify, sizeof ConfNotify, nullptr, "no", "yes or no"},
    {"screen", ConfChoice, &ConfScreen, sizeof ConfScreen, CONF_SCREENS, nullptr, "x11, tty or log"},
    {"keyring", ConfBool, &ConfKeyring, sizeof ConfKeyring, nullptr, "no", "yes or no"},
    // Signing in.
    {"auth", ConfChoice, &ConfAuth, sizeof ConfAuth, CONF_AUTHS, nullptr, "plain, scram-sha-256, xoauth2 or oauthbearer"},
    {"password_command", ConfText, ConfPasswordCommand, sizeof ConfPasswordCommand, nullptr, nullptr, "a command"},
    {"token_command", ConfText, ConfTokenCommand, sizeof ConfTokenCommand, nullptr, nullptr, "a command"},
    // OAuth2 (control/oauth.h): the provider, its app registration, and a custom provider's endpoints.
    {"oauth2_provider", ConfChoice, &ConfOAuthProvider, sizeof ConfOAuthProvider, CONF_OAUTH_PROVIDERS, nullptr,
     "microsoft, google or custom"},
    {"oauth2_tenant", ConfText, ConfOAuthTenant, sizeof ConfOAuthTenant, nullptr, "common", "a tenant's name or id"},
    {"oauth2_client_id", ConfText, ConfOAuthClientId, sizeof ConfOAuthClientId, nullptr, nullptr, "a client id"},
    {"oauth2_client_secret", ConfText, ConfOAuthClientSecret, sizeof ConfOAuthClientSecret, nullptr, nullptr,
     "a client secret"},
    {"oauth2_authorize_url", ConfText, ConfOAuthAuthorizeUrl, sizeof ConfOAuthAuthorizeUrl, nullptr, nullptr,
     "an https:// address"},
    {"oauth2_token_url", ConfText, ConfOAuthTokenUrl, sizeof ConfOAuthTokenUrl, nullptr, nullptr,
     "an https:// address"},
    {"oauth2_device_url", ConfText, ConfOAuthDeviceUrl, sizeof ConfOAuthDeviceUrl, nullptr, nullptr,
     "an https:// address"},
    {"oauth2_scope", ConfText, ConfOAuthScope, sizeof ConfOAuthScope, nullptr, nullptr, "scopes between blanks"},
    // What is watched and told (mail/preview.h; IMAP's folders).
    {"preview", ConfBool, &ConfPreview, sizeof ConfPreview, nullptr, "no", "yes or no"},
    {"folders", ConfFolderList, ConfFolders, sizeof ConfFolders, nullptr, nullptr,
     "folder names between commas"},
};
const size_t CONF_KEYS = sizeof confKeys / sizeof confKeys[0];
static_assert(sizeof confKeys / sizeof confKeys[0] <= CONF_KEYS_MAX);
