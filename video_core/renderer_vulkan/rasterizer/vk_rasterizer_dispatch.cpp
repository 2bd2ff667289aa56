// Dispatches with the compute programs the host replaces, fast-clear
// elimination, DMA, submission hooks and debug labels of the rasterizer.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "common/assert.h"
#include "common/log.h"
#include "core/debug_state.h"
#include "core/memory.h"
#include "shader_recompiler/records/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_pipeline_registers.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"

namespace Vulkan {

namespace {

using VideoCore::BufferCache;

// Threads per group of the guest's image copy and clear shaders: one wave.
constexpr u32 ReplacedShaderThreads = 64;
// Bytes a thread group of the guest's image clear shader writes per bit of a
// texel: 64 threads, 16 bytes each, over 8 bits.
constexpr u64 ClearBytesPerGroupBit = 128;
// The same size as vk::ClearValue. IsComputeImageClear demands exactly this much from the value
// descriptor and then reads this much guest memory into the union.
constexpr u32 ClearValueSize = 16;

// A V#'s size in bytes, in the guest's 32-bit arithmetic.
u32 DescriptorSize(const AmdGpu::Buffer& buffer) {
    const u32 stride = buffer.Stride();
    // With a stride of zero the record count is itself the byte size: 4096 records give 4096 bytes
    // with stride 0 and 16384 bytes with stride 4.
    return stride != 0 ? buffer.NumRecords() * stride : buffer.NumRecords();
}

// The upper half of the register word is masked off, so the low 16 bits alone are compared with
// ReplacedShaderThreads.
u32 NumThreadsX(const AmdGpu::ComputeProgram& cs) {
    return cs.words[PipelineReg::ComputeNumThreadX] & 0xFFFF;
}

// The compute stage of a pipeline; null for a graphics pipeline.
const Shader::Info* ComputeStage(const Pipeline* pipeline) {
    // IsCompute is tested first, so a graphics pipeline is never asked for a compute stage. The
    // callers that take any pipeline must test the result for null.
    return pipeline->IsCompute() ? pipeline->GetStage(Shader::SwStage::Compute) : nullptr;
}

// The compute stage when it has the image copy and clear shaders' shape (one
// wave per group, two buffers, no image); else null.
const Shader::Info* CopyShapedStage(const Pipeline* pipeline, const AmdGpu::ComputeProgram& cs) {
    const Shader::Info* info = ComputeStage(pipeline);
    // The null test has to come first, as the later terms read info. The exact count of two lets
    // the callers index buffers[0] and buffers[1] without a check of their own.
    if (info == nullptr || NumThreadsX(cs) != ReplacedShaderThreads || info->buffers.size() != 2 ||
        !info->images.empty()) {
        return nullptr;
    }
    return info;
}

// Binds the pipeline and its descriptors for a dispatch; no render pass may
// be open around one.
vk::CommandBuffer BeginDispatch(Scheduler& scheduler, const Pipeline& pipeline,
                                std::vector<vk::WriteDescriptorSet>& set_writes,
                                const Shader::PushData& push_data) {
    // Rendering ends first, then descriptors and push data are bound. The command buffer is
    // fetched after both, so the handle returned is the current one when the caller records its
    // dispatch on it.
    scheduler.EndRendering();
    pipeline.BindResources(set_writes, push_data);
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.Handle());
    return cmdbuf;
}

// The bits per texel block of a typed buffer's format, with the two packed
// formats that share a size with another read as that one.
u32 TypedBufferBits(AmdGpu::DataFormat format) {
    // The format is a by-value parameter, so the substitution stays local. IsComputeImageClear
    // compares the result with the num_bits of the image it finds.
    if (format == AmdGpu::DataFormat::Format11_11_10) {
        format = AmdGpu::DataFormat::Format10_11_11;
    } else if (format == AmdGpu::DataFormat::Format10_10_10_2) {
        format = AmdGpu::DataFormat::Format2_10_10_10;
    }
    return AmdGpu::NumBitsPerBlock(format);
}

// A DMA range of guest memory must lie inside the GPU's address window.
bool IsGuestDmaRange(u64 address, u32 num_bytes, const char* what) {
    // Subtracting from the end keeps the test right near the top of the 64-bit range, where
    // address + num_bytes would wrap to a small number. The first term must stay first, or the
    // subtraction itself would wrap. An empty range at exactly AddressEnd passes.
    if (address <= BufferCache::AddressEnd && num_bytes <= BufferCache::AddressEnd - address) {
        return true;
    }
    LOG_WARNING(Render_Vulkan, "{} of {:#x} bytes at {:#x} leaves the GPU address window: skipped",
                what, num_bytes, address);
    return false;
}

// A range of the global data share must lie inside it.
bool IsGdsRange(u64 offset, u64 num_bytes, const char* what) {
    // The same overflow-proof form as IsGuestDmaRange. Four bytes at GdsBufferSize - 4 pass; four
    // bytes at GdsBufferSize - 3 do not.
    if (offset <= BufferCache::GdsBufferSize && num_bytes <= BufferCache::GdsBufferSize - offset) {
        return true;
    }
    LOG_WARNING(Render_Vulkan, "{} of {:#x} bytes at GDS offset {:#x} leaves the GDS: skipped",
                what, num_bytes, offset);
    return false;
}

vk::ImageSubresourceRange ColorRange(u32 base_level, u32 level_count, u32 base_layer,
                                     u32 layer_count) {
    return {vk::ImageAspectFlagBits::eColor, base_level, level_count, base_layer, layer_count};
}

} // namespace

