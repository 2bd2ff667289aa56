// The rasterizer on the device: a triangle drawn through Draw into a linear
// colour target in guest memory and read back there, with and without a
// pending fast clear, over hand-filled registers and a stand-in recompiler.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "core/debug_state.h"
#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"
#include "tests/video_core/amdgpu/amdgpu_test_util.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/video_core/buffer_cache/cache_fakes.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/presenter/vk_display_images.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

#include "rasterizer_fetch_vert.h"
#include "rasterizer_triangle_frag.h"
#include "rasterizer_triangle_vert.h"

namespace {

using CacheTest::NoBlits;
using CacheTest::NoProtection;

constexpr u64 GuestBase = 0x6'0000'0000ull;
constexpr u64 GuestSize = 0x100'0000;
constexpr u64 TargetAddress = GuestBase + 0x10'0000;
constexpr u64 CmaskAddress = GuestBase + 0x20'0000;
constexpr u64 ProgramArea = GuestBase + 0x30'0000;
constexpr u64 DepthAddress = GuestBase + 0x40'0000;
constexpr u32 Width = 64;
constexpr u32 Height = 64;
constexpr u64 PsHash = 0x1111;
constexpr u64 VsHash = 0x2222;
constexpr u32 Background = 0x11223344;
constexpr u32 FetchSgprBase = 4;
constexpr u32 Red = 0xFF0000FF; // R8G8B8A8 unorm (1, 0, 0, 1), little endian

size_t ReadGuest(void* destination, const void* source, size_t length) {
    std::memcpy(destination, source, length);
    return length;
}

// The recompiler seam: the triangle's two stages.
class TriangleCompiler final : public Vulkan::ShaderCompiler {
public:
    std::vector<u32> Compile(std::span<const u32>, Shader::Pools&, Shader::Info& info,
                             Shader::RuntimeInfo&, const Shader::Profile&,
                             Shader::Backend::Bindings&) override {
        if (info.stage == Shader::HwStage::Fragment) {
            info.mrt_mask = mrt_mask;
            info.uses_dma = pixel_uses_dma;
            return {std::begin(kRasterizerTriangleFrag), std::end(kRasterizerTriangleFrag)};
        }
        if (vertex_fetch) {
            info.has_fetch_shader = true;
            info.fetch_shader_sgpr_base = FetchSgprBase;
            info.RefreshFlatBuf();
            return {std::begin(kRasterizerFetchVert), std::end(kRasterizerFetchVert)};
        }
        return {std::begin(kRasterizerTriangleVert), std::end(kRasterizerTriangleVert)};
    }

