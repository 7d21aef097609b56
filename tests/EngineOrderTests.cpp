/*
 * Checks that normaliseEngineOrder turns any list into an ordering of engines 0 to 3: first
 * occurrences of valid values keep their order, duplicates and values outside 0..3 are dropped,
 * and missing engines follow in ascending order, so 2, 2, 9, 0 becomes 2, 0, 1, 3.
 */
#include "common/EngineOrder.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvor::test
{
TEST (EngineOrder, NormalisesToAPermutation)
{
    struct Case { std::vector<int> in; EngineOrder out; };
    const Case cases[] = {
        { { 0, 1, 2, 3 }, { 0, 1, 2, 3 } },
        { { 2, 2, 9, 0 }, { 2, 0, 1, 3 } },
        { { 1, 1, 1, 1 }, { 1, 0, 2, 3 } },
        { { 3, 1 }, { 3, 1, 0, 2 } },
        { {}, { 0, 1, 2, 3 } },
        { { -1, 4, 3, 3 }, { 3, 0, 1, 2 } },
        { { 3, 2, 1, 0 }, { 3, 2, 1, 0 } },
        { { 5, 1, 0, 2, 3 }, { 1, 0, 2, 3 } }, // values after the fourth kept one are ignored
    };

    for (const auto& c : cases)
        EXPECT_EQ (normaliseEngineOrder (c.in.data(), c.in.size()), c.out) << ::testing::PrintToString (c.in);
}
} // namespace talvor::test