// ---- Dispatches and their special cases -----------------------------------------

void Rasterizer::DispatchDirect() {
    // The call can end early in three ways: no pipeline, a program that ExecuteShaderHLE carries
    // out, or BindResources returning false. In each of them no dispatch is recorded here and the
    // dispatch counter stays as it was.
    scheduler.PopPendingOperations();
    const ComputePipeline* pipeline = pipeline_cache.GetComputePipeline();
    if (pipeline == nullptr) {
        return;
    }
    const AmdGpu::ComputeProgram& cs = ComputeRegisters();
    // Tried before BindResources, so a program the host carries out itself costs no descriptor
    // work.
    if (ExecuteShaderHLE(*ComputeStage(pipeline), Regs(), cs, *this)) {
        return;
    }
    // Binding tries the image copy, metadata clear and image clear first.
    if (!BindResources(pipeline)) {
        return;
    }
    // Tested after binding and before BeginDispatch, so that the barriers are recorded ahead of
    // the dispatch that relies on them.
    if (barrier_flush_needed) {
        runtime.FlushBarriers();
    }
    BeginDispatch(scheduler, *pipeline, set_writes, push_data)
        .dispatch(cs.Dim(0), cs.Dim(1), cs.Dim(2));
    DebugStateInstance.dispatches.fetch_add(1);
    ResetBindings(true);
}

// Follows DispatchDirect without the ExecuteShaderHLE step. The group counts stay in the buffer at
// address + offset: the GPU reads them when the dispatch executes, and the CPU does not look at
// them here.
void Rasterizer::DispatchIndirect(u64 address, u32 offset, u32 size) {
    scheduler.PopPendingOperations();
    const ComputePipeline* pipeline = pipeline_cache.GetComputePipeline();
    if (pipeline == nullptr) {
        return;
    }
    const u64 args_address = address + offset;
    // Checked before ObtainBuffer, so no buffer is looked up for a range outside the address
    // window.
    if (!IsGuestDmaRange(args_address, size, "Indirect dispatch arguments")) {
        return;
    }
    // Before the bindings, as for an indirect draw.
    const auto [buffer, buffer_offset] =
        buffer_cache.ObtainBuffer(args_address, size, false, false);
    const bool args_accessed = runtime.IsBufferAccessed(*buffer, buffer_offset, size, false);
    if (!BindResources(pipeline)) {
        return;
    }
    // Merged in after BindResources, so the decision covers the argument buffer as well as the
    // bound resources. An earlier use of the arguments then forces a flush even when the bindings
    // alone would not need one.
    barrier_flush_needed |= args_accessed;
    if (barrier_flush_needed) {
        runtime.FlushBarriers();
    }
    BeginDispatch(scheduler, *pipeline, set_writes, push_data)
        .dispatchIndirect(buffer->Handle(), buffer_offset);
    DebugStateInstance.dispatches.fetch_add(1);
    ResetBindings(true);
}

