#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // No test may sound a tone on a developer's machine, and every effect
    // goes to the log screen on standard error, terminal or not.
    setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
    setenv("VELK_UI", "log", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
