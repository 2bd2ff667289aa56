#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/slot_vector.h"
#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/records/push_data.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_manager/page_manager.h"
#include "video_core/rasterizer_interface.h"
#include "video_core/renderer_vulkan/rasterizer/vk_cache_links.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_state.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_rasterizer_memory.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image_runtime.h"
#include "video_core/texture_cache/guest_services.h"
#include "video_core/texture_cache/texture_cache.h"
#include "video_core/texture_cache/tile_manager.h"
#include "video_core/texture_cache/vulkan_cache_runtime.h"

namespace AmdGpu {
class Liverpool;
struct Regs;
struct ComputeProgram;
} // namespace AmdGpu

namespace Core {
class MemoryManager;
}

namespace Shader {
struct Info;
}

namespace Vulkan {

class Instance;
class Runtime;
class Pipeline;
class GraphicsPipeline;
class ComputePipeline;

// What a test may put in place of the rasterizer's own parts. Null or empty
// members take the product's: the recompiler, the pipeline cache's pipelines,
// the device's capabilities, ORVAND_READBACKS and the host's page protection.
struct RasterizerSeams {
    ShaderCompiler* compiler = nullptr;
    PipelineCreator* creator = nullptr;
    std::optional<RasterizerCaps> caps;
    std::optional<u32> readbacks;
    std::function<std::unique_ptr<VideoCore::PageManager::Impl>()> make_page_protection;
};

// The back end of the command processor: turns the guest register state of
// each draw, dispatch and DMA packet into work recorded on the draw
// scheduler, with images from the texture cache, buffers from the buffer
// cache and pipelines from the pipeline cache, all of which it owns. Made by
// the presenter; everything runs on the command-processor thread except the
// memory entry points (see RasterizerInterface).
class Rasterizer final : public VideoCore::RasterizerInterface {
public:
    static constexpr u32 MaxImages = 64;
    static constexpr u32 MaxBuffers = 40;

    Rasterizer(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
               AmdGpu::Liverpool* liverpool);
    Rasterizer(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
               AmdGpu::Liverpool* liverpool, const RasterizerSeams& seams);
    ~Rasterizer() override;
    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    // ---- Guest memory mapping and faults
    void MapMemory(u64 addr, u64 size) override;
    void UnmapMemory(u64 addr, u64 size) override;
    [[nodiscard]] bool IsMapped(u64 addr, u64 size) override;
    bool InvalidateMemory(u64 addr, u64 size, bool on_cp_thread) override;
    bool ReadMemory(u64 addr, u64 size, bool on_cp_thread) override;
    [[nodiscard]] u32 GetGpuCommandProcessorThread() const override;
    bool ArmWaitWatch(VideoCore::WaitWatch& watch) override;
    void DisarmWaitWatch(VideoCore::WaitWatch& watch) override;

    // ---- Draws and rendering
    void Draw(bool is_indexed, u32 index_offset) override;
    void DrawIndirect(bool is_indexed, u64 arg_address, u32 offset, u32 stride, u32 max_count,
                      u64 count_address, u16 base_vtx_loc, u16 start_inst_loc) override;
    // False when the draw is replaced by a special pass or skipped.
    bool FilterDraw();
    void PrepareRenderState(const GraphicsPipeline* pipeline);
    RenderState BeginRendering(const GraphicsPipeline* pipeline);
    void UpdateDynamicState(const GraphicsPipeline* pipeline, bool is_indexed);
    void UpdateViewportScissorState();
    void UpdateDepthStencilState();
    void UpdatePrimitiveState(bool is_indexed);
    void UpdateRasterizationState();
    void UpdateColorBlendingState(const GraphicsPipeline* pipeline);
    void Resolve();
    void DepthStencilCopy();

