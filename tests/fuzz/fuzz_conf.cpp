// velk.conf's parser against any bytes: it answers 0 or -1; a refusal names
// the file and a line, and leaves every key at its default; what it takes
// is within each key's values (a text NUL-terminated in its buffer, without
// control bytes); and a text written back in quotes reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/conf.h"

namespace {

char command[24];
int flag;
const ConfKey KEYS[] = {
    {"command", ConfText, command, sizeof command, nullptr, nullptr, "a command"},
    {"flag", ConfBool, &flag, sizeof flag, nullptr, "yes", "yes or no"},
};

[[noreturn]] void Fail(const char *what, const char *why)
{
    std::fprintf(stderr, "fuzz_conf: %s: %s\n", what, why);
    std::abort();
}

void CheckRefusal(const char *why, size_t size)
{
    if (strnlen(why, size) == size)
        Fail("message without NUL", "");
    if (std::strncmp(why, "velk.conf:", 10) != 0)
        Fail("message without the file's name", why);
    char *end;
    long line = std::strtol(why + 10, &end, 10);
    if (line < 1 || *end != ':')
        Fail("message without a line", why);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    char why[CONF_WHY_SIZE];

    int r = ParseConf(confKeys, CONF_KEYS, "velk.conf", bytes, size, why, sizeof why);
    if (r == -1) {
        CheckRefusal(why, sizeof why);
        if (ConfNotify != 0 || ConfScreen != 0)
            Fail("a refused file's keys kept", why);
    } else if (r != 0) {
        Fail("neither 0 nor -1", "");
    } else if ((ConfNotify != 0 && ConfNotify != 1) || ConfScreen < 0 || ConfScreen > 3) {
        Fail("a value out of its range", "");
    }

    r = ParseConf(KEYS, 2, "velk.conf", bytes, size, why, sizeof why);
    if (r == -1) {
        CheckRefusal(why, sizeof why);
        if (command[0] || flag != 1)
            Fail("a refused file's keys kept", why);
        return 0;
    }
    if (strnlen(command, sizeof command) == sizeof command)
        Fail("text without NUL", "");
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(command); *c; c++)
        if ((*c < 0x20 && *c != '\t') || *c == 0x7F)
            Fail("a control byte in a text", "");
    if (flag != 0 && flag != 1)
        Fail("a switch neither 0 nor 1", "");

    // The text in quotes, escaped, reads back as it was.
    std::string again = "command = \"";
    for (const char *c = command; *c; c++) {
        if (*c == '"' || *c == '\\')
            again += '\\';
        again += *c;
    }
    again += "\"\n";
    const std::string was = command;
    if (ParseConf(KEYS, 2, "velk.conf", again.data(), again.size(), why, sizeof why) != 0)
        Fail("a quoted text refused", why);
    if (was != command)
        Fail("a quoted text read back otherwise", command);
    return 0;
}
