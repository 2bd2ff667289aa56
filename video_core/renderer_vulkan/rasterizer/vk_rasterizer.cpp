/*
 * Turns guest register state into Vulkan draws and joins the caches that supply buffers, images
 * and pipelines. PrepareDraw filters the draw, finds its pipeline, binds targets and resources and
 * fills a RenderState; BeginDraw flushes barriers, sets dynamic state and opens the rendering;
 * then the draw is recorded and the bindings are reset. These steps share members such as
 * color_targets, depth_target, barrier_flush_needed and feedback_loop, so their order matters:
 * barriers go out before rendering starts, and attachment layouts are chosen after the shader
 * resources are known. Resolves and depth-stencil copies leave this path early and work on the
 * images directly.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <tuple>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/log.h"
#include "core/debug_state.h"
#include "core/memory.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/rasterizer/vk_image_access.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_creator.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_shader_compiler.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

namespace {

using AmdGpu::Detail::Bits;
using ImageDesc = VideoCore::TextureCache::ImageDesc;
using BindingType = VideoCore::TextureCache::BindingType;

namespace Reg = AmdGpu::Reg;

bool Bit(u32 word, u32 bit) {
    return ((word >> bit) & 1) != 0;
}

// Clears the pending-clear bit of a layer; true when it was set.
bool TakePendingClear(VideoCore::MetaDataInfo* meta, u32 layer) {
    if (meta == nullptr) {
        return false;
    }
    // The remainder keeps the shift within 32 bits, so layer 33 uses bit 1.
    const u32 bit = 1u << (layer % 32);
    const bool pending = (meta->clear_mask & bit) != 0;
    // The clear is used up here, so the next rendering to this layer keeps what this one draws.
    meta->clear_mask &= ~bit;
    return pending;
}

// Makes the GPU's writes to a staging range of the buffer cache visible to the host.
void InvalidateStaging(const StagingBufferRef& ref) {
    // Any other kind of buffer, or null, fails the cast and is left alone.
    if (auto* buffer = dynamic_cast<VideoCore::Buffer*>(ref.buffer)) {
        buffer->Invalidate(ref.offset, ref.size);
    }
}

} // namespace

// The compiler and pipeline builder the rasterizer owns when a test brings none.
struct Rasterizer::OwnedSeams {
    OwnedSeams(const Instance& instance, Scheduler& scheduler) : creator{instance, scheduler} {}

    RecompilerShaderCompiler compiler;
    DevicePipelineCreator creator;
};

Rasterizer::Rasterizer(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                       AmdGpu::Liverpool* liverpool_)
    : Rasterizer(instance_, scheduler_, runtime_, liverpool_, RasterizerSeams{}) {}

// An unset seam falls back to the real thing. Members are built in the order the class declares
// them, not the order written here, so what a member uses must be declared before it: tile_manager
// needs the upload ring of buffer_cache, and pipeline_cache needs its PageBits and the compiler
// and creator in owned_seams.
Rasterizer::Rasterizer(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                       AmdGpu::Liverpool* liverpool_, const RasterizerSeams& seams)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_},
      caps{seams.caps ? *seams.caps : RasterizerCaps::FromInstance(instance_)},
      page_manager{seams.make_page_protection
                       ? std::make_unique<VideoCore::PageManager>(this, seams.make_page_protection())
                       : std::make_unique<VideoCore::PageManager>(this)},
      poster{liverpool_ ? std::make_unique<LiverpoolPoster>(*liverpool_) : nullptr},
      page_watchers{*page_manager}, image_runtime{runtime_},
      cache_runtime{instance_, scheduler_, runtime_, &InvalidateStaging},
      buffer_cache{instance_, scheduler_, runtime_, poster.get(), links, *page_manager,
                   nullptr,   seams.readbacks},
      tile_manager{instance_, scheduler_, runtime_, buffer_cache.UploadRing()},
      texture_cache{instance_,     cache_runtime, image_runtime,
                    links,         page_watchers, guest_memory,
                    VideoCore::TextureCache::LimitsOf(instance_)},
      liverpool{liverpool_}, memory{Core::MemoryManager::Instance()},
      mapped_memory{buffer_cache, links},
      owned_seams{std::make_unique<OwnedSeams>(instance_, scheduler_)},
      pipeline_cache{instance_,
                     scheduler_,
                     liverpool_,
                     PipelineCacheCaps::FromInstance(instance_, buffer_cache.PageBits()),
                     seams.compiler ? *seams.compiler : owned_seams->compiler,
                     seams.creator ? *seams.creator : owned_seams->creator} {
    // The caches were given links while its pointers were still null; calls between them work from
    // here on.
    links.Connect(buffer_cache, texture_cache, tile_manager);
    // The pipeline cache is built with the creator and the creator needs the cache, so the second
    // half of that circle is closed afterwards. A creator from the seams is left to its owner.
    if (seams.creator == nullptr) {
        owned_seams->creator.Attach(pipeline_cache);
    }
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
    // Barriers that no draw has flushed go out with the submission, and the buffer cache adds its
    // pending arena binds to the same SubmitInfo. The lambda keeps this, so the destructor has to
    // clear it.
    scheduler.SetSubmitCallback([this](SubmitInfo& info) {
        runtime.FlushBarriers();
        buffer_cache.SubmitPendingArenaBinds(info);
    });
}

Rasterizer::~Rasterizer() {
    // Nothing may call back into a rasterizer that is gone.
    scheduler.SetSubmitCallback({});
    memory->SetRasterizer(nullptr);
    // The registration is withdrawn only if it is still this object's, so that a rasterizer
    // registered later keeps its place.
    if (liverpool && liverpool->rasterizer == this) {
        liverpool->SetRasterizer(nullptr);
    }
}

// Needs a Liverpool. The constructor accepts null, and then nothing that reads registers may be
// called.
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

// False when the four watched bytes are not mapped for the GPU; the page manager is then not asked
// and no watch is set.
bool Rasterizer::ArmWaitWatch(VideoCore::WaitWatch& watch) {
    // Only GPU-mapped pages take the page manager's protection.
    return IsMapped(watch.address, 4) && page_manager->ArmWaitWatch(watch);
}

void Rasterizer::DisarmWaitWatch(VideoCore::WaitWatch& watch) {
    page_manager->DisarmWaitWatch(watch);
}

} // namespace Vulkan

namespace Vulkan {

// ---- Bounded per-draw lists ---------------------------------------------------

void Rasterizer::AddBoundImage(Common::SlotId id) {
    ASSERT_MSG(bound_images.size() < MaxImages, "More than {} images bound", MaxImages);
    bound_images.push_back(id);
}

void Rasterizer::AddBufferAccess(const BufferAccess& access) {
    ASSERT_MSG(buffer_descriptors.size() < MaxBuffers, "More than {} buffers bound", MaxBuffers);
    buffer_descriptors.push_back(access);
}

vk::DescriptorBufferInfo& Rasterizer::AddBufferInfo(const vk::DescriptorBufferInfo& info) {
    ASSERT_MSG(buffer_infos.size() < MaxBuffers, "More than {} buffers bound", MaxBuffers);
    return buffer_infos.emplace_back(info);
}

vk::DescriptorImageInfo& Rasterizer::AddImageInfo(const vk::DescriptorImageInfo& info) {
    ASSERT_MSG(image_infos.size() < MaxImages, "More than {} images bound", MaxImages);
    return image_infos.emplace_back(info);
}

// ---- Draws ----------------------------------------------------------------------

void Rasterizer::Draw(bool is_indexed, u32 index_offset) {
    RenderState state;
    const GraphicsPipeline* pipeline =
        PrepareDraw(is_indexed, index_offset, DrawIndirectParams{}, state);
    if (pipeline == nullptr) {
        return;
    }
    BeginDraw(pipeline, is_indexed, state);
    RecordDraw(pipeline, is_indexed);
    DebugStateInstance.draws.fetch_add(1, std::memory_order_relaxed);
    // Reset after recording, since BeginDraw still reads set_writes and push_data.
    ResetBindings(false);
}

// Leaves everything ready for BeginDraw and returns the pipeline, or null when the caller must
// record nothing: the filter dealt with the draw, no pipeline was found, or a binding failed.
// Targets are looked up once, while shader resources, RenderState, vertex buffers and index buffer
// are redone on each pass of the loop.
const GraphicsPipeline* Rasterizer::PrepareDraw(bool is_indexed, u32 index_offset,
                                                const DrawIndirectParams& params,
                                                RenderState& state) {
    scheduler.PopPendingOperations();
    if (!FilterDraw()) {
        return nullptr;
    }
    const GraphicsPipeline* pipeline = pipeline_cache.GetGraphicsPipeline(params);
    if (pipeline == nullptr) {
        return nullptr;
    }
    PrepareRenderState(pipeline);
    // The vertex and index ranges come after the stages' buffers: a merge
    // they cause binds everything again, as in BindResources.
    while (true) {
        // A merge replaces buffers, so handles collected before it can be out of date. The counter
        // is read before and after: 5 and then 6 means a merge happened in this pass and all is
        // bound again; 6 and 6 on the next pass ends the loop.
        const u64 merges = buffer_cache.ArenaMerges();
        if (!BindResources(pipeline)) {
            return nullptr;
        }
        state = BeginRendering(pipeline);
        BindVertexBuffers(pipeline);
        if (is_indexed) {
            BindIndexBuffer(index_offset);
            // A failure in BindIndexBuffer is read from this member; the draw is then given up
            // with its bindings reset.
            if (binding_failed) {
                ResetBindings(false);
                return nullptr;
            }
        }
        if (buffer_cache.ArenaMerges() == merges) {
            return pipeline;
        }
        DropBindings();
    }
}

void Rasterizer::BeginDraw(const GraphicsPipeline* pipeline, bool is_indexed,
                           const RenderState& state) {
    // Vulkan limits barriers inside a rendering, so the queued layout changes and buffer barriers
    // have to be recorded before scheduler.BeginRendering below.
    if (barrier_flush_needed) {
        runtime.FlushBarriers();
    }
    pipeline->BindResources(set_writes, push_data);
    UpdateDynamicState(pipeline, is_indexed);
    scheduler.BeginRendering(state);
    scheduler.CommandBuffer().bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline->Handle());
}

// Draws with offsets from two sources. A nonzero VgtIndxOffset wins; when it is 0, the vertex
// offset comes from the user data register the fetch shader names, with 255 meaning none. The
// instance offset has only the fetch shader as its source.
void Rasterizer::RecordDraw(const GraphicsPipeline* pipeline, bool is_indexed) {
    const AmdGpu::Regs& regs = Regs();
    u32 vertex_offset = regs[Reg::VgtIndxOffset];
    u32 instance_offset = 0;
    if (const auto& fetch = pipeline->GetFetchShader()) {
        const Shader::Info* vs = pipeline->GetStage(Shader::SwStage::Vertex);
        const auto user_data = [vs](u8 sgpr) -> u32 {
            // A missing vertex stage or a register past the user data counts as offset 0.
            return vs != nullptr && sgpr < vs->user_data.size() ? vs->user_data[sgpr] : 0;
        };
        if (vertex_offset == 0 && fetch->vertex_offset_sgpr != 255) {
            vertex_offset = user_data(fetch->vertex_offset_sgpr);
        }
        if (fetch->instance_offset_sgpr != 255) {
            instance_offset = user_data(fetch->instance_offset_sgpr);
        }
    }
    const u32 count = regs[Reg::VgtNumIndices];
    const u32 instances = std::max(regs[Reg::VgtNumInstances], 1u);
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    if (is_indexed) {
        // The first index is 0 because BindIndexBuffer has already been given index_offset. The
        // signed cast lets the register hold a negative offset: 0xFFFFFFFF becomes -1.
        cmdbuf.drawIndexed(count, instances, 0, static_cast<s32>(vertex_offset), instance_offset);
    } else {
        cmdbuf.draw(count, instances, vertex_offset, instance_offset);
    }
}

// Draws with arguments the GPU reads from guest memory. A count_address of 0 means that max_count
// is the number of draws; otherwise the GPU draws the smaller of the stored count and max_count.
void Rasterizer::DrawIndirect(bool is_indexed, u64 arg_address, u32 offset, u32 stride,
                              u32 max_count, u64 count_address, u16 base_vtx_loc,
                              u16 start_inst_loc) {
    // The argument and count ranges: an address window they leave skips the draw.
    const u64 args_start = arg_address + offset;
    // Widened before multiplying: a stride of 20 with 300 million draws is 6000000000 bytes, which
    // the test below rejects because ObtainBuffer is given a 32-bit size.
    const u64 args_size = u64{stride} * max_count;
    if (args_start + args_size > (1ull << 40) || args_size > 0xFFFFFFFFull ||
        (count_address != 0 && count_address + 4 > (1ull << 40))) {
        LOG_WARNING(Render_Vulkan, "Skipping an indirect draw with arguments at {:#x}", args_start);
        return;
    }
    // Looked up before the draw's bindings: a merge they cause then comes
    // first, and one the bindings cause leaves them on the old buffers, which
    // stay alive for this submission and hold what they held.
    const auto [args, args_offset] =
        buffer_cache.ObtainBuffer(args_start, static_cast<u32>(args_size), false, false);
    bool args_accessed = runtime.IsBufferAccessed(*args, args_offset, args_size, false);
    VideoCore::Buffer* count_buffer = nullptr;
    u64 count_offset = 0;
    if (count_address != 0) {
        std::tie(count_buffer, count_offset) =
            buffer_cache.ObtainBuffer(count_address, 4, false, false);
        args_accessed |= runtime.IsBufferAccessed(*count_buffer, count_offset, 4, false);
    }
    RenderState state;
    // The index offset is 0 here, as each indirect command carries its own first index.
    const GraphicsPipeline* pipeline = PrepareDraw(
        is_indexed, 0, DrawIndirectParams{base_vtx_loc, start_inst_loc}, state);
    if (pipeline == nullptr) {
        return;
    }
    // Joined in after PrepareDraw, so a skipped draw leaves the flag without it. The GPU must see
    // finished arguments, hence the flush ahead of the draw when the ranges were accessed before.
    barrier_flush_needed |= args_accessed;
    BeginDraw(pipeline, is_indexed, state);
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    if (is_indexed) {
        // The buffer is read as packed Vulkan commands, so the stride has to match: 20 bytes
        // indexed, 16 otherwise.
        ASSERT(stride == sizeof(vk::DrawIndexedIndirectCommand));
        if (count_buffer != nullptr) {
            cmdbuf.drawIndexedIndirectCount(args->Handle(), args_offset, count_buffer->Handle(),
                                            count_offset, max_count, stride);
        } else {
            cmdbuf.drawIndexedIndirect(args->Handle(), args_offset, max_count, stride);
        }
    } else {
        ASSERT(stride == sizeof(vk::DrawIndirectCommand));
        if (count_buffer != nullptr) {
            cmdbuf.drawIndirectCount(args->Handle(), args_offset, count_buffer->Handle(),
                                     count_offset, max_count, stride);
        } else {
            cmdbuf.drawIndirect(args->Handle(), args_offset, max_count, stride);
        }
    }
    DebugStateInstance.draws.fetch_add(1, std::memory_order_relaxed);
    ResetBindings(false);
}

// True only for an ordinary draw. The other kinds are carried out or skipped right here and never
// reach the pipeline lookup in PrepareDraw.
bool Rasterizer::FilterDraw() {
    switch (ClassifyDraw(Regs())) {
    case DrawFilter::EliminateFastClear:
        EliminateFastClear();
        return false;
    case DrawFilter::FmaskDecompress:
        LOG_TRACE(Render_Vulkan, "FMask decompression pass skipped");
        ScopedMarkerInsert("FmaskDecompress", false);
        return false;
    case DrawFilter::Resolve:
        LOG_TRACE(Render_Vulkan, "Resolve pass");
        Resolve();
        return false;
    case DrawFilter::PrimitiveNone:
        LOG_TRACE(Render_Vulkan, "Primitive type 'None' skipped");
        ScopedMarkerInsert("PrimitiveTypeNone", false);
        return false;
    case DrawFilter::DepthStencilCopy:
        LOG_TRACE(Render_Vulkan, "Performing depth-stencil override copy");
        DepthStencilCopy();
        return false;
    case DrawFilter::Draw:
        break;
    }
    return true;
}

// Highest used target plus one, so gaps are counted: a mask of 0b101 gives 3, with target 1 left
// empty.
u32 Rasterizer::ColorTargetCount() const {
    const u32 mask = pipeline_cache.GetGraphicsKey().mrt_mask;
    return mask == 0 ? 0 : 32 - static_cast<u32>(std::countl_zero(mask));
}

// Besides finding the image this sets its Target bit, which marks it as an attachment of the
// current draw, and lists it in bound_images. BeginRendering calls it again for a target that
// needs a rebind.
Common::SlotId Rasterizer::BindTarget(ImageDesc& desc) {
    const Common::SlotId id = texture_cache.FindImage(desc, false);
    AddBoundImage(id);
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    image.binding_bits |= VideoCore::ImageBinding::Target;
    return id;
}

// Fills color_targets and depth_target from the registers. It must run after the pipeline lookup,
// whose key supplies mrt_mask, and before BeginRendering, which takes the entries as they stand.
void Rasterizer::PrepareRenderState(const GraphicsPipeline*) {
    const AmdGpu::Regs& regs = Regs();
    const u32 color_control = regs[Reg::CbColorControl];
    if (Bit(color_control, 3)) {
        LOG_WARNING(Render_Vulkan, "Color buffers require gamma correction");
    }
    const u32 mode = Bits(color_control, 4, 3);
    const u32 mrt_mask = pipeline_cache.GetGraphicsKey().mrt_mask;
    const u32 count = ColorTargetCount();
    for (u32 i = 0; i < count; ++i) {
        const AmdGpu::ColorBuffer buffer = regs.GetColorBuffer(i);
        ImageTarget& target = color_targets[i];
        // A target counts when all of these hold. Its write mask is a nibble of CbTargetMask, so
        // target 2 is tested with bits 8 to 11; a zero nibble means that nothing would be written.
        const bool used =
            mode != 0 && buffer.base != 0 && Bits(regs[Reg::CbTargetMask], 4 * i, 4) != 0 &&
            buffer.GetDataFmt() != AmdGpu::DataFormat::FormatInvalid && Bit(mrt_mask, i);
        if (!used) {
            // Emptied rather than skipped, or the image of an earlier draw would stay attached.
            target.first = Common::SlotId{};
            continue;
        }
        target.second = ImageDesc{
            VideoCore::ImageInfo{buffer, AmdGpu::CbDbExtent{liverpool->render_target_extents[i]}},
            VideoCore::ImageViewInfo{buffer}, BindingType::RenderTarget};
        target.first = BindTarget(target.second);
    }

    const u32 depth_control = regs[Reg::DbDepthControl];
    const AmdGpu::DepthBuffer depth = regs.GetDepthBuffer();
    // Either plane is enough to need the target, so a draw that tests stencil alone still binds
    // the image.
    const bool has_depth = Bit(depth_control, 1) && depth.z_read_base != 0 &&
                           depth.GetZFormat() != AmdGpu::DepthBuffer::ZFormat::Invalid;
    const bool has_stencil =
        Bit(depth_control, 0) && depth.stencil_read_base != 0 &&
        depth.GetStencilFormat() == AmdGpu::DepthBuffer::StencilFormat::Stencil8;
    if (!has_depth && !has_stencil) {
        depth_target.first = Common::SlotId{};
        return;
    }
    const AmdGpu::DepthView view{regs[Reg::DbDepthView]};
    // SliceMax is an index, so a last slice of 5 asks for 6 layers. The metadata register counts
    // in units of 256 bytes and is widened before the shift to keep its top bits. Entry 8 of the
    // extents belongs to depth, and false selects the read addresses.
    depth_target.second = ImageDesc{
        VideoCore::ImageInfo{depth, view.SliceMax() + 1, u64{regs[Reg::DbHtileDataBase]} << 8,
                             AmdGpu::CbDbExtent{liverpool->render_target_extents[8]}, false},
        VideoCore::ImageViewInfo{depth, view, AmdGpu::DepthControl{depth_control}},
        BindingType::DepthTarget};
    depth_target.first = BindTarget(depth_target.second);
}

// Prepares the chosen targets as attachments and describes them; the rendering itself is opened by
// the scheduler in BeginDraw. It has to follow BindResources, since an image also bound as a
// texture needs another layout. The size and layer count shrink to the smallest of all
// attachments, as Vulkan wants the render area inside each of them.
RenderState Rasterizer::BeginRendering(const GraphicsPipeline*) {
    const AmdGpu::Regs& regs = Regs();
    const GraphicsPipelineKey& key = pipeline_cache.GetGraphicsKey();
    // Compared byte for byte by the scheduler: padding too must be zero.
    RenderState state;
    std::memset(static_cast<void*>(&state), 0, sizeof(state));
    feedback_loop = false;
    u32 width = caps.max_framebuffer_width;
    u32 height = caps.max_framebuffer_height;
    u32 layers = 0xFFFF;
    const u32 count = ColorTargetCount();
    state.num_color_attachments = static_cast<u16>(count);

    for (u32 i = 0; i < count; ++i) {
        ImageTarget& target = color_targets[i];
        // An unused target keeps a zeroed slot, so that attachment indices still match the shader
        // outputs.
        if (!target.first) {
            continue;
        }
        texture_cache.TouchImage(texture_cache.GetImage(target.first));
        // When the image was marked since PrepareRenderState, the stored description is looked up
        // again and the new id replaces the old one.
        if ((texture_cache.GetImage(target.first).binding_bits &
             VideoCore::ImageBinding::NeedsRebind) != 0) {
            target.first = BindTarget(target.second);
        }
        {
            // Guest threads change image flags too, so tracking and refreshing are done under the
            // cache's mutex.
            std::scoped_lock lock{texture_cache.GetMutex()};
            texture_cache.TrackImage(target.first);
            VideoCore::Image& image = texture_cache.GetImage(target.first);
            texture_cache.TouchImage(image);
            texture_cache.RefreshImage(image);
        }
        {
            VideoCore::RuntimeImageAdapter adapter{texture_cache.GetImage(target.first)};
            // A count of 0 in the key is raised to 1, the least Vulkan takes. The view is looked
            // up after this, so it belongs to the backing with the right sample count.
            runtime.SetBackingSamples(adapter, std::max<u32>(key.color_samples[i], 1), true);
        }
        const VideoCore::ImageView& view =
            texture_cache.FindRenderTarget(target.first, target.second);
        VideoCore::Image& image = texture_cache.GetImage(target.first);

        RenderState::ColorAttachment& attachment = state.color_attachments[i];
        const AmdGpu::ColorBuffer buffer = regs.GetColorBuffer(i);
        // A fast clear noted in the metadata becomes a clear at the start of the rendering. Taking
        // it here resets the bit, so it is applied once.
        if (TakePendingClear(texture_cache.GetMetaData(buffer.CmaskAddress()),
                             view.info.base_layer)) {
            attachment.clear = 1;
            attachment.clear_value = LiverpoolToVK::ColorBufferClearValue(buffer);
        }

        VideoCore::RuntimeImageAdapter adapter{image};
        const vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eColorAttachmentOutput;
        const vk::AccessFlags2 access = vk::AccessFlagBits2::eColorAttachmentRead |
                                        vk::AccessFlagBits2::eColorAttachmentWrite;
        // The draw both samples and renders to this image, so it needs a layout that allows both:
        // the feedback loop one where supported, General otherwise. The barriers queued so far are
        // flushed first, and the transition is not narrowed to the view's range.
        if ((image.binding_bits & VideoCore::ImageBinding::Texture) != 0) {
            ASSERT_MSG((image.binding_bits & VideoCore::ImageBinding::ForceGeneral) == 0,
                       "Having image both as storage and render target is unsupported");
            runtime.FlushBarriers();
            const vk::ImageLayout layout = caps.feedback_loop_layout
                                               ? vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT
                                               : vk::ImageLayout::eGeneral;
            barrier_flush_needed |= runtime.Transit(adapter, layout, stage, access);
            feedback_loop = true;
        } else {
            barrier_flush_needed |= runtime.Transit(adapter, vk::ImageLayout::eColorAttachmentOptimal,
                                                    stage, access, RangeOf(image, view.info));
        }
        // Size of the view's mip level: a width of 1920 at level 3 is 240, and the lower bound
        // keeps small levels from reaching 0.
        width = std::min(width, std::max(image.info.width >> view.info.base_level, 1u));
        height = std::min(height, std::max(image.info.height >> view.info.base_level, 1u));
        layers = std::min(layers, view.info.layer_count);
        attachment.image_view = view.image_view;
        attachment.image_layout = CurrentLayout(image, view.info.base_level, view.info.base_layer);
        image.usage_bits |= VideoCore::ImageUsage::RenderTarget;
    }

    if (depth_target.first) {
        const ImageDesc& desc = depth_target.second;
        const VideoCore::ImageView& view = texture_cache.FindDepthTarget(depth_target.first, desc);
        VideoCore::Image& image = texture_cache.GetImage(depth_target.first);
        texture_cache.TouchImage(image);
        const u32 depth_control = regs[Reg::DbDepthControl];
        const u32 render_control = regs[Reg::DbRenderControl];
        VideoCore::MetaDataInfo* htile =
            texture_cache.GetMetaData(u64{regs[Reg::DbHtileDataBase]} << 8);
        // A clear can be asked for by registers: the clear bit counts only with depth test and
        // depth write both on.
        const bool forced_clear =
            Bit(render_control, 0) && Bit(depth_control, 1) && Bit(depth_control, 2);
        // Taken in its own statement: inside the || a forced clear would skip the call and leave
        // the pending bit for a later draw.
        const bool meta_clear = TakePendingClear(htile, desc.view_info.base_layer);
        const bool clear_depth = forced_clear || meta_clear;
        ASSERT_MSG(desc.view_info.level_count == 1, "A depth target has one mip level");
        ASSERT_MSG((image.binding_bits & VideoCore::ImageBinding::NeedsRebind) == 0,
                   "A depth target may not need a rebind");
        const bool image_has_stencil =
            (image.aspect_mask & vk::ImageAspectFlagBits::eStencil) != vk::ImageAspectFlags{};
        const vk::ImageLayout layout =
            DepthTargetLayout(image_has_stencil, Bit(depth_control, 0), desc.view_info.is_storage);
        VideoCore::RuntimeImageAdapter adapter{image};
        barrier_flush_needed |= runtime.Transit(
            adapter, layout,
            vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                vk::PipelineStageFlagBits2::eLateFragmentTests,
            vk::AccessFlagBits2::eDepthStencilAttachmentRead |
                vk::AccessFlagBits2::eDepthStencilAttachmentWrite,
            RangeOf(image, desc.view_info));
        width = std::min(width, image.info.width);
        height = std::min(height, image.info.height);
        layers = std::min(layers, view.info.layer_count);
        state.depth_stencil_view = view.image_view;
        state.depth_stencil_layout = CurrentLayout(image, 0, desc.view_info.base_layer);
        vk::ClearDepthStencilValue clear_value{0.0f, 0};
        if (IsDepthPlaneValid(regs)) {
            state.has_depth = true;
            state.clear_depth = clear_depth;
            // The register holds the bits of a float, so 0x3F800000 is 1.0. Without a clear the
            // value stays 0, because the scheduler compares whole states and an unused value would
            // make equal ones differ.
            clear_value.depth = clear_depth ? std::bit_cast<f32>(regs[Reg::DbDepthClear]) : 0.0f;
        }
        if (IsStencilPlaneValid(regs)) {
            state.has_stencil = true;
            state.clear_stencil = Bit(render_control, 1);
            clear_value.stencil = state.clear_stencil ? regs[Reg::DbStencilClear] : 0;
        }
        state.depth_stencil_clear.depthStencil = clear_value;
        image.usage_bits |= VideoCore::ImageUsage::DepthTarget;
    }

    state.width = static_cast<u16>(std::min(width, 0xFFFFu));
    state.height = static_cast<u16>(std::min(height, 0xFFFFu));
    // 0xFFFF means that no attachment lowered the start value; such a rendering gets one layer.
    state.num_layers = static_cast<u16>(layers == 0xFFFF ? 1 : layers);
    return state;
}

// The helpers only set values in the scheduler's DynamicState; Commit then records them, so it has
// to be last.
void Rasterizer::UpdateDynamicState(const GraphicsPipeline* pipeline, bool is_indexed) {
    UpdateViewportScissorState();
    UpdateDepthStencilState();
    UpdatePrimitiveState(is_indexed);
    UpdateRasterizationState();
    UpdateColorBlendingState(pipeline);
    scheduler.GetDynamicState().Commit(instance, scheduler.CommandBuffer());
}

void Rasterizer::UpdateViewportScissorState() {
    const ViewportScissorState state = ComputeViewportScissor(Regs(), caps);
    if (state.vertex_window_offset) {
        LOG_ERROR(Render_Vulkan,
                  "PA_SU_SC_MODE_CNTL.VTX_WINDOW_OFFSET_ENABLE support is not yet implemented.");
    }
    DynamicState& dynamic = scheduler.GetDynamicState();
    dynamic.SetViewports({state.viewports.data(), state.viewports.size()});
    dynamic.SetScissors({state.scissors.data(), state.scissors.size()});
}

void Rasterizer::UpdateDepthStencilState() {
    const DepthStencilState state = ComputeDepthStencil(Regs());
    if (state.reference_conflict) {
        LOG_WARNING(Render_Vulkan, "Stencil test requires test_val while ReplaceOp requires "
                                   "op_val; the stencil test will use op_val");
    }
    ApplyDepthStencil(state, scheduler.GetDynamicState());
}

void Rasterizer::UpdatePrimitiveState(bool is_indexed) {
    const PrimitiveState state = ComputePrimitiveState(Regs(), caps, is_indexed);
    DynamicState& dynamic = scheduler.GetDynamicState();
    dynamic.SetPrimitiveRestartEnabled(state.primitive_restart);
    dynamic.SetRasterizerDiscardEnabled(state.rasterizer_discard);
    dynamic.SetCullMode(state.cull_mode);
    dynamic.SetFrontFace(state.front_face);
}

void Rasterizer::UpdateRasterizationState() {
    scheduler.GetDynamicState().SetLineWidth(LineWidth(Regs()));
}

void Rasterizer::UpdateColorBlendingState(const GraphicsPipeline*) {
    const AmdGpu::Regs& regs = Regs();
    const GraphicsPipelineKey& key = pipeline_cache.GetGraphicsKey();
    DynamicState& dynamic = scheduler.GetDynamicState();
    std::array<f32, 4> constants{};
    for (u32 i = 0; i < 4; ++i) {
        // Four registers in a row hold the bits of floats, so they are reinterpreted and not
        // converted.
        constants[i] = std::bit_cast<f32>(regs[Reg::CbBlendRed + i]);
    }
    dynamic.SetBlendConstants(constants);
    std::array<vk::ColorComponentFlags, DynamicState::NumColorAttachments> masks{};
    for (u32 i = 0; i < masks.size(); ++i) {
        masks[i] = vk::ColorComponentFlags{key.write_masks[i]};
    }
    dynamic.SetColorWriteMasks(masks);
    // Set by BeginRendering for this same draw, which PrepareDraw runs before the dynamic state is
    // updated.
    dynamic.SetFeedbackLoopEnabled(feedback_loop);
}

// Handles a guest resolve pass as an image operation from colour target 0 to colour target 1, with
// no pipeline or draw.
void Rasterizer::Resolve() {
    const AmdGpu::Regs& regs = Regs();
    const auto find = [&](u32 target) {
        const AmdGpu::ColorBuffer buffer = regs.GetColorBuffer(target);
        ImageDesc desc{
            VideoCore::ImageInfo{buffer,
                                 AmdGpu::CbDbExtent{liverpool->render_target_extents[target]}},
            VideoCore::ImageViewInfo{buffer}, BindingType::RenderTarget};
        const Common::SlotId id = texture_cache.FindImage(desc, true);
        return std::pair{id, desc.view_info};
    };
    const auto [src_id, src_view] = find(0);
    const auto [dst_id, dst_view] = find(1);
    if (host_markers) {
        ScopeMarkerBegin(fmt::format("Resolve:MRT0={:#x}:MRT1={:#x}", regs.ColorBufferAddress(0),
                                     regs.ColorBufferAddress(1)),
                         false);
    }
    // The copy marks the destination's flags, which guest threads change too.
    std::scoped_lock lock{texture_cache.GetMutex()};
    // Both lookups are done before a reference is taken, so none is held across FindImage, which
    // may add images.
    VideoCore::Image& src = texture_cache.GetImage(src_id);
    VideoCore::Image& dst = texture_cache.GetImage(dst_id);
    texture_cache.TouchImage(src);
    texture_cache.TouchImage(dst);
    VideoCore::RuntimeImageAdapter from{src};
    VideoCore::RuntimeImageAdapter to{dst};
    runtime.ResolveImage(from, to, RangeOf(src, src_view), RangeOf(dst, dst_view));
    if (host_markers) {
        ScopeMarkerEnd(false);
    }
}

// Handles the override pass that copies the depth and stencil planes from their read addresses to
// their write addresses.
void Rasterizer::DepthStencilCopy() {
    const AmdGpu::Regs& regs = Regs();
    const AmdGpu::DepthBuffer depth = regs.GetDepthBuffer();
    const AmdGpu::DepthView view{regs[Reg::DbDepthView]};
    const u64 htile = u64{regs[Reg::DbHtileDataBase]} << 8;
    const AmdGpu::CbDbExtent extent{liverpool->render_target_extents[8]};
    const VideoCore::ImageViewInfo view_info{depth, view,
                                             AmdGpu::DepthControl{regs[Reg::DbDepthControl]}};
    // Both descriptions come from the same registers and view; the last argument alone differs,
    // false for the read and true for the write addresses.
    ImageDesc read_desc{VideoCore::ImageInfo{depth, view.SliceMax() + 1, htile, extent, false},
                        view_info, BindingType::DepthTarget};
    ImageDesc write_desc{VideoCore::ImageInfo{depth, view.SliceMax() + 1, htile, extent, true},
                         view_info, BindingType::DepthTarget};
    const Common::SlotId read_id = texture_cache.FindImage(read_desc, false);
    texture_cache.TouchImage(texture_cache.GetImage(read_id));
    const Common::SlotId write_id = texture_cache.FindImage(write_desc, false);
    texture_cache.TouchImage(texture_cache.GetImage(write_id));
    VideoCore::Image& read = texture_cache.GetImage(read_id);
    VideoCore::Image& write = texture_cache.GetImage(write_id);
    // Slices 2 to 4 give first 2 and end 5, so 3 layers. An end that is not above first gives 0
    // layers, where the unsigned subtraction would wrap.
    const u32 first = view.SliceStart();
    const u32 end = view.SliceMax() + 1;
    const vk::ImageSubresourceRange range{write.aspect_mask, 0, 1, first,
                                          end > first ? end - first : 0};
    if (host_markers) {
        ScopeMarkerBegin(fmt::format("DepthStencilCopy:DR={:#x}:SR={:#x}:DW={:#x}:SW={:#x}",
                                     depth.ZReadAddress(), depth.StencilReadAddress(),
                                     depth.ZWriteAddress(), depth.StencilWriteAddress()),
                         false);
    }
    VideoCore::RuntimeImageAdapter from{read};
    VideoCore::RuntimeImageAdapter to{write};
    runtime.CopyDepthStencil(from, to, range);
    if (host_markers) {
        ScopeMarkerEnd(false);
    }
}

} // namespace Vulkan
