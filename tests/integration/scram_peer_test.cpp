// SCRAM-SHA-256 (auth = scram-sha-256) against a scripted server over the
// wire, on POP3 (AUTH after CAPA) and IMAP (AUTHENTICATE with SASL-IR):
// the server's side is computed here (RFC 5802 3, with OpenSSL) from the
// nonce velk sends, so that a right server is taken and each wrong one is
// refused in words: a wrong signature, a nonce that is not velk's with the
// server's part after it, an iteration count below RFC 7677's 4096 or
// beyond velk's bound, a malformed server-first message, an e= error. velk
// cancels the exchange ("*") and ends without waiting for an answer the
// server never gives; the password is in nothing velk sent or said.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include "netns.h"
#include "peer.h"
#include "tests/lib/settings_file.h"
#include "velk_process.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char *PASSWORD = "s3cret-Pw";
const std::string SALT = "velk-test-salt!!";

std::string B64(const std::string &bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Unb64(const std::string &text)
{
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (n < 0 || text.empty())
        return "";
    // EVP_DecodeBlock counts the padding's bytes too.
    size_t pad = text.size() >= 2 && text.compare(text.size() - 2, 2, "==") == 0 ? 2 : text.back() == '=' ? 1 : 0;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string Hmac(const std::string &key, const std::string &data)
{
    unsigned char out[32];
    unsigned len = sizeof out;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
         data.size(), out, &len);
    return std::string(reinterpret_cast<char *>(out), len);
}

// The server's side of one exchange (RFC 5802 3), from the client's words.
struct ScramServer {
    std::string clientFirstBare, serverFirst, nonce;  // nonce: the client's
    int iterations = 4096;

    // The client-first message's base64 is the last word of its line.
    void TakeClientFirst(const std::string &line)
    {
        std::string first = Unb64(line.substr(line.rfind(' ') + 1));
        clientFirstBare = first.rfind("n,,", 0) == 0 ? first.substr(3) : first;
        size_t r = clientFirstBare.find(",r=");
        nonce = r == std::string::npos ? "" : clientFirstBare.substr(r + 3);
    }
    // v= when the client's proof is right, else e=invalid-proof; wrongSig: a
    // signature that is not the server's.
    std::string Final(const std::string &line, bool wrongSig)
    {
        std::string final = Unb64(line);
        size_t p = final.rfind(",p=");
        if (p == std::string::npos)
            return "e=invalid-encoding";
        std::string withoutProof = final.substr(0, p), proof = Unb64(final.substr(p + 3));
        std::string auth = clientFirstBare + "," + serverFirst + "," + withoutProof;
        unsigned char salted[32];
        PKCS5_PBKDF2_HMAC(PASSWORD, static_cast<int>(std::strlen(PASSWORD)),
                          reinterpret_cast<const unsigned char *>(SALT.data()), static_cast<int>(SALT.size()),
                          iterations, EVP_sha256(), sizeof salted, salted);
        std::string key(reinterpret_cast<char *>(salted), sizeof salted);
        std::string clientKey = Hmac(key, "Client Key");
        unsigned char stored[32];
        SHA256(reinterpret_cast<const unsigned char *>(clientKey.data()), clientKey.size(), stored);
        std::string clientSig = Hmac(std::string(reinterpret_cast<char *>(stored), sizeof stored), auth);
        std::string expected(32, '\0');
        for (size_t i = 0; i < 32; i++)
            expected[i] = static_cast<char>(clientKey[i] ^ clientSig[i]);
        if (proof != expected)
            return "e=invalid-proof";
        return "v=" + (wrongSig ? B64(std::string(32, 'x')) : B64(Hmac(Hmac(key, "Server Key"), auth)));
    }
};

struct Row {
    const char *name;
    // The server-first message; %r: the client's nonce. Not base64 when it
    // begins with '!': sent as it stands.
    const char *first;
    const char *last;     // the server-final message: "right", "wrong" (a signature), or an e= text; null: none
    const char *message;  // what --check --json says; null: the check succeeds
    int status = 4;               // --check's exit status then
    const char *error = "sasl";   // and its JSON error
};

void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name;
}

