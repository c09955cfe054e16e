// The pieces of OAuth2 that read what a server sends or what the user
// wrote: the JSON reader, the address rule, the form's encoding.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "control/oauthgrant.h"
#include "control/oauthjson.h"
#include "platform/oauthhttp.h"

namespace {

struct TextCase {
    const char *name, *json, *member;
    int got;
    const char *value;
};

const TextCase TEXTS[] = {
    {"Plain", R"({"access_token":"abc","expires_in":3600})", "access_token", JSON_FOUND, "abc"},
    {"Blanks", " {\n \"a\" : \"x\" ,\"b\":1}\r\n", "a", JSON_FOUND, "x"},
    {"Escapes", R"({"a":"q\"b\\s\/"})", "a", JSON_FOUND, "q\"b\\s/"},
    {"Unicode", R"({"a":"\u00e9\ud83d\ude00"})", "a", JSON_FOUND, "\xc3\xa9\xf0\x9f\x98\x80"},
    {"Nested_skipped", R"({"x":{"a":"inner","y":[1,{"z":null}]},"a":"outer"})", "a", JSON_FOUND, "outer"},
    {"Absent", R"({"b":"x"})", "a", JSON_ABSENT, ""},
    {"Null_is_absent", R"({"a":null})", "a", JSON_ABSENT, ""},
    {"Not_a_string", R"({"a":5})", "a", JSON_BAD, ""},
    {"Twice", R"({"a":"x","a":"y"})", "a", JSON_BAD, ""},
    {"Escaped_newline", R"({"a":"x\ny"})", "a", JSON_BAD, ""},
    {"Raw_control", "{\"a\":\"x\x1by\"}", "a", JSON_BAD, ""},
    {"Escaped_escape_char", R"({"a":"\u001b[2J"})", "a", JSON_BAD, ""},
    {"Lone_surrogate", R"({"a":"\ud800"})", "a", JSON_BAD, ""},
    {"Cut_short", R"({"a":"x")", "a", JSON_BAD, ""},
    {"Trailing_text", R"({"a":"x"} {"a":"y"})", "a", JSON_BAD, ""},
    {"An_array", R"(["a","x"])", "a", JSON_BAD, ""},
    {"Too_long", R"({"a":"0123456789abcdef"})", "a", JSON_TOO_LONG, ""},
    {"Deep", "{\"b\":[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]],\"a\":\"x\"}", "a", JSON_BAD, ""},
    {"Key_longer_than_asked", R"({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":"x","a":"y"})",
     "a", JSON_FOUND, "y"},
    {"Empty", "", "a", JSON_BAD, ""},
};

class JsonTextCase : public testing::TestWithParam<TextCase> {};

TEST_P(JsonTextCase, Reads)
{
    const TextCase &c = GetParam();
    char out[16] = "junk";
    EXPECT_EQ(JsonText(c.json, std::strlen(c.json), c.member, out, sizeof out), c.got);
    EXPECT_STREQ(out, c.value);
}

INSTANTIATE_TEST_SUITE_P(Json, JsonTextCase, testing::ValuesIn(TEXTS),
                         [](const testing::TestParamInfo<TextCase> &p) { return std::string(p.param.name); });

TEST(Json, Numbers)
{
    struct {
        const char *json;
        int got;
        long value;
    } cases[] = {
        {R"({"n":3599})", JSON_FOUND, 3599},
        {R"({"n":"3599"})", JSON_FOUND, 3599},  // as some servers send expires_in
        {R"({"n":5.9})", JSON_FOUND, 5},
        {R"({"n":1e3})", JSON_FOUND, 1},
        {R"({"n":99999999999999999999})", JSON_FOUND, 1000000000},
        {R"({"n":-5})", JSON_BAD, 0},
        {R"({"n":"5x"})", JSON_BAD, 0},
        {R"({"n":true})", JSON_BAD, 0},
        {R"({"m":1})", JSON_ABSENT, 0},
    };
    for (const auto &c : cases) {
        long v = 0;
        EXPECT_EQ(JsonNumber(c.json, std::strlen(c.json), "n", &v), c.got) << c.json;
        if (c.got == JSON_FOUND) {
            EXPECT_EQ(v, c.value) << c.json;
        }
    }
}

TEST(OAuthUrl, HttpsOrLoopback)
{
    struct {
        const char *url;
        int allowed;
    } cases[] = {
        {"https://login.microsoftonline.com/common/oauth2/v2.0/token", 1},
        {"HTTPS://oauth2.googleapis.com/token", 1},
        {"http://127.0.0.1:8080/token", 1},
        {"http://127.1.2.3/token", 1},
        {"http://[::1]:99/token", 1},
        {"http://localhost:99/", 1},
        {"http://example.org/token", 0},
        {"http://127.0.0.1.example.org/", 0},
        {"http://127.0.0.256/", 0},
        {"http://[::2]/", 0},
        {"http://user@127.0.0.1/", 0},
        {"https://", 0},
        {"https:///path", 0},
        {"ftp://127.0.0.1/", 0},
        {"https://a b/", 0},
        {"file:///etc/passwd", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OAuthUrlAllowed(c.url), c.allowed) << c.url;
}

TEST(OAuthForm, EncodesAndBounds)
{
    static OAuthForm f;
    FormStart(&f);
    FormAdd(&f, "scope", "https://x/IMAP.All offline_access");
    FormAdd(&f, "code", "a+b=c&d~_.-");
    EXPECT_STREQ(f.text, "scope=https%3A%2F%2Fx%2FIMAP.All%20offline_access&code=a%2Bb%3Dc%26d~_.-");
    EXPECT_FALSE(f.full);
    std::string big(OAUTH_FORM_SIZE, '%');
    FormAdd(&f, "refresh_token", big.c_str());
    EXPECT_TRUE(f.full);
    EXPECT_EQ(std::strlen(f.text), f.len) << "a field that did not fit leaves the form as it was";
}

}  // namespace
