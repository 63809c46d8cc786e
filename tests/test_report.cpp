/*
 * Runs the tool with no arguments and expects exit status 2.
 */
#include <gtest/gtest.h>

#include "support.h"

TEST(Smoke, UsageWithoutArguments) {
    RunResult r = run_tool({});
    EXPECT_EQ(r.status, 2);
}
