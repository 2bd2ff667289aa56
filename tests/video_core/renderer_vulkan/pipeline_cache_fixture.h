#pragma once

// The pipeline cache over a hand-filled register file: guest programs in a
// host arena, a stand-in recompiler whose modules glslang builds and a
// stand-in pipeline maker.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "common/path_util.h"
#include "shader_recompiler/records/binding_order.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

#include "pipeline_cache_stage_comp.h"
#include "pipeline_cache_stage_frag.h"
#include "pipeline_cache_stage_vert.h"

namespace PipelineCacheTesting {

using Shader::HwStage;
using Shader::SwStage;
using TestHost::FatalWith;
using Vulkan::GraphicsPipelineKey;
using Vulkan::PipelineCache;
using Vulkan::ProgramKey;

constexpr u64 PsHash = 0x1234;
constexpr u64 VsHash = 0x5678;
constexpr u64 CsHash = 0x9ABC;
constexpr u32 FetchSgprBase = 4;
constexpr u32 EndPgm = 0xBF810000;

// V# dword 3: selects x, y, z, w with the given number and data formats.
constexpr u32 VertexSharpWord3(u32 num_format, u32 data_format) {
    return 0xFAC | (num_format << 12) | (data_format << 15);
}

// Guest memory: 256-byte aligned blocks in one host buffer, all readable
// through the host's guarded read.
class GuestArena {
public:
    GuestArena() : words(0x20000) {
        const auto address = reinterpret_cast<std::uintptr_t>(words.data());
        next = static_cast<u32>(((address + 255) & ~std::uintptr_t{255}) - address) / 4;
    }
    u32* Take(u32 count) {
        u32* at = words.data() + next;
        next += (count + 63) & ~63u;
        return at;
    }
    // A program of one s_endpgm and its header.
    u32* Program(u64 hash) {
        const u32 end_pgm = EndPgm;
        return Program(hash, {&end_pgm, 1});
    }
    // `code` and its header.
    u32* Program(u64 hash, std::span<const u32> code) {
        u32* at = Take(static_cast<u32>(code.size()) + 16);
        Place(at, hash, code);
        return at;
    }
    // `code` and its header written at `at`.
    static void Place(u32* at, u64 hash, std::span<const u32> code) {
        std::ranges::copy(code, at);
        AmdGpu::BinaryInfo info{};
        std::memcpy(info.signature.data(), "OrbShdr", 7);
        info.length_word = static_cast<u32>(code.size() * 4) << 8;
        info.shader_hash = hash;
        std::memcpy(at + code.size(), &info, sizeof(info));
    }
    bool Holds(const void* p, std::size_t size) const {
        const auto* begin = reinterpret_cast<const u8*>(words.data());
        const auto* at = static_cast<const u8*>(p);
        return at >= begin && at + size <= begin + words.size() * 4;
    }

private:
    std::vector<u32> words;
    u32 next;
};

inline GuestArena* g_arena = nullptr;

inline std::size_t ArenaRead(void* dest, const void* source, std::size_t size) {
    if (!g_arena->Holds(source, size)) {
        return 0;
    }
    std::memcpy(dest, source, size);
    return size;
}

// A resource-table walker: copies the buffer descriptor that user-data words
// 8 and 9 point to into flat-buffer words 16-19. Defined in a file of its
// own: the cross compiler stops with an internal error on a file that defines
// it beside the fixture.
__attribute__((sysv_abi)) void WalkBufferTable(const u32* user_data, u32* flat_buffer);

// What the stand-in compiler finds in each program.
struct FakeProgram {
    u8 mrt_mask = 0;
    bool has_fetch_shader = false;
    std::vector<Shader::BufferResource> buffers;
    std::vector<Shader::ImageResource> images;
    u32 flat_dwords = 16;
    Shader::WalkerFunction walker = nullptr;
};

// The recompiler seam: the resources of the table, and a glslang-built module
// of the stage's kind.
class FakeCompiler final : public Vulkan::ShaderCompiler {
public:
    std::vector<u32> Compile(std::span<const u32>, Shader::Pools&, Shader::Info& info,
                             Shader::RuntimeInfo&, const Shader::Profile&,
                             Shader::Backend::Bindings& bindings) override {
        if (info.pgm_hash == throwing_hash) {
            throw std::out_of_range{"Couldn't find key."};
        }
        const FakeProgram& program = table[info.pgm_hash];
        info.mrt_mask = program.mrt_mask;
        info.has_fetch_shader = program.has_fetch_shader;
        info.fetch_shader_sgpr_base = FetchSgprBase;
        info.buffers.assign(program.buffers.begin(), program.buffers.end());
        info.images.assign(program.images.begin(), program.images.end());
        info.srt_info.flattened_bufsize_dw = program.flat_dwords;
        info.srt_info.walker_code = reinterpret_cast<u64>(program.walker);
        info.RefreshFlatBuf();
        bindings.buffer_binding += static_cast<u32>(info.buffers.size());
        bindings.unified_binding += Shader::StageBindingCount(info);
        ++compiles[info.pgm_hash];
        switch (info.stage) {
        case HwStage::Fragment:
            return {std::begin(kPipelineCacheStageFrag), std::end(kPipelineCacheStageFrag)};
        case HwStage::Compute:
            return {std::begin(kPipelineCacheStageComp), std::end(kPipelineCacheStageComp)};
        default:
            return {std::begin(kPipelineCacheStageVert), std::end(kPipelineCacheStageVert)};
        }
    }

