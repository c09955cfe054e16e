// The one UTF-8 rule (RFC 3629): what is well-formed, what is not, and what
// a cut leaves unfinished. The log screen, the terminal, the entry fields
// and the JSON answer all go by it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/utf8.h"

namespace {

struct Utf8Case {
    const char *bytes;
    size_t len;  // what Utf8Length may read
    int want;
};

const Utf8Case cases[] = {
    {"a", 1, 1},
    {"\x7f", 1, 1},
    {"\xc2\x80", 2, 2},          // U+0080, the first two-byte character
    {"\xdf\xbf", 2, 2},          // U+07FF
    {"\xc0\xaf", 2, 0},          // overlong "/"
    {"\xc1\xbf", 2, 0},          // overlong
    {"\xe0\xa0\x80", 3, 3},      // U+0800
    {"\xe0\x9f\xbf", 3, 0},      // overlong
    {"\xed\x9f\xbf", 3, 3},      // U+D7FF, just below the surrogates
    {"\xed\xa0\x80", 3, 0},      // a surrogate
    {"\xee\x80\x80", 3, 3},      // U+E000
    {"\xf0\x90\x80\x80", 4, 4},  // U+10000
    {"\xf0\x8f\xbf\xbf", 4, 0},  // overlong
    {"\xf4\x8f\xbf\xbf", 4, 4},  // U+10FFFF, the last
    {"\xf4\x90\x80\x80", 4, 0},  // past U+10FFFF
    {"\xf5\x80\x80\x80", 4, 0},  // no lead byte beyond 0xF4
    {"\xff", 1, 0},
    {"\x80", 1, 0},              // a continuation byte alone
    {"\xc3\x28", 2, 0},          // the second byte is no continuation
    {"\xe2\x82\x28", 3, 0},
    {"\xe2\x82", 3, 0},          // the text ends (NUL) inside the sequence
    {"\xc3\xa9", 1, -1},         // cut short by len
    {"\xe2\x82\xac", 2, -1},
    {"\xf0\x9f\x93\xac", 3, -1},
    {"\xe0\x80\x80", 1, -1},     // the lead alone could still start one
    {"\xe0\x80\x80", 2, 0},      // but not with this second byte
    {"\xc3", UTF8_MAX, 0},       // read as a text: ends at its NUL
    {"\xf0\x9f\x93\xac", UTF8_MAX, 4},
};

TEST(Utf8, Table)
{
    for (const Utf8Case &c : cases) {
        std::string shown;
        for (size_t i = 0; c.bytes[i]; i++) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c.bytes[i]));
            shown += hex;
        }
        EXPECT_EQ(Utf8Length(c.bytes, c.len), c.want) << shown << " len " << c.len;
    }
}

}  // namespace
