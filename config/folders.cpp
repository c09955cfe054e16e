#include "config/folders.h"

#include <cstdio>
#include <cstring>

#include "config/conf.h"
#include "platform/utf8.h"

int FolderNameRefused(const char *name, char *why, size_t whySize)
{
    size_t len = std::strlen(name);
    if (len == 0) {
        std::snprintf(why, whySize, "an empty folder name");
        return -1;
    }
    if (len > FOLDER_NAME_MAX) {
        std::snprintf(why, whySize, "a folder name longer than %zu bytes", FOLDER_NAME_MAX);
        return -1;
    }
    for (size_t i = 0; i < len;) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        int n = Utf8Length(name + i, len - i);
        if (n <= 0) {
            std::snprintf(why, whySize, "a folder name that is not UTF-8");
            return -1;
        }
        // C0, DEL and C1 controls: RFC 9051 5.1 and RFC 6855 keep them out.
        if (c < 0x20 || c == 0x7F || (n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0)) {
            std::snprintf(why, whySize, "a control character in a folder name");
            return -1;
        }
        i += static_cast<size_t>(n);
    }
    return 0;
}

int FolderNames(const char *text, char (*names)[FOLDER_NAME_SIZE], int max, char *why, size_t whySize)
{
    int count = 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!*p)
        return 0;
    for (;;) {
        char name[FOLDER_NAME_SIZE + 1];
        size_t n = 0, kept = 0;  // kept: the length without trailing blanks
        while (*p == ' ' || *p == '\t')
            p++;
        for (; *p && *p != ','; p++) {
            char c = *p;
            if (c == '\\') {
                if (p[1] != ',' && p[1] != '\\') {
                    std::snprintf(why, whySize, "in a folder name a backslash escapes only a comma or a backslash");
                    return -1;
                }
                c = *++p;
                if (n < sizeof name - 1)
                    name[n++] = c;
                kept = n;  // an escaped character is never a trailing blank
                continue;
            }
            if (n < sizeof name - 1)
                name[n++] = c;
            if (c != ' ' && c != '\t')
                kept = n;
        }
        name[kept] = '\0';
        if (kept == 0) {
            std::snprintf(why, whySize, "an empty folder name in the list (names go between commas)");
            return -1;
        }
        if (count == max) {
            std::snprintf(why, whySize, "more than %d folders", max);
            return -1;
        }
        char reason[96];
        if (FolderNameRefused(name, reason, sizeof reason) < 0) {
            std::snprintf(why, whySize, "%s (folder %d of the list)", reason, count + 1);
            return -1;
        }
        std::memcpy(names[count++], name, kept + 1);
        if (!*p)
            return count;
        p++;  // the comma
    }
}

int ConfFolderList(const ConfKey &key, const char *text, char *why, size_t size)
{
    char names[FOLDERS_MAX - 1][FOLDER_NAME_SIZE];
    if (FolderNames(text, names, FOLDERS_MAX - 1, why, size) < 0)
        return -1;
    return ConfText(key, text, why, size);
}