    std::map<u64, FakeProgram> table;
    std::map<u64, u32> compiles;
    // A program whose compile throws, as a failed lookup inside the recompiler does.
    std::optional<u64> throwing_hash;
};

// The pipeline seam: a distinct token per pipeline, and what it was given. A
// first creation fills the support record as a pipeline would (one vertex
// attribute, four samples, a discard program); a preloaded one keeps what it got.
class FakeCreator final : public Vulkan::PipelineCreator {
public:
    Vulkan::GraphicsPipeline* CreateGraphicsPipeline(
        const Vulkan::GraphicsPipelineSources& sources) override {
        graphics_keys.push_back(sources.key);
        graphics_preloaded.push_back(sources.preloading);
        if (sources.preloading) {
            preloaded_supports.push_back(sources.support);
            preloaded_fetch.push_back(sources.fetch_shader);
            preloaded_vertex_modules.push_back(sources.modules[3]);
        } else {
            sources.support.vertex_attributes.push_back({0, 0, vk::Format::eR32G32B32A32Sfloat, 0});
            sources.support.vertex_bindings.push_back({0, 16, vk::VertexInputRate::eVertex});
            sources.support.multisampling.rasterizationSamples = vk::SampleCountFlagBits::e4;
            sources.support.fs = {0x07230203, 0x10600, 42};
        }
        return Token<Vulkan::GraphicsPipeline>();
    }
    Vulkan::ComputePipeline* CreateComputePipeline(Vulkan::ComputePipelineKey key,
                                                   const Shader::Info&, vk::ShaderModule,
                                                   bool preloading) override {
        compute_keys.push_back(key);
        compute_preloaded.push_back(preloading);
        return Token<Vulkan::ComputePipeline>();
    }