    // The colour targets the pixel stage writes.
    u8 mrt_mask = 1;
    // The vertex stage reads its position through a fetch shader.
    bool vertex_fetch = false;
    // The pixel stage reaches memory through the page table.
    bool pixel_uses_dma = false;
};

class RasterizerTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        // Untiled colour targets are written back to guest memory after a draw.
        _putenv_s("ORVAND_READBACK_LINEAR", "1");
        InstanceTest::SetUp();
        void* block = VirtualAlloc(reinterpret_cast<void*>(GuestBase), GuestSize,
                                   MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        ASSERT_EQ(reinterpret_cast<u64>(block), GuestBase) << "the test's guest block is taken";
        previous_read = Common::Host::guest_read_callback;
        Common::Host::guest_read_callback = &ReadGuest;
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        staging = std::make_unique<VideoCore::StagingBuffers>(*instance, *scheduler);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler, *staging, blits);
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        Vulkan::RasterizerSeams seams;
        seams.compiler = &compiler;
        seams.make_page_protection = [] { return std::make_unique<NoProtection>(); };
        rasterizer = std::make_unique<Vulkan::Rasterizer>(*instance, *scheduler, *runtime,
                                                          liverpool.get(), seams);
        rasterizer->MapMemory(GuestBase, GuestSize);
        FillTriangle();
    }

    void TearDown() override {
        if (scheduler) {
            scheduler->Finish();
        }
        // The pipeline cache keeps its modules for the run; a test's device goes sooner.
        std::vector<vk::ShaderModule> modules;
        if (rasterizer) {
            for (const u64 hash : {PsHash, PsHash + 1, PsHash + 2, VsHash}) {
                if (const Vulkan::Program* program =
                        rasterizer->GetPipelineCache().FindProgram(hash)) {
                    for (const auto& module : program->modules) {
                        modules.push_back(module.module);
                    }
                }
            }
        }
        rasterizer.reset();
        for (const vk::ShaderModule module : modules) {
            instance->GetDevice().destroyShaderModule(module);
        }
        liverpool.reset();
        runtime.reset();
        staging.reset();
        scheduler.reset();
        Common::Host::guest_read_callback = previous_read;
        VirtualFree(reinterpret_cast<void*>(GuestBase), 0, MEM_RELEASE);
        InstanceTest::TearDown();
    }

    u32& Reg(u32 offset) {
        return liverpool->regs[offset];
    }

    u32* Guest(u64 address) {
        return reinterpret_cast<u32*>(address);
    }

    // One s_endpgm with its header, at `address`.
    void SetProgram(u32 pgm_lo, u64 address, u64 hash) {
        u32* code = Guest(address);
        code[0] = 0xBF810000;
        AmdGpu::BinaryInfo info{};
        std::memcpy(info.signature.data(), "OrbShdr", 7);
        info.length_word = 4u << 8;
        info.shader_hash = hash;
        std::memcpy(code + 1, &info, sizeof(info));
        Reg(pgm_lo) = static_cast<u32>(address >> 8);
        Reg(pgm_lo + 1) = static_cast<u32>(address >> 40);
    }

    // A vertex and pixel draw of three vertices to a linear 64 x 64
    // R8G8B8A8 unorm target, viewport and scissors over the whole target.
    void FillTriangle() {
        std::fill_n(Guest(TargetAddress), Width * Height, Background);
        SetProgram(0x2C08, ProgramArea, PsHash);
        SetProgram(0x2C48, ProgramArea + 0x100, VsHash);
        Reg(0xA202) = (1u << 4) | (0xCCu << 16);   // CB_COLOR_CONTROL: normal, copy
        Reg(0xA08E) = 0xF;                         // CB_TARGET_MASK
        Reg(0xA08F) = 0xF;                         // CB_SHADER_MASK
        Reg(0xA318) = static_cast<u32>(TargetAddress >> 8);
        Reg(0xA319) = Width / 8 - 1;               // pitch tile max
        Reg(0xA31A) = Width * Height / 64 - 1;     // slice tile max
        Reg(0xA31C) = (10u << 2);                  // 8_8_8_8 unorm
        Reg(0xA31D) = 8;                           // tile mode index: linear aligned
        Reg(0xA1C5) = 4;                           // SPI_SHADER_COL_FORMAT
        liverpool->render_target_extents[0] = Width | (Height << 16);
        Reg(0xA10F) = std::bit_cast<u32>(Width / 2.0f);  // x scale
        Reg(0xA110) = std::bit_cast<u32>(Width / 2.0f);  // x offset
        Reg(0xA111) = std::bit_cast<u32>(Height / 2.0f); // y scale
        Reg(0xA112) = std::bit_cast<u32>(Height / 2.0f); // y offset
        Reg(0xA113) = std::bit_cast<u32>(0.5f);    // z scale
        Reg(0xA114) = std::bit_cast<u32>(0.5f);    // z offset: depth 0.5 for z 0.5
        Reg(0xA206) = 0x3F;                        // PA_CL_VTE_CNTL
        const u32 br = Width | (Height << 16);
        Reg(0xA00D) = br;                          // screen scissor
        Reg(0xA082) = br;                          // window scissor
        Reg(0xA091) = br;                          // generic scissor
        Reg(0xA205) = 0;                           // no culling
        Reg(0xC242) = 4;                           // triangle list
        Reg(0xC24C) = 3;                           // three indices
        Reg(0xC24D) = 1;
    }

    // Draws, writes the target back into guest memory and waits for it.
    void DrawAndReadBack() {
        rasterizer->Draw(false, 0);
        scheduler->EndRendering();
        rasterizer->GetTextureCache().ProcessDownloadImages();
        scheduler->Finish();
    }

    // Compares each pixel whose centre is clear of the triangle's edges
    // (x + y < 0 in device coordinates, the lower-left half) with the
    // covered and uncovered values; returns how many were checked.
    u32 ExpectTriangle(u32 covered, u32 uncovered, bool lower_left = true) {
        u32 checked = 0;
        const u32* pixels = Guest(TargetAddress);
        for (u32 y = 0; y < Height; ++y) {
            for (u32 x = 0; x < Width; ++x) {
                const float nx = (x + 0.5f) / Width * 2.0f - 1.0f;
                const float ny = (y + 0.5f) / Height * 2.0f - 1.0f;
                const float edge = nx + ny;
                if (edge > -0.02f && edge < 0.02f) {
                    continue;
                }
                const u32 expected = (edge < 0.0f) == lower_left ? covered : uncovered;
                EXPECT_EQ(pixels[y * Width + x], expected) << "at " << x << ", " << y;
                if (pixels[y * Width + x] != expected) {
                    return checked;
                }
                ++checked;
            }
        }
        return checked;
    }

    Common::Host::GuestReadCallback previous_read = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<VideoCore::StagingBuffers> staging;
    NoBlits blits;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    TriangleCompiler compiler;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
};