// A true result means more than a match: the copy has already been recorded as a host image copy.
// Each false return comes before that point, so the guest's shader can still do the work.
bool Rasterizer::IsComputeImageCopy(const Pipeline* pipeline) {
    const AmdGpu::ComputeProgram& cs = ComputeRegisters();
    const Shader::Info* info = CopyShapedStage(pipeline, cs);
    if (info == nullptr) {
        return false;
    }
    const Shader::BufferResource& first = info->buffers[0];
    const Shader::BufferResource& second = info->buffers[1];
    // Exactly one of the two typed buffers must be written. Which one comes first is left open
    // here and settled where src and dst are chosen.
    if (!first.is_formatted || !second.is_formatted || first.is_written == second.is_written) {
        return false;
    }
    const AmdGpu::Buffer first_sharp = first.GetSharp(*info);
    const AmdGpu::Buffer second_sharp = second.GetSharp(*info);
    const u32 size = DescriptorSize(first_sharp);
    // One dword per thread: a group copies 256 bytes.
    if (DescriptorSize(second_sharp) != size || cs.Dim(0) != size / 256) {
        return false;
    }
    const Common::SlotId first_id =
        texture_cache.FindImageFromRange(first_sharp.BaseAddress(), size, true);
    if (!first_id) {
        return false;
    }
    const Common::SlotId second_id =
        texture_cache.FindImageFromRange(second_sharp.BaseAddress(), size, false);
    if (!second_id) {
        return false;
    }
    VideoCore::Image& first_image = texture_cache.GetImage(first_id);
    VideoCore::Image& second_image = texture_cache.GetImage(second_id);
    texture_cache.TouchImage(first_image);
    texture_cache.TouchImage(second_image);
    // Images of another pitch lay out the same bytes differently: the guest's
    // copy is then a real reinterpretation, left to its shader.
    const VideoCore::ImageInfo& a = first_image.info;
    const VideoCore::ImageInfo& b = second_image.info;
    // Both images must also fill the descriptor's range exactly. A copy of just a part of an image
    // fails the guest_size test and goes to the shader.
    if (a.guest_size != b.guest_size || a.pitch != b.pitch || a.num_bits != b.num_bits ||
        a.guest_size != size) {
        return false;
    }
    // The written buffer is the destination, whichever slot it sits in.
    VideoCore::Image& src = first.is_written ? second_image : first_image;
    VideoCore::Image& dst = first.is_written ? first_image : second_image;
    VideoCore::RuntimeImageAdapter from{src};
    VideoCore::RuntimeImageAdapter to{dst};
    runtime.CopyColorAndDepth(from, to);
    return true;
}

// As with the copy, true means the clear is already recorded. The roles are fixed by slot here:
// buffers[0] is the raw, read-only clear value and buffers[1] the typed, written image.
bool Rasterizer::IsComputeImageClear(const Pipeline* pipeline) {
    const AmdGpu::ComputeProgram& cs = ComputeRegisters();
    const Shader::Info* info = CopyShapedStage(pipeline, cs);
    if (info == nullptr) {
        return false;
    }
    const Shader::BufferResource& value_buffer = info->buffers[0];
    const Shader::BufferResource& image_buffer = info->buffers[1];
    if (value_buffer.is_formatted || value_buffer.is_written || !image_buffer.is_formatted ||
        !image_buffer.is_written) {
        return false;
    }
    const AmdGpu::Buffer value_sharp = value_buffer.GetSharp(*info);
    const AmdGpu::Buffer image_sharp = image_buffer.GetSharp(*info);
    if (DescriptorSize(value_sharp) != ClearValueSize) {
        return false;
    }
    const u32 bits = TypedBufferBits(image_sharp.GetDataFmt());
    // The first factor is widened to 64 bits, so the whole product is computed in u64 and a large
    // group count cannot wrap it into a false match with the 32-bit descriptor size.
    const u64 size = u64{bits / 8} * cs.Dim(0) * ClearBytesPerGroupBit;
    if (DescriptorSize(image_sharp) != size) {
        return false;
    }
    const Common::SlotId id =
        texture_cache.FindImageFromRange(image_sharp.BaseAddress(), size, false);
    if (!id) {
        return false;
    }
    // The clear marks the image's flags, which guest threads change too.
    std::scoped_lock lock{texture_cache.GetMutex()};
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    // The image has to agree with the descriptor in byte size and texel size. Depth images are
    // turned away because the clear below names the colour aspect, which they do not have.
    if (image.info.guest_size != size || image.info.num_bits != bits ||
        image.info.properties.is_depth) {
        return false;
    }
    // The value is guest memory the shader would have read; what cannot be
    // read counts as zeros.
    vk::ClearValue clear_value{};
    // The guest's bytes are copied over the union without conversion. If the sizes differed, the
    // copy would run past the union or leave part of it unset.
    static_assert(sizeof(clear_value) == ClearValueSize);
    memory->CopySparseMemory(value_sharp.BaseAddress(), reinterpret_cast<u8*>(&clear_value),
                             ClearValueSize);
    VideoCore::RuntimeImageAdapter target{image};
    // The size test has shown that the guest's range spans the whole image, so all levels and
    // layers are cleared together.
    runtime.ClearImage(target, ColorRange(0, image.info.levels, 0, image.info.layers), clear_value);
    return true;
}

