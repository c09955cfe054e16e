// Text from a server made safe to show: one line (logs) or as lines (windows).
#include <gtest/gtest.h>

#include <string>

#include "platform/visible.h"

namespace {

struct VisibleCase {
    const char *in;
    const char *line;   // Visible
    const char *lines;  // VisibleLines
};

const VisibleCase cases[] = {
    {"+OK 2 320", "+OK 2 320", "+OK 2 320"},
    {"a\nb", "a\\nb", "a\nb"},
    {"\x1b[2J\x07", "\\x1b[2J\\x07", "\\x1b[2J\\x07"},
    {"back\\slash", "back\\\\slash", "back\\\\slash"},
    {"\x7f", "\\x7f", "\\x7f"},
    {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},                // UTF-8 stays
    {"\xc2\x9b" "1m", "\\xc2\\x9b1m", "\\xc2\\x9b1m"},         // a C1 CSI
    {"\x9b" "1m", "\\x9b1m", "\\x9b1m"},                         // an 8-bit CSI
    {"\xff\xfe", "\\xff\\xfe", "\\xff\\xfe"},                   // not UTF-8
    {"\xe2\x82", "\\xe2\\x82", "\\xe2\\x82"},                   // cut short
    {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},                   // overlong
    {"\xf8\x88\x80", "\\xf8\\x88\\x80", "\\xf8\\x88\\x80"},     // no lead byte beyond 0xF4
    {"\xff\x80\x80", "\\xff\\x80\\x80", "\\xff\\x80\\x80"},
    {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},     // a surrogate
    {"\xf0\x9f\x93\xac", "\xf0\x9f\x93\xac", "\xf0\x9f\x93\xac"}, // four bytes
};

TEST(Visible, Table)
{
    for (const VisibleCase &c : cases) {
        char out[128];
        Visible(out, sizeof out, c.in);
        EXPECT_STREQ(out, c.line) << c.in;
        VisibleLines(out, sizeof out, c.in);
        EXPECT_STREQ(out, c.lines) << c.in;
    }
}

TEST(Visible, CutsAtAWholeEscape)
{
    char out[6];
    EXPECT_EQ(Visible(out, sizeof out, "ab\x1b" "cd"), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(Visible(out, 5, "a\xc3\xa9\xc3\xa9"), 3u);  // never half a character
    EXPECT_STREQ(out, "a\xc3\xa9");
    EXPECT_EQ(Visible(out, sizeof out, "ab\xf0\x9f\x93\xac"), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(VisibleLines(out, sizeof out, "ab\x1b" "cd"), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(VisibleLines(out, sizeof out, "a\xc3\xa9\xc3\xa9"), 5u);
    EXPECT_STREQ(out, "a\xc3\xa9\xc3\xa9");
    EXPECT_EQ(VisibleLines(out, 5, "a\xc3\xa9\xc3\xa9"), 3u);
    EXPECT_STREQ(out, "a\xc3\xa9");
}

}  // namespace
