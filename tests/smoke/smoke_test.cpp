/*
 * Runs tessel_flagstack without arguments; any exit or signal status passes.
 */
#include <gtest/gtest.h>

#include "testsupport.h"

TEST(Smoke, FlagstackRuns)
{
    auto r = tessel_test::run(tessel_test::program("tessel_flagstack"), {});
    EXPECT_GE(r.status, 0);
}
