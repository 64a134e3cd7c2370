#include <gtest/gtest.h>

#include "codecs/codec.h"

TEST(PercentOf, SmallAndLargeTotals) {
    EXPECT_EQ(PercentOf(8192, 20000), 40);
    EXPECT_EQ(PercentOf(20000, 20000), 100);
    EXPECT_EQ(PercentOf(8192, 250000), 3);
}