    // ---- Resource binding
    // False when a compute special case did the work; nothing is bound then.
    // Every buffer bound is live: a merge while binding binds all again.
    bool BindResources(const Pipeline* pipeline);
    bool BindStages(const Pipeline* pipeline);
    void BindBuffers(const Shader::Info& stage, Shader::Backend::Bindings& binding,
                     Shader::PushData& push_data);
    void BindTextures(const Shader::Info& stage, Shader::Backend::Bindings& binding);
    void BindVertexBuffers(const GraphicsPipeline* pipeline);
    void BindIndexBuffer(u32 index_offset);
    void ResetBindings(bool is_compute);
    // Forgets the bindings without recording their accesses (before binding again).
    void DropBindings();

    // ---- Dispatches and their special cases
    void DispatchDirect() override;
    void DispatchIndirect(u64 address, u32 offset, u32 size) override;
    // True when the pipeline's work was replaced and must not be recorded.
    bool IsComputeImageCopy(const Pipeline* pipeline);
    bool IsComputeImageClear(const Pipeline* pipeline);
    bool IsComputeMetaClear(const Pipeline* pipeline);
    void EliminateFastClear();

    // ---- DMA and the global data share
    void CopyBuffer(u64 dst, u64 src, u32 num_bytes, bool dst_gds, bool src_gds) override;
    void FillBuffer(u64 address, u32 num_bytes, u32 value, bool is_gds) override;
    u32 ReadDataFromGds(u32 gds_offset) override;

    // ---- Submission
    void Flush() override;
    void Finish() override;
    void OnSubmit() override;
    void ProcessDownloadImages() override;

    // ---- Debug labels
    void ScopeMarkerBegin(std::string_view label, bool from_guest) override;
    void ScopeMarkerEnd(bool from_guest) override;
    void ScopedMarkerInsert(std::string_view label, bool from_guest);
    void ScopedMarkerInsertColor(std::string_view label, u32 color, bool from_guest) override;

    // ---- The owned caches, for the presenter and tests
    [[nodiscard]] VideoCore::TextureCache& GetTextureCache() noexcept {
        return texture_cache;
    }
    [[nodiscard]] VideoCore::BufferCache& GetBufferCache() noexcept {
        return buffer_cache;
    }
    [[nodiscard]] PipelineCache& GetPipelineCache() noexcept {
        return pipeline_cache;
    }
    [[nodiscard]] Runtime& GetRuntime() noexcept {
        return runtime;
    }
    [[nodiscard]] VideoCore::PageManager& GetPageManager() noexcept {
        return *page_manager;
    }
    [[nodiscard]] const RasterizerCaps& Caps() const noexcept {
        return caps;
    }
    [[nodiscard]] bool HostMarkers() const noexcept {
        return host_markers;
    }

    // A buffer of the guest taken for the current draw or dispatch, released
    // (its access recorded) in ResetBindings.
    struct BufferAccess {
        const GpuBuffer* buffer;
        u64 offset;
        u32 size;
        bool written;
    };
    struct ImageDescriptor {
        Common::SlotId image_id;
        VideoCore::TextureCache::ImageDesc desc;
    };
    using ImageTarget = std::pair<Common::SlotId, VideoCore::TextureCache::ImageDesc>;

    // The per-draw lists, for tests.
    [[nodiscard]] std::span<const vk::WriteDescriptorSet> DescriptorWrites() const noexcept {
        return {set_writes.data(), num_writes};
    }
    [[nodiscard]] std::span<const vk::DescriptorBufferInfo> BufferInfos() const noexcept {
        return {buffer_infos.data(), buffer_infos.size()};
    }
    [[nodiscard]] std::span<const vk::DescriptorImageInfo> ImageInfos() const noexcept {
        return {image_infos.data(), image_infos.size()};
    }
    [[nodiscard]] std::span<const BufferAccess> BufferAccesses() const noexcept {
        return {buffer_descriptors.data(), buffer_descriptors.size()};
    }
    [[nodiscard]] std::span<const Common::SlotId> BoundImages() const noexcept {
        return {bound_images.data(), bound_images.size()};
    }
    [[nodiscard]] const Shader::PushData& PushData() const noexcept {
        return push_data;
    }
    [[nodiscard]] const ImageTarget& ColorTarget(u32 index) const noexcept {
        return color_targets[index];
    }
    [[nodiscard]] const ImageTarget& DepthTarget() const noexcept {
        return depth_target;
    }
    [[nodiscard]] bool BarrierFlushNeeded() const noexcept {
        return barrier_flush_needed;
    }
    [[nodiscard]] bool PendingFaultScan() const noexcept {
        return pending_fault_scan;
    }
    [[nodiscard]] bool FeedbackLoop() const noexcept {
        return feedback_loop;
    }

private:
    struct OwnedSeams;