TEST_F(RasterizerTest, TriangleReadsBackFromGuestMemory) {
    const u64 draws = DebugStateInstance.draws.load();
    DrawAndReadBack();
    EXPECT_EQ(DebugStateInstance.draws.load(), draws + 1);
    EXPECT_GT(ExpectTriangle(Red, Background), Width * Height / 2);
    // Everything bound was released.
    EXPECT_TRUE(rasterizer->BoundImages().empty());
    EXPECT_TRUE(rasterizer->BufferAccesses().empty());
}

TEST_F(RasterizerTest, AStageUsingDmaMakesTheNextSubmissionScanForFaults) {
    EXPECT_FALSE(rasterizer->PendingFaultScan());
    DrawAndReadBack();
    EXPECT_FALSE(rasterizer->PendingFaultScan());
    compiler.pixel_uses_dma = true;
    SetProgram(0x2C08, ProgramArea + 0x300, PsHash + 2);
    DrawAndReadBack();
    EXPECT_TRUE(rasterizer->PendingFaultScan());
    EXPECT_GT(ExpectTriangle(Red, Background), Width * Height / 2);
}

TEST_F(RasterizerTest, PendingFastClearClearsBeforeTheTriangle) {
    // A fast-cleared target: the clear colour in the clear words, the CMASK
    // surface registered with layer 0 pending.
    Reg(0xA31C) |= 1u << 13;                              // FAST_CLEAR
    Reg(0xA31F) = static_cast<u32>(CmaskAddress >> 8);    // CB_COLOR0_CMASK
    Reg(0xA323) = 0xFF00FF00;                             // clear word 0: green, alpha
    Reg(0xA324) = 0;
    DrawAndReadBack(); // registers the CMASK surface, all layers pending
    VideoCore::MetaDataInfo* meta = rasterizer->GetTextureCache().GetMetaData(CmaskAddress);
    ASSERT_NE(meta, nullptr);
    // The first pass consumed layer 0's clear.
    EXPECT_EQ(meta->clear_mask & 1u, 0u);

    std::fill_n(Guest(TargetAddress), Width * Height, Background);
    rasterizer->InvalidateMemory(TargetAddress, Width * Height * 4, true);
    meta->clear_mask = 1;
    DrawAndReadBack();
    EXPECT_EQ(meta->clear_mask, 0u);
    EXPECT_GT(ExpectTriangle(Red, 0xFF00FF00), Width * Height / 2);
}

TEST_F(RasterizerTest, DepthClearAndFastClearDecideWhatTheTriangleCovers) {
    // A cleared 16-bit depth target tested with LESS against the
    // triangle's depth of 0.5, and the colour target's fast clear pending.
    Reg(0xA31C) |= 1u << 13;
    Reg(0xA31F) = static_cast<u32>(CmaskAddress >> 8);
    Reg(0xA323) = 0xFF00FF00;
    Reg(0xA010) = 1;                                         // DB_Z_INFO: Z16
    Reg(0xA012) = static_cast<u32>(DepthAddress >> 8);       // DB_Z_READ_BASE
    Reg(0xA014) = static_cast<u32>(DepthAddress >> 8);       // DB_Z_WRITE_BASE
    Reg(0xA016) = (Width / 8 - 1) | ((Height / 8 - 1) << 11); // DB_DEPTH_SIZE
    Reg(0xA017) = Width * Height / 64 - 1;                   // DB_DEPTH_SLICE
    Reg(0xA200) = 0x2 | 0x4 | (1u << 4);                     // Z, Z write, LESS
    Reg(0xA000) = 1;                                         // DEPTH_CLEAR_ENABLE
    liverpool->render_target_extents[8] = Width | (Height << 16);
    struct Case {
        f32 depth_clear;
        bool drawn;
    };
    for (const Case c : {Case{1.0f, true}, Case{0.25f, false}}) {
        std::fill_n(Guest(TargetAddress), Width * Height, Background);
        rasterizer->InvalidateMemory(TargetAddress, Width * Height * 4, true);
        if (VideoCore::MetaDataInfo* meta =
                rasterizer->GetTextureCache().GetMetaData(CmaskAddress)) {
            meta->clear_mask = 1;
        }
        Reg(0xA00B) = std::bit_cast<u32>(c.depth_clear); // DB_DEPTH_CLEAR
        DrawAndReadBack();
        EXPECT_GT(ExpectTriangle(c.drawn ? Red : 0xFF00FF00, 0xFF00FF00), Width * Height / 2)
            << "depth clear " << c.depth_clear;
    }
}

