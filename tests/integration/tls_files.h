// What the TLS and name lookup tests set up around velk: certificates made
// with openssl, and the test's own /etc/hosts or /etc/resolv.conf.
#pragma once

#include <map>
#include <string>

// Runs tls/make_certs.sh into dir for the names in san. "" or why not.
std::string MakeCerts(const std::string &dir, const std::string &san);

// Puts files (path -> contents) over the system's in a mount namespace of
// this process, seen by every process it starts from now on. "" or why not.
std::string PrivateFiles(const std::map<std::string, std::string> &files, const std::string &scratch);