#define SALTED ",s=dmVsay10ZXN0LXNhbHQhIQ=="  // base64 of SALT
const Row ROWS[] = {
    {"right", "r=%rSRV" SALTED ",i=4096", "right", nullptr},
    {"wrong_signature", "r=%rSRV" SALTED ",i=4096", "wrong",
     "the server's SCRAM signature is wrong: it does not know the password; refused, since it may be another server "
     "posing as it"},
    {"server_error", "r=%rSRV" SALTED ",i=4096", "e=other-error", "the server ended SCRAM with an error: other-error"},
    // RFC 5802 7: the proof refused is the password refused, said as such.
    {"invalid_proof", "r=%rSRV" SALTED ",i=4096", "e=invalid-proof", "the server refused the password: SCRAM invalid-proof",
     3, "pass"},
    {"nonce_not_velks", "r=SRVNONCE%r" SALTED ",i=4096", nullptr, "the server's SCRAM nonce does not begin with velk's"},
    {"nonce_without_the_servers", "r=%r" SALTED ",i=4096", nullptr,
     "the server's SCRAM nonce does not begin with velk's"},
    {"iterations_below_4096", "r=%rSRV" SALTED ",i=4095", nullptr,
     "the server's SCRAM iteration count 4095 is below the 4096 RFC 7677 asks for"},
    {"iterations_beyond_a_million", "r=%rSRV" SALTED ",i=1000001", nullptr,
     "the server's SCRAM iteration count is beyond a million"},
    {"no_salt", "r=%rSRV,i=4096", nullptr, "the server's SCRAM challenge lacks its nonce, salt or iteration count"},
    {"not_attributes", "hello there", nullptr,
     "the server's SCRAM challenge lacks its nonce, salt or iteration count"},
    {"not_base64", "!this is not base64", nullptr, "the server's challenge is not base64"},
};

struct Protocol {
    const char *name, *scheme;
    int port;
};

void PrintTo(const Protocol &p, std::ostream *os)
{
    *os << p.name;
}
const Protocol PROTOCOLS[] = {{"pop3", "", 110}, {"imap", "imap+insecure://", 143}};

class ScramPeer : public testing::TestWithParam<std::tuple<Protocol, Row>> {};