TEST_F(RasterizerTest, AnEmptyColourOutputMaskLeavesTheTargetsAlone) {
    DrawAndReadBack();
    const Common::SlotId target = rasterizer->ColorTarget(0).first;
    ASSERT_TRUE(target);
    // A pixel stage that writes no target (another program, so another pipeline).
    compiler.mrt_mask = 0;
    SetProgram(0x2C08, ProgramArea + 0x200, PsHash + 1);
    std::fill_n(Guest(TargetAddress), Width * Height, Background);
    rasterizer->InvalidateMemory(TargetAddress, Width * Height * 4, true);
    DrawAndReadBack();
    EXPECT_EQ(rasterizer->GetPipelineCache().GetGraphicsKey().num_color_attachments, 0u);
    EXPECT_EQ(rasterizer->ColorTarget(0).first, target);
    // Every pixel off the diagonal still holds the guest bytes.
    EXPECT_EQ(ExpectTriangle(Background, Background), Width * Height - Width);
}

TEST_F(RasterizerTest, VertexBuffersFeedTheFetchShader) {
    // The upper-right triangle from a vertex buffer: the fetch shader reads
    // a position (32_32_32_32 float) and a second attribute (32_32 float)
    // from two descriptors whose ranges touch, so one buffer serves both.
    constexpr u64 Vertices = GuestBase + 0x6'0000;
    constexpr u64 FetchCode = GuestBase + 0x3'8000;
    constexpr u64 VertexTable = GuestBase + 0x3'9000;
    const float positions[3][4]{{1, 1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, -1, 0.5f, 1}};
    std::memcpy(Guest(Vertices), positions, sizeof(positions));
    const auto& fetch = Shader::Gcn::Test::Programs::FetchTwoAttributes;
    std::copy(fetch.begin(), fetch.end(), Guest(FetchCode));
    const auto set_sharp = [&](u32 n, u64 base, u32 data_format) {
        u32* sharp = Guest(VertexTable) + 4 * n;
        sharp[0] = static_cast<u32>(base);
        sharp[1] = static_cast<u32>(base >> 32) | (16u << 16);
        sharp[2] = 3;
        sharp[3] = 0xFAC | (7u << 12) | (data_format << 15);
    };
    set_sharp(0, Vertices, 14);
    set_sharp(1, Vertices + 48, 11);
    Reg(0x2C4C + 2) = static_cast<u32>(VertexTable);
    Reg(0x2C4C + 3) = static_cast<u32>(VertexTable >> 32);
    Reg(0x2C4C + FetchSgprBase) = static_cast<u32>(FetchCode);
    Reg(0x2C4C + FetchSgprBase + 1) = static_cast<u32>(FetchCode >> 32);
    compiler.vertex_fetch = true;
    DrawAndReadBack();
    EXPECT_GT(ExpectTriangle(Red, Background, false), Width * Height / 2);
}

TEST_F(RasterizerTest, IndexedTrianglesReadTheirIndicesAtTheOffset) {
    // Two leading indices that would collapse the triangle, skipped by the
    // draw's index offset, in 16- and 32-bit form.
    constexpr u64 Indices = GuestBase + 0x7'0000;
    for (const bool wide : {false, true}) {
        if (wide) {
            const u32 indices[5]{1, 1, 0, 1, 2};
            std::memcpy(Guest(Indices), indices, sizeof(indices));
        } else {
            const u16 indices[6]{1, 1, 0, 1, 2, 0};
            std::memcpy(Guest(Indices), indices, sizeof(indices));
        }
        std::fill_n(Guest(TargetAddress), Width * Height, Background);
        rasterizer->InvalidateMemory(TargetAddress, Width * Height * 4, true);
        rasterizer->InvalidateMemory(Indices, 0x100, true);
        Reg(0xA1FA) = static_cast<u32>(Indices);       // VGT_DMA_BASE
        Reg(0xA1F9) = static_cast<u32>(Indices >> 32); // VGT_DMA_BASE_HI
        Reg(0xA29F) = wide ? 1 : 0;                     // VGT_DMA_INDEX_TYPE
        rasterizer->Draw(true, 2);
        scheduler->EndRendering();
        rasterizer->GetTextureCache().ProcessDownloadImages();
        scheduler->Finish();
        EXPECT_GT(ExpectTriangle(Red, Background), Width * Height / 2) << "wide " << wide;
    }
    // Three 32-bit indices running past the guest address window: the draw
    // is skipped with a warning.
    const u64 draws = DebugStateInstance.draws.load();
    Reg(0xA1FA) = 0xFFFFFFF8u;
    Reg(0xA1F9) = 0xFF;
    (void)Log();
    rasterizer->Draw(true, 0);
    EXPECT_FALSE(VulkanTest::LinesWith(Log(), "Rejecting index buffer").empty());
    EXPECT_EQ(DebugStateInstance.draws.load(), draws);
    EXPECT_TRUE(rasterizer->BoundImages().empty());
}