// Replaces a shader's write to a metadata surface by a note in that surface's clear_mask.
// EliminateFastClear later tests and drops those bits for colour target 0.
bool Rasterizer::IsComputeMetaClear(const Pipeline* pipeline) {
    const Shader::Info* info = ComputeStage(pipeline);
    if (info == nullptr || info->buffers.empty()) {
        return false;
    }
    // A shader that reads a metadata surface copies it; it does not clear one.
    for (const Shader::BufferResource& buffer : info->buffers) {
        // The reads are looked for over the whole list before anything is marked, because a buffer
        // that is read may stand after the one that is written.
        if (buffer.buffer_type == Shader::BufferType::Guest && !buffer.is_written &&
            texture_cache.GetMetaData(buffer.GetSharp(*info).BaseAddress()) != nullptr) {
            return false;
        }
    }
    // Tiled metadata addressing needs an exclusive-or: such a shader computes
    // real metadata.
    if (info->has_bitwise_xor) {
        return false;
    }
    for (const Shader::BufferResource& buffer : info->buffers) {
        if (buffer.buffer_type != Shader::BufferType::Guest || !buffer.is_written) {
            continue;
        }
        if (VideoCore::MetaDataInfo* meta =
                texture_cache.GetMetaData(buffer.GetSharp(*info).BaseAddress())) {
            // Sets all 32 slice bits, so whichever slice is tested later counts as cleared. The
            // search ends with the first written metadata surface, so one dispatch marks at most
            // one.
            meta->clear_mask = ~0u;
            LOG_TRACE(Render_Vulkan, "Metadata update skipped");
            return true;
        }
    }
    return false;
}

// Carries out on the host image a clear that so far exists just as bits in clear_mask. It works on
// colour target 0 and returns early when the target has no base address, has no valid format or
// does not use fast clears.
void Rasterizer::EliminateFastClear() {
    const AmdGpu::ColorBuffer color_buffer = Regs().GetColorBuffer(0);
    if (color_buffer.base == 0 || color_buffer.GetDataFmt() == AmdGpu::DataFormat::FormatInvalid ||
        !color_buffer.FastClearEnabled()) {
        return;
    }
    VideoCore::TextureCache::ImageDesc desc{
        VideoCore::ImageInfo{color_buffer, AmdGpu::CbDbExtent{liverpool->render_target_extents[0]}},
        VideoCore::ImageViewInfo{color_buffer}, VideoCore::TextureCache::BindingType::RenderTarget};
    // The image is resolved before the metadata is looked at, so this happens even if no clear
    // turns out to be pending. The id and desc.view_info are used again for the clear below.
    const Common::SlotId id = texture_cache.FindImage(desc, false);
    (void)texture_cache.FindRenderTarget(id, desc);
    VideoCore::MetaDataInfo* meta = texture_cache.GetMetaData(color_buffer.CmaskAddress());
    const u32 slice_start = color_buffer.SliceStart();
    // The bit of the first slice decides for the whole view. The mask has 32 bits, so slice
    // numbers are taken modulo 32: slice 35 tests bit 3.
    if (meta == nullptr || ((meta->clear_mask >> (slice_start % 32)) & 1) == 0) {
        return;
    }
    // SliceMax is inclusive: slices 2 to 4 drop bits 2, 3 and 4, a mask of 0x1C. If the bits
    // stayed set, the next call would clear the image again and wipe what had been drawn in
    // between.
    for (u32 layer = slice_start; layer <= color_buffer.SliceMax(); ++layer) {
        meta->clear_mask &= ~(1u << (layer % 32));
    }
    // Held to the end of the method, so it covers both the image reference and the recording of
    // the clear.
    std::scoped_lock lock{texture_cache.GetMutex()};
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    const vk::ClearValue clear_value = LiverpoolToVK::ColorBufferClearValue(color_buffer);
    const VideoCore::ImageViewInfo& view = desc.view_info;
    VideoCore::ScopeMarker(
        *this, host_markers,
        [&] {
            VideoCore::RuntimeImageAdapter target{image};
            runtime.ClearImage(
                target,
                ColorRange(view.base_level, view.level_count, view.base_layer, view.layer_count),
                clear_value);
        },
        "EliminateFastClear:MRT={:#x}:M={:#x}", Regs().ColorBufferAddress(0),
        color_buffer.CmaskAddress());
}

