// The preview's list and its header reader.
#include "mail/preview.h"

#include <cstring>
#include <strings.h>

#include "platform/visible.h"

PreviewList lastPreview;

void ResetPreview()
{
    memset(&lastPreview, 0, sizeof lastPreview);
}

void AddPreview(const MailPreview &e)
{
    if (lastPreview.count == PREVIEW_MAX) {
        lastPreview.more++;
        lastPreview.count--;
    }
    memmove(&lastPreview.entry[1], &lastPreview.entry[0], lastPreview.count * sizeof lastPreview.entry[0]);
    lastPreview.entry[0] = e;
    lastPreview.count++;
}

// The value of the field named name (unfolded: RFC 5322 section 2.2.3), raw,
// into out; 1 when the block has the field.
static int Field(const char *raw, size_t n, const char *name, char *out, size_t size)
{
    size_t len = strlen(name);
    size_t i = 0;
    while (i < n) {
        size_t end = i;
        while (end < n && raw[end] != '\n')
            end++;
        if (end - i > len && raw[i + len] == ':' && strncasecmp(raw + i, name, len) == 0) {
            size_t o = 0;
            size_t p = i + len + 1;
            for (;;) {
                for (; p < end; p++) {
                    char c = raw[p];
                    if (c == '\r')
                        continue;
                    if (c == '\t')
                        c = ' ';
                    if (c == ' ' && (o == 0 || out[o - 1] == ' '))
                        continue;
                    if (o + 1 < size)
                        out[o++] = c;
                }
                if (end + 1 < n && (raw[end + 1] == ' ' || raw[end + 1] == '\t')) {
                    p = end + 1;
                    end = p;
                    while (end < n && raw[end] != '\n')
                        end++;
                    continue;
                }
                break;
            }
            while (o > 0 && out[o - 1] == ' ')
                o--;
            out[o] = 0;
            return 1;
        }
        i = end + 1;
    }
    return 0;
}

int ParsePreviewHeaders(const char *raw, size_t n, MailPreview *e)
{
    if (n > PREVIEW_HEADER_MAX)
        n = PREVIEW_HEADER_MAX;
    static char value[PREVIEW_HEADER_MAX + 1];
    int found = 0;
    struct {
        const char *name;
        char *out;
        size_t size;
    } fields[] = {
        {"From", e->from, sizeof e->from},
        {"Subject", e->subject, sizeof e->subject},
        {"Date", e->date, sizeof e->date},
    };
    for (auto &f : fields) {
        f.out[0] = 0;
        if (Field(raw, n, f.name, value, sizeof value)) {
            found = 1;
            Visible(f.out, f.size, value);
        }
    }
    return found ? 0 : -1;
}