TEST_F(RasterizerTest, IndirectTriangleTakesItsArgumentsFromGuestMemory) {
    // One non-indexed draw of three vertices, with and without a count word.
    constexpr u64 Args = GuestBase + 0x5'0000;
    constexpr u64 Count = GuestBase + 0x5'0100;
    const u32 arguments[4]{3, 1, 0, 0};
    std::memcpy(Guest(Args + 16), arguments, sizeof(arguments));
    *Guest(Count) = 1;
    for (const u64 count_address : {u64{0}, Count}) {
        std::fill_n(Guest(TargetAddress), Width * Height, Background);
        rasterizer->InvalidateMemory(TargetAddress, Width * Height * 4, true);
        Reg(0xC24C) = 0; // the packet's own count is not used
        rasterizer->DrawIndirect(false, Args, 16, 16, 1, count_address, 0, 0);
        scheduler->EndRendering();
        rasterizer->GetTextureCache().ProcessDownloadImages();
        scheduler->Finish();
        EXPECT_GT(ExpectTriangle(Red, Background), Width * Height / 2)
            << "count address " << count_address;
    }
}

// A guest-buffer resource read from its inline V#.
Shader::BufferResource GuestBuffer(u64 base, u32 num_records, u32 stride = 0) {
    Shader::BufferResource resource{};
    resource.buffer_type = Shader::BufferType::Guest;
    resource.inline_sharp = {static_cast<u32>(base),
                             static_cast<u32>(base >> 32) | (stride << 16), num_records, 0};
    return resource;
}

TEST_F(RasterizerTest, BuffersBindByTheirDescriptor) {
    const u64 alignment = rasterizer->Caps().min_storage_buffer_alignment;
    ASSERT_GE(alignment, 8u);
    // A written buffer lives in its arena at its guest offset (read-only
    // small ones go through the upload ring, aligned).
    Shader::BufferResource written = GuestBuffer(GuestBase + 0x1004, 16, 4);
    written.is_written = true;
    const vk::Buffer arena =
        rasterizer->GetBufferCache().ObtainBuffer(GuestBase + 0x1000, 4, true, false).first->Handle();
    Shader::BufferResource clip{};
    clip.buffer_type = Shader::BufferType::ClipPlanes;
    Shader::BufferResource page_table{};
    page_table.buffer_type = Shader::BufferType::BdaPagetable;
    const vk::Buffer stream = rasterizer->GetBufferCache().UploadRing().Handle();
    struct Case {
        const char* name;
        Shader::BufferResource resource;
        u32 clip_control;
        vk::Buffer buffer; // null handle: the null buffer
        vk::DeviceSize range;
        u8 buf_offset;
        const char* warning;
    };
    const std::vector<Case> cases{
        {"base 0", GuestBuffer(0, 64), 0, VK_NULL_HANDLE, VK_WHOLE_SIZE, 0, nullptr},
        {"no records", GuestBuffer(GuestBase, 0), 0, VK_NULL_HANDLE, VK_WHOLE_SIZE, 0, nullptr},
        {"4 past an aligned boundary", written, 0, arena, 68, 4, nullptr},
        {"read-only through the upload ring", GuestBuffer(GuestBase + 0x2004, 16, 4), 0, stream,
         64, 0, nullptr},
        {"past the guest address window", GuestBuffer(0xFF'FFFF'F000ull, 0x2000), 0,
         VK_NULL_HANDLE, VK_WHOLE_SIZE, 0, "Rejecting invalid V# address=0xfffffff000"},
        {"clip planes off", clip, 0, VK_NULL_HANDLE, VK_WHOLE_SIZE, 0, nullptr},
        {"clip planes on", clip, 1, stream, 96, 0, nullptr},
        {"page table", page_table, 0, rasterizer->GetBufferCache().PageTable().Handle(),
         rasterizer->GetBufferCache().PageTable().SizeBytes(), 0, nullptr},
    };
    for (const Case& c : cases) {
        Reg(0xA204) = c.clip_control;
        Shader::Info info{};
        info.buffers.push_back(c.resource);
        Shader::Backend::Bindings bindings{2, 5, 0};
        Shader::PushData push{};
        (void)Log();
        rasterizer->BindBuffers(info, bindings, push);
        const std::vector<std::string> log = Log();
        ASSERT_FALSE(rasterizer->DescriptorWrites().empty()) << c.name;
        const vk::WriteDescriptorSet& write = rasterizer->DescriptorWrites().back();
        EXPECT_EQ(write.dstBinding, 2u) << c.name;
        EXPECT_EQ(write.descriptorType, vk::DescriptorType::eStorageBuffer) << c.name;
        EXPECT_EQ(bindings.unified_binding, 3u) << c.name;
        EXPECT_EQ(bindings.buffer_binding, 6u) << c.name;
        ASSERT_NE(write.pBufferInfo, nullptr) << c.name;
        EXPECT_EQ(write.pBufferInfo->buffer, c.buffer) << c.name;
        EXPECT_EQ(write.pBufferInfo->range, c.range) << c.name;
        EXPECT_EQ(push.buf_offsets[5], c.buf_offset) << c.name;
        if (c.warning != nullptr) {
            EXPECT_FALSE(VulkanTest::LinesWith(log, c.warning).empty()) << c.name;
        }
        rasterizer->ResetBindings(false);
    }
}

