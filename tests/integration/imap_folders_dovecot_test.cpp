// Folders beyond INBOX against a real Dovecot (Maildir++ subfolders, "/"
// as the hierarchy separator, one named in modified UTF-7): --check counts
// each and says a folder that is not there; an idling velk is told each
// delivery into the other folders at once (NOTIFY: the interval is a
// minute, the test's limit 20 s), each once; no flag is ever changed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "dovecot.h"
#include "velk_process.h"

using nlohmann::json;

namespace {

class DovecotFolders : public DovecotImap {
protected:
    void SetUp() override
    {
        settings = "namespace inbox {\n  inbox = yes\n  separator = /\n}\nmailbox_list_index = yes\n";
        DovecotImap::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char *box : {"Lists/velk", "Entw\xc3\xbcrfe", "Archive"})
            ASSERT_EQ(Doveadm({"mailbox", "create", "-u", "alice", box}, &said), 0) << said;
        Save("Lists/velk", "From: l@example.org\nSubject: list\n\nOn the list.\n");
    }

    // A message saved into a folder by Dovecot itself, as its delivery does.
    void Save(const std::string &box, const std::string &message)
    {
        ASSERT_EQ(Doveadm({"save", "-u", "alice", "-m", box}, &said, &message), 0) << said;
    }

    // Each folder's flags, "uid=N flags=..." lines, as doveadm fetch says them.
    std::string Flags()
    {
        std::string all;
        for (const char *box : {"INBOX", "Lists/velk", "Entw\xc3\xbcrfe", "Archive"}) {
            std::string out;
            Doveadm({"fetch", "-u", "alice", "uid flags", "mailbox", box, "all"}, &out);
            all += std::string(box) + ":\n" + out;
        }
        return all;
    }

    void WriteConf(const std::string &dir, const std::string &lines)
    {
        std::ofstream(dir + "/velk.conf") << lines;
        ASSERT_EQ(chmod((dir + "/velk.conf").c_str(), 0600), 0);
    }

    std::string said;
};

TEST_F(DovecotFolders, CheckCountsEachFolder)
{
    ASSERT_NE(Flags().find("Lists/velk:\nuid: 1\nflags: "), std::string::npos) << Flags();
    const std::string dir = tmp.path + "/velk-check";
    WriteSettings(dir, Insecure() + "/Lists/velk", "secret", FLAG_DEFAULTS);
    WriteConf(dir, "folders = INBOX, Entw\xc3\xbcrfe, Gone, Archive\n");
    VelkOptions o;
    o.dir = dir;
    o.args = {"--check", "--json"};
    o.rate = 0;
    o.env["XDG_STATE_HOME"] = tmp.path + "/state";
    VelkResult r = RunVelk(o, 20);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err << "Dovecot's log:\n" << ReadFile(log);
    json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["unseen"], 3);
    EXPECT_EQ(j["count"], 3);
    EXPECT_EQ(j["new"], true);
    EXPECT_EQ(j["status"], "3 unseen of 3");
    ASSERT_EQ(j["folders"].size(), 5u) << r.out;
    EXPECT_EQ(j["folders"][0], json({{"name", "Lists/velk"}, {"count", 1}, {"unseen", 1}, {"new", true}}));
    EXPECT_EQ(j["folders"][1], json({{"name", "INBOX"}, {"count", 2}, {"unseen", 2}, {"new", true}}));
    EXPECT_EQ(j["folders"][2], json({{"name", "Entw\xc3\xbcrfe"}, {"count", 0}, {"unseen", 0}, {"new", false}}));
    EXPECT_EQ(j["folders"][3]["name"], "Gone");
    EXPECT_NE(j["folders"][3]["error"].get<std::string>().find("doesn't exist"), std::string::npos) << r.out;
    EXPECT_EQ(j["folders"][4]["name"], "Archive");
    EXPECT_NE(r.err.find("velk: folder \"Gone\" is not watched: NO Mailbox doesn't exist"), std::string::npos) << r.err;
    // Again: nothing new; then a message into Entwürfe is, and only there.
    o.args = {"--check"};
    r = RunVelk(o, 20);
    EXPECT_EQ(r.status, 0) << r.err;
    Save("Entw\xc3\xbcrfe", "From: e@example.org\nSubject: draft\n\nA draft.\n");
    o.args = {"--check", "--json"};
    r = RunVelk(o, 20);
    j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["new"], true);
    EXPECT_EQ(j["folders"][0]["new"], false);
    EXPECT_EQ(j["folders"][1]["new"], false);
    EXPECT_EQ(j["folders"][2], json({{"name", "Entw\xc3\xbcrfe"}, {"count", 1}, {"unseen", 1}, {"new", true}}));
    // Nothing was marked, moved or removed.
    std::string after = Flags();
    EXPECT_EQ(after.find("\\Seen"), std::string::npos) << after;
    size_t uids = 0;
    for (size_t at = 0; (at = after.find("uid: ", at)) != std::string::npos; at++)
        uids++;
    EXPECT_EQ(uids, 4u) << after;
}

// Deliveries into two folders that are not the one idled on, while velk
// idles: each told at once, each once, on the one connection. (Dovecot 2.3's
// NOTIFY finds no name beyond ASCII, and says no STATUS for it: velk asks
// for that one at each renewal instead, which the unit and scenario tests
// show.)
TEST_F(DovecotFolders, PushTellsEachFolder)
{
    const std::string dir = tmp.path + "/velk";
    WriteSettings(dir, Insecure(), "secret", FLAG_DEFAULTS | FLAG_ERRORS);
    WriteConf(dir, "folders = Lists/velk, Archive, Entw\xc3\xbcrfe\n");
    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = 0;
    int stage = 0;
    VelkResult r = RunVelk(o, 20, [&](const std::string &err) {
        size_t n = SplitLines(err).size();
        if (stage == 0 && n >= 4) {
            stage = 1;
            Save("Lists/velk", "From: m@example.org\nSubject: two\n\nSecond on the list.\n");
        } else if (stage == 1 && n >= 7) {
            stage = 2;
            Save("Archive", "From: a@example.org\nSubject: kept\n\nKept.\n");
        }
        return stage == 2 && n >= 10;
    });
    ASSERT_TRUE(r.stopped) << r.err << "\nDovecot's log:\n" << ReadFile(log);
    auto box = [](const std::string &status) {
        return "velk: box \"Ondrel v1.2\" 0x1030: You have New Mail!!\\n  " + status;
    };
    std::vector<std::string> want = {
        "velk: pointer 202 500 ms", "velk: pointer 204 5000 ms", "velk: tone 420 Hz 200 ms", box("3 unseen of 3"),
        "velk: pointer 204 5000 ms", "velk: tone 420 Hz 200 ms", box("4 unseen of 4"),
        "velk: pointer 204 5000 ms", "velk: tone 420 Hz 200 ms", box("5 unseen of 5"),
    };
    EXPECT_EQ(SplitLines(r.err), want) << "Dovecot's log:\n" << ReadFile(log);
    EXPECT_EQ(Logins(), 1u) << ReadFile(log);
    std::string flags = Flags();
    EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << flags;
}

}  // namespace
