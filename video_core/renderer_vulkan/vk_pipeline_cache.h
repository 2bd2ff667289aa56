#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <tsl/robin_map.h>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_shader_program.h"

namespace Serialization {
class Archive;
}

namespace Storage {
class DataBase;
}

namespace AmdGpu {
struct BinaryInfo;
class Liverpool;
struct ComputeProgram;
struct Regs;
} // namespace AmdGpu

namespace Vulkan {

class Instance;
class Scheduler;
class GraphicsPipeline;
class ComputePipeline;
class PipelineCache;

inline constexpr std::size_t NumLogicalStages = 6;

// The user-data locations of an indirect draw's base vertex and start
// instance (both 0 for direct draws).
struct DrawIndirectParams {
    u16 base_vtx_loc = 0;
    u16 start_inst_loc = 0;
};

// What the cache needs of the device beyond the recompiler's profile.
struct PipelineDeviceCaps {
    bool tessellation_shader = false;
    bool geometry_shader = false;
    bool vertex_input_dynamic_state = false;
    bool depth_clip_control = false;
    bool nv_framebuffer_mixed_samples = false;
    bool amd_mixed_attachment_samples = false;
    // What the pipelines are built against.
    u32 max_push_descriptors = 0;
    bool subgroup_size_control = false;
    u32 max_subgroup_size = 0;
    bool depth_clip_enable = false;
    bool provoking_vertex = false;
    bool dynamic_state3 = false;
    bool dynamic_color_write_mask = false;
    bool depth_bounds = false;
    bool logic_op = false;
    vk::SampleCountFlags color_sample_counts{};
    vk::SampleCountFlags depth_sample_counts{};
    vk::SampleCountFlags stencil_sample_counts{};

    [[nodiscard]] static PipelineDeviceCaps FromInstance(const Instance& instance);
};

// The device facts the cache works from: a test may hide extensions of the
// device it runs on.
struct PipelineCacheCaps {
    Shader::Profile profile{};
    PipelineDeviceCaps device{};

    // `page_bits`: the buffer cache's page-size exponent, handed to the recompiler.
    [[nodiscard]] static PipelineCacheCaps FromInstance(const Instance& instance, u32 page_bits);
};

// Turns one stage's guest code into SPIR-V words: translation, then the
// module emitter. Fills `info` with the resources it finds and advances
// `bindings` past them.
class ShaderCompiler {
public:
    [[nodiscard]] virtual std::vector<u32> Compile(std::span<const u32> code, Shader::Pools& pools,
                                                   Shader::Info& info,
                                                   Shader::RuntimeInfo& runtime_info,
                                                   const Shader::Profile& profile,
                                                   Shader::Backend::Bindings& bindings) = 0;

protected:
    ~ShaderCompiler() = default;
};

// What a graphics pipeline is made from: the key and the stages of the
// latest lookup (slots by logical stage). At a first creation the maker fills
// `support` (the cache stores it); when `preloading` it takes everything
// derived from guest memory and generated shaders from `support` instead.
struct GraphicsPipelineSources {
    const GraphicsPipelineKey& key;
    u64 key_hash;
    std::span<const Shader::Info* const, NumLogicalStages> infos;
    std::span<const Shader::RuntimeInfo, NumLogicalStages> runtime_infos;
    const std::optional<Shader::Gcn::FetchShaderData>& fetch_shader;
    std::span<const vk::ShaderModule, NumLogicalStages> modules;
    GraphicsPipelineSupport& support;
    bool preloading;
};

// Where pipelines are made. It owns what it returns; the cache keeps the
// pointers for the rest of the run.
class PipelineCreator {
public:
    // Called by the cache's constructor before its warm-up makes the first
    // pipelines: a maker that builds with the cache's heap and device facts
    // keeps it.
    virtual void Attach(PipelineCache&) {}

