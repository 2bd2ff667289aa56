/*
 * Checks the two-stage FSR upscaler at two levels. The first tests need no device: they compare
 * the half conversion, the shader constants and the workgroup counts with exact bit patterns. The
 * fixture tests then run the real pass on small images, copy the result out of the ring slot just
 * written, decode the halves and compare them with float filters on the CPU. Object names are
 * captured through a hooked Vulkan entry point, which shows when the pass rebuilds its images. The
 * hook and the name list are globals, so the fixture installs, clears and restores them around
 * each test.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/host_passes/host_pass_images.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"

namespace {

using Vulkan::HostPasses::FsrConstants;
using Vulkan::HostPasses::FsrPass;
using Settings = FsrPass::Settings;
using VulkanTest::TestImage;

u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

// Float to half by plain bit arithmetic, truncating the mantissa.
u16 TruncatingHalf(u32 bits) {
    const u32 sign = (bits >> 16) & 0x8000;
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
    const u32 mantissa = bits & 0x7FFFFF;
    // Infinity and NaN share this exponent. A NaN whose set bits all lie in the low 13 mantissa
    // bits, such as mantissa 0x1FFF, truncates to 0x7C00 and so becomes infinity, while 0x2000
    // stays a NaN.
    if (exponent == 128) {
        return static_cast<u16>(sign | 0x7C00 | (mantissa >> 13));
    }
    // Values of 2^16 and above turn into infinity instead of being held at the largest half,
    // 65504.
    if (exponent > 15) {
        return static_cast<u16>(sign | 0x7C00);
    }
    // Normal halves swap the exponent bias from 127 to 15. For -1.0 the exponent is 0, so the
    // result is 0x8000 | (15 << 10) = 0xBC00.
    if (exponent >= -14) {
        return static_cast<u16>(sign | ((exponent + 15) << 10) | (mantissa >> 13));
    }
    // Denormal halves need the implicit leading one made explicit before the shift. At exponent
    // -24 the shift is 23 and leaves 1; at -15 it is 14 and leaves at most 0x3FF, so the result
    // never spills into the exponent field.
    if (exponent >= -24) {
        // value = (1.m) * 2^e = ((0x800000 | m) >> (-e - 1)) * 2^-24.
        return static_cast<u16>(sign | ((0x800000 | mantissa) >> (-exponent - 1)));
    }
    // Anything below 2^-24, float denormals and zero included, keeps only its sign, so a negative
    // input gives negative zero.
    return static_cast<u16>(sign);
}

float HalfToFloat(u16 half) {
    const float sign = (half & 0x8000) ? -1.0f : 1.0f;
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    // Exponent 0 has no implicit one: the mantissa counts steps of 2^-24, which also covers both
    // zeros.
    if (exponent == 0) {
        return sign * std::ldexp(static_cast<float>(mantissa), -24);
    }
    if (exponent == 31) {
        return mantissa == 0 ? sign * INFINITY : NAN;
    }
    // For example, 0x3800 has exponent 14 and mantissa 0, giving 1.0 * 2^-1 = 0.5.
    return sign * std::ldexp(1.0f + mantissa / 1024.0f, exponent - 15);
}

TEST(FsrConstantsTest, HalfTableMatchesTruncatingConversionForEveryExponent) {
    // The values sit on both sides of the 13-bit cut: 0x1FFF must truncate to 0 and 0x2000 to 1.
    // Results are compared as integers, so NaN patterns can be checked too, which a float
    // comparison could not do.
    const std::array<u32, 8> mantissas{0, 1, 0x1FFF, 0x2000, 0x3FFFFF, 0x400000, 0x555555, 0x7FFFFF};
    // The upper 9 bits of a float are its sign and exponent, so 512 steps cover every combination
    // of the two.
    for (u32 top = 0; top < 512; ++top) {
        for (const u32 mantissa : mantissas) {
            const u32 bits = (top << 23) | mantissa;
            EXPECT_EQ(Vulkan::HostPasses::HalfFromFloat(std::bit_cast<float>(bits)),
                      TruncatingHalf(bits))
                << std::hex << bits;
        }
    }
    // Spot values: the largest half, overflow, the smallest denormal, underflow.
    EXPECT_EQ(Vulkan::HostPasses::HalfFromFloat(65504.0f), 0x7BFF);
    EXPECT_EQ(Vulkan::HostPasses::HalfFromFloat(65536.0f), 0x7C00);
    EXPECT_EQ(Vulkan::HostPasses::HalfFromFloat(std::ldexp(1.0f, -24)), 0x0001);
    EXPECT_EQ(Vulkan::HostPasses::HalfFromFloat(std::ldexp(1.0f, -25)), 0x0000);
    EXPECT_EQ(Vulkan::HostPasses::HalfFromFloat(-1.0f), 0xBC00);
}

TEST(FsrConstantsTest, EasuConstants) {
    const FsrConstants con = Vulkan::HostPasses::FsrEasuCon({1280, 720}, {1920, 1080}, false);
    // Written as a product with the reciprocal because the bits are compared exactly; a direct
    // division may round differently in the last place.
    const float scale = 1280.0f * (1.0f / 1920.0f);
    EXPECT_EQ(con.const0, (std::array<u32, 4>{Bits(scale), Bits(720.0f * (1.0f / 1080.0f)),
                                              Bits(0.5f * scale - 0.5f),
                                              Bits(0.5f * 720.0f * (1.0f / 1080.0f) - 0.5f)}));
    EXPECT_NEAR(std::bit_cast<float>(con.const0[0]), 2.0f / 3.0f, 1e-7f);
    EXPECT_NEAR(std::bit_cast<float>(con.const0[2]), -1.0f / 6.0f, 1e-7f);
    EXPECT_EQ(con.const1, (std::array<u32, 4>{Bits(1.0f / 1280), Bits(1.0f / 720),
                                              Bits(1.0f / 1280), Bits(-1.0f / 720)}));
    EXPECT_EQ(con.const2, (std::array<u32, 4>{Bits(-1.0f / 1280), Bits(2.0f / 720),
                                              Bits(1.0f / 1280), Bits(2.0f / 720)}));
    EXPECT_EQ(con.const3, (std::array<u32, 4>{0, Bits(4.0f / 720), 0, 0}));
    EXPECT_EQ(con.sample, (std::array<u32, 4>{0, 0, 0, 0}));
    EXPECT_EQ(Vulkan::HostPasses::FsrEasuCon({1280, 720}, {1920, 1080}, true).sample[0], 1u);

    // Groups cover 16 x 16 pixels and the count rounds up: 1080 / 16 = 67.5 gives 68, and a width
    // of 17 needs 2.
    EXPECT_EQ(Vulkan::HostPasses::FsrGroupCount({1920, 1080}), (vk::Extent2D{120, 68}));
    EXPECT_EQ(Vulkan::HostPasses::FsrGroupCount({1, 1}), (vk::Extent2D{1, 1}));
    EXPECT_EQ(Vulkan::HostPasses::FsrGroupCount({17, 16}), (vk::Extent2D{2, 1}));
}

TEST(FsrConstantsTest, RcasConstants) {
    const FsrConstants quarter = Vulkan::HostPasses::FsrRcasCon(0.25f, false);
    // The first word is 2^-0.25, about 0.841, as a float; the second holds the same value as a
    // half, 0x3ABA, in both its upper and lower 16 bits. Zero attenuation below gives 1.0 in both
    // forms.
    EXPECT_EQ(quarter.const0, (std::array<u32, 4>{0x3F5744FD, 0x3ABA3ABA, 0, 0}));
    EXPECT_EQ(quarter.sample[0], 0u);
    const FsrConstants none = Vulkan::HostPasses::FsrRcasCon(0.0f, true);
    EXPECT_EQ(none.const0, (std::array<u32, 4>{0x3F800000, 0x3C003C00, 0, 0}));
    EXPECT_EQ(none.sample[0], 1u);
    for (const auto& con : {quarter, none}) {
        EXPECT_EQ(con.const1, (std::array<u32, 4>{}));
        EXPECT_EQ(con.const2, (std::array<u32, 4>{}));
        EXPECT_EQ(con.const3, (std::array<u32, 4>{}));
    }
}

// Names given to objects while a test runs.
std::vector<std::string> g_names;
// The entry point that RecordName forwards to, saved by SetUp. It is null when the dispatcher has
// no such function, in which case no hook is installed and no names are recorded.
PFN_vkSetDebugUtilsObjectNameEXT g_real_set_name = nullptr;

// Takes the place of the dispatcher's function pointer, so its signature and calling convention
// must match exactly. The call is still passed on, so the objects really get their names.
VKAPI_ATTR VkResult VKAPI_CALL RecordName(VkDevice device,
                                          const VkDebugUtilsObjectNameInfoEXT* info) {
    g_names.emplace_back(info->pObjectName);
    return g_real_set_name(device, info);
}

// A CPU float version of the edge-adaptive filter, on clamped texel reads.
struct CpuImage {
    u32 width, height;
    // Row by row, four floats per texel, so it must hold width * height * 4 values.
    std::vector<float> rgba;
    // Coordinates outside the image repeat the nearest edge texel, so the filters may pass -1 or
    // width without checks of their own. Alpha is dropped.
    std::array<float, 3> At(int x, int y) const {
        x = std::clamp(x, 0, static_cast<int>(width) - 1);
        y = std::clamp(y, 0, static_cast<int>(height) - 1);
        const float* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // Green has weight 1, red and blue 0.5 each. The sum is not normalised: white gives 2.
    float Luma(int x, int y) const {
        const auto c = At(x, y);
        return c[2] * 0.5f + (c[0] * 0.5f + c[1]);
    }
};

// Finds the output pixel's place in the input, estimates edge direction and strength from luma
// differences, then sums 12 texels under a kernel turned and stretched to fit that edge.
std::array<float, 3> CpuEasu(const CpuImage& in, u32 out_width, u32 out_height, u32 ox, u32 oy) {
    const float sx = static_cast<float>(in.width) / out_width;
    const float sy = static_cast<float>(in.height) / out_height;
    // Maps pixel centre to pixel centre. Going from 9 to 20 wide, sx is 0.45 and pixel 0 lands at
    // -0.275; floor gives texel -1 and the fraction left is 0.725. Truncating towards zero would
    // give texel 0 and a negative fraction.
    float ppx = ox * sx + (0.5f * sx - 0.5f);
    float ppy = oy * sy + (0.5f * sy - 0.5f);
    const int fx = static_cast<int>(std::floor(ppx));
    const int fy = static_cast<int>(std::floor(ppy));
    ppx -= fx;
    ppy -= fy;
    const auto L = [&](int dx, int dy) { return in.Luma(fx + dx, fy + dy); };
    float dir_x = 0, dir_y = 0, len = 0;
    // Adds one texel's share to the direction and strength. The arguments form a plus: a above, b
    // left, c centre, d right, e below. It runs once for each of the four texels around the sample
    // point, with bilinear weights that add up to 1.
    const auto set = [&](float w, float a, float b, float c, float d, float e) {
        const float rcp = 1.0f / std::max(std::max(std::abs(d - c), std::abs(c - b)), 1e-4f);
        const float dx = d - b;
        dir_x += dx * w;
        float lx = std::clamp(std::abs(dx) * rcp, 0.0f, 1.0f);
        len += lx * lx * w;
        const float rcp_y = 1.0f / std::max(std::max(std::abs(e - c), std::abs(c - a)), 1e-4f);
        const float dy = e - a;
        dir_y += dy * w;
        float ly = std::clamp(std::abs(dy) * rcp_y, 0.0f, 1.0f);
        len += ly * ly * w;
    };
    set((1 - ppx) * (1 - ppy), L(0, -1), L(-1, 0), L(0, 0), L(1, 0), L(0, 1));
    set(ppx * (1 - ppy), L(1, -1), L(0, 0), L(1, 0), L(2, 0), L(1, 1));
    set((1 - ppx) * ppy, L(0, 0), L(-1, 1), L(0, 1), L(1, 1), L(0, 2));
    set(ppx * ppy, L(1, 0), L(0, 1), L(1, 1), L(2, 1), L(1, 2));
    float r2 = dir_x * dir_x + dir_y * dir_y;
    // With almost no gradient the direction means nothing and 1 / sqrt(0) would be infinite. The x
    // axis is used instead and rr stays 1, so nothing is rescaled.
    const bool zero = r2 < 1.0f / 32768.0f;
    const float rr = zero ? 1.0f : 1.0f / std::sqrt(r2);
    if (zero) {
        dir_x = 1.0f;
    }
    dir_x *= rr;
    dir_y *= rr;
    // The horizontal and vertical parts can add up to 2, so halving brings the strength into 0 to
    // 1; squaring then plays down weak edges.
    len *= 0.5f;
    len *= len;
    // For a unit direction this is 1 along an axis and about 1.414 on a diagonal.
    const float stretch =
        (dir_x * dir_x + dir_y * dir_y) / std::max(std::abs(dir_x), std::abs(dir_y));
    const float len2x = 1 + (stretch - 1) * len;
    const float len2y = 1 - 0.5f * len;
    // Runs from 0.5 with no edge to 0.21 on a full edge, which moves the cut-off clp from 2 to
    // about 4.76 in squared distance.
    const float lob = 0.5f + ((1.0f / 4.0f - 0.04f) - 0.5f) * len;
    const float clp = 1.0f / lob;
    std::array<float, 3> acc{};
    float acc_w = 0;
    std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    // The 4 x 4 block around the sample point without its corners, the same 12 texels whose luma
    // was read above.
    const std::array<std::array<int, 2>, 12> taps{
        {{0, -1}, {1, -1}, {-1, 1}, {0, 1}, {0, 0}, {-1, 0}, {1, 1}, {2, 1}, {2, 0}, {1, 0},
         {1, 2}, {0, 2}}};
    for (const auto [tx, ty] : taps) {
        const float offx = tx - ppx, offy = ty - ppy;
        // Turns the offset into the edge's frame: vx runs along the gradient, vy along the edge.
        // len2y shrinks to as little as 0.5, so the kernel reaches further along the edge than
        // across it.
        const float vx = (offx * dir_x + offy * dir_y) * len2x;
        const float vy = (offx * -dir_y + offy * dir_x) * len2y;
        // At d2 = clp the factor lob * d2 - 1 is 0 and the weight vanishes. Since that factor is
        // squared, the weight would grow again beyond this point without the limit.
        const float d2 = std::min(vx * vx + vy * vy, clp);
        float wb = 2.0f / 5.0f * d2 - 1, wa = lob * d2 - 1;
        wb *= wb;
        wa *= wa;
        // Makes the weight 1 at distance 0 and 0 at d2 = 1 (0.36 * 25/16 - 9/16), with a negative
        // lobe beyond that sharpens.
        wb = 25.0f / 16.0f * wb - (25.0f / 16.0f - 1);
        const float w = wb * wa;
        const auto c = in.At(fx + tx, fy + ty);
        for (int i = 0; i < 3; ++i) {
            acc[i] += c[i] * w;
        }
        acc_w += w;
        // Only the nearest 2 x 2 texels set the bounds for the final clamp, though all 12 add to
        // the sum.
        if (tx >= 0 && tx <= 1 && ty >= 0 && ty <= 1) {
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], c[i]);
                hi[i] = std::max(hi[i], c[i]);
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        // Dividing by the weight sum keeps flat colour unchanged; the clamp removes the ringing
        // that negative weights cause.
        acc[i] = std::min(hi[i], std::max(lo[i], acc[i] / acc_w));
    }
    return acc;
}

// A CPU float version of the sharpening filter: the plus-shaped neighbours
// of each texel (edge texels repeated), the largest negative lobe that keeps
// every channel inside [0, 1], limited and scaled by 2^-attenuation.
std::vector<std::array<float, 3>> CpuRcas(const CpuImage& in, float attenuation) {
    // 0.1875 keeps the divisor 4 * lobe + 1 at 0.25 or more.
    constexpr float kLimit = 0.25f - 1.0f / 16.0f;
    constexpr float kEps = 1.0f / 16384.0f;
    // The divisors below reach 0 when all four neighbours are 0 or all are 1; this swaps such a
    // value for a tiny one of the same sign, with 0 counted as positive.
    const auto away_from_zero = [](float x) { return std::abs(x) < kEps ? (x < 0 ? -kEps : kEps) : x; };
    const float sharpness = std::exp2(-attenuation);
    std::vector<std::array<float, 3>> out;
    for (u32 y = 0; y < in.height; ++y) {
        for (u32 x = 0; x < in.width; ++x) {
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            const auto b = in.At(ix, iy - 1), d = in.At(ix - 1, iy), e = in.At(ix, iy);
            const auto f = in.At(ix + 1, iy), h = in.At(ix, iy + 1);
            float lobe = -1e9f;
            for (int c = 0; c < 3; ++c) {
                const float mn4 = std::min(std::min(b[c], d[c]), std::min(f[c], h[c]));
                const float mx4 = std::max(std::max(b[c], d[c]), std::max(f[c], h[c]));
                // hit_min bounds the lobe at which the result could fall to 0, hit_max the one at
                // which it could rise to 1. With neighbours 0.5 and centre 0.6 they are 0.25 and
                // -0.2, so the candidates are -0.25 and -0.2.
                const float hit_min = std::min(mn4, e[c]) / away_from_zero(4.0f * mx4);
                const float hit_max = (1.0f - std::max(mx4, e[c])) / away_from_zero(4.0f * mn4 - 4.0f);
                // The lobes are negative, so the maximum picks the weakest one, which suits all
                // three channels.
                lobe = std::max(lobe, std::max(-hit_min, hit_max));
            }
            // In that example -0.2 is limited to -0.1875, and at zero attenuation the pixel
            // becomes (-0.375 + 0.6) / 0.25 = 0.9.
            lobe = std::max(-kLimit, std::min(lobe, 0.0f)) * sharpness;
            std::array<float, 3> pixel{};
            for (int c = 0; c < 3; ++c) {
                pixel[c] = (lobe * (b[c] + d[c] + f[c] + h[c]) + e[c]) / (4.0f * lobe + 1.0f);
            }
            out.push_back(pixel);
        }
    }
    return out;
}

class FsrPassTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        g_names.clear();
        // The pointer must be saved before it is replaced, or RecordName would end up calling
        // itself.
        g_real_set_name = VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT;
        if (g_real_set_name != nullptr) {
            VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT = &RecordName;
        }
        pass = std::make_unique<FsrPass>();
        // The ring has three slots; RunAndRead and the ring test rely on this number.
        pass->Create(instance->GetDevice(), instance->GetAllocator(), 3);
    }
    void TearDown() override {
        // Waits for the GPU before the pass and its images are destroyed, and the device objects
        // go last. The hook is taken out because the dispatcher is shared by the whole process.
        scheduler->Finish();
        pass.reset();
        scheduler.reset();
        if (g_real_set_name != nullptr) {
            VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT = g_real_set_name;
        }
        InstanceTest::TearDown();
    }

    // An input image of the given texels, ready for sampling.
    std::unique_ptr<TestImage> Input(const CpuImage& image) {
        auto input = std::make_unique<TestImage>(*instance, image.width, image.height);
        // This only records the upload, so the returned image has to live until the scheduler has
        // finished.
        input->Upload(scheduler->CommandBuffer(), image.rgba);
        return input;
    }

    // Runs the pass and reads the RGBA16F result back as floats.
    std::vector<float> RunAndRead(TestImage& input, vk::Extent2D output, Settings settings,
                                  bool hdr) {
        const vk::ImageView view = pass->Render(scheduler->CommandBuffer(), input.view,
                                                {input.width, input.height}, output, settings, hdr);
        // Getting the input view back would mean that the pass was skipped and that no slot was
        // written.
        EXPECT_NE(view, input.view);
        // NextImage already points past the slot just written, so adding 2 modulo 3 steps back by
        // one: 1 gives slot 0, and 0 gives slot 2.
        const u32 slot = (pass->NextImage() + 2) % 3;
        VulkanTest::MappedBuffer buffer{*instance, vk::DeviceSize{output.width} * output.height * 8};
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        VulkanTest::ImageBarrier(cmdbuf, pass->OutputImage(slot),
                                 vk::ImageLayout::eShaderReadOnlyOptimal,
                                 vk::ImageLayout::eTransferSrcOptimal);
        cmdbuf.copyImageToBuffer(pass->OutputImage(slot), vk::ImageLayout::eTransferSrcOptimal,
                                 buffer.Handle(),
                                 vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                                     {0, 0, 0}, {output.width, output.height, 1}});
        // The buffer may be read only once the copy has completed.
        scheduler->Finish();
        const std::vector<u32> words = buffer.Words();
        std::vector<float> texels(words.size() * 2);
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Each word packs two halves, the first channel in the low 16 bits: 0x38003C00 decodes
            // to 1.0, then 0.5.
            texels[i * 2] = HalfToFloat(static_cast<u16>(words[i] & 0xFFFF));
            texels[i * 2 + 1] = HalfToFloat(static_cast<u16>(words[i] >> 16));
        }
        return texels;
    }

    static CpuImage Flat(u32 width, u32 height, std::array<float, 4> rgba) {
        CpuImage image{width, height, {}};
        for (u32 i = 0; i < width * height; ++i) {
            image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
        }
        return image;
    }

    // A fixed pattern with edges, gradients and noise in [0, 1].
    static CpuImage Pattern(u32 width, u32 height) {
        CpuImage image{width, height, {}};
        u32 seed = 12345;
        for (u32 y = 0; y < height; ++y) {
            for (u32 x = 0; x < width; ++x) {
                // The fixed seed and the wrapping unsigned arithmetic give the same noise on every
                // run.
                seed = seed * 1664525u + 1013904223u;
                // The upper 24 bits over 2^24 fit a float exactly and stay below 1.
                const float noise = static_cast<float>(seed >> 8) / 16777216.0f;
                // Slanted stripes with a period of 7 texels, 3 bright and 4 dark, shifting by one
                // texel every two rows.
                const float edge = (x + y / 2) % 7 < 3 ? 0.9f : 0.1f;
                image.rgba.insert(image.rgba.end(),
                                  {edge, static_cast<float>(x) / width, noise, 1.0f});
            }
        }
        return image;
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<FsrPass> pass;
};

TEST_F(FsrPassTest, ReturnsTheInputWhenOffOrNotEnlarging) {
    const auto input = Input(Flat(4, 4, {0.5f, 0.5f, 0.5f, 1.0f}));
    const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
    const Settings off{false, false, 0.25f};
    const Settings on{true, true, 0.25f};
    EXPECT_EQ(pass->Render(cmdbuf, input->view, {1280, 720}, {1920, 1080}, off, false),
              input->view);
    EXPECT_EQ(pass->Render(cmdbuf, input->view, {1280, 720}, {1280, 720}, on, false), input->view);
    EXPECT_EQ(pass->Render(cmdbuf, input->view, {1920, 1080}, {1280, 720}, on, false),
              input->view);
    // The skipped calls must not use up a ring slot.
    EXPECT_EQ(pass->NextImage(), 0u);
    // Other objects may have been named by now, so only the pass's own prefix counts.
    EXPECT_TRUE(g_names.empty() || std::ranges::none_of(g_names, [](const std::string& name) {
        return name.starts_with("FSR ");
    }));
    // Height grows, width shrinks: FSR runs.
    const auto small = Input(Flat(32, 16, {0.5f, 0.5f, 0.5f, 1.0f}));
    const vk::ImageView out =
        pass->Render(scheduler->CommandBuffer(), small->view, {32, 16}, {24, 20}, on, false);
    EXPECT_NE(out, small->view);
    EXPECT_EQ(pass->NextImage(), 1u);
    scheduler->Finish();
}

TEST_F(FsrPassTest, RingSlotsAreUsedInTurnAndRebuiltLazilyAfterResize) {
    if (g_real_set_name == nullptr) {
        GTEST_SKIP() << "no debug-utils names on this instance";
    }
    const auto input = Input(Flat(8, 8, {0.5f, 0.5f, 0.5f, 1.0f}));
    const Settings on{true, true, 0.25f};
    const auto render = [&](vk::Extent2D output) {
        g_names.clear();
        (void)pass->Render(scheduler->CommandBuffer(), input->view, {8, 8}, output, on, false);
        // As the presenter's frame pacing does, a slot's old images are out
        // of use before the ring comes back to it.
        scheduler->Finish();
        std::vector<std::string> fsr;
        for (const std::string& name : g_names) {
            if (name.starts_with("FSR ")) {
                fsr.push_back(name);
            }
        }
        return fsr;
    };
    const auto slot_names = [](int n) {
        const std::string number = "#" + std::to_string(n);
        // The order matters too, as whole vectors are compared: both images are named before their
        // views.
        return std::vector<std::string>{"FSR Intermediary Image " + number,
                                        "FSR Output Image " + number,
                                        "FSR Intermediary ImageView " + number,
                                        "FSR Output ImageView " + number};
    };
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(pass->NextImage(), static_cast<u32>(n));
        EXPECT_EQ(render({16, 16}), slot_names(n));
    }
    // Slot 0 again, already built for this size.
    EXPECT_EQ(pass->NextImage(), 0u);
    EXPECT_TRUE(render({16, 16}).empty());
    // A new size: each slot is rebuilt when the ring reaches it.
    EXPECT_EQ(render({20, 12}), slot_names(1));
    // Reusing slot 0 left the ring at slot 1, so the new size reaches the slots in the order 1, 2,
    // 0. The render after that returns to slot 1, which already fits.
    EXPECT_EQ(render({20, 12}), slot_names(2));
    EXPECT_EQ(render({20, 12}), slot_names(0));
    EXPECT_TRUE(render({20, 12}).empty());
    scheduler->Finish();
}

TEST_F(FsrPassTest, FlatInputStaysFlatWithAlphaOne) {
    // Alpha is 0.3 on purpose: the output must be 1 whatever the input holds.
    const std::array<float, 4> colour{0.25f, 0.5f, 0.75f, 0.3f};
    const auto input = Input(Flat(7, 5, colour));
    for (const bool rcas : {false, true}) {
        const vk::Extent2D output{13, 11};
        const std::vector<float> out = RunAndRead(*input, output, Settings{true, rcas, 0.25f}, false);
        for (u32 pixel = 0; pixel < output.width * output.height; ++pixel) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(out[pixel * 4 + c], colour[c], 2e-3f) << pixel << " rcas " << rcas;
            }
            EXPECT_EQ(out[pixel * 4 + 3], 1.0f) << pixel;
        }
    }
}

TEST_F(FsrPassTest, EasuStaysInsideTheNearestTexelsAndFollowsTheFloatFilter) {
    const CpuImage image = Pattern(9, 7);
    const auto input = Input(image);
    const vk::Extent2D output{20, 15};
    const std::vector<float> out = RunAndRead(*input, output, Settings{true, false, 0.25f}, false);
    float worst = 0.0f;
    for (u32 y = 0; y < output.height; ++y) {
        for (u32 x = 0; x < output.width; ++x) {
            const float* got = &out[(y * output.width + x) * 4];
            const auto want = CpuEasu(image, output.width, output.height, x, y);
            // The nearest 2 x 2 texels around the pixel's centre.
            const float px = (x + 0.5f) * image.width / output.width - 0.5f;
            const float py = (y + 0.5f) * image.height / output.height - 0.5f;
            const int fx = static_cast<int>(std::floor(px)), fy = static_cast<int>(std::floor(py));
            for (int c = 0; c < 3; ++c) {
                float lo = 1e9f, hi = -1e9f;
                for (const int dy : {0, 1}) {
                    for (const int dx : {0, 1}) {
                        lo = std::min(lo, image.At(fx + dx, fy + dy)[c]);
                        hi = std::max(hi, image.At(fx + dx, fy + dy)[c]);
                    }
                }
                // The margin allows for half precision in the shader.
                EXPECT_GE(got[c], lo - 2e-3f) << x << "," << y << " channel " << c;
                EXPECT_LE(got[c], hi + 2e-3f) << x << "," << y << " channel " << c;
                worst = std::max(worst, std::abs(got[c] - want[c]));
            }
        }
    }
    // Half precision against float.
    EXPECT_LT(worst, 0.03f);
}

TEST_F(FsrPassTest, RcasOutputStaysInUnitRange) {
    const CpuImage image = Pattern(11, 9);
    const auto input = Input(image);
    const vk::Extent2D output{23, 17};
    // Zero attenuation is the strongest sharpening, so it strains the limits most. The loop checks
    // alpha as well.
    const std::vector<float> out = RunAndRead(*input, output, Settings{true, true, 0.0f}, false);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_GE(out[i], 0.0f) << i;
        EXPECT_LE(out[i], 1.0f) << i;
    }
}

// The sharpening of the upscaled image (read back from the same pass run
// without sharpening) against the float filter.
TEST_F(FsrPassTest, RcasFollowsTheFloatFilter) {
    const CpuImage image = Pattern(11, 9);
    const auto input = Input(image);
    const vk::Extent2D output{23, 17};
    // Starting CpuRcas from the texels the GPU upscaled keeps differences in the first stage out
    // of this comparison.
    const CpuImage upscaled{output.width, output.height,
                            RunAndRead(*input, output, Settings{true, false, 0.0f}, false)};
    for (const float attenuation : {0.0f, 0.25f, 1.0f}) {
        const std::vector<float> out =
            RunAndRead(*input, output, Settings{true, true, attenuation}, false);
        const std::vector<std::array<float, 3>> want = CpuRcas(upscaled, attenuation);
        float worst = 0.0f, sharpened = 0.0f;
        for (u32 pixel = 0; pixel < output.width * output.height; ++pixel) {
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(out[pixel * 4 + c] - want[pixel][c]));
                sharpened = std::max(sharpened, std::abs(want[pixel][c] - upscaled.rgba[pixel * 4 + c]));
            }
        }
        // Half precision against float; the filter itself moves texels much further.
        EXPECT_LT(worst, 0.005f) << "attenuation " << attenuation;
        // Without this check, a pattern that sharpening hardly changes would let a stage that
        // merely copies its input pass.
        EXPECT_GT(sharpened, 0.05f) << "attenuation " << attenuation;
    }
}

TEST_F(FsrPassTest, HdrSquaresInTheLastStageOnly) {
    // Both filters leave flat colour alone, so any change comes from the squaring. Without
    // sharpening the upscaling stage is the last one and has to square.
    const auto input = Input(Flat(6, 6, {0.5f, 0.25f, 1.0f, 1.0f}));
    struct Case {
        bool rcas;
        bool hdr;
        std::array<float, 3> expected;
    };
    // Squared twice would give 0.0625 for 0.5.
    const std::array<Case, 4> cases{{
        {true, true, {0.25f, 0.0625f, 1.0f}},
        {false, true, {0.25f, 0.0625f, 1.0f}},
        {true, false, {0.5f, 0.25f, 1.0f}},
        {false, false, {0.5f, 0.25f, 1.0f}},
    }};
    for (const Case& c : cases) {
        const std::vector<float> out = RunAndRead(*input, {9, 9}, Settings{true, c.rcas, 0.25f}, c.hdr);
        for (u32 pixel = 0; pixel < 81; ++pixel) {
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_NEAR(out[pixel * 4 + ch], c.expected[ch], 2e-3f)
                    << "rcas " << c.rcas << " hdr " << c.hdr << " pixel " << pixel;
            }
        }
    }
}

} // namespace
