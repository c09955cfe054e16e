#include "control/json.h"

#include "platform/utf8.h"

// Whether the next member (or item) is the first of the object (or array)
// open at each depth.
static int jsonFirst[JSON_DEPTH];
static int jsonDepth;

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

static void Comma(FILE *f)
{
    if (!jsonFirst[jsonDepth])
        std::fputc(',', f);
    jsonFirst[jsonDepth] = 0;
}

// One level in: its first member or item comes next.
static void Open(FILE *f, char c)
{
    std::fputc(c, f);
    if (jsonDepth + 1 < JSON_DEPTH)
        jsonDepth++;
    jsonFirst[jsonDepth] = 1;
}

static void Close(FILE *f, char c)
{
    std::fputc(c, f);
    if (jsonDepth > 0)
        jsonDepth--;
}

static void Key(FILE *f, const char *key)
{
    Comma(f);
    JsonString(f, key);
    std::fputc(':', f);
}

void JsonBegin(FILE *f)
{
    jsonDepth = 0;
    std::fputc('{', f);
    jsonFirst[0] = 1;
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
    Open(f, '[');
}

void JsonItemBegin(FILE *f)
{
    Comma(f);
    Open(f, '{');
}

void JsonItemEnd(FILE *f)
{
    Close(f, '}');
}

void JsonArrayEnd(FILE *f)
{
    Close(f, ']');
}