// ---- DMA and the global data share ----------------------------------------------

void Rasterizer::CopyBuffer(u64 dst, u64 src, u32 num_bytes, bool dst_gds, bool src_gds) {
    // Each side is a guest address or, with its gds flag set, a byte offset into the global data
    // share. Both ranges are checked before any memory is touched, so one bad range skips the
    // whole copy.
    if (num_bytes == 0) {
        return;
    }
    if (dst_gds ? !IsGdsRange(dst, num_bytes, "DMA copy")
                : !IsGuestDmaRange(dst, num_bytes, "DMA copy")) {
        return;
    }
    if (src_gds ? !IsGdsRange(src, num_bytes, "DMA copy")
                : !IsGuestDmaRange(src, num_bytes, "DMA copy")) {
        return;
    }
    // The CPU does the copy when both sides are guest memory, the GPU has modified neither range
    // and no image is found over the source. In the other cases the newest bytes may be on the
    // GPU, and a copy from guest memory could pick up old data.
    if (!dst_gds && !src_gds && !buffer_cache.IsRegionGpuModified(dst, num_bytes) &&
        !buffer_cache.IsRegionGpuModified(src, num_bytes) &&
        !texture_cache.FindImageFromRange(src, num_bytes, true)) {
        // Guest memory is mapped at its guest addresses.
        std::memmove(reinterpret_cast<void*>(dst), reinterpret_cast<const void*>(src), num_bytes);
        return;
    }
    if (!dst_gds) {
        // Without this, cached images over the destination could go on showing what was there
        // before the copy.
        texture_cache.InvalidateMemoryFromGPU(dst, num_bytes);
    }
    const GpuBuffer* src_buffer = &buffer_cache.GdsBuffer();
    // A GDS offset is used as it stands. A guest address is instead turned into a buffer and an
    // offset by ObtainBuffer, which overwrites both variables.
    u64 src_offset = src;
    if (!src_gds) {
        std::tie(src_buffer, src_offset) = buffer_cache.ObtainBuffer(src, num_bytes, false, true);
    }
    const GpuBuffer* dst_buffer = &buffer_cache.GdsBuffer();
    u64 dst_offset = dst;
    if (!dst_gds) {
        std::tie(dst_buffer, dst_offset) = buffer_cache.ObtainBuffer(dst, num_bytes, true, true);
    }
    const vk::BufferCopy region{src_offset, dst_offset, num_bytes};
    runtime.CopyBuffer(*src_buffer, *dst_buffer, std::span{&region, 1});
}

void Rasterizer::FillBuffer(u64 address, u32 num_bytes, u32 value, bool is_gds) {
    // The CPU path divides the size by 4, and Vulkan's buffer fill also takes offsets and sizes in
    // multiples of 4.
    ASSERT_MSG(address % 4 == 0 && num_bytes % 4 == 0,
               "FillBuffer address and size must be a multiple of 4 bytes");
    if (is_gds) {
        if (num_bytes != 0 && IsGdsRange(address, num_bytes, "DMA fill")) {
            runtime.FillBuffer(buffer_cache.GdsBuffer(), address, num_bytes, value);
        }
        return;
    }
    if (!IsGuestDmaRange(address, num_bytes, "DMA fill")) {
        return;
    }
    // A fill of a CMASK or HTILE surface is a clear.
    if (VideoCore::MetaDataInfo* meta = texture_cache.GetMetaData(address)) {
        // All slices are marked, as in IsComputeMetaClear. The fill itself still goes ahead below,
        // so the metadata's memory receives the value too.
        meta->clear_mask = ~0u;
    }
    if (num_bytes == 0) {
        return;
    }
    // Memory the GPU has not modified is filled by the CPU at once. Otherwise the fill is recorded
    // as a GPU command, so that it takes its place after the earlier GPU writes.
    if (!buffer_cache.IsRegionGpuModified(address, num_bytes)) {
        u32* words = reinterpret_cast<u32*>(address);
        std::fill_n(words, num_bytes / 4, value);
        return;
    }
    const auto [buffer, offset] = buffer_cache.ObtainBuffer(address, num_bytes, true, false);
    runtime.FillBuffer(*buffer, offset, num_bytes, value);
}

