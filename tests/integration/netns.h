// What main() found out about the test's network (see main.cpp).
#pragma once

#include <string>

extern std::string g_netnsNote;  // empty, or why the private network is missing
extern bool g_userNamespace;     // root only inside a user namespace

// The loopback address a test listens on: 127.0.0.N, N chosen per test so
// that tests never share one even on the host's loopback.
inline std::string LoopbackAddress(int n)
{
    return "127.0.0." + std::to_string(n);
}