    [[nodiscard]] virtual GraphicsPipeline* CreateGraphicsPipeline(
        const GraphicsPipelineSources& sources) = 0;
    // `preloading`: rebuilt from the on-disk cache (nothing it builds differs).
    [[nodiscard]] virtual ComputePipeline* CreateComputePipeline(ComputePipelineKey key,
                                                                 const Shader::Info& info,
                                                                 vk::ShaderModule module,
                                                                 bool preloading) = 0;

protected:
    ~PipelineCreator() = default;
};

// Turns the current guest register state into a pipeline: finds the guest
// program of every enabled stage, compiles or reuses the permutation that
// fits the state, folds the stages and the fixed-function state into a key
// and looks the key up. Owns the recompiler's profile and pools, the
// programs with their modules, the descriptor heap of all pipelines and the
// Vulkan pipeline cache object. One per rasterizer, used only on the
// command-processor thread; lives for the run. Its construction ends with the
// warm-up from the on-disk cache, and what it builds later is registered there.
class PipelineCache {
public:
    PipelineCache(const Instance& instance, Scheduler& scheduler, AmdGpu::Liverpool* liverpool,
                  u32 page_bits, ShaderCompiler& compiler, PipelineCreator& creator);
    PipelineCache(const Instance& instance, Scheduler& scheduler, AmdGpu::Liverpool* liverpool,
                  const PipelineCacheCaps& caps, ShaderCompiler& compiler,
                  PipelineCreator& creator);
    ~PipelineCache();
    PipelineCache(const PipelineCache&) = delete;
    PipelineCache& operator=(const PipelineCache&) = delete;

    // The pipeline of the current draw, or null when its stages cannot be built.
    [[nodiscard]] GraphicsPipeline* GetGraphicsPipeline(const DrawIndirectParams& params);
    // The pipeline of the compute queue being executed.
    [[nodiscard]] ComputePipeline* GetComputePipeline();

    [[nodiscard]] const Shader::Profile& GetProfile() const {
        return profile;
    }
    [[nodiscard]] const GraphicsPipelineKey& GetGraphicsKey() const {
        return graphics_key;
    }
    [[nodiscard]] ComputePipelineKey GetComputeKey() const {
        return compute_key;
    }
    // The latest lookup's record of a logical stage.
    [[nodiscard]] const Shader::RuntimeInfo& GetRuntimeInfo(Shader::SwStage stage) const {
        return runtime_infos[static_cast<u32>(stage)];
    }
    [[nodiscard]] const Shader::Info* GetStageInfo(Shader::SwStage stage) const {
        return infos[static_cast<u32>(stage)];
    }
    [[nodiscard]] vk::ShaderModule GetStageModule(Shader::SwStage stage) const {
        return modules[static_cast<u32>(stage)];
    }
    [[nodiscard]] const Program* FindProgram(u64 pgm_hash) const;
    // What the pipelines are made with.
    [[nodiscard]] const PipelineDeviceCaps& GetDeviceCaps() const {
        return caps;
    }
    [[nodiscard]] DescriptorHeap& GetDescriptorHeap() {
        return desc_heap;
    }
    [[nodiscard]] vk::PipelineCache GetVkPipelineCache() const {
        return pipeline_cache;
    }

    // Builds the key of the current registers; false when they cannot be drawn.
    bool RefreshGraphicsKey();
    bool RefreshGraphicsStages();
    bool RefreshComputeKey();

    // Rebuilds and returns the record of logical stage `sw`, run as `stage`.
    const Shader::RuntimeInfo& BuildRuntimeInfo(Shader::HwStage stage, Shader::SwStage sw);

    struct ProgramResult {
        const Shader::Info* info;
        vk::ShaderModule module;
        // The permutation's fetch-shader data, null without one.
        const std::optional<Shader::Gcn::FetchShaderData>* fetch_shader;
        u64 key;
    };
    // The permutation of the program in `params` that fits the current state,
    // compiled when new. `bindings` advance past the stage's resources.
    ProgramResult GetProgram(Shader::HwStage stage, Shader::SwStage sw,
                             const Shader::ShaderParams& params,
                             Shader::Backend::Bindings& bindings);

