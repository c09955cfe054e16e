// The JSON writer of --check --json: every string it writes parses, says
// the same text where the bytes were text, and keeps controls and broken
// UTF-8 from reaching whoever reads it raw.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "control/json.h"

namespace {

template <typename F>
std::string Written(F write)
{
    char *text = nullptr;
    size_t length = 0;
    FILE *f = open_memstream(&text, &length);
    write(f);
    std::fclose(f);
    std::string s(text, length);
    std::free(text);
    return s;
}

std::string Quoted(const std::string &bytes)
{
    return Written([&](FILE *f) { EXPECT_EQ(JsonString(f, bytes.c_str()), 0); });
}

struct Case {
    const char *name;
    std::string in, out;  // out without the quotes
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const Case CASES[] = {
    {"Plain", "+OK 2 320", "+OK 2 320"},
    {"Empty", "", ""},
    {"Quote_and_backslash", "a\"b\\c", "a\\\"b\\\\c"},
    {"Short_escapes", "\t\r\n", "\\t\\r\\n"},
    {"Other_controls", "\x01\x08\x0c\x1b[2J\x1f", "\\u0001\\u0008\\u000c\\u001b[2J\\u001f"},
    {"Delete", "a\x7f", "a\\u007f"},
    {"C1_controls", "\xc2\x80\xc2\x9b" "31m\xc2\x9f", "\\u0080\\u009b31m\\u009f"},
    {"No_break_space_is_text", "\xc2\xa0", "\xc2\xa0"},
    {"Line_and_paragraph_separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
    {"Two_three_four_bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xac", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xac"},
    {"Highest_code_point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"Overlong_two", "\xc0\xaf", "\\ufffd\\ufffd"},
    {"Overlong_three", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
    {"Overlong_four", "\xf0\x8f\xbf\xbf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
    {"Surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
    {"Past_U_10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
    {"Lone_continuation", "a\x80z", "a\\ufffdz"},
    {"Cut_at_the_end", "x\xe2\x82", "x\\ufffd\\ufffd"},
    {"Cut_before_text", "\xe2\x82z", "\\ufffd\\ufffdz"},
    {"Never_a_lead_byte", "\xf5\xfe\xff", "\\ufffd\\ufffd\\ufffd"},
};

class JsonStringCase : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(JsonStringCase, Escapes)
{
    const Case &c = GetParam();
    EXPECT_EQ(Quoted(c.in), "\"" + c.out + "\"");
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonStringCase, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Any bytes at all: the output parses, as UTF-8 throughout, and text that
// was valid UTF-8 comes back as it went in.
TEST(JsonString, AnyBytesParse)
{
    std::mt19937 random(20261222);
    for (int round = 0; round < 5000; round++) {
        std::string in;
        size_t length = random() % 40;
        // Mostly bytes near the UTF-8 boundaries, where mistakes hide.
        static const unsigned char pool[] = {'a', '"', '\\', 0x01, 0x1f, 0x7f, 0x80, 0x9b, 0xa0, 0xbf, 0xc0,
                                             0xc2, 0xdf, 0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
        for (size_t i = 0; i < length; i++)
            in += static_cast<char>(random() % 2 ? pool[random() % sizeof pool] : 1 + random() % 255);
        std::string out = Quoted(in);
        nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << out;
        ASSERT_TRUE(parsed.is_string());
        // nlohmann's own writer refuses invalid UTF-8: this passes only when
        // the text decoded is well-formed.
        std::string back = parsed.get<std::string>();
        EXPECT_NO_THROW((void)nlohmann::json(back).dump());
        bool valid = true;
        try {
            (void)nlohmann::json(in).dump();
        } catch (const nlohmann::json::type_error &) {
            valid = false;
        }
        if (valid) {
            EXPECT_EQ(back, in);
        }
    }
}

TEST(JsonObject, MembersInOrder)
{
    std::string text = Written([](FILE *f) {
        JsonBegin(f);
        JsonBool(f, "mail", 1);
        JsonBool(f, "new", 0);
        JsonNumber(f, "count", 2);
        JsonNumber(f, "octets", -1);
        JsonText(f, "status", "+OK \"2\"");
        EXPECT_EQ(JsonEnd(f), 0);
    });
    EXPECT_EQ(text, "{\"mail\":true,\"new\":false,\"count\":2,\"octets\":null,\"status\":\"+OK \\\"2\\\"\"}\n");
}

// The preview's array: objects in order, commas only between members and
// items, and the object's members after it go on; what a hostile header
// left in a text (quotes, escapes made visible, markup, C1, U+2028) parses
// back as written.
TEST(JsonObject, ArrayOfObjects)
{
    const struct {
        const char *from, *subject;
    } items[] = {
        {"Alice \"Al\" Example", "Lunch tomorrow?"},
        {"\\x1b[2J", "<b>bold</b> & \xe2\x80\xa8 \xc2\x9b \\u202e"},
        {"", ""},
    };
    for (int n = 0; n <= 3; n++) {
        std::string text = Written([&](FILE *f) {
            JsonBegin(f);
            JsonBool(f, "mail", 1);
            JsonArray(f, "preview");
            for (int i = 0; i < n; i++) {
                JsonItemBegin(f);
                JsonText(f, "from", items[i].from);
                JsonText(f, "subject", items[i].subject);
                JsonItemEnd(f);
            }
            JsonArrayEnd(f);
            JsonNumber(f, "preview_more", 3);
            EXPECT_EQ(JsonEnd(f), 0);
        });
        nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << text;
        ASSERT_TRUE(parsed["preview"].is_array()) << text;
        ASSERT_EQ(parsed["preview"].size(), static_cast<size_t>(n)) << text;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(parsed["preview"][i]["from"], items[i].from);
            EXPECT_EQ(parsed["preview"][i]["subject"], items[i].subject);
        }
        EXPECT_EQ(parsed["preview_more"], 3);
        EXPECT_EQ(parsed["mail"], true);
        EXPECT_EQ(text.find("\xe2\x80\xa8"), std::string::npos);  // escaped, as JavaScript needs
    }
    // A new object begins afresh, whatever the last one left open.
    std::string again = Written([](FILE *f) {
        JsonBegin(f);
        JsonArray(f, "a");
        JsonBegin(f);
        JsonNumber(f, "n", 1);
        JsonEnd(f);
    });
    EXPECT_EQ(again, "{\"a\":[{\"n\":1}\n");
}

// An array of objects among the members (IMAP's folders), empty or not.
TEST(JsonObject, ArraysAmongMembers)
{
    std::string text = Written([](FILE *f) {
        JsonBegin(f);
        JsonBool(f, "mail", 1);
        JsonArray(f, "none");
        JsonArrayEnd(f);
        JsonArray(f, "folders");
        JsonItemBegin(f);
        JsonText(f, "name", "INBOX");
        JsonNumber(f, "unseen", 2);
        JsonItemEnd(f);
        JsonItemBegin(f);
        JsonText(f, "name", "a\x1b");
        JsonItemEnd(f);
        JsonArrayEnd(f);
        JsonNumber(f, "count", 3);
        EXPECT_EQ(JsonEnd(f), 0);
    });
    EXPECT_EQ(text, "{\"mail\":true,\"none\":[],\"folders\":[{\"name\":\"INBOX\",\"unseen\":2},{\"name\":\"a\\u001b\"}],"
                    "\"count\":3}\n");
}