TEST_F(RasterizerTest, RejectedTexturesBindANullImage) {
    struct Case {
        const char* name;
        u64 address;
        u32 data_format;
        u32 num_format;
    };
    for (const Case& c : {Case{"number format 2", TargetAddress, 10, 2},
                          Case{"data format 15", TargetAddress, 15, 0},
                          Case{"address past the window", 1ull << 40, 10, 0}}) {
        Shader::ImageResource resource{};
        const u64 field = c.address >> 8;
        resource.inline_sharp[0] = static_cast<u32>(field);
        resource.inline_sharp[1] = static_cast<u32>(field >> 32) | (c.data_format << 20) |
                                   (c.num_format << 26);
        resource.inline_sharp[2] = (Width - 1) | ((Height - 1) << 14);
        resource.inline_sharp[3] = (9u << 28) | 0xFAC; // 2D, selects x, y, z, w
        Shader::Info info{};
        info.images.push_back(resource);
        Shader::Backend::Bindings bindings{};
        (void)Log();
        rasterizer->BindTextures(info, bindings);
        EXPECT_FALSE(VulkanTest::LinesWith(Log(), "Rejecting invalid T#").empty()) << c.name;
        const vk::WriteDescriptorSet& write = rasterizer->DescriptorWrites().back();
        EXPECT_EQ(write.descriptorType, vk::DescriptorType::eSampledImage) << c.name;
        EXPECT_EQ(write.descriptorCount, 1u) << c.name;
        ASSERT_NE(write.pImageInfo, nullptr) << c.name;
        EXPECT_EQ(write.pImageInfo->imageView, vk::ImageView{}) << c.name;
        EXPECT_EQ(write.pImageInfo->imageLayout, vk::ImageLayout::eGeneral) << c.name;
        EXPECT_TRUE(rasterizer->BoundImages().empty()) << c.name;
        EXPECT_EQ(bindings.unified_binding, 1u) << c.name;
    }
}

TEST_F(RasterizerTest, A41stBufferOfADrawIsAFatalCheck) {
    // Two stages of 20 and 21 buffers: one stage alone holds at most 40.
    Shader::Info first{};
    Shader::Info second{};
    for (u32 i = 0; i < 20; ++i) {
        first.buffers.push_back(GuestBuffer(0, 0));
        second.buffers.push_back(GuestBuffer(0, 0));
    }
    second.buffers.push_back(GuestBuffer(0, 0));
    Shader::Backend::Bindings bindings{};
    Shader::PushData push{};
    rasterizer->BindBuffers(first, bindings, push);
    EXPECT_TRUE(TestHost::FatalWith([&] { rasterizer->BindBuffers(second, bindings, push); },
                                    "More than 40 buffers bound"));
}

