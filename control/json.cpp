#include "control/json.h"

#include "platform/utf8.h"

// Whether the next member is the object's first; within an array, whether
// an element is open.
static int jsonFirst;
static int jsonElementOpen;

int JsonString(FILE *f, const char *s)
{
    std::fputc('"', f);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p;) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            std::fputc('\\', f);
            std::fputc(c, f);
            p++;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            std::fputc('\\', f);
            std::fputc(c == '\n' ? 'n' : c == '\r' ? 'r' : 't', f);
            p++;
        } else if (c < 0x20 || c == 0x7F) {
            std::fprintf(f, "\\u%04x", c);
            p++;
        } else if (c < 0x80) {
            std::fputc(c, f);
            p++;
        } else {
            int n = Utf8Length(reinterpret_cast<const char *>(p), UTF8_MAX);
            if (n == 0) {
                std::fputs("\\ufffd", f);
                p++;
            } else if (n == 2 && c == 0xC2 && p[1] < 0xA0) {
                std::fprintf(f, "\\u%04x", p[1]);  // C1 control, e.g. U+009B CSI
                p += 2;
            } else if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
                std::fprintf(f, "\\u%04x", 0x2000 | (p[2] - 0x80));  // line and paragraph separators
                p += 3;
            } else {
                std::fwrite(p, 1, static_cast<size_t>(n), f);
                p += n;
            }
        }
    }
    std::fputc('"', f);
    return std::ferror(f) ? -1 : 0;
}

static void Key(FILE *f, const char *key)
{
    if (!jsonFirst)
        std::fputc(',', f);
    jsonFirst = 0;
    JsonString(f, key);
    std::fputc(':', f);
}

void JsonBegin(FILE *f)
{
    std::fputc('{', f);
    jsonFirst = 1;
}

void JsonText(FILE *f, const char *key, const char *value)
{
    Key(f, key);
    JsonString(f, value);
}

void JsonBool(FILE *f, const char *key, int value)
{
    Key(f, key);
    std::fputs(value ? "true" : "false", f);
}

void JsonNumber(FILE *f, const char *key, long value)
{
    Key(f, key);
    if (value < 0)
        std::fputs("null", f);
    else
        std::fprintf(f, "%ld", value);
}

int JsonEnd(FILE *f)
{
    std::fputs("}\n", f);
    return std::ferror(f) ? -1 : 0;
}

void JsonArray(FILE *f, const char *key)
{
    Key(f, key);
    std::fputc('[', f);
    jsonElementOpen = 0;
}

void JsonElement(FILE *f)
{
    std::fputs(jsonElementOpen ? "},{" : "{", f);
    jsonElementOpen = 1;
    jsonFirst = 1;
}

void JsonArrayEnd(FILE *f)
{
    std::fputs(jsonElementOpen ? "}]" : "]", f);
    jsonElementOpen = 0;
    jsonFirst = 0;
}
