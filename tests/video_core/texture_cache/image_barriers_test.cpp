/*
 * Drives GetBarriers over a small image and checks both what it emits and what it remembers. The
 * state is kept either as one entry for the whole image or, once a partial range is asked for, as
 * one entry per level and layer; a whole-image request folds it back. Each test issues a sequence
 * of requests against the same state, so the order of the calls decides the expected barriers.
 */
#include "video_core/texture_cache/image.h"

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"

namespace VideoCore {
namespace {

using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;
using Stage = vk::PipelineStageFlagBits2;

// GoogleTest builds a new fixture for each test, so every test starts from a default BackingState
// and an empty barrier list.
struct BarrierFixture : ::testing::Test {
    // A 3-level, 2-layer colour image.
    const BarrierTarget target{vk::Image{reinterpret_cast<VkImage>(std::uintptr_t{0x1234})},
                               vk::ImageAspectFlagBits::eColor, 3, 2};
    BackingState state;
    // GetBarriers appends and does not clear, so the sizes checked below are running totals unless
    // a test clears the list itself.
    ImageBarriers barriers;

    // Without a range the request covers the whole image. This is the read-only state; CopyTo asks
    // for a write state, which is treated differently when repeated.
    void Read(std::optional<SubresourceRange> range = std::nullopt) {
        GetBarriers(state, target, barriers, Layout::eShaderReadOnlyOptimal, Access::eShaderRead,
                    Stage::eFragmentShader, range);
    }
    void CopyTo(std::optional<SubresourceRange> range = std::nullopt) {
        GetBarriers(state, target, barriers, Layout::eTransferDstOptimal, Access::eTransferWrite,
                    Stage::eTransfer, range);
    }
};

TEST_F(BarrierFixture, WholeImage) {
    Read();
    ASSERT_EQ(barriers.size(), 1u);
    const vk::ImageMemoryBarrier2& b = barriers[0];
    // A fresh state has no earlier access to name, so the source side is all commands, no access
    // and an undefined layout.
    EXPECT_EQ(b.srcStageMask, vk::PipelineStageFlags2{Stage::eAllCommands});
    EXPECT_EQ(b.srcAccessMask, vk::AccessFlags2{});
    EXPECT_EQ(b.oldLayout, Layout::eUndefined);
    EXPECT_EQ(b.dstStageMask, vk::PipelineStageFlags2{Stage::eFragmentShader});
    EXPECT_EQ(b.dstAccessMask, vk::AccessFlags2{Access::eShaderRead});
    EXPECT_EQ(b.newLayout, Layout::eShaderReadOnlyOptimal);
    EXPECT_EQ(b.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    EXPECT_EQ(b.dstQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    EXPECT_EQ(b.image, target.image);
    EXPECT_EQ(b.subresourceRange,
              (vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0,
                                         VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS}));

    // The same read-only state again needs nothing.
    Read();
    EXPECT_EQ(barriers.size(), 1u);
    // A write state needs a barrier even when it is already held.
    CopyTo();
    CopyTo();
    EXPECT_EQ(barriers.size(), 3u);
    // Index 2 is the barrier of the second CopyTo, whose old layout equals its new one: it orders
    // the two writes without changing the layout.
    EXPECT_EQ(barriers[2].oldLayout, Layout::eTransferDstOptimal);
    // The full range counts as the whole image.
    Read(SubresourceRange{0, 0, 3, 2});
    EXPECT_EQ(barriers.size(), 4u);
    EXPECT_TRUE(state.subresource_states.empty());
}

TEST_F(BarrierFixture, PartialThenWhole) {
    CopyTo(SubresourceRange{1, 0, 1, 2});
    // The partial request splits the state into 3 levels x 2 layers = 6 entries. They are stored
    // level by level, so level 1, layer 0 is at 1 * 2 + 0 = 2.
    ASSERT_EQ(state.subresource_states.size(), 6u);
    ASSERT_EQ(barriers.size(), 2u);
    for (u32 layer = 0; layer < 2; ++layer) {
        EXPECT_EQ(barriers[layer].subresourceRange,
                  (vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 1, 1, layer, 1}));
        EXPECT_EQ(barriers[layer].oldLayout, Layout::eUndefined);
    }
    EXPECT_EQ(state.subresource_states[2].layout, Layout::eTransferDstOptimal);
    EXPECT_EQ(state.subresource_states[0].layout, Layout::eUndefined);

    // Level 1 already reads as shader-read after this; the others still differ.
    Read(SubresourceRange{1, 0, 1, 2});
    // Two barriers from the copy plus one for each of the two layers of level 1 now.
    EXPECT_EQ(barriers.size(), 4u);
    barriers.clear();
    Read();
    // Only the four entries of levels 0 and 2 differ from the whole-image state.
    EXPECT_EQ(barriers.size(), 4u);
    for (const vk::ImageMemoryBarrier2& b : barriers) {
        EXPECT_NE(b.subresourceRange.baseMipLevel, 1u);
        EXPECT_EQ(b.subresourceRange.levelCount, 1u);
    }
    EXPECT_TRUE(state.subresource_states.empty());
    EXPECT_EQ(state.whole.layout, Layout::eShaderReadOnlyOptimal);
}

TEST_F(BarrierFixture, EmptyAndOutOfRangeRanges) {
    // A range of zero levels still splits the state into its six entries but touches none of them,
    // so no barrier comes out.
    Read(SubresourceRange{0, 0, 0, 2});
    EXPECT_EQ(state.subresource_states.size(), 6u);
    EXPECT_TRUE(barriers.empty());
    EXPECT_TRUE(TestHost::FatalWith(
        [&] {
            // The levels run from 0 to 2, so base level 3 is one past the end and must stop on the
            // assertion.
            Read(SubresourceRange{3, 0, 1, 1});
        },
        "Assertion Failed!"));
}

} // namespace
} // namespace VideoCore
