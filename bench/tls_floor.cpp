// velk_tls_floor PORT N: the TLS floor as a process of its own, for the
// memory rows: N checks against 127.0.0.1:PORT (trusting SSL_CERT_FILE),
// then on standard error its memory of its own after the first check and
// after the last ("RssAnon1: N kB", "RssAnon: N kB") and its peak resident
// memory ("VmHWM: N kB").
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/tls.h"

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    int port = std::atoi(argv[1]);
    long n = std::atol(argv[2]);
    int failed = 0;
    for (long i = 0; i < n; i++) {
        failed |= TlsFloorCheck(port);
        if (i == 0 || i == n - 1) {
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("RssAnon:", 0) == 0)
                    std::fprintf(stderr, "%s%s\n", i == 0 ? "RssAnon1:" : "RssAnon:", line.c_str() + 8);
                else if (line.rfind("VmHWM:", 0) == 0 && i == n - 1)
                    std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    return failed ? 1 : 0;
}
