// The preview's header reader against any header block: it reads no further
// than the block (copied to a buffer of its own size, so that ASan sees any
// read past it), and every text it fills is NUL-terminated within its field,
// well-formed UTF-8 with no control byte, C1 control or bidirectional override
// left raw; with the raw bytes of the block also decoded as encoded words
// alone, the output never overruns what it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mail/encodedword.h"
#include "mail/preview.h"
#include "platform/utf8.h"

namespace {

[[noreturn]] void Fail(const char *what, const char *text)
{
    dprintf(2, "fuzz_preview: %s: \"%s\"\n", what, text);
    std::abort();
}

void CheckShown(const char *s, size_t size, const char *field)
{
    size_t n = strnlen(s, size);
    if (n == size)
        Fail("not NUL-terminated", field);
    for (size_t i = 0; i < n;) {
        int len = Utf8Length(s + i, n - i);
        if (len <= 0)
            Fail("broken UTF-8", s);
        const unsigned char *u = reinterpret_cast<const unsigned char *>(s + i);
        if (len == 1 && (u[0] < 0x20 || u[0] == 0x7F))
            Fail("raw control byte", s);
        if (len == 2 && u[0] == 0xC2 && u[1] < 0xA0)
            Fail("raw C1 control", s);
        if (len == 3 && u[0] == 0xE2 &&
            ((u[1] == 0x80 && u[2] >= 0xA8 && u[2] <= 0xAE) || (u[1] == 0x81 && u[2] >= 0xA6 && u[2] <= 0xA9)))
            Fail("raw bidirectional control or separator", s);
        i += static_cast<size_t>(len);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> block(data, data + size);
    MailPreview e;
    std::memset(&e, 0x55, sizeof e);
    e.uid = 7;
    e.folder[0] = '\0';
    int r = ParsePreviewHeaders(block.data(), block.size(), &e);
    if (r != 0 && r != -1)
        Fail("result neither 0 nor -1", "");
    CheckShown(e.from, sizeof e.from, "from");
    CheckShown(e.subject, sizeof e.subject, "subject");
    CheckShown(e.date, sizeof e.date, "date");
    if (r == -1 && (e.from[0] || e.subject[0] || e.date[0]))
        Fail("a field filled from a block said to hold none", "");
    if (e.uid != 7 || e.folder[0])
        Fail("uid or folder changed", "");
    // The decoder alone, into a buffer of exactly the size it is told.
    size_t room = size % 97;
    std::vector<char> out(room);
    if (DecodeEncodedWords(block.data(), block.size(), out.data(), room) > room)
        Fail("decoded more than the room given", "");
    return 0;
}
