/*
 * Checks that 150000000 base units format as 1.50000000, with eight decimals.
 */
#include <qt/vessarounits.h>
#include <gtest/gtest.h>
TEST(QtSmoke, Units) { EXPECT_EQ(VessaroUnits::formatAmount(VessaroUnit::VSR, 150000000), QStringLiteral("1.50000000")); }
