// The readable summary of a status line that a desktop notification shows.
#include <gtest/gtest.h>

#include "notify/desknote.h"

namespace {

TEST(MailSummary, Table)
{
    const struct {
        const char *status;
        int isNew;
        const char *summary;
    } cases[] = {
        {"+OK 2 320", 0, "2 messages waiting"},
        {"+OK 2 320", 1, "New mail: 2 messages waiting"},
        {"+OK 1 10", 0, "1 message waiting"},
        {"+OK  7 70 more", 0, "7 messages waiting"},
        {"+OK maildrop has 2", 0, "Mail is waiting"},
        {"+OK 3x", 1, "New mail: mail is waiting"},
    };
    for (const auto &c : cases) {
        char out[128];
        MailSummary(out, sizeof out, c.status, c.isNew);
        EXPECT_STREQ(out, c.summary) << c.status;
    }
}

}  // namespace