TEST_F(RasterizerTest, SharedMemoryTooLargeForTheStreamBufferSkipsTheWork) {
    // 65536 x 65536 groups of 512 bytes of LDS: far past 32 bits.
    AmdGpu::ComputeProgram& program = liverpool->mapped_queues[0].compute_state;
    program.words[1] = 0x10000;
    program.words[2] = 0x10000;
    program.words[3] = 1;
    program.words[0x13] = 1u << 15;
    Shader::BufferResource shared{};
    shared.buffer_type = Shader::BufferType::SharedMemory;
    Shader::Info info{};
    info.buffers.push_back(shared);
    Shader::Backend::Bindings bindings{};
    Shader::PushData push{};
    (void)Log();
    rasterizer->BindBuffers(info, bindings, push);
    EXPECT_FALSE(VulkanTest::LinesWith(Log(), "does not fit the stream buffer").empty());
    EXPECT_EQ(rasterizer->DescriptorWrites().back().pBufferInfo->buffer, vk::Buffer{});
}

} // namespace

namespace {

// The display port's labels as the stress run's flip thread writes them.
class StressLabels final : public AmdGpu::VoLabelPort {
public:
    [[nodiscard]] bool HoldsLabel(u64 address) const override {
        const u64 first = reinterpret_cast<u64>(words.data());
        return address >= first && address < first + sizeof(words);
    }
    alignas(16) std::array<u32, 4> words{};
};

std::vector<u32> WaitMemory(u64 address, u32 function, u32 reference) {
    return {AmdGpuTest::Type3(0x3C, 6), 0x10 | function, static_cast<u32>(address),
            static_cast<u32>(address >> 32), reference, 0xFFFFFFFF, 10};
}

void AppendWrite(std::vector<u32>& words, u64 address, u32 value) {
    words.insert(words.end(), {AmdGpuTest::Type3(0x37, 4), 5u << 8, static_cast<u32>(address),
                               static_cast<u32>(address >> 32), value});
}

// Words the command processor reads or writes meanwhile.
u32 LoadWord(const u32* word) {
    return *reinterpret_cast<const volatile u32*>(word);
}

void StoreWord(u32* word, u32 value) {
    *reinterpret_cast<volatile u32*>(word) = value;
}

// Where the stress run's child process leaves its figures for the test.
std::filesystem::path StressFigures() {
    return std::filesystem::temp_directory_path() / "orvand_gpu_thread_stress.txt";
}

} // namespace

