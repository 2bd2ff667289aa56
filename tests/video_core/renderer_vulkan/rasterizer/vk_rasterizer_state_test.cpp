// The register rules of a draw: filtering, viewports and scissors, depth and
// stencil, primitive state, line width, push-data transform, vertex ranges
// and the index buffer, over hand-filled register files.

#include <array>
#include <bit>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/records/push_data.h"
#include "tests/common/fatal_test.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_state.h"

namespace {

using Vulkan::DrawFilter;
using Write = std::pair<u32, u32>;

// Offsets are word indices into the register file, and writes are applied in list order, so a
// later write to the same offset wins. Registers the list leaves out keep their value-initialised
// state, which the tests rely on: a case that doesn't mention the primitive type, for example,
// counts as primitive none.
std::unique_ptr<AmdGpu::Regs> RegsWith(std::initializer_list<Write> writes) {
    auto regs = std::make_unique<AmdGpu::Regs>();
    for (const auto& [offset, value] : writes) {
        (*regs)[offset] = value;
    }
    return regs;
}

// Keeps the float's bit pattern instead of converting its value, since the register file holds raw
// words: F(1.0f) is 0x3F800000, not 1.
u32 F(f32 value) {
    return std::bit_cast<u32>(value);
}

// Packs two signed 16-bit coordinates with y in the upper half. The mask on x stops the sign bits
// of a negative x from overwriting y: Xy(-50, -20) gives 0xFFECFFCE.
u32 Xy(s32 x, s32 y) {
    return (static_cast<u32>(y) << 16) | (static_cast<u32>(x) & 0xFFFF);
}

// These are register word offsets for indexing AmdGpu::Regs, not byte addresses.
constexpr u32 CbColorControl = 0xA202;
constexpr u32 VgtPrimitiveType = 0xC242;
constexpr u32 DbRenderOverride = 0xA003;
constexpr u32 DbZInfo = 0xA010;
constexpr u32 DbStencilInfo = 0xA011;
constexpr u32 DbZReadBase = 0xA012;
constexpr u32 DbStencilReadBase = 0xA013;
constexpr u32 DbZWriteBase = 0xA014;
constexpr u32 DbStencilWriteBase = 0xA015;
constexpr u32 DbDepthControl = 0xA200;
constexpr u32 DbRenderControl = 0xA000;
constexpr u32 DbStencilControl = 0xA10B;
constexpr u32 DbStencilRefMask = 0xA10C;
constexpr u32 DbStencilRefMaskBf = 0xA10D;
// First of six consecutive words for viewport 0: x scale, x offset, y scale, y offset, z scale, z
// offset. The tests reach the later ones by adding 1 to 5.
constexpr u32 PaClVport0XScale = 0xA10F;
constexpr u32 PaClVteCntl = 0xA206;
constexpr u32 PaClClipCntl = 0xA204;
constexpr u32 PaSuScModeCntl = 0xA205;
constexpr u32 PaScModeCntl0 = 0xA292;
constexpr u32 ScreenTl = 0xA00C;
constexpr u32 ScreenBr = 0xA00D;
constexpr u32 WindowOffset = 0xA080;
constexpr u32 WindowTl = 0xA081;
constexpr u32 WindowBr = 0xA082;
constexpr u32 GenericTl = 0xA090;
constexpr u32 GenericBr = 0xA091;
constexpr u32 VportScissor0Tl = 0xA094;
constexpr u32 VportScissor0Br = 0xA095;
constexpr u32 ResetEn = 0xA2A5;
constexpr u32 ResetIndx = 0xA103;
constexpr u32 OffsetClamp = 0xA2DF;
constexpr u32 FrontScale = 0xA2E0;
constexpr u32 FrontOffset = 0xA2E1;
constexpr u32 BackScale = 0xA2E2;
constexpr u32 BackOffset = 0xA2E3;

// The colour mode field starts at bit 4 of CbColorControl, so Mode(3) is 0x30. Leaving the
// register unwritten is the same as mode 0, which the copy cases depend on.
constexpr u32 Mode(u32 mode) {
    return mode << 4;
}
// DB_RENDER_OVERRIDE forcing depth (27, 29) and stencil (28, 30) dirty and valid.
constexpr u32 ForceZ = (1u << 27) | (1u << 29);
constexpr u32 ForceStencil = (1u << 28) | (1u << 30);

// Rule order matters as well as each rule. Mode 3 with no primitive type must yield Resolve, so
// the mode has to be looked at before the primitive none rule, which would otherwise claim that
// draw.
TEST(RasterizerState, FilterDrawTakesTheFirstRuleThatApplies) {
    // Everything a depth copy needs at once: both force bits, a read base, a nonzero format and a
    // write base that differs from the read base. The named list keeps its backing array alive for
    // the whole test, so the begin and end pointers taken from it below stay valid.
    const std::initializer_list<Write> depth_copy{
        {DbRenderOverride, ForceZ}, {DbZReadBase, 0x100}, {DbZInfo, 3}, {DbZWriteBase, 0x200},
        {VgtPrimitiveType, 4}};
    struct Case {
        const char* name;
        std::vector<Write> writes;
        DrawFilter expected;
    };
    // The two Draw cases near the end each break one condition of the depth copy, first equal
    // bases and then a missing force bit, and must fall back to a plain draw.
    const std::vector<Case> cases{
        {"plain draw", {{CbColorControl, Mode(1)}, {VgtPrimitiveType, 4}}, DrawFilter::Draw},
        {"mode 2", {{CbColorControl, Mode(2)}, {VgtPrimitiveType, 4}},
         DrawFilter::EliminateFastClear},
        {"mode 5", {{CbColorControl, Mode(5)}, {VgtPrimitiveType, 4}},
         DrawFilter::FmaskDecompress},
        {"mode 3 with primitive none resolves", {{CbColorControl, Mode(3)}}, DrawFilter::Resolve},
        {"primitive none", {{CbColorControl, Mode(1)}}, DrawFilter::PrimitiveNone},
        {"depth copy in mode 0", {depth_copy.begin(), depth_copy.end()},
         DrawFilter::DepthStencilCopy},
        {"stencil copy in mode 0",
         {{DbRenderOverride, ForceStencil},
          {DbStencilReadBase, 0x100},
          {DbStencilInfo, 1},
          {DbStencilWriteBase, 0x300},
          {VgtPrimitiveType, 4}},
         DrawFilter::DepthStencilCopy},
        {"write base equal to read base",
         {{DbRenderOverride, ForceZ},
          {DbZReadBase, 0x100},
          {DbZInfo, 3},
          {DbZWriteBase, 0x100},
          {VgtPrimitiveType, 4}},
         DrawFilter::Draw},
        {"depth copy missing the valid force",
         {{DbRenderOverride, 1u << 27},
          {DbZReadBase, 0x100},
          {DbZInfo, 3},
          {DbZWriteBase, 0x200},
          {VgtPrimitiveType, 4}},
         DrawFilter::Draw},
    };
    for (const Case& c : cases) {
        // A fresh register file per case keeps one case's writes out of the next. The writes are
        // in a vector, which does not convert to the initializer_list that RegsWith takes, so the
        // loop is spelled out.
        auto regs = std::make_unique<AmdGpu::Regs>();
        for (const auto& [offset, value] : c.writes) {
            (*regs)[offset] = value;
        }
        EXPECT_EQ(Vulkan::ClassifyDraw(*regs), c.expected) << c.name;
    }
    // A depth copy with colour mode 1 (normal) is drawn.
    auto normal = RegsWith(depth_copy);
    (*normal)[CbColorControl] = Mode(1);
    // The registers still meet all the copy conditions; only the colour mode differs from the case
    // above, so this pins the copy rule to mode 0.
    EXPECT_EQ(Vulkan::ClassifyDraw(*normal), DrawFilter::Draw);
}

// Screen, window and generic scissors wide open, as the guest's defaults are.
std::unique_ptr<AmdGpu::Regs> OpenScissors() {
    // Bit 31 of the window top-left word stays clear here, which leaves the window offset enabled.
    // Tests narrow single edges by overwriting these words afterwards.
    return RegsWith({{ScreenTl, Xy(0, 0)},
                     {ScreenBr, Xy(0x4000, 0x4000)},
                     {WindowTl, Xy(0, 0)},
                     {WindowBr, Xy(0x4000, 0x4000)},
                     {GenericTl, Xy(0, 0)},
                     {GenericBr, Xy(0x4000, 0x4000)}});
}

// The x scale of viewport 0 is zero here, so no viewport counts as set. The result must still hold
// one viewport and one 1x1 scissor, not empty lists.
TEST(RasterizerState, WithoutAScaledViewportTheDefaultOneIsSet) {
    auto regs = OpenScissors();
    const Vulkan::ViewportScissorState state = Vulkan::ComputeViewportScissor(*regs, {});
    ASSERT_EQ(state.viewports.size(), 1u);
    EXPECT_EQ(state.viewports[0], (vk::Viewport{-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f}));
    ASSERT_EQ(state.scissors.size(), 1u);
    EXPECT_EQ(state.scissors[0], (vk::Rect2D{{0, 0}, {1, 1}}));
}

// With scale s and offset o, the origin is o - s and the extent 2 * s. For x that is 960 - 960 = 0
// and 1920; for y, 540 - (-540) = 1080 and -1080, so the negative height keeps the flip.
TEST(RasterizerState, ViewportsFollowTheTransformAndClipRules) {
    struct Case {
        const char* name;
        u32 vte;
        u32 clip;
        u32 primitive;
        bool unrestricted;
        vk::Viewport expected;
    };
    // Viewport 0: x 960 +- 960, y 540 -+ 540, z 0.25 + 0.75 * z.
    const u32 all_enabled = 0x3F;
    // GL clip space starts depth at 0.25 - 0.75 = -0.5, which is clamped to 0 unless the device
    // allows unrestricted depth; DX clip space starts at the offset, 0.25. Both end at 0.25 + 0.75
    // = 1. With the transform bits off, scale is 1 and offset 0, hence -1, -1, 2, 2. Clip disable
    // and rectangle lists ignore the registers and take the largest viewport.
    const std::vector<Case> cases{
        {"GL clip space", all_enabled, 0, 4, false, {0, 1080, 1920, -1080, 0.0f, 1.0f}},
        {"DX clip space", all_enabled, 1u << 19, 4, false, {0, 1080, 1920, -1080, 0.25f, 1.0f}},
        {"scales and offsets disabled", 0, 1u << 19, 4, false, {-1, -1, 2, 2, 0.0f, 1.0f}},
        {"clip disable", all_enabled, 1u << 16, 4, false, {0, 0, 4096, 16384, 0.0f, 1.0f}},
        {"rectangle list", all_enabled, 0, 17, false, {0, 0, 4096, 16384, 0.0f, 1.0f}},
        {"unrestricted depth", all_enabled, 0, 4, true, {0, 1080, 1920, -1080, -0.5f, 1.0f}},
    };
    // The limits sit on either side of 16384, so both bounds are exercised: the width is held to
    // the device's 4096, while the height stops at 16384 although the device allows 32768.
    Vulkan::RasterizerCaps caps;
    caps.max_viewport_width = 4096;
    caps.max_viewport_height = 32768;
    for (const Case& c : cases) {
        auto regs = OpenScissors();
        (*regs)[PaClVport0XScale + 0] = F(960.0f);
        (*regs)[PaClVport0XScale + 1] = F(960.0f);
        (*regs)[PaClVport0XScale + 2] = F(-540.0f);
        (*regs)[PaClVport0XScale + 3] = F(540.0f);
        (*regs)[PaClVport0XScale + 4] = F(0.75f);
        (*regs)[PaClVport0XScale + 5] = F(0.25f);
        (*regs)[PaClVteCntl] = c.vte;
        (*regs)[PaClClipCntl] = c.clip;
        (*regs)[VgtPrimitiveType] = c.primitive;
        // caps outlives the iterations, so this has to be set for every case, or the unrestricted
        // flag of one would carry over.
        caps.depth_range_unrestricted = c.unrestricted;
        const Vulkan::ViewportScissorState state = Vulkan::ComputeViewportScissor(*regs, caps);
        // The size is asserted, not merely expected, because the next line indexes element 0.
        ASSERT_EQ(state.viewports.size(), 1u) << c.name;
        EXPECT_EQ(state.viewports[0], c.expected) << c.name;
    }
}

// The result is the intersection: the largest left and top against the smallest right and bottom.
// In the second case left is max(10, 0, 30) = 30 and right is min(0x4000, 500, 0x4000) = 500,
// giving a width of 470.
TEST(RasterizerState, ScissorsCombineAndNeverGoNegative) {
    struct Case {
        const char* name;
        std::vector<Write> writes;
        vk::Rect2D expected;
    };
    // The window offset shifts the window and generic rectangles but not the screen one: generic
    // 0..300 becomes 100..400 in x, still 300 wide. An inverted rectangle keeps its origin and
    // gets a zero extent. With offset -50 the left edge is clamped to 0 and the width counted from
    // there, so it is 0x4000 - 50 and not 0x4000.
    const std::vector<Case> cases{
        {"open", {}, {{0, 0}, {0x4000, 0x4000}}},
        {"screen, window and generic intersect",
         {{ScreenTl, Xy(10, 20)}, {WindowBr, Xy(500, 400)}, {GenericTl, Xy(30, 5)}},
         {{30, 20}, {470, 380}}},
        {"window offset moves the window and generic scissors",
         {{WindowOffset, Xy(100, 50)}, {ScreenBr, Xy(1000, 1000)}, {GenericBr, Xy(300, 300)}},
         {{100, 50}, {300, 300}}},
        {"window offset disabled",
         {{WindowOffset, Xy(100, 50)}, {WindowTl, Xy(0, 0) | (1u << 31)}, {GenericBr, Xy(300, 300)}},
         {{0, 0}, {300, 300}}},
        {"viewport scissor",
         {{PaScModeCntl0, 2}, {VportScissor0Tl, Xy(8, 16)}, {VportScissor0Br, Xy(64, 32)}},
         {{8, 16}, {56, 16}}},
        {"inverted rectangle", {{ScreenTl, Xy(200, 200)}, {ScreenBr, Xy(100, 100)}},
         {{200, 200}, {0, 0}}},
        {"negative window offset", {{WindowOffset, Xy(-50, -20)}, {ScreenTl, Xy(-100, -100)}},
         {{0, 0}, {0x4000 - 50, 0x4000 - 20}}},
    };
    for (const Case& c : cases) {
        // The nonzero x scale written next makes viewport 0 count as set. Without it every case
        // would get the default 1x1 scissor.
        auto regs = OpenScissors();
        (*regs)[PaClVport0XScale] = F(1.0f);
        // Overrides go in after the open defaults, so a case lists only the edges it changes.
        for (const auto& [offset, value] : c.writes) {
            (*regs)[offset] = value;
        }
        const Vulkan::ViewportScissorState state = Vulkan::ComputeViewportScissor(*regs, {});
        ASSERT_EQ(state.scissors.size(), 1u) << c.name;
        EXPECT_EQ(state.scissors[0], c.expected) << c.name;
    }
    // Only a window offset that is applied to vertices is reported.
    auto regs = OpenScissors();
    (*regs)[PaSuScModeCntl] = 1u << 16;
    // The mode bit alone is not enough while the offset is zero.
    EXPECT_FALSE(Vulkan::ComputeViewportScissor(*regs, {}).vertex_window_offset);
    (*regs)[WindowOffset] = Xy(1, 0);
    // One nonzero component is enough to have the offset reported.
    EXPECT_TRUE(Vulkan::ComputeViewportScissor(*regs, {}).vertex_window_offset);
}

// A valid depth and stencil plane, their tests on.
std::unique_ptr<AmdGpu::Regs> DepthStencilRegs() {
    // A plane counts as present when its info word has a nonzero format. In the depth control
    // word, 0x1 enables the stencil test, 0x2 the depth test and 0x4 depth writes, and the compare
    // function starts at bit 4, where 3 is less-or-equal.
    return RegsWith({{DbZReadBase, 0x100},
                     {DbZInfo, 3},
                     {DbStencilReadBase, 0x200},
                     {DbStencilInfo, 1},
                     {DbDepthControl, 0x1 | 0x2 | 0x4 | (3u << 4)}});
}

// The first three checks build on one another in a single register file: the clear is still set
// when the depth plane is removed. The enable bits stay on throughout, so the test and write
// states must drop because of the clear and the missing plane.
TEST(RasterizerState, DepthFollowsItsPlaneTheClearAndTheBias) {
    auto regs = DepthStencilRegs();
    Vulkan::DepthStencilState state = Vulkan::ComputeDepthStencil(*regs);
    EXPECT_TRUE(state.depth_test);
    EXPECT_TRUE(state.depth_write);
    EXPECT_EQ(state.depth_compare, vk::CompareOp::eLessOrEqual);
    EXPECT_FALSE(state.depth_bias);

    (*regs)[DbRenderControl] = 1; // depth clear: no writes from the draw
    EXPECT_FALSE(Vulkan::ComputeDepthStencil(*regs).depth_write);

    (*regs)[DbZInfo] = 0; // no depth plane
    state = Vulkan::ComputeDepthStencil(*regs);
    EXPECT_FALSE(state.depth_test);
    EXPECT_FALSE(state.depth_write);

    // Starts over, since the earlier steps left the clear on and the depth format at zero.
    regs = DepthStencilRegs();
    (*regs)[OffsetClamp] = F(0.5f);
    (*regs)[FrontScale] = F(16.0f);
    (*regs)[FrontOffset] = F(3.0f);
    (*regs)[BackScale] = F(32.0f);
    (*regs)[BackOffset] = F(7.0f);
    (*regs)[PaSuScModeCntl] = 1u << 12; // back only
    // Only the back bit is set, so the back pair is used. The slope register is in sixteenths, 32
    // / 16 = 2, while the constant and the clamp pass through unscaled.
    state = Vulkan::ComputeDepthStencil(*regs);
    EXPECT_TRUE(state.depth_bias);
    EXPECT_EQ(state.depth_bias_constant, 7.0f);
    EXPECT_EQ(state.depth_bias_slope, 2.0f);
    EXPECT_EQ(state.depth_bias_clamp, 0.5f);
    (*regs)[PaSuScModeCntl] = (1u << 11) | (1u << 12);
    // With both faces enabled the front values win, 16 / 16 = 1 and 3, because Vulkan has one
    // depth bias for both faces.
    state = Vulkan::ComputeDepthStencil(*regs);
    EXPECT_EQ(state.depth_bias_constant, 3.0f);
    EXPECT_EQ(state.depth_bias_slope, 1.0f);
}

TEST(RasterizerState, StencilFacesMasksAndReferences) {
    // test value 0x11, compare mask 0x22, write mask 0x33, op value 0x44.
    const u32 front_refmask = 0x44332211u;
    // The same byte order as the front word: test value 0x55, compare mask 0x66, write mask 0x77,
    // op value 0x88. All eight bytes differ, so mixing up faces or fields shows in the result.
    const u32 back_refmask = 0x88776655u;
    const u32 replace_op = 4;
    struct Case {
        const char* name;
        // Bit 7 gives the back face its own state, and the compare functions start at bit 8 for
        // the front and bit 20 for the back, where 1 is less and 7 is always.
        u32 control_extra;  // DB_DEPTH_CONTROL bits beyond the tests
        u32 stencil_control;
        u32 render_control;
        Vulkan::DynamicState::StencilFace front;
        Vulkan::DynamicState::StencilFace back;
        bool conflict;
    };
    using Ops = Vulkan::DynamicState::StencilOps;
    const Ops keep_less{vk::StencilOp::eKeep, vk::StencilOp::eKeep, vk::StencilOp::eKeep,
                        vk::CompareOp::eLess};
    const Ops replace_pass_less{vk::StencilOp::eKeep, vk::StencilOp::eReplace,
                                vk::StencilOp::eKeep, vk::CompareOp::eLess};
    const Ops replace_pass_always{vk::StencilOp::eKeep, vk::StencilOp::eReplace,
                                  vk::StencilOp::eKeep, vk::CompareOp::eAlways};
    // Vulkan has one reference per face, used both for the compare and for replace. When replace
    // takes the op value, the reference becomes 0x44 and the compare loses its 0x11, which is
    // reported as a conflict. An always compare never reads the reference, so nothing is lost and
    // the flag stays false. In the last case only the back face replaces, so the front keeps 0x11
    // while the back takes 0x88.
    const std::vector<Case> cases{
        {"front only: back copies it", 1u << 8, 0, 0,
         {keep_less, 0x11, 0x33, 0x22}, {keep_less, 0x11, 0x33, 0x22}, false},
        {"stencil clear zeroes both write masks", (1u << 7) | (1u << 8) | (1u << 20), 0, 2,
         {keep_less, 0x11, 0, 0x22}, {keep_less, 0x55, 0, 0x66}, false},
        {"replace by op value takes the op value and warns", 1u << 8, replace_op << 4, 0,
         {replace_pass_less, 0x44, 0x33, 0x22}, {replace_pass_less, 0x44, 0x33, 0x22}, true},
        {"an always test needs no test value", 7u << 8, replace_op << 4, 0,
         {replace_pass_always, 0x44, 0x33, 0x22}, {replace_pass_always, 0x44, 0x33, 0x22}, false},
        {"back face with its own replace", (1u << 7) | (1u << 8) | (1u << 20),
         replace_op << 16, 0,
         {keep_less, 0x11, 0x33, 0x22}, {replace_pass_less, 0x88, 0x77, 0x66}, true},
    };
    for (const Case& c : cases) {
        // The helper's planes are kept, but its depth control word is replaced below: bit 0 keeps
        // the stencil test on, and the depth test is now off.
        auto regs = DepthStencilRegs();
        (*regs)[DbDepthControl] = 1 | c.control_extra;
        (*regs)[DbStencilControl] = c.stencil_control;
        (*regs)[DbStencilRefMask] = front_refmask;
        (*regs)[DbStencilRefMaskBf] = back_refmask;
        (*regs)[DbRenderControl] = c.render_control;
        const Vulkan::DepthStencilState state = Vulkan::ComputeDepthStencil(*regs);
        ASSERT_TRUE(state.stencil_test) << c.name;
        EXPECT_EQ(state.front.ops, c.front.ops) << c.name;
        EXPECT_EQ(state.front.reference, c.front.reference) << c.name;
        EXPECT_EQ(state.front.write_mask, c.front.write_mask) << c.name;
        EXPECT_EQ(state.front.compare_mask, c.front.compare_mask) << c.name;
        EXPECT_EQ(state.back.ops, c.back.ops) << c.name;
        EXPECT_EQ(state.back.reference, c.back.reference) << c.name;
        EXPECT_EQ(state.back.write_mask, c.back.write_mask) << c.name;
        EXPECT_EQ(state.back.compare_mask, c.back.compare_mask) << c.name;
        EXPECT_EQ(state.reference_conflict, c.conflict) << c.name;
    }
    auto no_plane = DepthStencilRegs();
    (*no_plane)[DbStencilInfo] = 0;
    // The stencil enable bit is still set; the missing format alone must turn the test off.
    EXPECT_FALSE(Vulkan::ComputeDepthStencil(*no_plane).stencil_test);
}

// Strips may restart without any feature, lists need list_restart, and patches need
// patch_list_restart. A quad list (19) follows the patch rule: list_restart alone does not enable
// it.
TEST(RasterizerState, PrimitiveRestartNeedsTheTopologysFeature) {
    struct Case {
        const char* name;
        u32 enable;
        u32 primitive;
        bool list_restart;
        bool patch_restart;
        bool expected;
    };
    // Cases for a missing feature turn the other one on where that matters, so checking the wrong
    // capability would fail. The first row has both features and still expects false, as the
    // enable register is zero.
    const std::vector<Case> cases{
        {"disabled", 0, 6, true, true, false},
        {"strip", 1, 6, false, false, true},
        {"list without the feature", 1, 4, false, true, false},
        {"list with it", 1, 4, true, false, true},
        {"point list", 1, 1, false, false, false},
        {"patch without the patch feature", 1, 9, true, false, false},
        {"patch with it", 1, 9, false, true, true},
        {"quad list without the patch feature", 1, 19, true, false, false},
    };
    for (const Case& c : cases) {
        // An all-ones restart index is accepted, so the outcome depends only on the enable, the
        // topology and the features.
        auto regs = RegsWith({{ResetEn, c.enable}, {VgtPrimitiveType, c.primitive},
                              {ResetIndx, 0xFFFFFFFFu}});
        Vulkan::RasterizerCaps caps;
        caps.list_restart = c.list_restart;
        caps.patch_list_restart = c.patch_restart;
        EXPECT_EQ(Vulkan::ComputePrimitiveState(*regs, caps, true).primitive_restart, c.expected)
            << c.name;
    }
    auto regs = RegsWith({{ResetEn, 1}, {VgtPrimitiveType, 6}, {ResetIndx, 0xFFFF}});
    // 0xFFFF, the 16-bit form of -1, must be accepted as well as the 32-bit one.
    EXPECT_TRUE(Vulkan::ComputePrimitiveState(*regs, {}, true).primitive_restart);
    (*regs)[ResetIndx] = 0x1234;
    // Only an indexed draw reads the restart index.
    EXPECT_TRUE(Vulkan::ComputePrimitiveState(*regs, {}, false).primitive_restart);
    // The registers still hold 0x1234, and only the indexed flag differs from the call above. The
    // lambda delays the call so that FatalWith can run it and compare the failure message.
    EXPECT_TRUE(TestHost::FatalWith(
        [&] { (void)Vulkan::ComputePrimitiveState(*regs, {}, true); },
        "Primitive restart index other than -1 is not supported yet"));
}

TEST(RasterizerState, CullingDiscardAndLineWidth) {
    // Cull back faces, clockwise front.
    auto regs = RegsWith({{PaSuScModeCntl, 2 | 4}, {VgtPrimitiveType, 4}, {0xA282, 8}});
    // Value 2 in the mode word selects back-face culling and 4 a clockwise front face. The 8
    // written at 0xA282 must come out below as a line width of 1.0.
    Vulkan::PrimitiveState state = Vulkan::ComputePrimitiveState(*regs, {}, false);
    EXPECT_EQ(state.cull_mode, vk::CullModeFlags{vk::CullModeFlagBits::eBack});
    EXPECT_EQ(state.front_face, vk::FrontFace::eClockwise);
    EXPECT_FALSE(state.rasterizer_discard);
    EXPECT_EQ(Vulkan::LineWidth(*regs), 1.0f);
    (*regs)[VgtPrimitiveType] = 2; // lines are not culled
    (*regs)[PaClClipCntl] = 1u << 22;
    // The cull bits are unchanged, so the empty cull mode comes from the line topology alone. Bit
    // 22 of the clip control word turns on rasterizer discard.
    state = Vulkan::ComputePrimitiveState(*regs, {}, false);
    EXPECT_EQ(state.cull_mode, vk::CullModeFlags{vk::CullModeFlagBits::eNone});
    EXPECT_TRUE(state.rasterizer_discard);
}

TEST(RasterizerState, PushDataTransformAndDepthLayouts) {
    // The enable mask turns on only the x scale (0x1) and the y offset (0x8). The 3.0 and 4.0 are
    // there to be ignored: a disabled offset must become 0 and a disabled scale 1.
    auto regs = RegsWith({{PaClVport0XScale, F(2.0f)},
                          {PaClVport0XScale + 1, F(3.0f)},
                          {PaClVport0XScale + 2, F(4.0f)},
                          {PaClVport0XScale + 3, F(5.0f)},
                          {PaClVteCntl, 0x1 | 0x8}});
    Shader::PushData push{};
    Vulkan::SetViewportTransform(*regs, push);
    EXPECT_EQ(push.xscale, 2.0f);
    EXPECT_EQ(push.xoffset, 0.0f);
    EXPECT_EQ(push.yscale, 1.0f);
    EXPECT_EQ(push.yoffset, 5.0f);

    using L = vk::ImageLayout;
    // With stencil, writable selects the full attachment layout whatever test says. When it is
    // false, test decides whether the stencil half stays an attachment or both halves become
    // read-only.
    struct Case {
        bool stencil;
        bool test;
        bool writable;
        L expected;
    };
    // The range-based for keeps this temporary vector alive until the loop ends, so the references
    // into it are valid.
    for (const Case& c : std::vector<Case>{
             {true, true, true, L::eDepthStencilAttachmentOptimal},
             {true, true, false, L::eDepthReadOnlyStencilAttachmentOptimal},
             {true, false, true, L::eDepthStencilAttachmentOptimal},
             {true, false, false, L::eDepthStencilReadOnlyOptimal},
             {false, true, true, L::eDepthAttachmentOptimal},
             {false, false, false, L::eDepthReadOnlyOptimal}}) {
        // The rows have no names, so the three inputs are printed to identify a failing one.
        EXPECT_EQ(Vulkan::DepthTargetLayout(c.stencil, c.test, c.writable), c.expected)
            << c.stencil << c.test << c.writable;
    }
}

TEST(RasterizerState, VertexRangesMergeWhenTheyTouchOrOverlap) {
    // Deliberately out of order. Sorted, 0x1000..0x1100 touches 0x1100..0x1200, which overlaps
    // 0x1180..0x1380, so the three become one range at 0x1000 of size 0x380. The two ranges of
    // size 0x10 are apart and stay separate.
    std::vector<Vulkan::GuestRange> ranges{
        {0x1100, 0x100}, {0x5000, 0x10}, {0x1000, 0x100}, {0x1180, 0x200}, {0x4000, 0x10}};
    // MergeRanges works in place and returns how many merged ranges are at the front. The caller
    // has to cut off the rest, whose contents are leftovers.
    ranges.resize(Vulkan::MergeRanges(ranges));
    EXPECT_EQ(ranges, (std::vector<Vulkan::GuestRange>{
                          {0x1000, 0x380}, {0x4000, 0x10}, {0x5000, 0x10}}));
    // Empty input is valid and yields a count of zero.
    EXPECT_EQ(Vulkan::MergeRanges({}), 0u);
}

TEST(RasterizerState, SamplerPatchesChangeWordZero) {
    // Word 0: clamps x, y, z in bits 0-8, anisotropy ratio 9-11, threshold 16-18.
    constexpr u32 word0 = 0x7FFFF;
    struct Case {
        const char* name;
        u8 kind;
        std::optional<u32> patch_word;
        u32 expected;
    };
    // For kind 4 the patch word decides through bits 12 to 19. 0xFFF00FFF has just those clear, so
    // the ratio is removed even though all other bits are set, while 1 << 12 sets one of them and
    // the sampler is left alone. With no word nothing changes either. For kind 6, 0x12 puts 2 in
    // the x and y clamp fields and 0 in z.
    const std::vector<Case> cases{
        {"none", 0, std::nullopt, word0},
        {"anisotropy off for an image without mips", 4, 0xFFF00FFFu, word0 & ~0xE00u},
        {"anisotropy kept for an image with mips", 4, 1u << 12, word0},
        {"anisotropy patch without its word", 4, std::nullopt, word0},
        {"clamp to wrap", 5, std::nullopt, word0 & ~0x1FFu},
        {"clamp to last texel", 6, std::nullopt, (word0 & ~0x1FFu) | 0x12},
        {"ratio and threshold off", 7, std::nullopt, word0 & ~0xE00u & ~0x70000u},
    };
    // Word 0 starts with all of bits 0 to 18 set, so any field cleared by mistake shows up. Words
    // 1 to 3 must pass through untouched, hence the distinct 5, 6 and 7.
    for (const Case& c : cases) {
        const AmdGpu::Sampler patched =
            Vulkan::PatchSampler(AmdGpu::Sampler{{word0, 5, 6, 7}}, c.kind, c.patch_word);
        EXPECT_EQ(patched.dwords, (std::array<u32, 4>{c.expected, 5, 6, 7})) << c.name;
    }
}

TEST(RasterizerState, IndexBufferSizeAndAddress) {
    auto regs = RegsWith({{0xA1FA, 0x10001}, {0xA1F9, 0x2}, {0xC24C, 6}, {0xA29F, 0}});
    // The address joins the high word 0x2 with the low word 0x10001, whose lowest bit is dropped,
    // then adds the first index times the index size: 0x2'0001'0000 + 3 * 2. The size covers all 6
    // indices, 6 * 2 = 12 bytes, and is not reduced by the starting index.
    Vulkan::IndexBufferRange range = Vulkan::IndexBuffer(*regs, 3);
    EXPECT_EQ(range.address, 0x2'0001'0006ull);
    EXPECT_EQ(range.size, 12u);
    EXPECT_EQ(range.type, vk::IndexType::eUint16);
    (*regs)[0xA29F] = 1;
    // Only the index type changed, so both the offset and the size double: 3 * 4 = 0xC and 6 * 4 =
    // 24.
    range = Vulkan::IndexBuffer(*regs, 3);
    EXPECT_EQ(range.address, 0x2'0001'000Cull);
    EXPECT_EQ(range.size, 24u);
    EXPECT_EQ(range.type, vk::IndexType::eUint32);
}

} // namespace
