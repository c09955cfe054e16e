// Escaping text for the markup of a status item or a notification.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/markup.h"

namespace {

TEST(EscapeMarkup, Table)
{
    const struct {
        const char *in, *out;
        size_t size;
    } cases[] = {
        {"+OK 2 320", "+OK 2 320", 64},
        {"<b>a & b</b>", "&lt;b&gt;a &amp; b&lt;/b&gt;", 64},
        {"a'\"", "a'\"", 64},
        {"ab&", "ab", 7},  // never half an entity
        {"ab&", "ab&amp;", 8},
        {"a\xc3\xa9", "a", 3},  // never half a character
        {"a\xc3\xa9", "a\xc3\xa9", 4},
        {"\xf0\x9f\x93\xac<", "\xf0\x9f\x93\xac", 8},
    };
    for (const auto &c : cases) {
        char out[64];
        EXPECT_EQ(EscapeMarkup(out, c.size, c.in), std::strlen(c.out)) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

}  // namespace
