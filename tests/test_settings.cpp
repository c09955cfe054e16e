/*
 * Checks that DefaultSettings leaves the shared POPPort setting at 110.
 */
#include <gtest/gtest.h>
#include "config/settings.h"
TEST(Settings, Defaults) { DefaultSettings(); EXPECT_EQ(POPPort, 110); }
