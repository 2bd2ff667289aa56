#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/pointer_map.h"

namespace {

using Shader::IR::PointerMap;

// A table kept from a larger use: what that use put in must be gone after
// Reset, whatever the new room, and the entries of the new use must survive
// growth past the room it asked for.
TEST(PointerMapTest, ResetForgetsAnEarlierLargerUseAndGrowthKeepsEntries) {
    std::vector<int> objects(5000);
    PointerMap<u32> map;
    struct Case {
        size_t first_use;
        size_t expected;
        size_t second_use;
    };
    constexpr std::array cases{
        Case{5000, 4, 100},   // far more than the new use asks for
        Case{5000, 0, 5000},  // no room asked, grows all the way
        Case{10, 5000, 3000}, // more room than before
    };
    for (const Case& c : cases) {
        map.Reset(c.first_use);
        for (u32 i = 0; i < c.first_use; ++i) {
            EXPECT_TRUE(map.Insert(&objects[i], i).second);
        }
        map.Reset(c.expected);
        for (u32 i = 0; i < c.first_use; ++i) {
            ASSERT_FALSE(map.Contains(&objects[i])) << "first use entry " << i;
        }
        // The second use takes the objects from the back: its keys differ
        // from the first's where the counts allow it.
        for (u32 i = 0; i < c.second_use; ++i) {
            const auto [value, added] = map.Insert(&objects[objects.size() - 1 - i], i);
            EXPECT_TRUE(added);
            EXPECT_EQ(*value, i);
        }
        for (u32 i = 0; i < c.second_use; ++i) {
            const u32* const value = map.Find(&objects[objects.size() - 1 - i]);
            ASSERT_NE(value, nullptr) << "second use entry " << i;
            EXPECT_EQ(*value, i);
            EXPECT_FALSE(map.Insert(&objects[objects.size() - 1 - i], 0).second);
        }
    }
}

} // namespace
