// What the benchmarks against a real Dovecot share: starting one on a
// loopback address with a throw-away maildir of two messages, and the
// medians and figures of their table rows.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Whether something takes connections on address:port.
inline bool Accepts(const char *address, int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &sa.sin_addr);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(s);
    return ok;
}

// Dovecot in folder d, listening on address: POP3 alone in plain text, or
// (imap) IMAP and POP3 with TLS too (imaps 993, pop3s 995; d holds
// good.crt and good.key). User alice, password secret. Returns its pid once
// it takes connections, or -1.
inline pid_t StartBenchDovecot(const std::string &d, const char *address, bool imap)
{
    namespace fs = std::filesystem;
    fs::permissions(d, fs::perms(0755));
    for (const char *sub : {"/mail/alice/cur", "/mail/alice/new", "/mail/alice/tmp"})
        fs::create_directories(d + sub);
    std::ofstream(d + "/mail/alice/new/1.velk") << "From: a@example.org\nSubject: one\n\nHello.\n";
    std::ofstream(d + "/mail/alice/new/2.velk") << "From: b@example.org\nSubject: two\n\nAgain.\n";
    const passwd *nobody = getpwnam("nobody");
    if (!nobody)
        return -1;
    for (const auto &e : fs::recursive_directory_iterator(d + "/mail"))
        if (lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid) < 0)
            return -1;
    if (lchown((d + "/mail").c_str(), nobody->pw_uid, nobody->pw_gid) < 0)
        return -1;
    std::ofstream(d + "/passwd") << "alice:{PLAIN}secret\n";
    std::ofstream conf(d + "/dovecot.conf");
    conf << (imap ? "protocols = imap pop3\n" : "protocols = pop3\n") << "listen = " << address << "\n"
         << "base_dir = " << d << "/base\n"
         << "state_dir = " << d << "/state\n"
         << "log_path = " << d << "/dovecot.log\n";
    if (imap)
        conf << "ssl = yes\nssl_cert = <" << d << "/good.crt\nssl_key = <" << d << "/good.key\n";
    else
        conf << "ssl = no\n";
    conf << "disable_plaintext_auth = no\n"
            "auth_mechanisms = plain\n"
            "first_valid_uid = 1\n"
            "default_internal_user = dovecot\n"
            "default_login_user = dovenull\n"
            "mail_location = maildir:"
         << d << "/mail/%u\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << d << "/passwd\n}\n"
         << "userdb {\n  driver = static\n  args = uid=nobody gid=" << nobody->pw_gid << " home=" << d
         << "/mail/%u\n}\n";
    if (imap)
        conf << "service imap-login {\n  inet_listener imaps {\n    port = 993\n    ssl = yes\n  }\n}\n"
                "service pop3-login {\n  inet_listener pop3s {\n    port = 995\n    ssl = yes\n  }\n}\n";
    conf.close();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        execl("/usr/sbin/dovecot", "/usr/sbin/dovecot", "-F", "-c", (d + "/dovecot.conf").c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    auto ready = [&] { return imap ? Accepts(address, 143) && Accepts(address, 993) : Accepts(address, 110); };
    for (int i = 0; i < 500 && pid > 0 && !ready(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ready() ? pid : -1;
}

template <class T>
double Median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? static_cast<double>(v[n / 2]) : (static_cast<double>(v[n / 2 - 1]) + static_cast<double>(v[n / 2])) / 2;
}

// A figure with its unit, to digits places.
inline std::string Fixed(double v, const char *unit, int digits = 2)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.*f %s", digits, v, unit);
    return b;
}
