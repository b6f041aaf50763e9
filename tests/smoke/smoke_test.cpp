/*
 * Checks that the compiler runs in C++20 mode or later.
 */
#include <gtest/gtest.h>

TEST(Smoke, ToolchainIsCxx20) { EXPECT_GE(__cplusplus, 202002L); }
