// A Dovecot of a test's or a benchmark's own, all in one folder: its
// configuration, a passwd-file with one user (alice, password "secret"),
// alice's maildir with the messages given, its base, state and log. It
// listens on one loopback address only. Shared by the integration tests
// (tests/integration/dovecot.cpp) and the benchmarks (bench/dovecot.h).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

struct DovecotSetup {
    std::string dir;                   // the folder: dovecot.conf, dovecot.log, passwd, mail/, base/, state/
    std::string address;               // the one address it listens on
    std::string protocols = "pop3";    // Dovecot's protocols; with "imap", IMAP on 143 too
    std::string ssl = "ssl = no\n";    // its TLS settings
    std::string settings;              // more lines of dovecot.conf
    std::string pop3Listeners;         // pop3-login listeners besides plain POP3 on 110
    std::string imapListeners;         // imap-login listeners besides plain IMAP on 143
    std::vector<std::string> messages; // alice's, as N.velk
    bool seen = false;                 // the messages are read already (in cur, flag S)
};

// Writes the folder; the maildir belongs to nobody, whom Dovecot's mail
// process runs as. Returns "" or why it could not.
inline std::string WriteDovecotFolder(const DovecotSetup &s)
{
    namespace fs = std::filesystem;
    const std::string &d = s.dir;
    const passwd *nobody = getpwnam("nobody");
    if (!nobody)
        return "no user nobody";
    std::error_code ec;
    fs::permissions(d, fs::perms(0755), ec);
    for (const char *sub : {"/mail/alice/cur", "/mail/alice/new", "/mail/alice/tmp"})
        if (!ec)
            fs::create_directories(d + sub, ec);
    if (ec)
        return d + ": " + ec.message();
    int k = 0;
    for (const std::string &m : s.messages) {
        std::string name = std::to_string(++k) + ".velk";
        std::ofstream(d + (s.seen ? "/mail/alice/cur/" + name + ":2,S" : "/mail/alice/new/" + name), std::ios::binary)
            << m;
    }
    for (const auto &e : fs::recursive_directory_iterator(d + "/mail"))
        if (lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            return "cannot give " + e.path().string() + " to nobody";
    if (lchown((d + "/mail").c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        return "cannot give " + d + "/mail to nobody";
    std::ofstream(d + "/passwd") << "alice:{PLAIN}secret\n";
    std::ofstream conf(d + "/dovecot.conf");
    conf << "protocols = " << s.protocols << "\n"
         << "listen = " << s.address << "\n"
         << "base_dir = " << d << "/base\n"
         << "state_dir = " << d << "/state\n"
         << "log_path = " << d << "/dovecot.log\n"
         << s.ssl
         << "disable_plaintext_auth = no\n"
            "auth_mechanisms = plain\n"
            "first_valid_uid = 1\n"
            "default_internal_user = dovecot\n"
            "default_login_user = dovenull\n"
         << s.settings << "mail_location = maildir:" << d << "/mail/%u\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << d << "/passwd\n}\n"
         << "userdb {\n  driver = static\n  args = uid=nobody gid=" << nobody->pw_gid << " home=" << d
         << "/mail/%u\n}\n"
         << "service pop3-login {\n  inet_listener pop3 {\n    address = " << s.address << "\n    port = 110\n  }\n"
         << s.pop3Listeners << "}\n";
    if (s.protocols.find("imap") != std::string::npos)
        conf << "service imap-login {\n  inet_listener imap {\n    address = " << s.address
             << "\n    port = 143\n  }\n"
             << s.imapListeners << "}\n";
    conf.close();
    return conf ? "" : "cannot write " + d + "/dovecot.conf";
}

// Starts Dovecot in the foreground on the folder's configuration, saying
// nothing; its pid, or -1.
inline pid_t SpawnDovecot(const std::string &dir)
{
    const std::string conf = dir + "/dovecot.conf";
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);  // a group of its own, ended whole as a service manager ends it
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        execl("/usr/sbin/dovecot", "/usr/sbin/dovecot", "-F", "-c", conf.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Whether something takes connections on address:port.
inline bool Accepts(const std::string &address, int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(s);
    return ok;
}

// Dovecot's oauth2 password database for the token mechanisms (XOAUTH2,
// OAUTHBEARER), in front of the passwd-file: every token is checked by
// introspection at the test authorization server (tests/oauth/authserver.py)
// whose address is base ("http://127.0.0.1:PORT"); mode "post" sends the
// token in a form, "get" appends it to the address. The answer names the
// user in "username" and must say "active": true. Writes
// dovecot-oauth2.conf.ext into dir and returns the lines for
// DovecotSetup::settings (a later auth_mechanisms line wins), or "" when it
// could not write.
inline std::string DovecotOAuth2Settings(const std::string &dir, const std::string &base,
                                         const std::string &mode = "post")
{
    const std::string ext = dir + "/dovecot-oauth2.conf.ext";
    std::ofstream f(ext);
    f << "introspection_mode = " << mode << "\n"
      << "introspection_url = " << base << (mode == "get" ? "/introspect?token=" : "/introspect") << "\n"
      << "force_introspection = yes\n"
         "username_attribute = username\n"
         "active_attribute = active\n"
         "active_value = true\n"
         "timeout_msecs = 10000\n";
    f.close();
    if (!f)
        return "";
    return "auth_mechanisms = plain scram-sha-256 xoauth2 oauthbearer\n"
           "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " +
           ext + "\n}\n";
}
