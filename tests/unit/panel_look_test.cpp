// Which panel icon the status item shows for what the last cycle found, and
// that each of them is compiled in at every size the item sends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "control/desktop.h"
#include "mail/check.h"
#include "mail/socket.h"
#include "resources/panel_icons.h"

namespace {

struct Row {
    const char *what;
    CycleOutcome outcome;
    int offline;
    CheckStep refused;
    Temporary temporary;
    int noAnswer, mail, isNew;
    const char *iconName;
    int iconId;
    int signIn;  // OAuth2's sign-in ended (velk --authorize)
};

const Row kRows[] = {
    {"empty", CYCLE_CHECKED, 0, STEP_NONE, TEMP_NO, 0, 0, 0, "velk-no-mail", IMG_PANEL_NO_MAIL, 0},
    {"mail", CYCLE_CHECKED, 0, STEP_NONE, TEMP_NO, 0, 1, 0, "velk-mail", IMG_PANEL_MAIL, 0},
    {"new mail", CYCLE_CHECKED, 0, STEP_NONE, TEMP_NO, 0, 1, 1, "velk-new-mail", IMG_PANEL_NEW_MAIL, 0},
    {"server unreachable", CYCLE_NO_CONNECTION, 0, STEP_NONE, TEMP_NO, 0, 0, 0, "velk-failed", IMG_PANEL_FAILED, 0},
    {"no network", CYCLE_NO_CONNECTION, 1, STEP_NONE, TEMP_NO, 0, 0, 0, "velk-offline", IMG_PANEL_OFFLINE, 0},
    {"PASS refused", CYCLE_CHECKED, 0, STEP_PASS, TEMP_NO, 0, 0, 0, "velk-signin", IMG_PANEL_SIGNIN, 0},
    {"IMAP LOGIN refused", CYCLE_CHECKED, 0, STEP_LOGIN, TEMP_NO, 0, 0, 0, "velk-signin", IMG_PANEL_SIGNIN, 0},
    {"token refused", CYCLE_CHECKED, 0, STEP_TOKEN, TEMP_NO, 0, 0, 0, "velk-signin", IMG_PANEL_SIGNIN, 0},
    {"OAuth2 sign-in ended", CYCLE_CHECKED, 0, STEP_TOKEN_COMMAND, TEMP_NO, 0, 0, 0, "velk-signin", IMG_PANEL_SIGNIN, 1},
    // Refused for now, or not answered: signing in again mends nothing.
    {"PASS: mailbox in use", CYCLE_CHECKED, 0, STEP_PASS, TEMP_IN_USE, 0, 0, 0, "velk-failed", IMG_PANEL_FAILED, 0},
    {"PASS not answered", CYCLE_CHECKED, 0, STEP_PASS, TEMP_NO, NO_ANSWER_SILENT, 0, 0, "velk-failed",
     IMG_PANEL_FAILED, 0},
    {"STAT refused", CYCLE_CHECKED, 0, STEP_STAT, TEMP_NO, 0, 0, 0, "velk-failed", IMG_PANEL_FAILED, 0},
};

TEST(PanelLook, IconPerState)
{
    for (const Row &row : kRows) {
        std::memset(&lastCheck, 0, sizeof lastCheck);
        lastCheck.refused = row.refused;
        lastCheck.temporary = row.temporary;
        lastCheck.noAnswer = row.noAnswer;
        lastCheck.mail = row.mail;
        lastCheck.isNew = row.isNew;
        lastCheck.signIn = row.signIn;
        sockFailure.offline = row.offline;
        ItemLook look;
        ItemLookFor(row.outcome, &look);
        EXPECT_STREQ(look.iconName, row.iconName) << row.what;
        EXPECT_EQ(look.iconId, row.iconId) << row.what;
    }
    sockFailure.offline = 0;
}

// The count beside the icon: IMAP's unseen messages, else POP3's count; none
// without mail or after a failure.
TEST(PanelLook, Label)
{
    const struct {
        CycleOutcome outcome;
        CheckStep refused;
        int mail;
        long count, unseen;
        const char *label;
    } rows[] = {
        {CYCLE_CHECKED, STEP_NONE, 1, 37, -1, "37"},   // POP3
        {CYCLE_CHECKED, STEP_NONE, 1, 120, 3, "3"},    // IMAP
        {CYCLE_CHECKED, STEP_NONE, 1, 120, 0, ""},     // IMAP, all seen
        {CYCLE_CHECKED, STEP_NONE, 1, -1, -1, ""},     // a count the reply did not give
        {CYCLE_CHECKED, STEP_NONE, 0, 0, -1, ""},
        {CYCLE_CHECKED, STEP_STAT, 1, 37, -1, ""},
        {CYCLE_NO_CONNECTION, STEP_NONE, 1, 37, -1, ""},  // the last check's count is stale
    };
    for (const auto &row : rows) {
        std::memset(&lastCheck, 0, sizeof lastCheck);
        lastCheck.refused = row.refused;
        lastCheck.mail = row.mail;
        lastCheck.count = row.count;
        lastCheck.unseen = row.unseen;
        ItemLook look;
        ItemLookFor(row.outcome, &look);
        EXPECT_STREQ(look.label, row.label) << row.count << " " << row.unseen;
    }
}

// The tooltip body's first line says in words what the notification's body
// says: the count and size, or the server's words of a refusal, never the
// raw status line nor the box's title (the title line names the step).
TEST(PanelLook, BodyInWords)
{
    const struct {
        CheckStep refused;
        Temporary temporary;
        const char *detail;
        int mail, isNew;
        long count, octets, unseen;
        const char *reply, *body;
    } rows[] = {
        {STEP_NONE, TEMP_NO, "", 1, 0, 37, 7588, -1, "+OK 37 7588", "37 messages, 7.6 kB\n"},
        {STEP_NONE, TEMP_NO, "", 1, 1, 2, 320, -1, "+OK 2 320", "2 messages, 320 bytes\n"},
        {STEP_NONE, TEMP_NO, "", 0, 0, 0, 0, -1, "+OK 0 0", "0 messages, 0 bytes\n"},
        {STEP_NONE, TEMP_NO, "", 1, 1, 120, -1, 3, "3 unseen of 120", "3 unseen of 120 messages\n"},
        {STEP_NONE, TEMP_NO, "", 1, 0, -1, -1, -1, "+OK maildrop has 2", "+OK maildrop has 2\n"},  // no numbers read
        {STEP_PASS, TEMP_NO, "-ERR <b>wrong</b>", 0, 0, -1, -1, -1, "", "-ERR &lt;b&gt;wrong&lt;/b&gt;\n"},
        {STEP_STAT, TEMP_NO, "(no answer from the server)", 0, 0, -1, -1, -1, "", "No answer from the server\n"},
        {STEP_PASS, TEMP_IN_USE, "-ERR [IN-USE] busy", 0, 0, -1, -1, -1, "",
         "-ERR [IN-USE] busy (the mailbox is in use: try again later)\n"},
    };
    for (const auto &row : rows) {
        std::memset(&lastCheck, 0, sizeof lastCheck);
        lastCheck.refused = row.refused;
        lastCheck.temporary = row.temporary;
        std::snprintf(lastCheck.detail, sizeof lastCheck.detail, "%s", row.detail);
        lastCheck.mail = row.mail;
        lastCheck.isNew = row.isNew;
        lastCheck.count = row.count;
        lastCheck.octets = row.octets;
        lastCheck.unseen = row.unseen;
        std::snprintf(lastCheck.reply, sizeof lastCheck.reply, "%s", row.reply);
        std::snprintf(lastCheck.status, sizeof lastCheck.status, "%s", row.reply);
        ItemLook look;
        ItemLookFor(CYCLE_CHECKED, &look);
        EXPECT_EQ(std::strncmp(look.body, row.body, std::strlen(row.body)), 0) << look.body;
    }
    // A failed connection: the host and port tried, and why.
    const struct {
        int offline;
        const char *why, *body;
    } failed[] = {
        {0, "connection refused", "Can't connect to mail.test, port 2110: connection refused\n"},
        {1, "network is unreachable", "No way to mail.test, port 2110: waiting for the network\n"},
    };
    for (const auto &row : failed) {
        std::memset(&lastCheck, 0, sizeof lastCheck);
        std::memset(&sockFailure, 0, sizeof sockFailure);
        std::snprintf(sockFailure.host, sizeof sockFailure.host, "mail.test");
        sockFailure.port = 2110;
        sockFailure.offline = row.offline;
        std::snprintf(sockFailure.why, sizeof sockFailure.why, "%s", row.why);
        ItemLook look;
        ItemLookFor(CYCLE_NO_CONNECTION, &look);
        EXPECT_EQ(std::strncmp(look.body, row.body, std::strlen(row.body)), 0) << look.body;
    }
    std::memset(&sockFailure, 0, sizeof sockFailure);
}

TEST(PanelLook, EveryIconAtEverySize)
{
    const int sides[PANEL_SIZES] = {16, 22, 24, 32, 48, 64};
    for (int id = IMG_PANEL_NO_MAIL; id <= IMG_PANEL_SIGNIN; id++) {
        const PanelImage *sizes = PanelImages(id);
        ASSERT_NE(sizes, nullptr) << id;
        for (int s = 0; s < PANEL_SIZES; s++) {
            EXPECT_EQ(sizes[s].side, sides[s]) << id;
            ASSERT_LE(sizes[s].side, PANEL_SIDE_MAX);
            int drawn = 0;
            for (int i = 0; i < sizes[s].side * sizes[s].side; i++)
                drawn += (sizes[s].argb[i] >> 24) != 0;
            EXPECT_GT(drawn, sizes[s].side * sizes[s].side / 8) << id << " at " << sides[s];
        }
    }
    EXPECT_EQ(PanelImages(IMG_MAIL), nullptr);  // the held pointer's images are not the panel's
}

}  // namespace
