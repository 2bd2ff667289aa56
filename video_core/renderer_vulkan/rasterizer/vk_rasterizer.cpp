#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "core/memory.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_shader_compiler.h"

namespace Vulkan {

namespace {

// The pipeline cache's pipelines until their builder is wired in: none, so
// every draw and dispatch ends at the pipeline lookup.
class NoPipelines final : public PipelineCreator {
public:
    GraphicsPipeline* CreateGraphicsPipeline(const GraphicsPipelineSources&) override {
        return nullptr;
    }
    ComputePipeline* CreateComputePipeline(ComputePipelineKey, const Shader::Info&,
                                           vk::ShaderModule) override {
        return nullptr;
    }
};

// Makes the GPU's writes to a staging range of the buffer cache visible to the host.
void InvalidateStaging(const StagingBufferRef& ref) {
    if (auto* buffer = dynamic_cast<VideoCore::Buffer*>(ref.buffer)) {
        buffer->Invalidate(ref.offset, ref.size);
    }
}

} // namespace

// The compiler and pipeline builder the rasterizer owns when a test brings none.
struct Rasterizer::OwnedSeams {
    RecompilerShaderCompiler compiler;
    NoPipelines creator;
};

Rasterizer::Rasterizer(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                       AmdGpu::Liverpool* liverpool_)
    : Rasterizer(instance_, scheduler_, runtime_, liverpool_, RasterizerSeams{}) {}

Rasterizer::Rasterizer(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                       AmdGpu::Liverpool* liverpool_, const RasterizerSeams& seams)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_},
      caps{seams.caps ? *seams.caps : RasterizerCaps::FromInstance(instance_)},
      page_manager{this},
      poster{liverpool_ ? std::make_unique<LiverpoolPoster>(*liverpool_) : nullptr},
      page_watchers{page_manager}, image_runtime{runtime_},
      cache_runtime{instance_, scheduler_, runtime_, &InvalidateStaging},
      buffer_cache{instance_, scheduler_, runtime_, poster.get(), links, page_manager,
                   nullptr,   seams.readbacks},
      tile_manager{instance_, scheduler_, runtime_, buffer_cache.UploadRing()},
      texture_cache{instance_,     cache_runtime, image_runtime,
                    links,         page_watchers, guest_memory,
                    VideoCore::TextureCache::LimitsOf(instance_)},
      liverpool{liverpool_}, memory{Core::MemoryManager::Instance()},
      mapped_memory{buffer_cache, links}, owned_seams{std::make_unique<OwnedSeams>()},
      pipeline_cache{instance_,
                     scheduler_,
                     liverpool_,
                     PipelineCacheCaps::FromInstance(instance_, buffer_cache.PageBits()),
                     seams.compiler ? *seams.compiler : owned_seams->compiler,
                     seams.creator ? *seams.creator : owned_seams->creator} {
    links.Connect(buffer_cache, texture_cache, tile_manager);
    host_markers = EmulatorSettingsImpl::IsVkHostMarkersEnabled();
    guest_markers = host_markers;
    for (ImageTarget& target : color_targets) {
        target.first = Common::SlotId{};
    }
    depth_target.first = Common::SlotId{};
    if (liverpool) {
        liverpool->SetRasterizer(this);
    }
    memory->SetRasterizer(this);
    scheduler.SetSubmitCallback([this](SubmitInfo& info) {
        runtime.FlushBarriers();
        buffer_cache.SubmitPendingArenaBinds(info);
    });
}

Rasterizer::~Rasterizer() {
    // Nothing may call back into a rasterizer that is gone.
    scheduler.SetSubmitCallback({});
    memory->SetRasterizer(nullptr);
    if (liverpool && liverpool->rasterizer == this) {
        liverpool->SetRasterizer(nullptr);
    }
}

const AmdGpu::Regs& Rasterizer::Regs() const {
    return liverpool->regs;
}

const AmdGpu::ComputeProgram& Rasterizer::ComputeRegisters() const {
    return liverpool->ExecutingComputeProgram();
}

// ---- Guest memory mapping and faults ------------------------------------------

void Rasterizer::MapMemory(u64 addr, u64 size) {
    mapped_memory.MapMemory(addr, size);
}

void Rasterizer::UnmapMemory(u64 addr, u64 size) {
    mapped_memory.UnmapMemory(addr, size);
}

bool Rasterizer::IsMapped(u64 addr, u64 size) {
    return mapped_memory.IsMapped(addr, size);
}

bool Rasterizer::InvalidateMemory(u64 addr, u64 size, bool on_cp_thread) {
    return mapped_memory.InvalidateMemory(addr, size, on_cp_thread);
}

bool Rasterizer::ReadMemory(u64 addr, u64 size, bool on_cp_thread) {
    return mapped_memory.ReadMemory(addr, size, on_cp_thread);
}

u32 Rasterizer::GetGpuCommandProcessorThread() const {
    return liverpool ? liverpool->CommandProcessorThreadId() : 0;
}

} // namespace Vulkan
