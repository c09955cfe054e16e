// A real Dovecot started for a test: plain text login from a passwd-file,
// a throw-away maildir with two unseen messages, listening only on one
// loopback address (POP3 on 110, IMAP on 143 when asked), everything under
// a temporary directory. Shared by the POP3 and the IMAP tests.
#pragma once

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/lib/settings_file.h"
#include "velk_process.h"

extern const char *const DOVECOT_MESSAGES[2];

// POP3 counts a message's octets with CR LF line ends (RFC 1939, 11).
size_t Octets(const std::string &m);

// Why Dovecot cannot run here, or "".
std::string DovecotCannotRun();

// The address of the running test's Dovecot: one of its own, 127.0.0.200
// and up, counted over every suite whose name holds "Dovecot".
std::string DovecotAddress();

class DovecotServer : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs velk /n with the given password (ReportErrors on) until its log
    // holds `lines` lines and Dovecot's log holds `mark`.
    VelkResult Poll(const std::string &password, size_t lines, const std::string &mark,
                    const std::string &serverText = "", const std::map<std::string, std::optional<std::string>> &env = {});

    // velk --check once, with its status file in the test's directory.
    VelkResult Check(const std::string &password, std::vector<std::string> args, const std::string &serverText = "",
                     const std::map<std::string, std::optional<std::string>> &env = {});

    // Dovecot ended (SIGTERM: its sessions are told BYE) and waited for;
    // started again with the same settings, waited for until it listens.
    void StopDovecot();
    void StartDovecot();

    // The settings file velk reads in dir: server (this Dovecot's address
    // when empty), user alice, password, flags (FLAG_ bits).
    void WriteSettings(const std::string &dir, const std::string &serverText, const std::string &password,
                       unsigned flags);

    // A message written into alice's maildir as a delivery does it (tmp,
    // then new), owned by the mail user; seen: into cur with the S flag.
    void Deliver(const std::string &name, const std::string &message, bool seen = false);

    // doveadm with this instance's settings; returns its exit status, with
    // what it said in *output; *input on its standard input (doveadm save).
    int Doveadm(const std::vector<std::string> &args, std::string *output = nullptr,
                const std::string *input = nullptr);

    // alice's logins in Dovecot's log so far.
    size_t Logins() const { return Count(ReadFile(log), "Login: user=<alice>"); }

    std::string address = DovecotAddress();
    std::string protocols = "pop3";  // Dovecot's protocols
    int port = 110;                  // the port whose listener says Dovecot is up
    std::string ssl = "ssl = no\n";  // Dovecot's TLS settings
    std::string listeners;           // pop3-login listeners besides plain POP3 on 110
    std::string imapListeners;       // imap-login listeners besides plain IMAP on 143
    bool messagesSeen = false;       // the two messages are read already
    std::string settings;            // more lines of dovecot.conf (a later line wins over an earlier one)
    TempDir tmp{"dovecot"};
    std::string log = tmp.path + "/dovecot.log";
    pid_t server = -1;
};

// The same Dovecot with IMAP instead of POP3, up once 143 listens.
class DovecotImap : public DovecotServer {
protected:
    void SetUp() override
    {
        protocols = "imap";
        port = 143;
        DovecotServer::SetUp();
    }
    std::string Insecure() const { return "imap+insecure://" + address; }
};
