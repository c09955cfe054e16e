// The preview against a real Dovecot (dovecot.h), POP3 and IMAP: what velk
// fetches (Dovecot's own counts in its logout line: headers, never a body,
// TOP only for the new messages) and that no step marks, moves or deletes
// anything a check without the preview would not. The maildir is read
// straight (a message's folder, new or cur, and its flags after ":2,"): a
// doveadm call would itself open the mailbox.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

#include "dovecot.h"
#include "velk_process.h"

namespace fs = std::filesystem;

namespace {

// Each message of alice's maildir by its name: "new", or "cur:FLAGS".
std::map<std::string, std::string> Maildir(const std::string &box)
{
    std::map<std::string, std::string> m;
    for (const char *sub : {"new", "cur"})
        for (const auto &e : fs::directory_iterator(box + "/" + sub)) {
            std::string name = e.path().filename().string();
            size_t colon = name.find(':');
            std::string flags = colon == std::string::npos ? "" : name.substr(colon);
            m[name.substr(0, colon)] = std::string(sub) + flags;
        }
    return m;
}

std::string Shown(const std::map<std::string, std::string> &m)
{
    std::string s;
    for (const auto &[name, where] : m)
        s += name + "=" + where + " ";
    return s;
}

// The logout lines of Dovecot's log from offset on.
std::vector<std::string> Logouts(const std::string &log, size_t from)
{
    std::vector<std::string> lines;
    std::string text = log.substr(from < log.size() ? from : log.size());
    for (size_t at = 0; (at = text.find("counts:", at)) != std::string::npos;) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

class PreviewDovecot : public DovecotServer {
protected:
    void SetUp() override
    {
        // Dovecot's counts of each session: what it fetched and deleted.
        settings = "imap_logout_format = counts: hdr=%{fetch_hdr_count} body=%{fetch_body_count} "
                   "deleted=%{deleted} expunged=%{expunged}\n"
                   "pop3_logout_format = counts: top=%t retr=%r del=%d\n";
        DovecotServer::SetUp();
    }
    // velk --check with the preview on or off (velk.conf beside the settings).
    VelkResult CheckWith(bool preview, const std::string &text)
    {
        const std::string dir = tmp.path + "/velk-check";
        fs::create_directories(dir);
        std::string conf = dir + "/velk.conf";
        std::ofstream(conf) << "preview = " << (preview ? "yes" : "no") << "\n";
        chmod(conf.c_str(), 0600);
        size_t from = ReadFile(log).size();
        VelkResult r = Check("secret", {"--check"}, text);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.err, "") << "Dovecot's log:\n" << ReadFile(log);
        // Each check's session ends before velk does; its line follows.
        for (int i = 0; i < 500 && Logouts(ReadFile(log), from).empty(); i++)
            usleep(10000);
        std::vector<std::string> said = Logouts(ReadFile(log), from);
        counts = said.empty() ? "(no logout line)" : said.back();
        return r;
    }
    std::string Box() const { return tmp.path + "/mail/alice"; }
    std::string counts;  // the last check's session's line
};

class PreviewDovecotImap : public PreviewDovecot {
protected:
    void SetUp() override
    {
        protocols = "imap";
        port = 143;
        PreviewDovecot::SetUp();
    }
};

// Message n's placement after a check with the preview is the one a check
// without it gives the next message; the others are left as they were.
TEST_F(PreviewDovecot, Pop3TopsOnlyTheNewAndMovesNothing)
{
    const std::string url = "pop3+insecure://" + address;
    EXPECT_EQ(CheckWith(false, url).status, 0);
    EXPECT_EQ(counts, "counts: top=0 retr=0 del=0");
    auto before = Maildir(Box());
    // No UIDs kept yet: the messages there are all new to the preview.
    Deliver("3.velk", "From: c@example.org\nSubject: three\n\nThird.\n");
    EXPECT_EQ(CheckWith(true, url).status, 0);
    EXPECT_EQ(counts, "counts: top=3 retr=0 del=0");
    auto after = Maildir(Box());
    for (const auto &[name, where] : before)
        EXPECT_EQ(after[name], where) << name << ": " << Shown(after);
    // From now on only what came since.
    Deliver("4.velk", "From: d@example.org\nSubject: four\n\nFourth.\n");
    EXPECT_EQ(CheckWith(true, url).status, 0);
    EXPECT_EQ(counts, "counts: top=1 retr=0 del=0");
    Deliver("5.velk", "From: e@example.org\nSubject: five\n\nFifth.\n");
    EXPECT_EQ(CheckWith(false, url).status, 0);
    EXPECT_EQ(counts, "counts: top=0 retr=0 del=0");
    auto last = Maildir(Box());
    EXPECT_EQ(last.size(), 5u) << Shown(last);
    EXPECT_EQ(last["3.velk"], last["5.velk"]) << Shown(last);
    EXPECT_EQ(last["4.velk"], last["5.velk"]) << Shown(last);
    for (const auto &[name, where] : last)
        EXPECT_EQ(where.find('S'), std::string::npos) << name << " marked seen: " << Shown(last);
    // Not new: nothing is asked.
    EXPECT_EQ(CheckWith(true, url).status, 0);
    EXPECT_EQ(counts, "counts: top=0 retr=0 del=0");
    EXPECT_EQ(Maildir(Box()), last);
}

TEST_F(PreviewDovecotImap, CheckFetchesHeadersOnlyAndMarksNothing)
{
    const std::string url = "imap+insecure://" + address;
    EXPECT_EQ(CheckWith(false, url).status, 0);
    EXPECT_EQ(counts, "counts: hdr=0 body=0 deleted=0 expunged=0");
    auto before = Maildir(Box());
    Deliver("3.velk", "From: c@example.org\nSubject: three\n\nThird.\n");
    EXPECT_EQ(CheckWith(true, url).status, 0);
    EXPECT_EQ(counts, "counts: hdr=1 body=0 deleted=0 expunged=0");
    auto after = Maildir(Box());
    for (const auto &[name, where] : before)
        EXPECT_EQ(after[name], where) << name << ": " << Shown(after);
    Deliver("4.velk", "From: d@example.org\nSubject: four\n\nFourth.\n");
    EXPECT_EQ(CheckWith(false, url).status, 0);
    auto last = Maildir(Box());
    EXPECT_EQ(last["3.velk"], last["4.velk"]) << Shown(last);
    for (const auto &[name, where] : last)
        EXPECT_EQ(where.find('S'), std::string::npos) << name << " marked seen: " << Shown(last);
    // Nothing new: no header asked.
    EXPECT_EQ(CheckWith(true, url).status, 0);
    EXPECT_EQ(counts, "counts: hdr=0 body=0 deleted=0 expunged=0");
    EXPECT_EQ(Maildir(Box()), last);
}

// Under IDLE: the delivered message's headers come with the count, and
// nothing is marked; one session all along.
TEST_F(PreviewDovecotImap, IdleFetchesTheNewHeaderAndMarksNothing)
{
    const std::string dir = tmp.path + "/velk";
    WriteSettings(dir, "imap+insecure://" + address, "secret", FLAG_DEFAULTS | FLAG_ERRORS);
    std::ofstream(dir + "/velk.conf") << "preview = yes\n";
    chmod((dir + "/velk.conf").c_str(), 0600);
    VelkOptions o;
    o.dir = dir;
    o.args = {"/n"};
    o.rate = 0;
    int stage = 0;
    std::map<std::string, std::string> idle;
    VelkResult r = RunVelk(o, 20, [&](const std::string &err) {
        size_t n = SplitLines(err).size();
        if (stage == 0 && n >= 4) {
            stage = 1;
            idle = Maildir(Box());
            Deliver("3.velk", "From: c@example.org\nSubject: three\n\nThird.\n");
        }
        return stage == 1 && n >= 7;
    });
    ASSERT_TRUE(r.stopped) << r.err << "\nDovecot's log:\n" << ReadFile(log);
    auto last = Maildir(Box());
    for (const auto &[name, where] : idle)
        EXPECT_EQ(last[name], where) << name << ": " << Shown(last);
    for (const auto &[name, where] : last)
        EXPECT_EQ(where.find('S'), std::string::npos) << name << " marked seen: " << Shown(last);
    // velk was ended: its session's line says what it fetched.
    for (int i = 0; i < 500 && Logouts(ReadFile(log), 0).empty(); i++)
        usleep(10000);
    std::vector<std::string> said = Logouts(ReadFile(log), 0);
    ASSERT_EQ(said.size(), 1u) << ReadFile(log);
    // The first check's two, then the delivered one's.
    EXPECT_EQ(said[0], "counts: hdr=3 body=0 deleted=0 expunged=0") << ReadFile(log);
}

}  // namespace