    std::vector<GraphicsPipelineKey> graphics_keys;
    std::vector<bool> graphics_preloaded;
    std::vector<Vulkan::GraphicsPipelineSupport> preloaded_supports;
    std::vector<std::optional<Shader::Gcn::FetchShaderData>> preloaded_fetch;
    std::vector<vk::ShaderModule> preloaded_vertex_modules;
    std::vector<Vulkan::ComputePipelineKey> compute_keys;
    std::vector<bool> compute_preloaded;

private:
    template <typename T>
    T* Token() {
        return reinterpret_cast<T*>(static_cast<std::uintptr_t>(++tokens * 16));
    }
    u32 tokens = 0;
};

class PipelineCacheTest : public VulkanTest::InstanceTest {
public:
    void SetUp() override {
        InstanceTest::SetUp();
        g_arena = &arena;
        previous_read = Common::Host::guest_read_callback;
        Common::Host::guest_read_callback = &ArenaRead;
        folder = std::filesystem::temp_directory_path() /
                 fmt::format("orvand-pipeline-cache-{}", ::testing::UnitTest::GetInstance()
                                                             ->current_test_info()
                                                             ->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Common::FS::SetUserPath(Common::FS::PathType::Shader, folder);
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        caps = Vulkan::PipelineCacheCaps::FromInstance(*instance, 16);
        compiler.table[PsHash].mrt_mask = 0x1;
        compiler.table[VsHash].has_fetch_shader = true;
        FillDraw();
    }
    void TearDown() override {
        DropCache();
        scheduler->Finish();
        scheduler.reset();
        liverpool.reset();
        Common::Host::guest_read_callback = previous_read;
        g_arena = nullptr;
        Common::FS::SetUserPath(Common::FS::PathType::Shader, {});
        InstanceTest::TearDown();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    u32& Reg(u32 offset) {
        return liverpool->regs[offset];
    }
    void SetProgram(u32 pgm_lo, const u32* code) {
        const u64 field = reinterpret_cast<u64>(code) >> 8;
        Reg(pgm_lo) = static_cast<u32>(field);
        Reg(pgm_lo + 1) = static_cast<u32>(field >> 32);
    }
    void SetPointer(u32 reg, const void* p) {
        const u64 address = reinterpret_cast<u64>(p);
        Reg(reg) = static_cast<u32>(address);
        Reg(reg + 1) = static_cast<u32>(address >> 32);
    }
    // The vertex-buffer descriptor of attribute `n` (the fetch shader's dwords 0 and 4).
    void SetVertexFormat(u32 n, u32 num_format, u32 data_format, u64 base = 0x10000) {
        u32* sharp = vertex_table + 4 * n;
        sharp[0] = static_cast<u32>(base);
        sharp[1] = static_cast<u32>(base >> 32) | (16u << 16);
        sharp[2] = 64;
        sharp[3] = VertexSharpWord3(num_format, data_format);
    }

    // A vertex and pixel draw to one 8_8_8_8 unorm target, with a depth target.
    void FillDraw() {
        liverpool->regs.reg_array.fill(0);
        SetProgram(0x2C08, arena.Program(PsHash));
        SetProgram(0x2C48, arena.Program(VsHash));
        fetch_code = arena.Take(64);
        std::copy(Shader::Gcn::Test::Programs::FetchTwoAttributes.begin(),
                  Shader::Gcn::Test::Programs::FetchTwoAttributes.end(), fetch_code);
        vertex_table = arena.Take(8);
        SetVertexFormat(0, 7, 14); // 32_32_32_32 float
        SetVertexFormat(1, 7, 11); // 32_32 float
        SetPointer(0x2C4C + 2, vertex_table);
        SetPointer(0x2C4C + FetchSgprBase, fetch_code);
        Reg(0xA202) = 1 << 4; // CB_COLOR_CONTROL: normal colour mode
        Reg(0xA08E) = 0xF;    // CB_TARGET_MASK
        Reg(0xA318) = 0x100;  // CB_COLOR0_BASE
        Reg(0xA31C) = 10 << 2; // CB_COLOR0_INFO: 8_8_8_8 unorm
        Reg(0xA1C5) = 4;      // SPI_SHADER_COL_FORMAT: fp16
        Reg(0xA010) = 1;      // DB_Z_INFO: Z16, one sample
        Reg(0xA012) = 0x200;  // DB_Z_READ_BASE
        Reg(0xC242) = 4;      // VGT_PRIMITIVE_TYPE: triangle list
    }

    // A compute dispatch of a one-instruction program of `hash`, 64 threads.
    void SetComputeProgram(u64 hash) {
        AmdGpu::ComputeProgram& cs = liverpool->mapped_queues[0].compute_state;
        const u64 field = reinterpret_cast<u64>(arena.Program(hash)) >> 8;
        cs.words[12] = static_cast<u32>(field);
        cs.words[13] = static_cast<u32>(field >> 32);
        cs.words[7] = 64;
        cs.words[8] = 1;
        cs.words[9] = 1;
    }

    // The cache keeps its modules for the run; a test's device goes sooner.
    void DropCache() {
        if (!cache) {
            return;
        }
        for (const u64 hash : {PsHash, VsHash, CsHash}) {
            if (const Vulkan::Program* program = cache->FindProgram(hash)) {
                for (const auto& module : program->modules) {
                    instance->GetDevice().destroyShaderModule(module.module);
                }
            }
        }
        cache.reset();
    }
    void MakeCache() {
        DropCache();
        cache = std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), caps,
                                                compiler, creator);
    }
    const GraphicsPipelineKey& Key() {
        if (!cache) {
            MakeCache();
        }
        EXPECT_TRUE(cache->RefreshGraphicsKey());
        return cache->GetGraphicsKey();
    }

    GuestArena arena;
    Common::Host::GuestReadCallback previous_read = nullptr;
    u32* vertex_table = nullptr;
    u32* fetch_code = nullptr;
    std::filesystem::path folder;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    Vulkan::PipelineCacheCaps caps;
    FakeCompiler compiler;
    FakeCreator creator;
    std::unique_ptr<PipelineCache> cache;
};

} // namespace PipelineCacheTesting
