#include "control/startup.h"

int main(int argc, char **argv)
{
    return VelkMain(argc, argv);
}