    [[nodiscard]] const AmdGpu::Regs& Regs() const;
    [[nodiscard]] const AmdGpu::ComputeProgram& ComputeRegisters() const;
    // The number of colour targets the pixel shader writes.
    [[nodiscard]] u32 ColorTargetCount() const;
    // Finds, records and marks as bound a target's image.
    Common::SlotId BindTarget(VideoCore::TextureCache::ImageDesc& desc);
    // The bounded lists fail loudly instead of dropping an element.
    void AddBoundImage(Common::SlotId id);
    void AddBufferAccess(const BufferAccess& access);
    void AddImageDescriptor(const ImageDescriptor& descriptor);
    vk::DescriptorBufferInfo& AddBufferInfo(const vk::DescriptorBufferInfo& info);
    vk::DescriptorImageInfo& AddImageInfo(const vk::DescriptorImageInfo& info);
    // The next descriptor write of the draw, grown when a stage needs more.
    vk::WriteDescriptorSet& NextWrite();
    // Binds the compute program's or the stream buffer's bytes.
    vk::DescriptorBufferInfo StreamBytes(const void* data, u64 size, bool zero);
    // The steps every draw shares before and after its own buffers: null
    // when the draw ends early.
    const GraphicsPipeline* PrepareDraw(bool is_indexed, u32 index_offset,
                                        const DrawIndirectParams& params, RenderState& state);
    void BeginDraw(const GraphicsPipeline* pipeline, bool is_indexed, const RenderState& state);
    void RecordDraw(const GraphicsPipeline* pipeline, bool is_indexed);
    // Whether labels of this kind are recorded.
    [[nodiscard]] bool MarkersOn(bool from_guest) const;

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    RasterizerCaps caps;
    std::unique_ptr<VideoCore::PageManager> page_manager;
    // The caches' neighbours, made before the caches that use them.
    CacheLinks links;
    std::unique_ptr<LiverpoolPoster> poster;
    VideoCore::PageManagerWatchers page_watchers;
    VideoCore::CoreGuestMemory guest_memory;
    VideoCore::VulkanImageRuntime image_runtime;
    VideoCore::VulkanCacheRuntime cache_runtime;
    VideoCore::BufferCache buffer_cache;
    VideoCore::TileManager tile_manager;
    VideoCore::TextureCache texture_cache;
    AmdGpu::Liverpool* liverpool;
    Core::MemoryManager* memory;
    // The set of GPU-mapped guest ranges and its lock.
    RasterizerMemory mapped_memory;
    std::unique_ptr<OwnedSeams> owned_seams;
    PipelineCache pipeline_cache;
    bool host_markers = false;
    bool guest_markers = false;
    std::array<ImageTarget, AmdGpu::NumColorBuffers> color_targets{};
    ImageTarget depth_target{};
    boost::container::static_vector<ImageDescriptor, MaxImages> image_descriptors;
    boost::container::static_vector<BufferAccess, MaxBuffers> buffer_descriptors;
    boost::container::static_vector<Common::SlotId, MaxImages> bound_images;
    std::vector<vk::WriteDescriptorSet> set_writes;
    u32 num_writes = 0;
    boost::container::static_vector<vk::DescriptorImageInfo, MaxImages> image_infos;
    boost::container::static_vector<vk::DescriptorBufferInfo, MaxBuffers> buffer_infos;
    Shader::PushData push_data{};
    bool pending_fault_scan = false;
    bool feedback_loop = false;
    bool barrier_flush_needed = false;
    // A buffer the dispatch needs could not be made: nothing is recorded.
    bool binding_failed = false;
};

} // namespace Vulkan
