// Drives control/oauth.h for oauth_test.py: reads the settings file and
// velk.conf as velk does, then for each argument "get" asks for an access
// token and prints "OK TOKEN" or the outcome and why; "refused" says the
// server refused the last one; "memory" keeps the access token in memory
// only, as the watcher does (else it is kept beside the refresh token, as
// velk --check keeps it); "signedin" prints whether a sign-in is stored.
#include <cstdio>
#include <cstring>

#include "config/conf.h"
#include "config/settings.h"
#include "control/oauth.h"

int main(int argc, char **argv)
{
    LoadSettings();
    char why[CONF_WHY_SIZE];
    if (LoadConf(why, sizeof why) != 0) {
        std::printf("CONF %s\n", why);
        return 5;
    }
    static const char *const names[] = {"OK", "SIGNIN", "NOANSWER", "UNUSABLE"};
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "refused") == 0) {
            OAuthTokenRefused();
            continue;
        }
        if (std::strcmp(argv[i], "memory") == 0) {
            OAuthKeepInMemory();
            continue;
        }
        if (std::strcmp(argv[i], "signedin") == 0) {
            std::printf("SIGNEDIN %d\n", OAuthSignedIn());
            continue;
        }
        char token[OAUTH_TOKEN_SIZE], reason[OAUTH_WHY_SIZE];
        int r = OAuthAccessToken(token, sizeof token, reason, sizeof reason);
        std::printf("%s %s\n", names[r], r == OAUTH_OK ? token : reason);
    }
    return 0;
}
