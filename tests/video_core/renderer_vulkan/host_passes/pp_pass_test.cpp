/*
 * Draws small float images through the post-processing pass and compares the texels read back with
 * the expected transfer curve. Flat records the upload of a one-texel input, Run records the draw
 * and the download behind it in the scheduler's command buffer, and the Finish in Run executes it
 * all before the texels are read. Because input and frame are both 32-bit float, results can be
 * checked closely and values above 1 survive. The fixture keeps one pass for a whole test, so
 * several runs share its state.
 */
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/host_passes/host_pass_images.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_frame.h"

namespace {

using Settings = Vulkan::HostPasses::PostProcessingPass::Settings;
using VulkanTest::TestImage;

class PostProcessingPassTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        // The pass is created for the same format as the frame images that Run makes, as a
        // pipeline's colour format has to match its attachment.
        pass.Create(instance->GetDevice(), kFrameFormat);
    }
    void TearDown() override {
        // Pending work ends before anything it uses is released. The scheduler and the pass are
        // dropped by hand because fixture members are otherwise destroyed only after TearDown, and
        // so after the base class has cleaned up.
        scheduler->Finish();
        scheduler.reset();
        pass = {};
        InstanceTest::TearDown();
    }

    // Runs the pass from `input` into a fresh frame image and returns the
    // frame's texels.
    std::vector<float> Run(TestImage& input, u32 frame_width, u32 frame_height,
                           Settings settings) {
        TestImage target{*instance, frame_width, frame_height, kFrameFormat};
        Vulkan::Frame frame{};
        frame.width = frame_width;
        frame.height = frame_height;
        frame.image = *target.image;
        frame.image_view = target.view;
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        VulkanTest::ImageBarrier(cmdbuf, frame.image, vk::ImageLayout::eUndefined,
                                 vk::ImageLayout::eColorAttachmentOptimal);
        pass.Render(cmdbuf, input.view, frame, settings);
        // A barrier's old layout must be the one the image is really in, so this names the layout
        // the frame has after Render, not the attachment layout set above.
        target.Download(scheduler->CommandBuffer(), vk::ImageLayout::eGeneral);
        // Must come before the return: Texels reads what the GPU wrote, and target is destroyed on
        // leaving.
        scheduler->Finish();
        return target.Texels();
    }

    // A one-texel input of the given colour.
    std::unique_ptr<TestImage> Flat(std::array<float, 4> rgba) {
        auto image = std::make_unique<TestImage>(*instance, 1, 1);
        image->Upload(scheduler->CommandBuffer(), rgba);
        return image;
    }

    static constexpr vk::Format kFrameFormat = vk::Format::eR32G32B32A32Sfloat;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    Vulkan::HostPasses::PostProcessingPass pass;
};

TEST_F(PostProcessingPassTest, EncodesSrgbAndKeepsAlpha) {
    const auto input = Flat({0.5f, 0.002f, 0.0f, 0.25f});
    // At gamma 1, red is above the knee: 0.5^(1/2.4) * 1.055 - 0.055 = 0.7354. Green is below it:
    // 0.002 * 12.92 = 0.02584, with a tighter tolerance because the value is small.
    const std::vector<float> out = Run(*input, 4, 4, Settings{1.0f, 0, 0});
    for (std::size_t pixel = 0; pixel < 16; ++pixel) {
        EXPECT_NEAR(out[pixel * 4 + 0], 0.7354f, 2e-4f) << pixel;
        EXPECT_NEAR(out[pixel * 4 + 1], 0.02584f, 2e-5f) << pixel;
        EXPECT_NEAR(out[pixel * 4 + 2], 0.0f, 1e-6f) << pixel;
        EXPECT_FLOAT_EQ(out[pixel * 4 + 3], 0.25f) << pixel;
    }
}

TEST_F(PostProcessingPassTest, GammaSettingBendsTheCurve) {
    // Gamma 2.2: x^(1/1.2) * 1.055 - 0.055 above the knee, x * 12.92 / 2.2 below.
    const auto input = Flat({0.5f, 0.002f, 1.0f, 1.0f});
    const std::vector<float> out = Run(*input, 2, 2, Settings{2.2f, 0, 0});
    // About 0.537, against 0.735 at gamma 1. White stays at 1 because 1.055 - 0.055 is 1 for any
    // exponent.
    EXPECT_NEAR(out[0], std::pow(0.5f, 1.0f / 1.2f) * 1.055f - 0.055f, 2e-4f);
    EXPECT_NEAR(out[1], 0.002f * 12.92f / 2.2f, 2e-5f);
    EXPECT_NEAR(out[2], 1.0f, 2e-4f);
}

TEST_F(PostProcessingPassTest, SrgbInputRoundTrips) {
    const std::array<float, 4> encoded{0.7354f, 0.02584f, 0.9f, 0.6f};
    const auto input = Flat(encoded);
    // The last setting marks the input as already encoded, so it is decoded first and 0.7354
    // passes through 0.5 on its way back. Without the decoding it would be encoded twice and come
    // out near 0.87.
    const std::vector<float> out = Run(*input, 3, 2, Settings{1.0f, 0, 1});
    for (std::size_t pixel = 0; pixel < 6; ++pixel) {
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_NEAR(out[pixel * 4 + c], encoded[c], 2e-4f) << pixel << " " << c;
        }
    }
}

TEST_F(PostProcessingPassTest, HdrPassesTheInputThrough) {
    const std::array<float, 4> colour{0.5f, 0.002f, 3.0f, 0.125f};
    const auto input = Flat(colour);
    // Any non-zero second setting selects HDR, hence the 7, and the gamma and input encoding
    // beside it must then have no effect. The 3.0 in blue would show a clamp to 1.
    for (const Settings settings : {Settings{1.0f, 1, 0}, Settings{2.5f, 7, 1}}) {
        const std::vector<float> out = Run(*input, 2, 3, settings);
        for (std::size_t pixel = 0; pixel < 6; ++pixel) {
            for (std::size_t c = 0; c < 4; ++c) {
                EXPECT_FLOAT_EQ(out[pixel * 4 + c], colour[c]) << pixel << " " << c;
            }
        }
    }
}

TEST_F(PostProcessingPassTest, FollowsEachFrameSizeAndStretchesTheInput) {
    // Two texels, black on the left and white on the right (alpha 1): every
    // pixel of each frame is drawn (the clear leaves alpha 0) and the colour
    // rises from left to right across the whole frame.
    TestImage input{*instance, 2, 1};
    const std::array<float, 8> texels{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    input.Upload(scheduler->CommandBuffer(), texels);
    const std::array<std::array<u32, 2>, 3> sizes{{{8, 4}, {3, 5}, {16, 2}}};
    for (const auto [width, height] : sizes) {
        const std::vector<float> out = Run(input, width, height, Settings{1.0f, 1, 0});
        for (u32 y = 0; y < height; ++y) {
            const float* row = &out[y * width * 4];
            for (u32 x = 0; x < width; ++x) {
                EXPECT_FLOAT_EQ(row[x * 4 + 3], 1.0f) << width << "x" << height << " " << x;
            }
            // At width 16 the first pixel centre lies at 1/32 of the input, well inside the black
            // texel. A linear sampler that wrapped round would mix in about 44 percent white there
            // and fail.
            EXPECT_LT(row[0], 0.25f);
            EXPECT_GT(row[(width - 1) * 4], 0.75f);
            for (u32 x = 1; x < width; ++x) {
                // Equality is allowed because neighbouring pixels near the edges can have the same
                // colour.
                EXPECT_LE(row[(x - 1) * 4], row[x * 4]);
            }
        }
    }
}

} // namespace
