#include <csignal>

#include "control/startup.h"

int main(int argc, char **argv)
{
    // A server or a log reader that has gone away is a failed write, never
    // the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    return VelkMain(argc, argv);
}
