/*
 * Drives the pipeline cache the way a guest does: the tests write registers, program addresses and
 * descriptors, ask for a pipeline or a runtime record, and compare keys, compile counts and log
 * lines. A fake compiler and a recording pipeline creator from the fixture stand behind the cache
 * in most tests, so a repeated draw shows as an unchanged count. Two tests build the cache around
 * the real device creator or the real recompiler instead. Capabilities and the switches of the
 * profile are set before the cache is made, whereas registers and guest memory may change between
 * draws.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/emulator_settings.h"
#include "tests/video_core/renderer_vulkan/pipeline_cache_fixture.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pipeline_creator.h"
#include "video_core/renderer_vulkan/vk_runtime_info.h"
#include "video_core/renderer_vulkan/vk_shader_compiler.h"

namespace {

using namespace PipelineCacheTesting;

// Copies the first eight bytes, so that a whole record can be compared as one number. The data
// format sits in the lowest bits and the swizzle in the upper four bytes, first component lowest:
// selects 4, 5, 6, 7 read as 0x07060504. The copy avoids reading the record through a pointer of
// another type.
u64 RecordWord(const Vulkan::ColorBufferRecord& record) {
    u64 word;
    std::memcpy(&word, &record, sizeof(word));
    return word;
}

// The whole path: key, runtime records, programs, modules and the pipeline.
TEST_F(PipelineCacheTest, VertexAndPixelDrawYieldsItsKeyAndModules) {
    MakeCache();
    Vulkan::GraphicsPipeline* pipeline = cache->GetGraphicsPipeline({});
    ASSERT_NE(pipeline, nullptr);
    // The creator records one key for each pipeline it is asked to make, so the size of this list
    // counts the misses of the pipeline map.
    ASSERT_EQ(creator.graphics_keys.size(), 1u);
    const GraphicsPipelineKey& key = cache->GetGraphicsKey();
    // The slots of stage_hashes follow the SwStage values: 0 is the fragment stage and 3 the
    // vertex stage. Each holds a hash mixed with a permutation number, and the first permutation
    // is 0.
    EXPECT_EQ(key.stage_hashes[0], ProgramKey(PsHash, 0));
    EXPECT_EQ(key.stage_hashes[3], ProgramKey(VsHash, 0));
    EXPECT_EQ(key.num_color_attachments, 1u);
    EXPECT_EQ(key.mrt_mask, 1u);
    // 8_8_8_8 unorm, fp16 export, selects r, g, b, a.
    EXPECT_EQ(RecordWord(key.color_buffers[0]), 0x07060504'00008000ull | 10);
    EXPECT_EQ(key.write_masks[0], 0xFu);
    EXPECT_EQ(key.color_samples[0], 1);
    EXPECT_EQ(key.num_samples, 1);
    EXPECT_EQ(key.depth_format, 1);
    EXPECT_EQ(key.polygon_mode, 2);
    EXPECT_EQ(key.prim_type, 4);
    EXPECT_NE(cache->GetStageModule(SwStage::Fragment), vk::ShaderModule{});
    EXPECT_NE(cache->GetStageModule(SwStage::Vertex), vk::ShaderModule{});
    EXPECT_EQ(cache->GetRuntimeInfo(SwStage::Vertex).stage, HwStage::Vertex);
    EXPECT_EQ(cache->GetRuntimeInfo(SwStage::Fragment).hw.fs_info.color_buffers[0].data_format,
              10u);

    // The same state again: the stored pipeline, nothing compiled.
    EXPECT_EQ(cache->GetGraphicsPipeline({}), pipeline);
    EXPECT_EQ(creator.graphics_keys.size(), 1u);
    EXPECT_EQ(compiler.compiles[VsHash], 1u);
    EXPECT_EQ(compiler.compiles[PsHash], 1u);
    // Compares raw bytes, so padding and unused fields of the key must come out the same on both
    // draws as well.
    EXPECT_TRUE(std::memcmp(&creator.graphics_keys[0], &key, sizeof(key)) == 0);

    // The profile of this device (lavapipe: subgroups of 8, no AMD or
    // barycentric extensions).
    const Shader::Profile& profile = cache->GetProfile();
    // SPIR-V packs its version as major and minor bytes above a zero byte, so 0x10600 is version
    // 1.6.
    EXPECT_EQ(profile.supported_spirv, 0x10600u);
    EXPECT_EQ(profile.creation_value, 16u);
    EXPECT_EQ(profile.subgroup_size, instance->GetSubgroupSize());
    EXPECT_FALSE(profile.supports_amd_gcn_shader || profile.supports_trinary_minmax ||
                 profile.supports_fragment_shader_barycentric || profile.is_nvidia_driver);
}

// One row of the table of key tests. The members are plain function pointers, so the lambdas in
// the table cannot capture; setup gets all that it changes through its two arguments.
struct KeyCase {
    const char* name;
    void (*setup)(PipelineCacheTest& test, std::map<u64, FakeProgram>& table);
    void (*check)(const GraphicsPipelineKey& key);
};

class PipelineCacheKeyTest : public PipelineCacheTest,
                             public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PipelineCacheKeyTest, Fields) {
    // The setup must run before Key(), which builds the key from the registers and the program
    // table as they stand at that moment.
    GetParam().setup(*this, compiler.table);
    const GraphicsPipelineKey& key = Key();
    GetParam().check(key);
}

// The registers of colour target n lie 15 n past those of target 0: the base of target 2 is 0xA318
// + 30 = 0xA336. In the info register at 0xA31C the data format starts at bit 2, the number format
// at bit 8 and the component swap at bit 11, while bit 16 bypasses blending. The mask register
// 0xA08E has four bits per target.
const KeyCase kKeyCases[] = {
    {"ColourModeZeroZeroesEveryRecord",
     [](PipelineCacheTest& t, auto&) {
         t.Reg(0xA202) = 0;
         // Blending is switched on so that the zero blend control checked below comes from the
         // colour mode and not from an empty register.
         t.Reg(0xA1E0) = 1u << 30;
     },
     [](const GraphicsPipelineKey& key) {
         for (const auto& record : key.color_buffers) {
             EXPECT_EQ(RecordWord(record), 0u);
         }
         EXPECT_EQ(key.num_color_attachments, 1u); // from the pixel shader alone
         EXPECT_EQ(key.blend_controls[0], 0u);
         EXPECT_EQ(key.write_masks[0], 0u);
         EXPECT_EQ(key.color_samples[0], 0);
     }},
    {"EmptyRenderTargetMaskGivesNoAttachments",
     [](PipelineCacheTest&, auto& table) { table[PsHash].mrt_mask = 0; },
     [](const GraphicsPipelineKey& key) {
         // The default draw still has its target bound; the mask of the pixel shader alone takes
         // the attachment away.
         EXPECT_EQ(key.num_color_attachments, 0u);
         EXPECT_EQ(key.mrt_mask, 0u);
         EXPECT_EQ(key.write_masks[0], 0u);
         EXPECT_EQ(key.color_samples[0], 0);
     }},
    {"UnwrittenBoundTargetHasAZeroRecord",
     [](PipelineCacheTest& t, auto& table) {
         auto& test = t;
         table[PsHash].mrt_mask = 0x4; // writes target 2 only
         for (u32 n : {1u, 2u}) {
             test.Reg(0xA318 + 15 * n) = 0x300;
             test.Reg(0xA31C + 15 * n) = 10 << 2;
         }
         test.Reg(0xA08E) = 0xFFF;
     },
     [](const GraphicsPipelineKey& key) {
         // The count reaches up to the highest target written, not the number of targets written:
         // mask 0x4 has its top bit at 2 and gives 3. Targets 0 and 1 keep their places with zero
         // records, so target 2 stays at index 2.
         EXPECT_EQ(key.num_color_attachments, 3u);
         EXPECT_EQ(RecordWord(key.color_buffers[0]), 0u);
         EXPECT_EQ(RecordWord(key.color_buffers[1]), 0u);
         EXPECT_NE(RecordWord(key.color_buffers[2]), 0u);
         EXPECT_EQ(key.write_masks[2], 0xFu);
     }},
    {"DepthFourSamplesColourOneWithoutMixedSamplesGivesFour",
     [](PipelineCacheTest& t, auto&) {
         // The low bits hold the depth format and the field at bit 2 the base-two logarithm of the
         // sample count, so 2 means four samples.
         t.Reg(0xA010) = 1 | (2 << 2);
     },
     [](const GraphicsPipelineKey& key) {
         EXPECT_EQ(key.depth_samples, 4);
         EXPECT_EQ(key.num_samples, 4);
         // All slots take the depth count, those without a bound target too.
         for (const u8 samples : key.color_samples) {
             EXPECT_EQ(samples, 4);
         }
     }},
    {"FormatRemapsAndSwizzles",
     [](PipelineCacheTest& t, auto& table) {
         auto& test = t;
         table[PsHash].mrt_mask = 0x7;
         test.Reg(0xA08E) = 0xFFF;
         // 10_10_10_2 unorm; 32 unorm (read as uint); 4_4_4_4 snorm.
         const u32 info[3] = {8 << 2, 4 << 2, (19 << 2) | (1 << 8)};
         for (u32 n = 0; n < 3; ++n) {
             // Each target gets its own non-zero base.
             test.Reg(0xA318 + 15 * n) = 0x100 * (n + 1);
             test.Reg(0xA31C + 15 * n) = info[n];
         }
     },
     [](const GraphicsPipelineKey& key) {
         // The format is replaced by one with the components in reverse order, and the swizzle {7,
         // 6, 5, 4} makes up for it. Selects 4 to 7 stand for r, g, b, a.
         EXPECT_EQ(key.color_buffers[0].data_format, 9u);
         EXPECT_EQ(key.color_buffers[0].swizzle, (std::array<u8, 4>{7, 6, 5, 4}));
         EXPECT_EQ(key.color_buffers[1].data_format, 4u);
         EXPECT_EQ(key.color_buffers[1].num_format, 4u);
         // A format with one component selects red, and the other three places hold 0.
         EXPECT_EQ(key.color_buffers[1].swizzle, (std::array<u8, 4>{4, 0, 0, 0}));
         EXPECT_EQ(key.color_buffers[2].num_format, 1u);
         // The snorm number format is kept; the order of components is rotated by one, to g, b, a,
         // r.
         EXPECT_EQ(key.color_buffers[2].swizzle, (std::array<u8, 4>{5, 6, 7, 4}));
     }},
    {"ScaledMinMaxAndBlendControl",
     [](PipelineCacheTest& t, auto&) {
         // Enabled, MIN, source factor 2, destination factor 8.
         t.Reg(0xA1E0) =
             (1u << 30) | (8u << 8) | (2u << 5) | 2u;
     },
     [](const GraphicsPipelineKey& key) {
         // Vulkan ignores the blend factors for MIN and MAX. The factors set here would be lost,
         // so the record flags that they need separate handling.
         EXPECT_EQ(key.color_buffers[0].needs_scaled_minmax, 1u);
         EXPECT_EQ(key.blend_controls[0], (1u << 30) | (8u << 8) | (2u << 5) | 2u);
     }},
    {"BlendBypassRecordsNoBlend",
     [](PipelineCacheTest& t, auto&) {
         auto& test = t;
         // The same blend value as in the case above, so the different outcome comes from the
         // bypass bit alone.
         test.Reg(0xA1E0) = (1u << 30) | (8u << 8) | (2u << 5) | 2u;
         test.Reg(0xA31C) |= 1u << 16;
     },
     [](const GraphicsPipelineKey& key) {
         EXPECT_EQ(key.color_buffers[0].needs_scaled_minmax, 0u);
         EXPECT_EQ(key.blend_controls[0], 0u);
     }},
    {"WriteMaskFollowsTheSwizzle",
     [](PipelineCacheTest& t, auto&) {
         auto& test = t;
         test.Reg(0xA31C) |= 1u << 11; // alternate swap: b, g, r, a
         test.Reg(0xA08E) = 0x3;       // red and green
     },
     [](const GraphicsPipelineKey& key) {
         // With the alternate swap the stored order is b, g, r, a. The guest mask 0x3 names red
         // and green; red is stored in place 2 and green in place 1, so the mask becomes 0b0110.
         EXPECT_EQ(key.color_buffers[0].swizzle, (std::array<u8, 4>{6, 5, 4, 7}));
         EXPECT_EQ(key.write_masks[0], 0b0110u);
     }},
    {"FixedFunctionBits",
     [](PipelineCacheTest& t, auto&) {
         auto& test = t;
         test.Reg(0xA011) = 1;         // DB_STENCIL_INFO: stencil 8
         test.Reg(0xA013) = 0x400;     // DB_STENCIL_READ_BASE
         test.Reg(0xA003) = 1u << 16;  // no depth clamp
         test.Reg(0xA204) = (1u << 19) | (1u << 26); // zero-to-one, near clip off
         test.Reg(0xA205) = (1u << 19) | (1u << 3) | (1u << 5); // last vertex, lines
         // Added with an OR because the low bits of this register hold the colour mode, and a mode
         // of zero would clear all colour records. The raster operation starts at bit 16.
         test.Reg(0xA202) |= 0xCCu << 16;
     },
     [](const GraphicsPipelineKey& key) {
         // Reads the packed flags by byte offset, which pins the layout of the key: moving a field
         // in front of them breaks these checks. The second value is 4 + 0x20 + 0x80 = 0xA4.
         const auto* bytes = reinterpret_cast<const u8*>(&key);
         EXPECT_EQ(bytes[336], 0x1 | 0x4);      // Z16, stencil, no clamp
         EXPECT_EQ(bytes[340], 4 | (1 << 5) | 0x80); // triangles, lines, zero-to-one
         EXPECT_EQ(bytes[341], 0x1);            // provoking last, depth clip off
         EXPECT_EQ(key.logic_op, 0xCCu);
     }},
};

// Test names may hold only letters, digits and underscores and must be unique within the suite,
// and this applies to the name of each KeyCase.
INSTANTIATE_TEST_SUITE_P(Keys, PipelineCacheKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST_F(PipelineCacheTest, EqualRegistersGiveEqualBytes) {
    // Held by value, so that later calls of Key() cannot change what is compared.
    const GraphicsPipelineKey first = Key();
    Reg(0xA1E0) = 1u << 30;
    Reg(0xA204) = 0x3F;
    EXPECT_FALSE(Key() == first);
    Reg(0xA1E0) = 0;
    Reg(0xA204) = 0;
    const GraphicsPipelineKey again = Key();
    // A key with equal fields but different padding would fail here. Setting the registers and
    // then undoing them must leave no trace in any byte.
    EXPECT_EQ(std::memcmp(&again, &first, sizeof(first)), 0);
    EXPECT_EQ(again.Hash(), first.Hash());
}

TEST_F(PipelineCacheTest, MixedSamplesKeptWithTheExtension) {
    caps.device.nv_framebuffer_mixed_samples = true;
    Reg(0xA010) = 1 | (2 << 2);
    const GraphicsPipelineKey& key = Key();
    // The same register value as in the case without the extension. Here the colour count stays at
    // 1 beside four depth samples, and num_samples is the larger of the two.
    EXPECT_EQ(key.depth_samples, 4);
    EXPECT_EQ(key.color_samples[0], 1);
    EXPECT_EQ(key.num_samples, 4);
}

TEST_F(PipelineCacheTest, StageCombinationsThatCannotBeDrawn) {
    // One value of the stage register together with the device features it meets. A null message
    // stands for a draw that is dropped without a word about skipping or an unimplemented stage.
    struct Case {
        u32 stages_en;
        bool tessellation;
        bool geometry;
        u32 gs_mode;
        const char* message; // null: silent
    };
    const Case cases[] = {
        {0x45, false, true, 0, nullptr},
        {0xAD, false, true, 0, nullptr},
        {0xB0, true, false, 0, "Geometry shader stage unsupported, skipping"},
        {0xB0, true, true, 1u << 21, "Geometry shader features unsupported, skipping"},
        {0x1234, true, true, 0, "unimplemented shader stage 4660"},
    };
    for (const Case& c : cases) {
        caps.device.tessellation_shader = c.tessellation;
        caps.device.geometry_shader = c.geometry;
        // A new cache for each case, made after the capabilities are set.
        MakeCache();
        Reg(0xA2D5) = c.stages_en;
        Reg(0xA290) = c.gs_mode;
        // The log keeps growing over the cases, so only lines added after this point are searched.
        // The last case prints its stage value in decimal: 0x1234 is 4660.
        const std::size_t before = Log().size();
        EXPECT_EQ(cache->GetGraphicsPipeline({}), nullptr) << c.stages_en;
        const std::vector<std::string> lines = Log();
        const std::vector<std::string> added(lines.begin() + before, lines.end());
        if (c.message) {
            EXPECT_EQ(VulkanTest::LinesWith(added, c.message).size(), 1u) << c.stages_en;
        } else {
            EXPECT_TRUE(VulkanTest::LinesWith(added, "skipping").empty()) << c.stages_en;
            EXPECT_TRUE(VulkanTest::LinesWith(added, "unimplemented").empty()) << c.stages_en;
        }
    }
    EXPECT_TRUE(creator.graphics_keys.empty());
}

TEST_F(PipelineCacheTest, GraphicsRuntimeInfos) {
    MakeCache();
    // RSRC1: 3 VGPR blocks, float modes 1, 2, 3, 1, two VGPR components;
    // RSRC2: 5 user SGPRs.
    Reg(0x2C4A) = 3 | (1u << 12) | (2u << 14) | (3u << 16) | (1u << 18) | (2u << 24);
    Reg(0x2C4B) = 5 << 1;
    Reg(0xA207) = (1u << 21) | (1u << 16) | (1u << 22) | 0x3 | (1u << 10);
    Reg(0xA2A8) = 3;
    Reg(0xC242) = 17; // rect list
    const Shader::RuntimeInfo vs = cache->BuildRuntimeInfo(HwStage::Vertex, SwStage::Vertex);
    // Three blocks in the register mean four allocated ones of four registers each: (3 + 1) * 4 =
    // 16.
    EXPECT_EQ(vs.num_allocated_vgprs, 16u);
    EXPECT_EQ(vs.fp_round_mode32, 1u);
    EXPECT_EQ(vs.fp_round_mode64, 2u);
    EXPECT_EQ(vs.fp_denorm_mode32, 3u);
    EXPECT_EQ(vs.fp_denorm_mode64, 1u);
    EXPECT_EQ(vs.num_input_vgprs, 2u);
    EXPECT_EQ(vs.num_user_data, 5u);
    EXPECT_EQ(vs.logical.vertex.step_rate_0, 3u);
    EXPECT_EQ(vs.logical.vertex.emulate_rect_list, 1);
    EXPECT_EQ(vs.hw.vs_info.clip_disable, 1);
    EXPECT_EQ(vs.hw.vs_info.num_outputs, 2u);
    using O = Shader::Output;
    // The vector with the point size comes first and the one with distances 0 to 3 second. Bits 0
    // and 1 enable clip distances 0 and 1, and bit 10 is cull distance 2 because the cull bits
    // start at 8.
    EXPECT_EQ(vs.hw.vs_info.outputs[0], (std::array{O::PointSize, O::None, O::None, O::None}));
    EXPECT_EQ(vs.hw.vs_info.outputs[1],
              (std::array{O::ClipDist0, O::ClipDist1, O::CullDist2, O::None}));

    // Sample coverage counts only when enabled and addressed.
    Reg(0xA2F8) = 2; // four samples
    for (const auto& [ena, addr, samples] :
         {std::tuple{1u << 14, 0u, 1}, {0u, 1u << 14, 1}, {1u << 14, 1u << 14, 4}}) {
        Reg(0xA1B3) = ena;
        Reg(0xA1B4) = addr;
        EXPECT_EQ(cache->BuildRuntimeInfo(HwStage::Fragment, SwStage::Fragment)
                      .hw.fs_info.num_samples,
                  samples);
    }

    // The geometry stage's input primitive: the draw's, or the tessellator's topology.
    Reg(0xC242) = 5;
    Reg(0xA2E4) = (4 << 2) | 1; // four invocations
    Shader::RuntimeInfo gs = cache->BuildRuntimeInfo(HwStage::Geometry, SwStage::Geometry);
    // With the stage value of the fixture no tessellator feeds the geometry stage, so the
    // primitive type of the draw, 5, is passed on.
    EXPECT_EQ(gs.hw.gs_info.in_primitive, 5u);
    EXPECT_EQ(gs.hw.gs_info.num_invocations, 4u);
    EXPECT_EQ(gs.hw.gs_info.vs_copy_hash, VsHash);
    Reg(0xA2D5) = 0xAD;
    Reg(0xA2DB) = 1u << 5; // line list
    gs = cache->BuildRuntimeInfo(HwStage::Geometry, SwStage::Geometry);
    EXPECT_EQ(gs.hw.gs_info.in_primitive, 2u);
    // The topology field starts at bit 5; its value 1, a line list, gave primitive 2 above. The
    // value 4 has no primitive to map to and must end through the fatal path.
    Reg(0xA2DB) = 4u << 5;
    EXPECT_TRUE(FatalWith(
        [&] { (void)cache->BuildRuntimeInfo(HwStage::Geometry, SwStage::Geometry); },
        "Unreachable code!"));
}

// The vertex stage shifts its parameters for an emulated clip input exactly
// when the fragment stage reads them shifted: both follow the profile's switch.
TEST_F(PipelineCacheTest, ClipDistanceEmulationFollowsTheProfileOnBothSides) {
    // The loop sets the switch to both values itself; this states what the capabilities hold
    // before it does.
    EXPECT_FALSE(caps.profile.clip_distance_emulation) << "lavapipe clips natively";
    for (const bool emulate : {false, true}) {
        SCOPED_TRACE(emulate);
        caps.profile.clip_distance_emulation = emulate;
        MakeCache();
        EXPECT_EQ(cache->GetProfile().clip_distance_emulation, emulate);
        Reg(0xA204) = 1; // PA_CL_CLIP_CNTL: user clip plane 0
        Reg(0xA2D5) = 0; // VGT_SHADER_STAGES_EN: no geometry stage
        EXPECT_EQ(cache->BuildRuntimeInfo(HwStage::Fragment, SwStage::Fragment)
                      .hw.fs_info.clip_distance_emulation,
                  emulate ? 1 : 0);
        // Without a user clip plane the flag must be 0 even while the profile asks for emulation:
        // it needs both the switch and an enabled plane.
        Reg(0xA204) = 0;
        EXPECT_EQ(cache->BuildRuntimeInfo(HwStage::Fragment, SwStage::Fragment)
                      .hw.fs_info.clip_distance_emulation,
                  0);
    }
    DropCache();
}

// A depth-only draw with user clip planes after a draw with a pixel shader
// and none: the fragment record is this draw's, so the pipeline gets the
// discard stage that the emulated clip distances need.
TEST_F(PipelineCacheTest, DrawWithoutPixelShaderRebuildsTheFragmentRecord) {
    caps.profile.clip_distance_emulation = true;
    MakeCache();
    Reg(0xA2D5) = 0;
    ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
    // The first draw leaves a fragment record with the flag at 0. A record carried over to the
    // second draw would still read 0 there, which is how the check below tells the two apart.
    EXPECT_EQ(cache->GetRuntimeInfo(SwStage::Fragment).hw.fs_info.clip_distance_emulation, 0);
    SetProgram(0x2C08, nullptr);
    Reg(0xA204) = 1; // PA_CL_CLIP_CNTL: user clip plane 0
    ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
    // A stage that is absent has the hash 0 in the key, though its runtime record is still built.
    EXPECT_EQ(cache->GetGraphicsKey().stage_hashes[static_cast<u32>(SwStage::Fragment)], 0u);
    EXPECT_EQ(cache->GetRuntimeInfo(SwStage::Fragment).hw.fs_info.clip_distance_emulation, 1);
    DropCache();
}

TEST_F(PipelineCacheTest, ComputeRuntimeInfoAndPipeline) {
    MakeCache();
    AmdGpu::ComputeProgram& cs = liverpool->mapped_queues[0].compute_state;
    // Program addresses are stored without their low eight bits and split over two words, so the
    // code must be aligned to 256 bytes.
    const u64 field = reinterpret_cast<u64>(arena.Program(CsHash)) >> 8;
    cs.words[12] = static_cast<u32>(field);
    cs.words[13] = static_cast<u32>(field >> 32);
    cs.words[18] = 3 | (3u << 16) | (2u << 24); // float modes and VGPR components ignored
    // Two user registers from bit 1, the group id of x at bit 7 and of z at bit 9, and a shared
    // memory size from bit 15. That size counts units of 512 bytes, so 4 gives 2048.
    cs.words[19] = (2u << 1) | (1u << 7) | (1u << 9) | (4u << 15);
    cs.words[7] = 64;
    cs.words[8] = 2;
    cs.words[9] = 1;
    Vulkan::ComputePipeline* pipeline = cache->GetComputePipeline();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(cache->GetComputePipeline(), pipeline);
    // The compute key is just the program key, with no further state in it.
    EXPECT_EQ(cache->GetComputeKey().value, ProgramKey(CsHash, 0));
    const Shader::RuntimeInfo& info = cache->GetRuntimeInfo(SwStage::Compute);
    EXPECT_EQ(info.num_allocated_vgprs, 12u);
    EXPECT_EQ(info.fp_denorm_mode32, 0u);
    EXPECT_EQ(info.num_input_vgprs, 0u);
    EXPECT_EQ(info.num_user_data, 2u);
    EXPECT_EQ(info.hw.cs_info.num_thread_x, 64u);
    EXPECT_EQ(info.hw.cs_info.num_thread_y, 2u);
    EXPECT_EQ(info.hw.cs_info.shared_memory_size, 2048u);
    EXPECT_EQ(info.hw.cs_info.tgid_enable, (std::array<u8, 3>{1, 0, 1}));
    EXPECT_EQ(creator.compute_keys.size(), 1u);
}

// A stage found again in the program map advances the bindings as far as a
// compile does: an image bound one mip per descriptor takes one number per
// level, so the next stage's resources start after all of them.
TEST_F(PipelineCacheTest, ReusedStageAdvancesBindingsPerMip) {
    Shader::ImageResource mip_array{};
    mip_array.inline_sharp[3] = (9u << 28) | (5u << 16) | (2u << 12); // 2D, levels 2-5
    mip_array.mip_storage = 1;
    compiler.table[PsHash].images = {mip_array};
    MakeCache();
    ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);

    // A second vertex program makes the next draw compile a vertex stage while the pixel stage
    // comes from the program map. The compile count of the pixel program below confirms that it
    // was reused.
    constexpr u64 OtherVsHash = 0x6789;
    compiler.table[OtherVsHash].has_fetch_shader = true;
    SetProgram(0x2C48, arena.Program(OtherVsHash));
    ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
    EXPECT_EQ(compiler.compiles[PsHash], 1u);
    const Vulkan::Program* vs = cache->FindProgram(OtherVsHash);
    ASSERT_NE(vs, nullptr);
    // Levels 2 to 5 make 5 - 2 + 1 = 4 descriptors, numbered 0 to 3, so the vertex stage starts at
    // 4. Counting the image as a single binding would give 1.
    EXPECT_EQ(vs->modules[0].spec.start.unified_binding, 4u);
    // The test destroys the modules of the program it added itself. This has to come before
    // DropCache, since the program was looked up in the cache.
    for (const auto& module : vs->modules) {
        instance->GetDevice().destroyShaderModule(module.module);
    }
    DropCache();
}

// The device creator: the cache hands out real pipelines, made once per key,
// with the cache's device facts and descriptor heap.
TEST_F(PipelineCacheTest, DeviceCreatorMakesThePipelinesOnTheDevice) {
    Vulkan::DevicePipelineCreator device_creator{*instance, *scheduler};
    DropCache();
    cache = std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), caps,
                                            compiler, device_creator);
    // The creator is an argument of the cache and also needs the cache, so it is constructed first
    // and attached once the cache exists.
    device_creator.Attach(*cache);

    Vulkan::GraphicsPipeline* graphics = cache->GetGraphicsPipeline({});
    ASSERT_NE(graphics, nullptr);
    EXPECT_TRUE(graphics->Handle());
    // The pipeline carries the key it was made from, and the stage information it holds must be
    // that of the cache.
    EXPECT_EQ(graphics->GetGraphicsKey(), cache->GetGraphicsKey());
    EXPECT_EQ(graphics->GetStage(SwStage::Vertex), cache->GetStageInfo(SwStage::Vertex));
    EXPECT_TRUE(graphics->GetFetchShader().has_value());
    EXPECT_EQ(cache->GetGraphicsPipeline({}), graphics);

    SetComputeProgram(CsHash);
    Vulkan::ComputePipeline* compute = cache->GetComputePipeline();
    ASSERT_NE(compute, nullptr);
    EXPECT_TRUE(compute->Handle());
    EXPECT_TRUE(compute->IsCompute());
    EXPECT_EQ(compute->GetComputeKey(), cache->GetComputeKey());
    EXPECT_EQ(cache->GetComputePipeline(), compute);
    // Drops the cache while device_creator, a local of this test, still exists.
    DropCache();
}

// The product's compiler: a guest loop goes through the recompiler and the
// SPIR-V back end into a module that the device (and its validation layer)
// accepts, and into a compute pipeline.
TEST_F(PipelineCacheTest, RecompilerTurnsAGuestProgramIntoAModule) {
    Vulkan::RecompilerShaderCompiler recompiler;
    DropCache();
    // The compiler is the real one, but the creator is still the recording one of the fixture, so
    // the last check counts a request for a pipeline.
    cache = std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), caps,
                                            recompiler, creator);
    AmdGpu::ComputeProgram& cs = liverpool->mapped_queues[0].compute_state;
    const u64 field =
        reinterpret_cast<u64>(arena.Program(CsHash, Shader::Gcn::Test::Programs::RcLoop)) >> 8;
    cs.words[12] = static_cast<u32>(field);
    cs.words[13] = static_cast<u32>(field >> 32);
    cs.words[18] = 1; // eight VGPRs
    cs.words[7] = 64;
    cs.words[8] = 1;
    cs.words[9] = 1;
    ASSERT_NE(cache->GetComputePipeline(), nullptr);
    const Vulkan::Program* program = cache->FindProgram(CsHash);
    ASSERT_NE(program, nullptr);
    // One draw state gives one permutation, and its module must be a real handle.
    ASSERT_EQ(program->modules.size(), 1u);
    EXPECT_TRUE(program->modules[0].module);
    EXPECT_EQ(creator.compute_keys.size(), 1u);
}

// An exception out of the recompiler would end the command processor's thread
// with no word of what it was compiling.
TEST_F(PipelineCacheTest, ThrowingCompileEndsThroughTheFatalPath) {
    compiler.throwing_hash = CsHash;
    MakeCache();
    SetComputeProgram(CsHash);
    // The fatal message must name the stage and the program hash and carry the text of the
    // exception, so that the log shows which shader failed.
    EXPECT_TRUE(FatalWith([&] { (void)cache->GetComputePipeline(); },
                          "Shader translation of cs shader 0x9abc has failed: Couldn't find key."));
}

TEST(ProgramKey, FollowsTheFormula) {
    // Worked through: 0x1234 << 12 is 0x1234000 and 0x1234 >> 4 is 0x123. Added to 0x9e3779b9 they
    // give 0x9f5abadc, and an XOR with 0x1234 gives 0x9f5aa8e8.
    EXPECT_EQ(ProgramKey(0x1234, 0), 0x9f5aa8e8u);
    EXPECT_EQ(ProgramKey(0x1234, 1), 0x9f5aa8e9u);
    // Wraps around in 64 bits.
    EXPECT_EQ(ProgramKey(~0ull, 0), ~0ull ^ ((~0ull << 12) + (~0ull >> 4) + 0x9e3779b9ull));
}

// Vertex formats split permutations; so do indirect draws' user-data locations.
TEST_F(PipelineCacheTest, VertexFormatsMakePermutations) {
    // With dynamic vertex input the formats stay out of the key, so it is switched off to make
    // them count.
    caps.device.vertex_input_dynamic_state = false;
    MakeCache();
    ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
    EXPECT_EQ(cache->GetGraphicsKey().vertex_formats[0], vk::Format::eR32G32B32A32Sfloat);
    EXPECT_EQ(cache->GetGraphicsKey().vertex_formats[1], vk::Format::eR32G32Sfloat);
    SetVertexFormat(0, 0, 10); // 8_8_8_8 unorm
    ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
    const GraphicsPipelineKey& key = cache->GetGraphicsKey();
    EXPECT_EQ(key.vertex_formats[0], vk::Format::eR8G8B8A8Unorm);
    // The new format gives the vertex program permutation 1, while the pixel program, which did
    // not change, stays at 0.
    EXPECT_EQ(key.stage_hashes[3], ProgramKey(VsHash, 1));
    EXPECT_EQ(key.stage_hashes[0], ProgramKey(PsHash, 0));
    EXPECT_EQ(cache->FindProgram(VsHash)->modules.size(), 2u);
    EXPECT_EQ(compiler.compiles[VsHash], 2u);

    // The same format with an indirect draw's base vertex location makes a third permutation,
    // since the shader has to read the value from that user register.
    ASSERT_NE(cache->GetGraphicsPipeline({.base_vtx_loc = 6}), nullptr);
    EXPECT_EQ(cache->FindProgram(VsHash)->modules.size(), 3u);
    EXPECT_EQ(cache->GetRuntimeInfo(SwStage::Vertex).logical.vertex.base_vertex_reg_offset, 6);

    // The first format again: permutation 0, no compile.
    SetVertexFormat(0, 7, 14);
    ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
    EXPECT_EQ(cache->GetGraphicsKey().stage_hashes[3], ProgramKey(VsHash, 0));
    // Three permutations, three compiles and three keys over four draws: the last draw found its
    // module and its pipeline.
    EXPECT_EQ(compiler.compiles[VsHash], 3u);
    EXPECT_EQ(creator.graphics_keys.size(), 3u);
}

TEST_F(PipelineCacheTest, DynamicVertexInputLeavesFormatsZero) {
    caps.device.vertex_input_dynamic_state = true;
    EXPECT_EQ(Key().vertex_formats[0], vk::Format::eUndefined);
}

// A buffer whose descriptor base is 0 is not enabled: its other fields do
// not split permutations.
TEST_F(PipelineCacheTest, BaseZeroBufferDoesNotSplit) {
    Shader::BufferResource buffer{};
    // The descriptor is read from user-data dwords 8 to 11. The user data of the pixel stage
    // starts at register 0x2C0C, which is why the lambda below writes at 0x2C0C + 8.
    buffer.sharp_flags = 0xF;
    buffer.sharp_idx = {8, 9, 10, 11};
    compiler.table[PsHash].buffers = {buffer};
    MakeCache();
    const auto draw_with = [&](u32 base, u32 stride) {
        Reg(0x2C0C + 8) = base;
        Reg(0x2C0C + 9) = stride << 16;
        Reg(0x2C0C + 10) = 256;
        ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
    };
    // The strides 16 and 32 differ, but the base is 0 both times, so the two draws share one
    // permutation.
    draw_with(0, 16);
    draw_with(0, 32);
    EXPECT_EQ(cache->FindProgram(PsHash)->modules.size(), 1u);
    // Two different non-zero addresses also share one permutation, because the address is not part
    // of what splits them. The stride is: changing it to 32 below makes the third.
    draw_with(0x1000, 16);
    draw_with(0x2000, 16);
    EXPECT_EQ(cache->FindProgram(PsHash)->modules.size(), 2u);
    draw_with(0x1000, 32);
    EXPECT_EQ(cache->FindProgram(PsHash)->modules.size(), 3u);
    // Index 1 is the permutation made by the first draw with a non-zero base, so its buffer counts
    // as enabled.
    EXPECT_FALSE(cache->FindProgram(PsHash)->modules[1].spec.enabled_resources.none());
}

// A draw whose key equals the last draw's gets the last pipeline without a
// map lookup. A change in the first, a middle or the last field of the key,
// undone and made again, must each time bring the pipeline of that key, and a
// draw that cannot be drawn in between must not disturb the next one.
TEST_F(PipelineCacheTest, LastPipelineIsKeptOnlyForAnEqualKey) {
    // This program writes the same target mask as the first, so swapping the two changes the
    // program key in the pipeline key and not the attachments.
    constexpr u64 OtherPsHash = 0x2468;
    compiler.table[OtherPsHash].mrt_mask = 0x1;
    u32* const ps_code = arena.Program(PsHash);
    u32* const other_ps_code = arena.Program(OtherPsHash);
    SetProgram(0x2C08, ps_code);
    MakeCache();
    Vulkan::GraphicsPipeline* const first = cache->GetGraphicsPipeline({});
    ASSERT_NE(first, nullptr);

    // One reversible change of the draw state. The setter captures the code pointers and the
    // fixture, hence std::function; passing false must restore the state of the first pipeline.
    struct Change {
        const char* what;
        std::function<void(bool)> set;
    };
    const Change changes[] = {
        {"pixel program key", [&](bool on) { SetProgram(0x2C08, on ? other_ps_code : ps_code); }},
        {"blend control", [&](bool on) { Reg(0xA1E0) = on ? (1u << 30) | 0x0102 : 0; }},
        {"provoking vertex", [&](bool on) { Reg(0xA205) = on ? 1u << 19 : 0; }},
    };
    // Starts at one, for the first pipeline. Each change may add just one more, however often it
    // is made and undone, so the count ends at four.
    std::size_t made = creator.graphics_keys.size();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.set(true);
        Vulkan::GraphicsPipeline* const changed = cache->GetGraphicsPipeline({});
        EXPECT_NE(changed, first);
        // Repeats the draw unchanged, which is the case of an equal last key. The steps after it
        // alternate the two keys, so keeping the last pipeline for too long would return the wrong
        // one.
        EXPECT_EQ(cache->GetGraphicsPipeline({}), changed);
        change.set(false);
        EXPECT_EQ(cache->GetGraphicsPipeline({}), first);
        change.set(true);
        EXPECT_EQ(cache->GetGraphicsPipeline({}), changed);
        change.set(false);
        EXPECT_EQ(cache->GetGraphicsPipeline({}), first);
        EXPECT_EQ(creator.graphics_keys.size(), ++made);
    }

    Reg(0xA2D5) = 0x1234; // no such stage combination
    EXPECT_EQ(cache->GetGraphicsPipeline({}), nullptr);
    Reg(0xA2D5) = 0;
    // The refused draw has set the stage register, and possibly part of the key, in between; the
    // first pipeline must still be found and none made anew.
    EXPECT_EQ(cache->GetGraphicsPipeline({}), first);
    EXPECT_EQ(creator.graphics_keys.size(), made);
    for (const auto& module : cache->FindProgram(OtherPsHash)->modules) {
        instance->GetDevice().destroyShaderModule(module.module);
    }
}

// Descriptors and fetch shaders live in guest memory: a draw whose registers
// all equal the last draw's, but whose memory was rewritten, must get the
// permutation and the pipeline of what memory holds now, and the first ones
// back when the memory is restored.
TEST_F(PipelineCacheTest, GuestMemoryRewrittenUnderTheSameRegistersGivesANewPipeline) {
    Shader::BufferResource buffer{};
    buffer.sharp_flags = 0xF;
    // These are the last four of the 20 flattened dwords, which the walker fills from guest
    // memory. The registers hold just a pointer to the table, so the stride can change without any
    // register changing.
    buffer.sharp_idx = {16, 17, 18, 19};
    FakeProgram& ps = compiler.table[PsHash];
    ps.buffers = {buffer};
    ps.flat_dwords = 20;
    ps.walker = &WalkBufferTable;
    u32* table = arena.Take(4);
    const auto set_stride = [&](u32 stride) {
        table[0] = 0x1000;
        table[1] = stride << 16;
        table[2] = 256;
    };
    set_stride(16);
    SetPointer(0x2C0C + 8, table);
    MakeCache();
    const auto draw = [&] {
        Vulkan::GraphicsPipeline* pipeline = cache->GetGraphicsPipeline({});
        EXPECT_NE(pipeline, nullptr);
        return pipeline;
    };
    const auto place_fetch = [&](std::span<const u32> program) {
        // Clears the whole area of 64 dwords first, so that a shorter program leaves no tail of a
        // longer one behind.
        std::fill_n(fetch_code, 64, 0u);
        std::ranges::copy(program, fetch_code);
    };
    // Another pixel program over the first one, its header two dwords further on.
    constexpr u64 OtherPsHash = 0x2468;
    compiler.table[OtherPsHash].mrt_mask = 0x1;
    // Takes the address from the registers, so that Place overwrites the very code the draws point
    // to.
    auto* const ps_code = reinterpret_cast<u32*>(liverpool->regs.ShaderProgramAddress(0x2C08));
    constexpr std::array<u32, 3> other_ps{0xBF800000, 0xBF800000, EndPgm}; // s_nop x2, s_endpgm
    Vulkan::GraphicsPipeline* const first = draw();
    EXPECT_EQ(draw(), first);

    // Each rewrite keeps the ones before it.
    struct Rewrite {
        // The program key is the one expected in the slot of the given stage after this rewrite
        // and all earlier ones.
        const char* what;
        std::function<void()> apply;
        SwStage stage;
        u64 program_key;
    };
    // The vertex permutations count up, 1 for the new fetch code and 2 for the new format on top
    // of it. New program code is a different hash, so its permutation starts again at 0.
    const std::vector<Rewrite> rewrites{
        {"walked buffer descriptor", [&] { set_stride(32); }, SwStage::Fragment,
         ProgramKey(PsHash, 1)},
        {"fetch shader code", [&] { place_fetch(Shader::Gcn::Test::Programs::FetchOffsets); },
         SwStage::Vertex, ProgramKey(VsHash, 1)},
        {"vertex buffer descriptor", [&] { SetVertexFormat(0, 0, 10); }, SwStage::Vertex,
         ProgramKey(VsHash, 2)},
        {"program code", [&] { GuestArena::Place(ps_code, OtherPsHash, other_ps); },
         SwStage::Fragment, ProgramKey(OtherPsHash, 0)},
    };
    std::vector<Vulkan::GraphicsPipeline*> seen{first};
    for (const Rewrite& rewrite : rewrites) {
        SCOPED_TRACE(rewrite.what);
        rewrite.apply();
        Vulkan::GraphicsPipeline* const pipeline = draw();
        // The pipeline must differ from all earlier ones, not just from the last.
        EXPECT_EQ(std::ranges::count(seen, pipeline), 0);
        seen.push_back(pipeline);
        EXPECT_EQ(cache->GetGraphicsKey().stage_hashes[static_cast<u32>(rewrite.stage)],
                  rewrite.program_key);
        // Nothing was rewritten since the last draw, so the same pipeline must come back.
        EXPECT_EQ(draw(), pipeline);
    }
    // The first pipeline and one for each of the four rewrites.
    EXPECT_EQ(creator.graphics_keys.size(), 5u);

    set_stride(16);
    place_fetch(Shader::Gcn::Test::Programs::FetchTwoAttributes);
    SetVertexFormat(0, 7, 14);
    GuestArena::Place(ps_code, PsHash, std::array{EndPgm});
    // All four rewrites are undone before this one draw, so memory again holds what the first
    // pipeline was made from.
    EXPECT_EQ(draw(), first);
    // Strides 16 and 32 account for two pixel compiles; the first state, the fetch code and the
    // format account for three vertex compiles. Restoring the memory added none.
    EXPECT_EQ(compiler.compiles[PsHash], 2u);
    EXPECT_EQ(compiler.compiles[VsHash], 3u);
    EXPECT_EQ(compiler.compiles[OtherPsHash], 1u);
    for (const auto& module : cache->FindProgram(OtherPsHash)->modules) {
        instance->GetDevice().destroyShaderModule(module.module);
    }
}

// Dumps are made only with ORVAND_DUMP_SHADERS (read once per process: the
// test list runs this case a second time with it set); the patch folder always.
TEST_F(PipelineCacheTest, DumpsOnlyWhenAskedAndThePatchFolderAlways) {
    // Formats must split permutations here, because the names checked below include a second
    // permutation of the vertex program.
    caps.device.vertex_input_dynamic_state = false;
    MakeCache();
    // The name is made of the stage, the hash as sixteen hexadecimal digits and the permutation;
    // the files in the patch and dump folders use the same form.
    const std::string vs_name = Vulkan::GetShaderName(HwStage::Vertex, VsHash, 1);
    EXPECT_EQ(vs_name, "vs_0x0000000000005678_1");
    // A patch file is read, but the module stays the emitted one.
    std::filesystem::create_directories(folder / "patch");
    { std::ofstream{folder / "patch" / "fs_0x0000000000001234_0.spv"} << "garbage!!"; }
    // The patch file is closed by now, and its text is not valid SPIR-V. The draw must still
    // succeed.
    ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
    SetVertexFormat(0, 0, 10);
    ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "patch"));
    const std::filesystem::path dumps = folder / "dumps";
    if (!EmulatorSettingsImpl::IsDumpShaders()) {
        // Without the setting not even the folder may be created.
        EXPECT_FALSE(std::filesystem::exists(dumps));
        return;
    }
    for (const char* name : {"vs_0x0000000000005678_0.spv", "vs_0x0000000000005678_1.spv",
                             "vs_0x0000000000005678_0.bin", "fs_0x0000000000001234_0.spv"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(dumps / name)) << name;
    }
    // The dump has the size of the embedded vertex module, the one the fake compiler hands out for
    // this program.
    EXPECT_EQ(std::filesystem::file_size(dumps / "vs_0x0000000000005678_1.spv"),
              sizeof(kPipelineCacheStageVert));
    // The .bin file holds the guest code, here a single dword.
    EXPECT_EQ(std::filesystem::file_size(dumps / "vs_0x0000000000005678_0.bin"), 4u);
}

TEST(MapOutputs, VectorsInOrderOfTheirEnables) {
    using O = Shader::Output;
    struct Case {
        u32 cntl;
        u32 count;
        Shader::OutputMap outputs;
    };
    // Bits 21, 22 and 23 switch on the vector of special outputs, distances 0 to 3 and distances 4
    // to 7. In the low half, bits 0 to 7 are clip and 8 to 15 cull distances, so bit 13 is
    // CullDist5. A vector that is off takes no slot: with bit 23 alone, distances 4 to 7 land in
    // the first. Where bits 17 and 25 are both set, the edge flag takes the place of the cut flag.
    const Case cases[] = {
        {0, 0, {}},
        {(1u << 21) | (1u << 17) | (1u << 25) | (1u << 20) | (1u << 19), 1,
         {{{O::None, O::EdgeFlag, O::KillFlag, O::ViewportIndex}}}},
        {(1u << 21) | (1u << 25) | (1u << 18), 1,
         {{{O::None, O::GsCutFlag, O::RenderTargetIndex, O::None}}}},
        {(1u << 23) | (1u << 4) | (1u << 13) | (1u << 15), 1,
         {{{O::ClipDist4, O::CullDist5, O::None, O::CullDist7}}}},
        {(1u << 22) | (1u << 23) | 0xFF, 2,
         {{{O::ClipDist0, O::ClipDist1, O::ClipDist2, O::ClipDist3},
           {O::ClipDist4, O::ClipDist5, O::ClipDist6, O::ClipDist7}}}},
    };
    for (const Case& c : cases) {
        // Starts from an empty map, so the full comparison also shows that vectors past the
        // returned count are left untouched.
        Shader::OutputMap outputs{};
        EXPECT_EQ(Vulkan::MapOutputs(outputs, c.cntl), c.count) << std::hex << c.cntl;
        EXPECT_EQ(outputs, c.outputs) << std::hex << c.cntl;
    }
}

} // namespace