// Every GPU-side thread at once for a few seconds: a guest thread registering
// display buffers, writing, unmapping and mapping them again; a render thread
// submitting draws behind a label wait and compute work behind a memory wait;
// a flip thread preparing frames on the command processor as host commands
// and clearing the label. Each hang the GPU threads had (opposite lock orders,
// a label sleep that starved host commands and compute queues) ends the run
// with "HUNG"; the run must end with every thread joined and a clean
// validation layer.
TEST_F(RasterizerTest, GuestMemoryDrawsComputeLabelWaitsAndFlipsRunTogether) {
    // The compute queue the render thread submits to.
    static u32 ring_read = 0;
    const Common::SlotId queue = liverpool->asc_queues.insert();
    liverpool->asc_queues[queue].read_addr = &ring_read;
    liverpool->asc_queues[queue].ring_size_dw = 0x1000;
    std::error_code ec;
    std::filesystem::remove(StressFigures(), ec);
    EXPECT_EXIT(TestHost::ExitWhenDone([&] {
        StressLabels labels;
        liverpool->vo_port = &labels;
        u32* const label = &labels.words[0];
        u32* const marks = Guest(GuestBase + 0x50'0000);
        u32* const draw_mark = &marks[0];
        u32* const compute_mark = &marks[4];
        constexpr u64 DisplayBase = GuestBase + 0x80'0000;
        constexpr u64 DisplayStride = 0x10'0000;
        constexpr u32 DisplayBuffers = 4;
        Libraries::VideoOut::BufferAttributeGroup group{};
        group.is_occupied = true;
        group.attrib.pixelFormat = static_cast<s32>(0x80002200u); // A8B8G8R8Srgb
        group.attrib.tilingMode = 1;                              // linear
        group.attrib.width = Width;
        group.attrib.height = Height;
        group.attrib.pitchInPixel = Width;
        Vulkan::TextureCacheDisplayImages display{rasterizer->GetTextureCache()};

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        const auto running = [&] { return std::chrono::steady_clock::now() < deadline; };
        std::atomic<bool> rendering{true};
        std::atomic<bool> failed{false};
        const auto fail = [&](const char* what) {
            std::fprintf(stderr, "%s\n", what);
            failed = true;
        };
        std::atomic<u64> frames{0}, flips{0}, guest_rounds{0};

        std::thread guest{[&] {
            for (u32 round = 0; running() && !failed; ++round) {
                const u64 address = DisplayBase + (round % DisplayBuffers) * DisplayStride;
                display.RegisterDisplayBuffer(group, address);
                std::fill_n(Guest(address), Width * Height, round);
                rasterizer->InvalidateMemory(address, Width * Height * 4, false);
                rasterizer->InvalidateMemory(TargetAddress, 4, false);
                if (round % DisplayBuffers != 0) {
                    rasterizer->UnmapMemory(address, DisplayStride);
                    rasterizer->MapMemory(address, DisplayStride);
                }
                ++guest_rounds;
            }
        }};

        std::deque<std::vector<u32>> buffers; // read by the command processor
        std::thread render{[&] {
            for (u32 frame = 1; running() && !failed; ++frame) {
                if (!AmdGpuTest::WaitFor([&] { return liverpool->PendingSubmits() < 8; })) {
                    fail("the command processor stopped taking work");
                    return;
                }
                StoreWord(label, 1); // the last frame's buffer is still on screen
                std::vector<u32>& dcb = buffers.emplace_back(WaitMemory(
                    reinterpret_cast<u64>(label), 3, 0));
                dcb.insert(dcb.end(), {AmdGpuTest::Type3(0x2D, 2), 3, 2}); // DRAW_INDEX_AUTO
                AppendWrite(dcb, reinterpret_cast<u64>(draw_mark), frame);
                liverpool->SubmitGfx(dcb, {});
                std::vector<u32>& acb = buffers.emplace_back(WaitMemory(
                    reinterpret_cast<u64>(draw_mark), 5, frame)); // >= the frame's draw
                AppendWrite(acb, reinterpret_cast<u64>(compute_mark), frame);
                liverpool->SubmitAsc(1, acb);
                liverpool->SubmitDone();
                frames = frame;
            }
            rendering = false;
        }};

        std::thread flip{[&] {
            while (rendering || LoadWord(label) != 0) {
                if (LoadWord(label) == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                // The frame is prepared on the command processor, which may
                // sleep in the label wait meanwhile.
                std::atomic<bool> prepared{false};
                liverpool->SendCommand([&] {
                    const u32 id = display.FindImage(group, DisplayBase);
                    std::scoped_lock lock{display.Mutex()};
                    display.TrackImage(id);
                    display.TouchImage(id);
                    display.RefreshImage(id);
                    (void)display.FindView(id, vk::Format::eR8G8B8A8Unorm);
                    runtime->Transit(display.Image(id), vk::ImageLayout::eShaderReadOnlyOptimal,
                                     vk::PipelineStageFlagBits2::eFragmentShader,
                                     vk::AccessFlagBits2::eShaderRead);
                    runtime->FlushBarriers();
                    prepared = true;
                });
                if (!AmdGpuTest::WaitFor([&] { return prepared.load(); })) {
                    fail("a flip was never prepared");
                    return;
                }
                StoreWord(label, 0);
                liverpool->NotifyCpEvent();
                ++flips;
            }
        }};

        render.join();
        guest.join();
        flip.join();
        if (!AmdGpuTest::WaitFor([&] { return liverpool->PendingSubmits() == 0; })) {
            fail("submissions were left waiting");
        }
        const u64 last = frames;
        if (LoadWord(compute_mark) != last || LoadWord(draw_mark) != last) {
            fail("the last frame's marks are missing");
        }
        liverpool->SendCommand<true>([&] { scheduler->Finish(); });
        liverpool->vo_port = nullptr;
        const std::vector<std::string> errors = TakeValidationErrors();
        for (const std::string& error : errors) {
            std::fprintf(stderr, "validation error: %s\n", error.c_str());
        }
        std::ofstream{StressFigures()} << last << " frames, " << flips << " flips, "
                                       << guest_rounds << " guest rounds in 3 s\n";
        if (failed || !errors.empty()) {
            std::fflush(nullptr);
            std::_Exit(1);
        }
    }, 60), ::testing::ExitedWithCode(0), "");
    std::ifstream figures{StressFigures()};
    std::string line;
    std::getline(figures, line);
    std::printf("stress: %s\n", line.c_str());
}