TEST_P(ScramPeer, RefusesEachWrongServerInWords)
{
    const Protocol &p = std::get<0>(GetParam());
    const Row &row = std::get<1>(GetParam());
    const bool imap = p.port == 143;
    const std::string address = LoopbackAddress(245);
    auto server = std::make_shared<ScramServer>();
    std::string first = row.first;
    auto challenge = [&, server](const std::string &line) {
        server->TakeClientFirst(line);
        std::string text = first;
        if (size_t at = text.find("%r"); at != std::string::npos)
            text.replace(at, 2, server->nonce);
        server->serverFirst = text;
        return text[0] == '!' ? "+ " + text.substr(1) : "+ " + B64(text);
    };
    const std::string last = row.last ? row.last : "";
    auto final = [server, last](const std::string &line) {
        std::string word = last == "right" || last == "wrong" ? server->Final(line, last == "wrong") : last;
        return "+ " + B64(word);
    };
    PeerConn c;
    std::vector<std::string> want;
    if (imap) {
        c.steps.push_back({PeerStep::SEND, "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=SCRAM-SHA-256] ready\r\n"});
    } else {
        c.steps.push_back({PeerStep::SEND, "+OK POP3 ready\r\n"});
        c.steps.push_back({PeerStep::EXPECT, "CAPA"});
        c.steps.push_back({PeerStep::SEND, "+OK\r\nSASL SCRAM-SHA-256\r\n.\r\n"});
        want.push_back("CAPA");
    }
    PeerStep step{PeerStep::REPLY, ""};
    step.reply = challenge;
    c.steps.push_back(step);
    want.push_back(imap ? "a1 AUTHENTICATE SCRAM-SHA-256 <client-first>" : "AUTH SCRAM-SHA-256 <client-first>");
    if (row.last) {
        step.reply = final;
        c.steps.push_back(step);
        want.push_back("<client-final>");
    }
    if (row.message) {
        // Cancelled; the server never answers, and velk does not wait for it.
        c.steps.push_back({PeerStep::EXPECT, "*"});
        want.push_back("*");
    } else {
        c.steps.push_back({PeerStep::EXPECT, ""});
        want.push_back("");
        if (imap) {
            c.steps.push_back({PeerStep::SEND, "a1 OK [CAPABILITY IMAP4rev1] logged in\r\n"});
            c.steps.push_back({PeerStep::EXPECT, "a2 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)"});
            c.steps.push_back({PeerStep::SEND, "* STATUS INBOX (MESSAGES 3 UNSEEN 2 UIDNEXT 4 UIDVALIDITY 5)\r\n"
                                               "a2 OK\r\n"});
            c.steps.push_back({PeerStep::EXPECT, "a3 LOGOUT"});
            want.insert(want.end(), {"a2 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)", "a3 LOGOUT"});
        } else {
            c.steps.push_back({PeerStep::SEND, "+OK logged in\r\n"});
            c.steps.push_back({PeerStep::EXPECT, "STAT"});
            c.steps.push_back({PeerStep::SEND, "+OK 2 320\r\n"});
            c.steps.push_back({PeerStep::EXPECT, "QUIT"});
            c.steps.push_back({PeerStep::SEND, "+OK bye\r\n"});
            want.insert(want.end(), {"STAT", "QUIT"});
        }
    }
    Peer peer(address, p.port, {c}, 1);
    VELK_LISTEN_OR_SKIP(peer.Start());
    TempDir tmp(std::string("scram-") + p.name + "-" + row.name);
    const std::string dir = tmp.path + "/velk";
    fs::create_directories(dir);
    ASSERT_TRUE(WriteSettingsFile(dir, SettingsBytes(p.scheme + address, "alice", PASSWORD, FLAG_DEFAULTS)));
    std::ofstream(dir + "/velk.conf") << "auth = scram-sha-256\n";
    chmod((dir + "/velk.conf").c_str(), 0600);
    VelkOptions o;
    o.dir = dir;
    o.args = {"--check", "--json"};
    o.rate = 0;
    o.env["XDG_STATE_HOME"] = tmp.path + "/state";
    VelkResult r = RunVelk(o, 30);
    peer.Stop();
    ASSERT_FALSE(r.timedOut) << r.err;
    json j = json::parse(r.out, nullptr, false);
    if (row.message) {
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_EQ(j["error"], row.error) << r.out;
        EXPECT_NE(j["message"].get<std::string>().find(row.message), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(j["count"], imap ? 3 : 2) << r.out;
    }
    ASSERT_EQ(peer.Records().size(), 1u);
    std::vector<std::string> got = peer.Records()[0].lines;
    for (std::string &line : got) {
        EXPECT_EQ(line.find(PASSWORD), std::string::npos) << line;
        EXPECT_EQ(Unb64(line.substr(line.rfind(' ') + 1)).find(PASSWORD), std::string::npos) << line;
        if (line.rfind("AUTH SCRAM-SHA-256 ", 0) == 0 || line.rfind("a1 AUTHENTICATE SCRAM-SHA-256 ", 0) == 0)
            line = line.substr(0, line.rfind(' ') + 1) + "<client-first>";
        else if (Unb64(line).rfind("c=biws,r=", 0) == 0)
            line = "<client-final>";
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ((r.out + r.err).find(PASSWORD), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, ScramPeer, testing::Combine(testing::ValuesIn(PROTOCOLS), testing::ValuesIn(ROWS)),
                         [](const testing::TestParamInfo<std::tuple<Protocol, Row>> &i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

}  // namespace
