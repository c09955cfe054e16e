// What the benchmarks against a real Dovecot share: starting one on a
// loopback address with a throw-away maildir of two messages, and the
// medians and figures of their table rows.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/lib/dovecot_conf.h"

// Dovecot in folder d, listening on address: POP3 alone in plain text, or
// (imap) IMAP and POP3 with TLS too (imaps 993, pop3s 995; d holds
// good.crt and good.key). User alice, password secret. Returns its pid once
// it takes connections, or -1.
inline pid_t StartBenchDovecot(const std::string &d, const char *address, bool imap)
{
    DovecotSetup s;
    s.dir = d;
    s.address = address;
    s.messages = {"From: a@example.org\nSubject: one\n\nHello.\n",
                  "From: b@example.org\nSubject: two\n\nAgain.\n"};
    if (imap) {
        s.protocols = "imap pop3";
        s.ssl = "ssl = yes\nssl_cert = <" + d + "/good.crt\nssl_key = <" + d + "/good.key\n";
        s.imapListeners = "  inet_listener imaps {\n    port = 993\n    ssl = yes\n  }\n";
        s.pop3Listeners = "  inet_listener pop3s {\n    port = 995\n    ssl = yes\n  }\n";
    }
    if (!WriteDovecotFolder(s).empty())
        return -1;
    pid_t pid = SpawnDovecot(d);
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
