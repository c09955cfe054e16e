// velk.conf: the settings beyond the dialog's, in a plain-text file beside
// the settings file that the user writes and velk only reads, once at
// start-up. Every key is one row of confKeys (config/conf_keys.cpp): its
// name, the parser of its value, the variable the value goes to, its
// default and what it takes. Adding a key is that row and its variable.
#pragma once

#include <cstddef>

// The file's bounds: a longer line or a larger file is refused.
constexpr size_t CONF_LINE_MAX = 4096;   // bytes of a line, its line end not counted
constexpr size_t CONF_FILE_MAX = 65536;  // bytes of the whole file
constexpr size_t CONF_WHY_SIZE = 4096 + 512;  // what LoadConf says: a path and a sentence
constexpr size_t CONF_KEYS_MAX = 64;          // rows a table may have

struct ConfKey;

// Reads text (one value, unquoted, NUL-terminated, no control bytes) into
// key.value. Returns 0, or -1 with why ("\"maybe\" is not yes or no"; a
// parser of text that may be a secret never repeats it).
typedef int (*ConfParser)(const ConfKey &key, const char *text, char *why, size_t size);

struct ConfKey {
    const char *name;             // as written in the file: lower case, digits, _
    ConfParser parse;             // ConfBool, ConfChoice, ConfText, or a parser of its own
    void *value;                  // the variable the parser fills
    size_t size;                  // its size in bytes (sizeof): a text's buffer, an int's 4
    const char *const *choices;   // ConfChoice: the words, ending with a null; else null
    const char *byDefault;        // the value without the key, as the file would say it; null: zero or ""
    const char *takes;            // what the value may be, for a bad value's message: "yes or no"
};

// The parsers the table's rows use.
// yes/no, true/false, on/off, 1/0 in any case: an int 1 or 0.
int ConfBool(const ConfKey &key, const char *text, char *why, size_t size);
// One of key.choices, exactly: an int 1 + its index (0 stays "not said").
int ConfChoice(const ConfKey &key, const char *text, char *why, size_t size);
// Any text that fits key.size with its NUL (a command, a name): a char array.
int ConfText(const ConfKey &key, const char *text, char *why, size_t size);

// The keys. confKeys holds CONF_KEYS rows.
extern const ConfKey confKeys[];
extern const size_t CONF_KEYS;

// The variables of the keys; the layer above decides what wins over them
// (control/startup.cpp: the command line and the environment).
extern int ConfNotify;  // notify: desktop notifications instead of boxes, 0 or 1
extern int ConfScreen;  // screen: 0 not said, else 1 + the index of CONF_SCREENS
extern const char *const CONF_SCREENS[];  // x11, tty, log; a null ends them
extern int ConfKeyring;  // keyring: the password in the Secret Service, not in the settings file, 0 or 1
// Signing in (mail/sasl.h): auth 0 not said (the conversation of old), else
// 1 + the index of CONF_AUTHS, which are mail/sasl.h's SaslMechanism order.
extern int ConfAuth;
extern const char *const CONF_AUTHS[];  // plain, scram-sha-256, xoauth2, oauthbearer; a null ends them
constexpr size_t CONF_COMMAND_SIZE = 1024;
extern char ConfPasswordCommand[CONF_COMMAND_SIZE];  // password_command: its first line is the password
extern char ConfTokenCommand[CONF_COMMAND_SIZE];     // token_command: its first line is the access token

// OAuth2's keys (control/oauth.h reads them): oauth2_provider is 0 not
// said, else 1 + the index of CONF_OAUTH_PROVIDERS; the texts are "" unsaid.
constexpr size_t OAUTH_TENANT_SIZE = 128, OAUTH_CLIENT_ID_SIZE = 256, OAUTH_CLIENT_SECRET_SIZE = 256,
                 OAUTH_URL_SIZE = 1024, OAUTH_SCOPE_SIZE = 1024;
extern int ConfOAuthProvider;
extern const char *const CONF_OAUTH_PROVIDERS[];  // microsoft, google, custom; a null ends them
constexpr int OAUTH_MICROSOFT = 1, OAUTH_GOOGLE = 2, OAUTH_CUSTOM = 3;
extern char ConfOAuthTenant[OAUTH_TENANT_SIZE];
extern char ConfOAuthClientId[OAUTH_CLIENT_ID_SIZE];
extern char ConfOAuthClientSecret[OAUTH_CLIENT_SECRET_SIZE];  // a secret: wiped with the others
extern char ConfOAuthAuthorizeUrl[OAUTH_URL_SIZE];
extern char ConfOAuthTokenUrl[OAUTH_URL_SIZE];
extern char ConfOAuthDeviceUrl[OAUTH_URL_SIZE];
extern char ConfOAuthScope[OAUTH_SCOPE_SIZE];

// What is watched and told: preview (mail/preview.h) 0 or 1; folders,
// IMAP's folders to watch beyond the server field's, as written.
extern int ConfPreview;
constexpr size_t CONF_FOLDERS_SIZE = 2048;
extern char ConfFolders[CONF_FOLDERS_SIZE];

// Where velk.conf is: beside the settings file (config/settings.h).
const char *ConfPath();

// Reads velk.conf into the variables. A missing file leaves the defaults.
// Returns 0, or -1 with why (raw: the caller makes it visible), "PATH:LINE:
// what is wrong" or "PATH: why it is refused", every key then back at its
// default. The file's bytes are wiped once read.
int LoadConf(char *why, size_t size);

// The text bytes of a file named name against the keys given: as LoadConf
// does once the file is found fit to read (keys missing from the bytes get
// their default first). For the tests and the fuzzer.
int ParseConf(const ConfKey *keys, size_t count, const char *name, const char *bytes, size_t n, char *why,
              size_t size);

// Puts every key of confKeys back to its default.
void DefaultConf();
