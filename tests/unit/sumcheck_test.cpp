/*
 * Checks the two sums by a hand-worked input, against a bytewise sum, and for working modulo 255,
 * where a stored 255 matches neither sum.
 */
#include <gtest/gtest.h>

#include "patch/sumcheck.hpp"
#include "patch_builder.hpp"

namespace molven {
namespace {

TEST(Sumcheck, AbcGivesKnownSums) {
    // 97 + 98 + 99 = 294, less 255 leaves 39; the running sums 97 + 195 + 294 = 586, less 510,
    // leave 76.
    const auto s = sumcheckOf(test::bytesOf("abc"));
    EXPECT_EQ(s.sum1, 39);
    EXPECT_EQ(s.sum2, 76);
}

TEST(Sumcheck, BulkEqualsBytewiseModulo255) {
    for (size_t n : {0u, 1u, 255u, 1000u, 5555u, 100000u}) {
        const auto data = test::randomBytes(n, static_cast<uint32_t>(n));
        const StoredSum plain = test::plainSumcheck(data);
        const auto bulk = sumcheckOf(data);
        EXPECT_EQ(bulk.sum1, plain.sum1) << n;
        EXPECT_EQ(bulk.sum2, plain.sum2) << n;
    }
}

TEST(Sumcheck, ByteZeroAnd255AreAlikeAndStored255NeverAgrees) {
    EXPECT_EQ(sumcheckOf(test::Bytes{1, 255, 7}).sum2, sumcheckOf(test::Bytes{1, 0, 7}).sum2);
    Sumcheck s;
    addBytes(s, test::randomBytes(300, 1));
    const StoredSum st = storedForm(s);
    EXPECT_TRUE(agrees(s, st));
    EXPECT_FALSE(agrees(s, StoredSum{255, st.sum2}));
    EXPECT_FALSE(agrees(s, StoredSum{st.sum1, 255}));
}

}  // namespace
}  // namespace molven
