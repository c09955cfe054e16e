// velk_tls_floor PORT N: the TLS floor as a process of its own, for the
// memory rows: N checks against 127.0.0.1:PORT (trusting SSL_CERT_FILE),
// then its peak resident memory on standard error ("VmHWM: N kB").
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
    for (long i = 0; i < n; i++)
        failed |= TlsFloorCheck(port);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            std::fprintf(stderr, "%s\n", line.c_str());
    return failed ? 1 : 0;
}