    vk::ShaderModule CompileModule(Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                   std::span<const u32> code, u64 perm,
                                   Shader::Backend::Bindings& bindings);

    // Closes the on-disk cache's storage once what is queued has been written.
    void Sync();

private:
    [[nodiscard]] const AmdGpu::Regs& Registers() const;
    [[nodiscard]] const AmdGpu::ComputeProgram& ComputeRegisters() const;
    // The stages of RefreshGraphicsStages; false when they cannot be drawn.
    bool FetchGraphicsStages();
    bool FetchStage(Shader::HwStage stage, Shader::SwStage sw);
    // The header of the program at `code`, drawn in slot `sw`.
    [[nodiscard]] AmdGpu::BinaryInfo SearchHeader(Shader::SwStage sw, const u32* code);
    void FillVertexFormats();
    void FillColorBuffers(const AmdGpu::Regs& regs);
    void ApplyRenderTargets(const AmdGpu::Regs& regs);
    void RefreshGeometryCopyShader(Shader::RuntimeInfo& info, const AmdGpu::Regs& regs);

    // Rebuilds the pipelines an earlier run of this build stored, when the
    // stored device profile equals this device's.
    void WarmUp();
    // One pipeline from a record whose version and kind have been read.
    bool LoadGraphicsPipeline(Serialization::Archive& ar);
    bool LoadComputePipeline(Serialization::Archive& ar);
    // One permutation from a shader meta record, installed in slot `stage`.
    bool LoadPipelineStage(Serialization::Archive& ar, u32 stage);

    const Instance& instance;
    Scheduler& scheduler;
    AmdGpu::Liverpool* liverpool;
    ShaderCompiler& compiler;
    PipelineCreator& creator;
    Storage::DataBase& storage;
    PipelineDeviceCaps caps;
    DescriptorHeap desc_heap;
    vk::PipelineCache pipeline_cache;
    Shader::Profile profile;
    Shader::Pools pools;
    DrawIndirectParams draw_indirect_params{};
    tsl::robin_map<u64, std::unique_ptr<Program>> programs;
    tsl::robin_map<ComputePipelineKey, ComputePipeline*> compute_pipelines;
    tsl::robin_map<GraphicsPipelineKey, GraphicsPipeline*, GraphicsPipelineKeyHash>
        graphics_pipelines;
    std::array<Shader::RuntimeInfo, NumLogicalStages> runtime_infos{};
    std::array<const Shader::Info*, NumLogicalStages> infos{};
    std::array<vk::ShaderModule, NumLogicalStages> modules{};
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    // Whether a stage of the current lookup brought `fetch_shader`.
    bool fetch_shader_kept = false;
    Shader::Backend::Bindings bindings{};
    // The last program lookup of each logical stage: what its specialization
    // was built from and the permutation that matched it.
    struct StageLookup {
        Shader::SpecializationInputs inputs;
        std::size_t module = 0;
        // The code length of the program the slot found last: where the header
        // of the next one is looked for first.
        u32 header_dword = 0;
    };
    std::array<StageLookup, NumLogicalStages> last_lookups;
    GraphicsPipelineKey graphics_key{};
    ComputePipelineKey compute_key{};
    // The last draw's key and the pipeline the map holds for it. Consecutive
    // draws mostly repeat a pipeline, and the map never drops or replaces an
    // entry (the pointers stay where the maker put them), so an equal key
    // still finds this pipeline there.
    struct LastGraphicsLookup {
        GraphicsPipelineKey key{};
        GraphicsPipeline* pipeline = nullptr;
    };
    LastGraphicsLookup last_graphics{};
    bool dump_shaders;
};

} // namespace Vulkan