// Takes a byte offset. A range that leaves the share is logged and reads as 0, which the caller
// cannot tell from a stored zero.
u32 Rasterizer::ReadDataFromGds(u32 gds_offset) {
    if (!IsGdsRange(gds_offset, sizeof(u32), "GDS read")) {
        return 0;
    }
    u32 value = 0;
    // memcpy reads the four bytes from the mapping without requiring gds_offset to be a multiple
    // of four.
    std::memcpy(&value, buffer_cache.GdsBuffer().MappedData() + gds_offset, sizeof(value));
    return value;
}

// ---- Submission -------------------------------------------------------------------

void Rasterizer::Flush() {
    SubmitInfo info{};
    scheduler.Flush(info);
}

void Rasterizer::Finish() {
    scheduler.Finish();
}

void Rasterizer::OnSubmit() {
    if (pending_fault_scan) {
        // Reset before the scan runs, so a request raised during the scan is kept for the next
        // submission.
        pending_fault_scan = false;
        buffer_cache.ProcessFaultBuffer();
    }
    // Downloads go ahead of the garbage collector, so those still waiting are handled before it
    // runs.
    texture_cache.ProcessDownloadImages();
    texture_cache.RunGarbageCollector();
    runtime.TickFrame();
}

void Rasterizer::ProcessDownloadImages() {
    texture_cache.ProcessDownloadImages();
}

// ---- Debug labels -------------------------------------------------------------------

bool Rasterizer::MarkersOn(bool from_guest) const {
    // Without the debug-utils extension the label entry points are not there.
    return (from_guest ? guest_markers : host_markers) && Detail::debug_utils_enabled;
}

// Must be paired with a ScopeMarkerEnd that has the same from_guest. Guest and host markers are
// switched separately, so a mixed pair could leave a label open or close one that was never
// opened.
void Rasterizer::ScopeMarkerBegin(std::string_view label, bool from_guest) {
    if (!MarkersOn(from_guest)) {
        return;
    }
    // Vulkan takes a NUL-terminated name.
    const std::string name{label};
    // Vulkan reads the name during the call, so the local string may go away afterwards.
    scheduler.CommandBuffer().beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{name.c_str()});
}

void Rasterizer::ScopeMarkerEnd(bool from_guest) {
    if (!MarkersOn(from_guest)) {
        return;
    }
    scheduler.CommandBuffer().endDebugUtilsLabelEXT();
}

// Marks a single point in the command stream, so unlike ScopeMarkerBegin it needs no matching end.
void Rasterizer::ScopedMarkerInsert(std::string_view label, bool from_guest) {
    if (!MarkersOn(from_guest)) {
        return;
    }
    const std::string name{label};
    scheduler.CommandBuffer().insertDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{name.c_str()});
}

void Rasterizer::ScopedMarkerInsertColor(std::string_view label, u32 color, bool from_guest) {
    if (!MarkersOn(from_guest)) {
        return;
    }
    const std::string name{label};
    // 0xAARRGGBB.
    const auto channel = [color](u32 shift) { return ((color >> shift) & 0xFF) / 255.0f; };
    // Vulkan wants red, green, blue, alpha, hence the shifts 16, 8, 0, 24. For example, 0xFF804000
    // becomes about 0.50, 0.25, 0.0 and 1.0.
    scheduler.CommandBuffer().insertDebugUtilsLabelEXT(
        vk::DebugUtilsLabelEXT{name.c_str(), {channel(16), channel(8), channel(0), channel(24)}});
}

} // namespace Vulkan
