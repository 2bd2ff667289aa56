/*
 * Checks the presenter's calculations that need no window or device: where a frame lands in the
 * window, which frame size suits a ratio, when dropped frames are reported and which view a
 * display format gets. Most tests walk a table of cases and put the inputs in a trace, so a
 * failure names its case. The last one also expects an unknown format to be fatal.
 */
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"

namespace {

struct Rect {
    s32 x0, y0, x1, y1;
    bool operator==(const Rect&) const = default;
};

Rect Dst(const vk::ImageBlit& blit) {
    return {blit.dstOffsets[0].x, blit.dstOffsets[0].y, blit.dstOffsets[1].x, blit.dstOffsets[1].y};
}

TEST(PresenterBlit, FitCentresWithBarsAndStretchFills) {
    struct Case {
        s32 sw, sh, dw, dh;
        Rect fit;
    };
    // The second case worked through: at full width the height is 1080 * 1280 / 1920 = 720, which
    // leaves (1024 - 720) / 2 = 152 rows for each bar, so the picture covers rows 152 to 872.
    const Case cases[] = {
        {1920, 1080, 1920, 1200, {0, 60, 1920, 1140}},  // bars above and below
        {1920, 1080, 1280, 1024, {0, 152, 1280, 872}},
        {1440, 1080, 1920, 1080, {240, 0, 1680, 1080}}, // bars at the sides
        {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},   // equal ratios: no bars
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " in " << c.dw << "x" << c.dh);
        const vk::ImageBlit fit = Vulkan::MakeImageBlitFit(c.sw, c.sh, c.dw, c.dh);
        EXPECT_EQ(Dst(fit), c.fit);
        // The source is the whole frame in each case: fitting adds bars and crops nothing.
        EXPECT_EQ(fit.srcOffsets[0], (vk::Offset3D{0, 0, 0}));
        EXPECT_EQ(fit.srcOffsets[1], (vk::Offset3D{c.sw, c.sh, 1}));
        // Vulkan wants a depth range from 0 to 1 when blitting 2D images.
        EXPECT_EQ(fit.dstOffsets[1].z, 1);
        EXPECT_EQ(fit.srcSubresource.aspectMask, vk::ImageAspectFlagBits::eColor);
        EXPECT_EQ(fit.dstSubresource.layerCount, 1u);
    }
    EXPECT_EQ(Dst(Vulkan::MakeImageBlitStretch(1920, 1080, 2560, 1080)),
              (Rect{0, 0, 2560, 1080}));
}

TEST(PresenterExpectedSize, LargestRectangleOfTheGameRatio) {
    struct Case {
        float ratio;
        s32 w, h;
        Vulkan::FrameSize expected;
    };
    // The size held so far, which comes back unchanged when a window side is 1 or 0.
    const Vulkan::FrameSize start{1920, 1080};
    // A window wider than the ratio keeps its height: 1080 * 4 / 3 = 1440. A narrower one keeps
    // its width: 1920 * 9 / 16 = 1080 of 1200 rows.
    const Case cases[] = {
        {16.0f / 9.0f, 2560, 1440, {2560, 1440}},
        {16.0f / 9.0f, 2560, 1080, {1920, 1080}}, // truncated
        {4.0f / 3.0f, 1920, 1080, {1440, 1080}},
        {1.25f, 1920, 1080, {1350, 1080}}, // a 1280 x 1024 buffer
        {16.0f / 9.0f, 1920, 1200, {1920, 1080}},
        {16.0f / 9.0f, 1, 1080, start}, // a minimised side leaves it
        {16.0f / 9.0f, 1920, 0, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ratio << " in " << c.w << "x" << c.h);
        const auto size = Vulkan::FitExpectedSize(start, c.ratio, c.w, c.h);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}

TEST(PresenterDrops, WarnsAtTheFirstAndEveryThreeHundredth) {
    std::atomic<u32> count{0};
    std::vector<u32> warned;
    for (int i = 0; i < 700; ++i) {
        u32 dropped = 0;
        if (Vulkan::CountUnusableFrame(count, dropped)) {
            warned.push_back(dropped);
        }
    }
    // The reported number includes the current drop, so a warning falls where the count before it
    // is a multiple of 300.
    EXPECT_EQ(warned, (std::vector<u32>{1, 301, 601}));
    EXPECT_EQ(count.load(), 700u);
}

TEST(PresenterViewFormat, DisplayFormatsAndTheFatalRest) {
    struct Case {
        u32 pixel_format;
        vk::Format format;
        u32 srgb_input;
        bool pq;
    };
    // The three ten-bit formats share one view format and differ in the flags: sRGB input,
    // neither, or PQ encoded.
    const Case cases[] = {
        {0x80000000, vk::Format::eB8G8R8A8Srgb, 0, false},
        {0x80002200, vk::Format::eR8G8B8A8Srgb, 0, false},
        {0x88000000, vk::Format::eA2R10G10B10UnormPack32, 1, false},
        {0x88060000, vk::Format::eA2R10G10B10UnormPack32, 0, false},
        {0x88740000, vk::Format::eA2R10G10B10UnormPack32, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixel_format);
        const auto view = Vulkan::GetFrameViewFormat(c.pixel_format);
        EXPECT_EQ(view.format, c.format);
        EXPECT_EQ(view.srgb_input, c.srgb_input);
        EXPECT_EQ(view.pq_encoded, c.pq);
    }
    // The message prints the format in decimal: 0xc1060000 is 3238395904.
    EXPECT_TRUE(TestHost::FatalWith([] { (void)Vulkan::GetFrameViewFormat(0xc1060000); },
                                    "Unreachable code!\nUnknown format=3238395904"));
}

} // namespace
