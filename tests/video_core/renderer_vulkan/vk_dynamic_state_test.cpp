/*
 * Checks which Vulkan commands DynamicState::Commit records, and in what order, by swapping
 * dispatcher entries for functions that write text. Setters store values and mark them dirty,
 * Commit turns dirty values into commands, and the tests compare the texts taken from the recorder
 * with literal lists. The list and the dispatcher are global, so a Recorder must be alive for
 * every Commit. The last test needs a real instance instead and checks what
 * DynamicStateSupport::Of reports for it.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_dynamic_state.h"

namespace {

using Vulkan::DynamicState;

// The commands Commit records, one text each, through dispatcher entries
// that only write them down: no device is needed.
std::vector<std::string> g_commands;

// Dispatcher entries are plain function pointers, so the lambdas below cannot capture the
// recorder; they reach the list through this free function and the global behind it.
void Note(std::string text) {
    g_commands.push_back(std::move(text));
}

// Scope guard for the dispatcher: construction empties the list and swaps the entries, destruction
// puts the old table back. Keep one alive at a time, since a second would save the first one's
// entries and both share g_commands.
class Recorder {
public:
    // The copy is taken in the initializer list, before the body overwrites any entry; taken
    // later, it would hold the recording lambdas and the destructor would restore those.
    Recorder() : saved{VULKAN_HPP_DEFAULT_DISPATCHER} {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        g_commands.clear();
        d.vkCmdSetViewportWithCount = [](VkCommandBuffer, u32 n, const VkViewport*) {
            Note(fmt::format("viewports {}", n));
        };
        d.vkCmdSetScissorWithCount = [](VkCommandBuffer, u32 n, const VkRect2D*) {
            Note(fmt::format("scissors {}", n));
        };
        d.vkCmdSetDepthTestEnable = [](VkCommandBuffer, VkBool32 v) {
            Note(fmt::format("depth test {}", v));
        };
        d.vkCmdSetDepthWriteEnable = [](VkCommandBuffer, VkBool32 v) {
            Note(fmt::format("depth write {}", v));
        };
        d.vkCmdSetDepthCompareOp = [](VkCommandBuffer, VkCompareOp op) {
            Note(fmt::format("depth compare {}", static_cast<int>(op)));
        };
        d.vkCmdSetDepthBoundsTestEnable = [](VkCommandBuffer, VkBool32 v) {
            Note(fmt::format("depth bounds test {}", v));
        };
        d.vkCmdSetDepthBounds = [](VkCommandBuffer, float lo, float hi) {
            Note(fmt::format("depth bounds {} {}", lo, hi));
        };
        d.vkCmdSetDepthBiasEnable = [](VkCommandBuffer, VkBool32 v) {
            Note(fmt::format("depth bias enable {}", v));
        };
        d.vkCmdSetDepthBias = [](VkCommandBuffer, float c, float cl, float s) {
            Note(fmt::format("depth bias {} {} {}", c, cl, s));
        };
        d.vkCmdSetStencilTestEnable = [](VkCommandBuffer, VkBool32 v) {
            Note(fmt::format("stencil test {}", v));
        };
        // Faces print as the raw flag value: 1 is front, 2 back, 3 both. Operations print as their
        // enum numbers in the order fail, pass, depth fail, compare.
        d.vkCmdSetStencilOp = [](VkCommandBuffer, VkStencilFaceFlags f, VkStencilOp fail,
                                 VkStencilOp pass, VkStencilOp depth_fail, VkCompareOp op) {
            Note(fmt::format("stencil op {} {} {} {} {}", f, static_cast<int>(fail),
                             static_cast<int>(pass), static_cast<int>(depth_fail),
                             static_cast<int>(op)));
        };
        d.vkCmdSetStencilReference = [](VkCommandBuffer, VkStencilFaceFlags f, u32 v) {
            Note(fmt::format("stencil reference {} {}", f, v));
        };
        d.vkCmdSetStencilWriteMask = [](VkCommandBuffer, VkStencilFaceFlags f, u32 v) {
            Note(fmt::format("stencil write mask {} {}", f, v));
        };
        d.vkCmdSetStencilCompareMask = [](VkCommandBuffer, VkStencilFaceFlags f, u32 v) {
            Note(fmt::format("stencil compare mask {} {}", f, v));
        };
        d.vkCmdSetPrimitiveRestartEnable = [](VkCommandBuffer, VkBool32 v) {
            Note(fmt::format("primitive restart {}", v));
        };
        d.vkCmdSetRasterizerDiscardEnable = [](VkCommandBuffer, VkBool32 v) {
            Note(fmt::format("rasterizer discard {}", v));
        };
        d.vkCmdSetCullMode = [](VkCommandBuffer, VkCullModeFlags v) {
            Note(fmt::format("cull mode {}", v));
        };
        d.vkCmdSetFrontFace = [](VkCommandBuffer, VkFrontFace v) {
            Note(fmt::format("front face {}", static_cast<int>(v)));
        };
        d.vkCmdSetBlendConstants = [](VkCommandBuffer, const float c[4]) {
            Note(fmt::format("blend constants {} {} {} {}", c[0], c[1], c[2], c[3]));
        };
        d.vkCmdSetColorWriteMaskEXT = [](VkCommandBuffer, u32 first, u32 n,
                                         const VkColorComponentFlags*) {
            Note(fmt::format("color write masks {} {}", first, n));
        };
        d.vkCmdSetLineWidth = [](VkCommandBuffer, float w) {
            Note(fmt::format("line width {}", w));
        };
    }
    ~Recorder() {
        VULKAN_HPP_DEFAULT_DISPATCHER = saved;
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<std::string> Take() {
        return std::exchange(g_commands, {});
    }

private:
    vk::DispatchLoaderDynamic saved;
};

// Commit gets this command from DynamicStateSupport and not from the dispatcher, so it is handed
// over as a pointer and Recorder does not replace it.
void NoteFeedbackLoop(VkCommandBuffer, VkImageAspectFlags aspect) {
    Note(fmt::format("feedback loop {}", aspect));
}

// A command buffer handle that nothing dereferences.
const vk::CommandBuffer kCmdbuf{reinterpret_cast<VkCommandBuffer>(0x1000)};

const Vulkan::DynamicStateSupport kFullSupport{true, true, &NoteFeedbackLoop};

TEST(VkDynamicState, InvalidateCommitsEveryValueOnce) {
    Recorder recorder;
    DynamicState state;
    const std::array viewports = {vk::Viewport{0, 0, 64, 32, 0, 1}};
    state.SetViewports(viewports);
    state.SetDepthTestEnabled(true);
    state.SetDepthCompareOp(vk::CompareOp::eLess);
    state.SetDepthBoundsTestEnabled(true);
    state.SetDepthBounds(0.25f, 0.75f);
    state.SetDepthBiasEnabled(true);
    state.SetDepthBias(1.0f, 2.0f, 3.0f);
    state.SetStencilTestEnabled(true);
    state.SetLineWidth(1.0f);
    state.SetFeedbackLoopEnabled(true);
    // Scissors, cull mode and others were not set above; Invalidate marks them dirty as well,
    // which is why the list holds entries such as "scissors 0" and "cull mode 0".
    state.Invalidate();
    EXPECT_EQ(state.DirtyState(), DynamicState::AllBits);
    state.Commit(kFullSupport, kCmdbuf);
    // The order is part of the expectation. "depth compare 1" is eLess, face value 3 in the
    // stencil lines means that both faces hold the same defaults and merged, and "feedback loop 1"
    // is the colour aspect bit.
    EXPECT_EQ(recorder.Take(),
              (std::vector<std::string>{
                  "viewports 1", "scissors 0", "depth test 1", "depth write 0",
                  "depth compare 1", "depth bounds test 1", "depth bounds 0.25 0.75",
                  "depth bias enable 1", "depth bias 1 2 3", "stencil test 1",
                  "stencil op 3 0 0 0 0", "stencil reference 3 0", "stencil write mask 3 0",
                  "stencil compare mask 3 0", "primitive restart 0", "rasterizer discard 0",
                  "cull mode 0", "front face 0", "blend constants 0 0 0 0",
                  "color write masks 0 8", "line width 1", "feedback loop 1"}));
    EXPECT_EQ(state.DirtyState(), 0u);

    state.Commit(kFullSupport, kCmdbuf);
    EXPECT_TRUE(recorder.Take().empty());
    // A setter given the stored value changes nothing.
    state.SetViewports(viewports);
    state.SetLineWidth(1.0f);
    EXPECT_EQ(state.DirtyState(), 0u);
}

TEST(VkDynamicState, StencilWaitsForItsTestAndMergesEqualFaces) {
    Recorder recorder;
    DynamicState state;
    // This first round sends out everything that is not held back by a disabled test, so the texts
    // compared below come from the stencil setters alone.
    state.Invalidate();
    state.Commit(kFullSupport, kCmdbuf);
    (void)recorder.Take();

    const DynamicState::StencilOps ops{vk::StencilOp::eReplace, vk::StencilOp::eIncrementAndClamp,
                                       vk::StencilOp::eKeep, vk::CompareOp::eEqual};
    state.SetStencilOps(vk::StencilFaceFlagBits::eFrontAndBack, ops);
    state.SetStencilReference(vk::StencilFaceFlagBits::eFront, 7);
    state.SetStencilReference(vk::StencilFaceFlagBits::eBack, 9);
    state.SetStencilWriteMask(vk::StencilFaceFlagBits::eBack, 0xF0);
    state.Commit(kFullSupport, kCmdbuf);
    EXPECT_TRUE(recorder.Take().empty()) << "the stencil test is off";

    // Every face value has stayed dirty since Invalidate: equal pairs go out
    // as one command, unequal ones as front then back.
    state.SetStencilTestEnabled(true);
    state.Commit(kFullSupport, kCmdbuf);
    // The numbers 2 3 0 2 are eReplace, eIncrementAndClamp, eKeep and eEqual, alike on both faces
    // and hence one command with face 3. References 7 and 9 differ and take two. The write mask
    // was set for the back alone, so the front goes out with its default 0 and the back with 0xF0,
    // which is 240.
    EXPECT_EQ(recorder.Take(),
              (std::vector<std::string>{"stencil test 1", "stencil op 3 2 3 0 2",
                                        "stencil reference 1 7", "stencil reference 2 9",
                                        "stencil write mask 1 0", "stencil write mask 2 240",
                                        "stencil compare mask 3 0"}));
    // Only the changed face afterwards.
    state.SetStencilCompareMask(vk::StencilFaceFlagBits::eBack, 0x0F);
    state.Commit(kFullSupport, kCmdbuf);
    // The front mask is clean by now, so it is not repeated although the faces differ: the back
    // goes out as face 2 with 0x0F, which is 15.
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"stencil compare mask 2 15"}));
}

TEST(VkDynamicState, HeldValuesAndMissingCommands) {
    Recorder recorder;
    DynamicState state;
    state.Invalidate();
    // Neither depth bounds, nor colour write masks, nor the feedback loop.
    const Vulkan::DynamicStateSupport none{};
    state.Commit(none, kCmdbuf);
    const std::vector<std::string> first = recorder.Take();
    for (const std::string& command : first) {
        EXPECT_EQ(command.find("depth bounds"), std::string::npos) << command;
        EXPECT_EQ(command.find("color write"), std::string::npos) << command;
    }
    // Held: compare op (depth test off), bounds and bias values (their tests
    // off), the stencil faces (stencil off), the feedback loop (no command).
    constexpr u32 held = (1u << DynamicState::DepthCompareOp) | (1u << DynamicState::DepthBounds) |
                         (1u << DynamicState::DepthBias) | (0xFFu << DynamicState::StencilFrontOps) |
                         (1u << DynamicState::FeedbackLoopEnabled);
    // The colour write mask bit is not in held: without support Commit drops it, while the
    // feedback loop bit stays set. 0xFF spans eight bits, four stencil values for each of two
    // faces.
    EXPECT_EQ(state.DirtyState(), held);

    // A compare change made while the test is off reaches the buffer with it.
    state.SetDepthCompareOp(vk::CompareOp::eGreater);
    state.Commit(none, kCmdbuf);
    EXPECT_TRUE(recorder.Take().empty());
    state.SetDepthTestEnabled(true);
    state.Commit(none, kCmdbuf);
    // The change outlived an empty Commit with its bit still set; enabling the test releases it,
    // right after the enable command. 4 is eGreater.
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"depth test 1", "depth compare 4"}));

    // Bounds switched on without the feature: bits cleared, nothing recorded.
    state.SetDepthBoundsTestEnabled(true);
    state.Commit(none, kCmdbuf);
    EXPECT_TRUE(recorder.Take().empty());
    // 3u takes in the enable bit and the one above it, so the bounds value that was held while its
    // test was off is dropped as well.
    EXPECT_EQ(state.DirtyState() & (3u << DynamicState::DepthBoundsTestEnabled), 0u);
}

using VkDynamicStateDevice = VulkanTest::InstanceTest;

// lavapipe has no depthBounds and no attachment-feedback-loop dynamic state.
TEST_F(VkDynamicStateDevice, LavapipeLacksDepthBoundsAndFeedbackLoop) {
    const Vulkan::DynamicStateSupport support = Vulkan::DynamicStateSupport::Of(*instance);
    EXPECT_FALSE(support.depth_bounds);
    EXPECT_EQ(support.set_feedback_loop, nullptr);
    // Compared with the instance's own answers and not with a constant, since it takes both the
    // extension and this one feature of it.
    EXPECT_EQ(support.color_write_mask,
              instance->IsDynamicState3Supported() && instance->IsDynamicColorWriteMaskSupported());
}

} // namespace
