/*
 * Turns the guest resource descriptors of a pipeline's shader stages into Vulkan descriptor
 * writes, push constants and vertex and index buffer bindings. For each stage, buffers go first
 * and then images and samplers, all drawing binding numbers from one running counter, so even an
 * invalid resource must use up its number. Guest memory is resolved through the buffer and texture
 * caches, and the need for a barrier gathers in one flag along the way. The writes point into info
 * arrays held by the rasterizer, so those must stay in place until the writes are consumed.
 * Binding bits set on images last until the bindings are reset or dropped.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "common/assert.h"
#include "common/log.h"
#include "core/memory.h"
#include "shader_recompiler/records/binding_order.h"
#include "shader_recompiler/records/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_registers.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/rasterizer/vk_image_access.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

namespace {

using AmdGpu::Detail::Bits;
using ImageDesc = VideoCore::TextureCache::ImageDesc;
using BindingType = VideoCore::TextureCache::BindingType;
namespace Reg = AmdGpu::Reg;

// Exclusive end of the guest address window: a range may end exactly here, but it may not start
// here.
constexpr u64 GuestAddressEnd = 1ull << 40;

// The bytes a V# covers: records times stride, or records for a stride of 0.
u64 BufferSize(const AmdGpu::Buffer& sharp) {
    // The record count is widened before the multiply, so the product does not wrap at 32 bits.
    // 100 records of stride 16 cover 1600 bytes, while 100 records of stride 0 cover 100 bytes.
    const u64 stride = sharp.Stride();
    return stride == 0 ? u64{sharp.NumRecords()} : u64{sharp.NumRecords()} * stride;
}

// Takes the raw format field of a T#. Accepted are 1 to 14, 16 to 22 and 32 to 41, so 0, 15 and
// the gap from 23 to 31 make the image a rejected one.
bool IsValidDataFormat(u32 format) {
    // The named data formats; the remaps fold 7, 8 and 18 onto their twins.
    format = format == 7 ? 6 : format == 8 ? 9 : format == 18 ? 17 : format;
    return (format >= 1 && format <= 22 && format != 15) || (format >= 32 && format <= 41);
}

// Takes the raw number format field, whose accepted values are not contiguous: 2, 3, 6, 8 and 10
// fall through to false, as does everything above 13.
bool IsValidNumberFormat(u32 format) {
    switch (format) {
    case 0:
    case 1:
    case 4:
    case 5:
    case 7:
    case 9:
    case 11:
    case 12:
    case 13:
        return true;
    default:
        return false;
    }
}


// What a buffer slot holds when it has nothing to point at. Vulkan requires a null handle to come
// with offset 0 and a range of VK_WHOLE_SIZE, and allows it only with the null descriptor feature.
constexpr vk::DescriptorBufferInfo NullBuffer{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};

} // namespace

// Returns false when nothing is left bound for the pipeline: either one of the three compute
// checks matched, before any binding state was touched, or a stage could not be bound.
bool Rasterizer::BindResources(const Pipeline* pipeline) {
    if (IsComputeImageCopy(pipeline) || IsComputeMetaClear(pipeline) ||
        IsComputeImageClear(pipeline)) {
        return false;
    }
    // A range that joins two chunks moves them into one new buffer, and what
    // was bound before it would still name the old ones: a write there would
    // be lost. A second pass finds every range in live buffers (merges only
    // grow them), so it merges nothing.
    while (true) {
        // The merge counter is read before the pass and compared after it; an unchanged value
        // proves that no buffer moved while descriptors were being built. A failed pass returns at
        // once, since BindStages has already cleaned up after itself.
        const u64 merges = buffer_cache.ArenaMerges();
        const bool bound = BindStages(pipeline);
        if (!bound || buffer_cache.ArenaMerges() == merges) {
            return bound;
        }
        // Clears the image bits and access records of the abandoned pass, so the next one does not
        // mistake its own images for ones bound twice.
        DropBindings();
    }
}

// One full pass over the stages. It starts by clearing what the previous pass or draw gathered, so
// it can be repeated from scratch.
bool Rasterizer::BindStages(const Pipeline* pipeline) {
    set_writes.clear();
    num_writes = 0;
    image_infos.clear();
    buffer_infos.clear();
    image_descriptors.clear();
    binding_failed = false;
    // Shared by all stages: binding numbers, buffer indices and user data offsets continue from
    // one stage into the next instead of restarting at zero.
    Shader::Backend::Bindings binding{};
    // Must come before the viewport transform and the user data are written, as it wipes the whole
    // block. Buffer offsets that no guest buffer fills stay zero.
    std::memset(static_cast<void*>(&push_data), 0, sizeof(push_data));
    SetViewportTransform(Regs(), push_data);

    bool uses_dma = false;
    for (const Shader::Info* stage : pipeline->GetStages()) {
        if (stage == nullptr) {
            continue;
        }
        // One write per resource, since an image with several descriptors still needs a single
        // write. Only the size grows here; num_writes marks how many entries are in use.
        set_writes.resize(set_writes.size() + stage->buffers.size() + stage->images.size() +
                          stage->samplers.size());
        // Visits the set bits from lowest to highest, clearing one each time, and packs the chosen
        // registers without gaps. A mask of 0b1011 copies user data 0, 1 and 3 into three
        // consecutive push constant slots.
        for (u32 mask = stage->ud_mask; mask != 0; mask &= mask - 1) {
            const u32 index = static_cast<u32>(std::countr_zero(mask));
            ASSERT(binding.user_data_offset < Shader::PushData{}.ud_regs.size() &&
                   index < stage->user_data.size());
            push_data.ud_regs[binding.user_data_offset++] = stage->user_data[index];
        }
        // Buffers have to come before textures, because both take their numbers from the same
        // counter and the order decides which number each resource gets.
        BindBuffers(*stage, binding, push_data);
        BindTextures(*stage, binding);
        uses_dma |= stage->uses_dma;
    }
    // Tested only after every stage has run, as a failing buffer does not stop the loop. The reset
    // keeps binding bits from leaking into the next draw or dispatch.
    if (binding_failed) {
        ResetBindings(pipeline->IsCompute());
        return false;
    }
    if (uses_dma) {
        buffer_cache.SynchronizeDmaBuffers();
        // Accesses made through the page table have no descriptor that could be checked one by
        // one, so a barrier flush is requested unconditionally.
        barrier_flush_needed = true;
        // Shaders that reach memory through the page table report the pages
        // they found unmapped; the next submission scans for them.
        pending_fault_scan = true;
    }
    return true;
}

void Rasterizer::AddImageDescriptor(const ImageDescriptor& descriptor) {
    ASSERT_MSG(image_descriptors.size() < MaxImages, "More than {} images bound", MaxImages);
    image_descriptors.push_back(descriptor);
}

// Hands out the next unused write, growing the list when the entries sized in BindStages run out.
// Growing may move the list, so fill the returned reference before asking for another.
vk::WriteDescriptorSet& Rasterizer::NextWrite() {
    if (num_writes == set_writes.size()) {
        set_writes.emplace_back();
    }
    return set_writes[num_writes++];
}

// Copies bytes into the upload ring and describes the copy. The mapping is aligned for storage
// buffers, so the offset can be used directly, with no adjustment through push constants. With
// zero set, data is not read and may be null.
vk::DescriptorBufferInfo Rasterizer::StreamBytes(const void* data, u64 size, bool zero) {
    VideoCore::StreamBuffer& stream = buffer_cache.UploadRing();
    const auto [pointer, offset] = stream.Map(size, caps.min_storage_buffer_alignment);
    ASSERT_MSG(pointer != nullptr, "Failed to copy {:#x} bytes", size);
    if (zero) {
        std::memset(pointer, 0, size);
    } else {
        std::memcpy(pointer, data, size);
    }
    stream.Commit();
    return vk::DescriptorBufferInfo{stream.Handle(), offset, size};
}

void Rasterizer::BindBuffers(const Shader::Info& stage, Shader::Backend::Bindings& binding,
                             Shader::PushData& push) {
    for (const Shader::BufferResource& desc : stage.buffers) {
        // Every early break below leaves this null descriptor in place. The write is still emitted
        // after the switch, so later resources keep their binding numbers.
        vk::DescriptorBufferInfo info = NullBuffer;
        switch (desc.buffer_type) {
        case Shader::BufferType::Guest: {
            const AmdGpu::Buffer sharp = desc.GetSharp(stage);
            const u64 base = sharp.BaseAddress();
            u64 size = BufferSize(sharp);
            if (base == 0 || size == 0) {
                break;
            }
            // The second limit exists because the buffer cache is given a 32-bit length; a larger
            // size would be cut off by the cast.
            if (base + size > GuestAddressEnd || size > 0xFFFFFFFFull) {
                LOG_WARNING(Render_Vulkan, "Rejecting invalid V# address={:#x}, size={:#x}", base,
                            size);
                break;
            }
            const u64 clamped = memory->ClampRangeSize(base, size);
            if (clamped < size) {
                LOG_ERROR(Render, "Clamped size from {} to {} for stage {:#x}", size, clamped,
                          stage.pgm_hash);
                size = clamped;
            }
            const u32 length = static_cast<u32>(size);
            const auto [buffer, offset] =
                buffer_cache.ObtainBuffer(base, length, desc.is_written, desc.is_formatted);
            if (buffer == nullptr) {
                break;
            }
            // Vulkan needs storage buffer offsets to be multiples of the device alignment, which
            // guest addresses need not respect. The descriptor therefore starts at the aligned
            // offset below, and the remainder goes to the shader. With alignment 64 and offset
            // 4660, adjust is 52, the descriptor starts at 4608 and its size grows by 52.
            const u64 adjust = offset % caps.min_storage_buffer_alignment;
            if (adjust % 4 != 0) {
                LOG_WARNING(Render_Vulkan, "Buffer binding in shader {:#x} isn't dword aligned",
                            stage.pgm_hash);
            }
            // The remainder is stored in a single byte, so it has to stay below 256.
            ASSERT(binding.buffer_binding < Shader::PushData{}.buf_offsets.size() && adjust < 256);
            push.buf_offsets[binding.buffer_binding] = static_cast<u8>(adjust);
            info = vk::DescriptorBufferInfo{buffer->Handle(), offset - adjust, size + adjust};
            // Records the real range, without the alignment padding, for ResetBindings to report
            // to the runtime later.
            AddBufferAccess({buffer, offset, length, desc.is_written});
            if (desc.is_written) {
                // Images may cover the same guest memory, so the texture cache has to hear about
                // shader writes made through a buffer.
                texture_cache.InvalidateMemoryFromGPU(base, size);
            }
            // Accumulated with |=, because a plain assignment would let a later resource erase the
            // barrier an earlier one needs.
            barrier_flush_needed |= runtime.IsBufferAccessed(*buffer, offset, size, desc.is_written);
            break;
        }
        case Shader::BufferType::Flatbuf:
            // The vector counts 32-bit words, hence the scaling to bytes. BindTextures reads
            // sampler patch words from this same data.
            info = StreamBytes(stage.flattened_ud_buf.data(),
                               stage.flattened_ud_buf.size() * sizeof(u32), false);
            break;
        case Shader::BufferType::BdaPagetable: {
            VideoCore::Buffer& table = buffer_cache.PageTable();
            info = vk::DescriptorBufferInfo{table.Handle(), 0, table.SizeBytes()};
            break;
        }
        case Shader::BufferType::FaultBuffer: {
            VideoCore::Buffer& faults = buffer_cache.Faults().FaultBuffer();
            info = vk::DescriptorBufferInfo{faults.Handle(), 0, faults.SizeBytes()};
            break;
        }
        case Shader::BufferType::GdsBuffer: {
            VideoCore::Buffer& gds = buffer_cache.GdsBuffer();
            info = vk::DescriptorBufferInfo{gds.Handle(), 0, gds.SizeBytes()};
            barrier_flush_needed |= runtime.IsBufferAccessed(gds, 0, gds.SizeBytes(), false);
            break;
        }
        // Backs the workgroups' shared memory with a storage buffer that has room for every group
        // of the dispatch.
        case Shader::BufferType::SharedMemory: {
            const AmdGpu::ComputeProgram& program = ComputeRegisters();
            const u64 lds_bytes =
                u64{Bits(program.words[PipelineReg::ComputePgmRsrc2], 15, 9)} * 512;
            // 64-bit: the product of three group counts and the LDS size
            // passes 32 bits for large dispatches.
            const u64 size = u64{program.Dim(0)} * program.Dim(1) * program.Dim(2) * lds_bytes;
            if (size == 0 || size > VideoCore::BufferCache::StreamBufferSize / 2) {
                LOG_ERROR(Render_Vulkan,
                          "Shared memory of {:#x} bytes does not fit the stream buffer; "
                          "skipping the dispatch",
                          size);
                // Only marks the failure; the slot still receives a null descriptor, and
                // BindStages returns false once all stages are done.
                binding_failed = true;
                break;
            }
            VideoCore::StreamBuffer& stream = buffer_cache.UploadRing();
            const auto [pointer, offset] = stream.Map(size, caps.min_storage_buffer_alignment);
            if (pointer == nullptr) {
                LOG_ERROR(Render_Vulkan,
                          "Failed to map {:#x} bytes of shared memory; skipping the dispatch",
                          size);
                binding_failed = true;
                break;
            }
            // The mapped memory may still hold earlier uploads, so it is cleared before the shader
            // sees it.
            std::memset(pointer, 0, size);
            stream.Commit();
            info = vk::DescriptorBufferInfo{stream.Handle(), offset, size};
            break;
        }
        case Shader::BufferType::ClipPlanes:
            // With all six low bits clear, nothing is uploaded and the descriptor stays null.
            if (Bits(Regs()[Reg::PaClClipCntl], 0, 6) != 0) {
                info = StreamBytes(&Regs().reg_array[Reg::PaClUcp0X], 96, false);
            }
            break;
        default:
            UNREACHABLE_MSG("Unexpected buffer type {}", static_cast<u32>(desc.buffer_type));
        }
        // The write keeps a pointer to this stored copy, not to the local info, which dies at the
        // end of the iteration.
        vk::DescriptorBufferInfo& stored = AddBufferInfo(info);
        vk::WriteDescriptorSet& write = NextWrite();
        write = vk::WriteDescriptorSet{VK_NULL_HANDLE, binding.unified_binding++, 0, 1,
                                       vk::DescriptorType::eStorageBuffer, nullptr, &stored};
        // Advances for every buffer type, null ones included, so buf_offsets is indexed by a
        // buffer's position across all stages rather than among guest buffers alone.
        ++binding.buffer_binding;
    }
}

// Works in two passes over the images. The first resolves every T# to a cached image and marks how
// it is used; the second creates views and picks layouts. They cannot be joined, because a later
// lookup can add usage bits to an image found earlier or flag it for rebinding, and the layout
// depends on those bits. Samplers follow last.
void Rasterizer::BindTextures(const Shader::Info& stage, Shader::Backend::Bindings& binding) {
    // The descriptor list keeps growing across stages, so the second pass has to start where this
    // stage's entries begin.
    const std::size_t first_descriptor = image_descriptors.size();
    // Per resource, how many descriptors it took.
    boost::container::static_vector<u32, MaxImages> counts;
    for (const Shader::ImageResource& resource : stage.images) {
        const AmdGpu::Image sharp = resource.GetSharp(stage);
        const u64 address = sharp.Address();
        if (texture_cache.FindMetaData(address)) {
            LOG_WARNING(Render_Vulkan, "Unexpected metadata read by a shader (texture)");
        }
        const u32 data_format = static_cast<u32>(sharp.GetDataFmt());
        const u32 num_format = static_cast<u32>(sharp.GetNumberFmt());
        const bool is_null = sharp.dwords == AmdGpu::Image::Null(resource.is_depth).dwords;
        const auto reject = [&] {
            LOG_WARNING(Render_Vulkan,
                        "Rejecting invalid T# address={:#x}, pitch={}, width={}, data_format={}, "
                        "num_format={}",
                        address, sharp.Pitch(), sharp.Width(), data_format, num_format);
            // An empty id stands for a null view. One is added per rejected descriptor, so that
            // the second pass stays in step with counts.
            AddImageDescriptor({Common::SlotId{}, ImageDesc{}});
        };
        // As many descriptors as the pipeline layout numbers for it.
        const u32 count = Shader::ImageBindingCount(resource, sharp);
        ASSERT_MSG(resource.mip_storage != 2 || count == 1, "A fixed mip takes one descriptor");
        counts.push_back(count);
        if (is_null) {
            for (u32 i = 0; i < count; ++i) {
                AddImageDescriptor({Common::SlotId{}, ImageDesc{}});
            }
            continue;
        }
        // Checked before the image and view infos are built from the sharp, so those never see an
        // unlisted format.
        if (address >= GuestAddressEnd || !IsValidDataFormat(data_format) ||
            !IsValidNumberFormat(num_format)) {
            for (u32 i = 0; i < count; ++i) {
                reject();
            }
            continue;
        }
        const BindingType type = resource.is_written ? BindingType::Storage : BindingType::Texture;
        for (u32 element = 0; element < count; ++element) {
            ImageDesc desc{VideoCore::ImageInfo{sharp, resource},
                           VideoCore::ImageViewInfo{sharp, resource}, type};
            if (resource.mip_storage == 1) {
                // Each mip gets its own single-level view. With a base level of 2 and a count of
                // 3, the elements cover levels 2, 3 and 4.
                desc.view_info.base_level = sharp.BaseLevel() + element;
                desc.view_info.level_count = 1;
                desc.view_info.is_storage = true;
            } else if (resource.mip_storage == 2) {
                // The shader uses one mip known in advance, so the only descriptor is shifted to
                // that level.
                desc.view_info.base_level += resource.static_mip;
            }
            // A T# ending past the guest address window would reach the caches.
            if (desc.info.guest_address + desc.info.guest_size > GuestAddressEnd) {
                reject();
                continue;
            }
            Common::SlotId id = texture_cache.FindImage(desc, false);
            VideoCore::Image* image = &texture_cache.GetImage(id);
            texture_cache.TouchImage(*image);
            if (image->linked_depth_id) {
                const Common::SlotId alias = image->linked_depth_id;
                // The depth image replaces this one only when the link holds in both directions. A
                // slot that is dead or now linked elsewhere means the link is stale, so it is
                // cleared instead of followed.
                if (texture_cache.IsLive(alias) &&
                    texture_cache.GetImage(alias).linked_depth_id == id) {
                    id = alias;
                    image = &texture_cache.GetImage(id);
                    texture_cache.TouchImage(*image);
                } else {
                    image->linked_depth_id = Common::SlotId{};
                }
            }
            if ((image->binding_bits & VideoCore::ImageBinding::Texture) == 0) {
                image->binding_bits |= VideoCore::ImageBinding::Texture;
            } else if (resource.is_written) {
                image->binding_bits |= VideoCore::ImageBinding::ForceGeneral;
            }
            // Keeps the description next to the id, since the second pass needs it to create the
            // view and to repeat the lookup if the image has to be rebound.
            AddImageDescriptor({id, desc});
        }
    }

    // Runs through the descriptors without restarting per resource, while counts tells how many
    // belong to each one.
    std::size_t next = first_descriptor;
    for (std::size_t r = 0; r < stage.images.size(); ++r) {
        const Shader::ImageResource& resource = stage.images[r];
        const u32 count = counts[r];
        vk::DescriptorImageInfo* first = nullptr;
        for (u32 element = 0; element < count; ++element, ++next) {
            ImageDescriptor& descriptor = image_descriptors[next];
            // Stays as it is for an empty id, which gives the slot a null view.
            vk::DescriptorImageInfo info{VK_NULL_HANDLE, VK_NULL_HANDLE, vk::ImageLayout::eGeneral};
            if (descriptor.image_id) {
                VideoCore::Image* image = &texture_cache.GetImage(descriptor.image_id);
                texture_cache.TouchImage(*image);
                // The image found in the first pass is no longer the right one for this
                // description. Its bits are cleared and the lookup is repeated to get the current
                // one.
                if ((image->binding_bits & VideoCore::ImageBinding::NeedsRebind) != 0) {
                    image->binding_bits = 0;
                    descriptor.image_id = texture_cache.FindImage(descriptor.desc, false);
                    image = &texture_cache.GetImage(descriptor.image_id);
                }
                // Registers the image so that DropBindings can clear its binding bits; one left
                // out would carry them into the next draw.
                AddBoundImage(descriptor.image_id);
                const VideoCore::ImageView& view =
                    texture_cache.FindTexture(descriptor.image_id, descriptor.desc);
                // Fetched again instead of keeping the pointer across the cache call above.
                image = &texture_cache.GetImage(descriptor.image_id);
                const bool storage = descriptor.desc.type == BindingType::Storage;
                const bool is_depth = image->info.properties.is_depth != 0;
                // True when the image is also a render target or has been forced to the general
                // layout, so the layout can't be chosen from this descriptor alone.
                const bool shared = (image->binding_bits & (VideoCore::ImageBinding::Target |
                                                            VideoCore::ImageBinding::ForceGeneral)) != 0;
                VideoCore::RuntimeImageAdapter adapter{*image};
                const vk::AccessFlags2 read_write =
                    vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite;
                if (!shared) {
                    // With no competing use, the layout follows the access: general for storage, a
                    // read-only depth layout for sampled depth, and the shader read-only layout
                    // for other sampled images.
                    const vk::ImageLayout layout =
                        storage ? vk::ImageLayout::eGeneral
                                : (is_depth ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                                            : vk::ImageLayout::eShaderReadOnlyOptimal);
                    barrier_flush_needed |= runtime.Transit(
                        adapter, layout, vk::PipelineStageFlagBits2::eAllCommands,
                        storage ? read_write : vk::AccessFlags2{vk::AccessFlagBits2::eShaderRead},
                        RangeOf(*image, view.info));
                } else if (is_depth) {
                    barrier_flush_needed |= runtime.Transit(
                        adapter,
                        storage ? vk::ImageLayout::eGeneral
                                : vk::ImageLayout::eDepthStencilReadOnlyOptimal,
                        vk::PipelineStageFlagBits2::eAllCommands,
                        storage ? read_write : vk::AccessFlags2{vk::AccessFlagBits2::eShaderRead},
                        RangeOf(*image, view.info));
                } else if (caps.feedback_loop_layout &&
                           (image->binding_bits & VideoCore::ImageBinding::Target) != 0) {
                    // The image is sampled while it is also a target, which the feedback loop
                    // layout permits. Without that device capability, such an image falls to the
                    // general layout below.
                    barrier_flush_needed |= runtime.Transit(
                        adapter, vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT,
                        vk::PipelineStageFlagBits2::eAllGraphics, vk::AccessFlagBits2::eShaderRead);
                } else {
                    // General layout with full memory access covers any mix of reads and writes on
                    // the same image.
                    barrier_flush_needed |=
                        runtime.Transit(adapter, vk::ImageLayout::eGeneral,
                                        vk::PipelineStageFlagBits2::eAllCommands,
                                        vk::AccessFlagBits2::eMemoryRead |
                                            vk::AccessFlagBits2::eMemoryWrite);
                }
                image->usage_bits |=
                    storage ? VideoCore::ImageUsage::Storage : VideoCore::ImageUsage::Sampled;
                // Asks for the layout after the transition, because the descriptor must name the
                // one the image is in when the shader runs.
                info = vk::DescriptorImageInfo{
                    VK_NULL_HANDLE, view.image_view,
                    CurrentLayout(*image, view.info.base_level, view.info.base_layer)};
            }
            // The write passes only a pointer to the first info plus a count, so the infos of one
            // resource have to lie next to each other.
            vk::DescriptorImageInfo& stored = AddImageInfo(info);
            if (first == nullptr) {
                first = &stored;
            }
        }
        vk::WriteDescriptorSet& write = NextWrite();
        write = vk::WriteDescriptorSet{VK_NULL_HANDLE,
                                       binding.unified_binding,
                                       0,
                                       count,
                                       resource.is_written ? vk::DescriptorType::eStorageImage
                                                           : vk::DescriptorType::eSampledImage,
                                       first};
        // A resource takes as many numbers as it has descriptors: one starting at 5 with three
        // descriptors puts the next resource at 8.
        binding.unified_binding += count;
    }

    for (const Shader::SamplerResource& resource : stage.samplers) {
        // The anisotropy patch tests a word of the image, in the flat user data.
        const std::optional<u32> patch_word =
            resource.patch_idx < stage.flattened_ud_buf.size()
                ? std::optional<u32>{stage.flattened_ud_buf[resource.patch_idx]}
                : std::nullopt;
        // The patch word is empty when the index lies outside the flat user data, so PatchSampler
        // has to cope without it.
        const AmdGpu::Sampler sharp =
            PatchSampler(resource.GetSharp(stage), resource.patch_kind, patch_word);
        // Joins two registers, low word first: 0x10 and 0x1 give 0x100000010.
        const u64 border =
            u64{Regs()[Reg::TaBcBaseAddr]} | (u64{Regs()[Reg::TaBcBaseAddr + 1]} << 32);
        const vk::Sampler sampler = texture_cache.GetSampler(
            sharp, AmdGpu::BorderColorBuffer{border}, resource.is_depth);
        // Vulkan reads only the sampler for this descriptor type; the view and the layout are
        // ignored.
        vk::DescriptorImageInfo& stored =
            AddImageInfo({sampler, VK_NULL_HANDLE, vk::ImageLayout::eGeneral});
        vk::WriteDescriptorSet& write = NextWrite();
        write = vk::WriteDescriptorSet{VK_NULL_HANDLE, binding.unified_binding++, 0, 1,
                                       vk::DescriptorType::eSampler, &stored};
    }
}

// Collects the vertex layout, merges the guest ranges, obtains one host buffer per merged range
// and then binds each vertex buffer at its own offset inside it. Merging keeps interleaved
// attributes, whose ranges overlap, from being looked up separately.
void Rasterizer::BindVertexBuffers(const GraphicsPipeline* pipeline) {
    const AmdGpu::Regs& regs = Regs();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    VertexInputs<AmdGpu::Buffer> guest_buffers;
    VertexInputs<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
    std::size_t num_bindings = 0;
    VertexInputs<u32> binding_numbers;
    if (pipeline->IsDynamicVertexInput()) {
        VertexInputs<vk::VertexInputAttributeDescription2EXT> attributes;
        VertexInputs<vk::VertexInputBindingDescription2EXT> bindings;
        pipeline->GetVertexInputs(attributes, bindings, divisors, guest_buffers,
                                  regs[Reg::VgtInstanceStepRate0], regs[Reg::VgtInstanceStepRate1]);
        cmdbuf.setVertexInputEXT(static_cast<u32>(bindings.size()), bindings.data(),
                                 static_cast<u32>(attributes.size()), attributes.data());
        num_bindings = bindings.size();
        // The shader's binding numbers need not be consecutive, so they are kept in a list that
        // runs parallel to guest_buffers.
        for (const auto& b : bindings) {
            binding_numbers.push_back(b.binding);
        }
    } else {
        VertexInputs<vk::VertexInputAttributeDescription> attributes;
        VertexInputs<vk::VertexInputBindingDescription> bindings;
        pipeline->GetVertexInputs(attributes, bindings, divisors, guest_buffers,
                                  regs[Reg::VgtInstanceStepRate0], regs[Reg::VgtInstanceStepRate1]);
        num_bindings = bindings.size();
        for (const auto& b : bindings) {
            binding_numbers.push_back(b.binding);
        }
    }
    if (num_bindings == 0) {
        return;
    }

    // One buffer per run of overlapping or touching vertex ranges.
    VertexInputs<GuestRange> ranges;
    for (const AmdGpu::Buffer& sharp : guest_buffers) {
        const u64 size = BufferSize(sharp);
        // The same test guards the lookup in the last loop. The two must agree, or a buffer would
        // be searched for that was never put into a range.
        if (sharp.BaseAddress() != 0 && size != 0 && sharp.BaseAddress() + size <= GuestAddressEnd) {
            ranges.push_back({sharp.BaseAddress(), size});
        }
    }
    // MergeRanges works in place and returns how many ranges remain. 0x1000 to 0x1100 and 0x1080
    // to 0x1280 become one range from 0x1000 to 0x1280.
    ranges.resize(MergeRanges({ranges.data(), ranges.size()}));
    struct HostRange {
        u64 start;
        u64 end;
        VideoCore::Buffer* buffer;
        u64 offset;
    };
    VertexInputs<HostRange> host_ranges;
    for (const GuestRange& range : ranges) {
        const u64 size = std::min<u64>(memory->ClampRangeSize(range.start, range.size), 0xFFFFFFFFull);
        const auto [buffer, offset] =
            buffer_cache.ObtainBuffer(range.start, static_cast<u32>(size), false, false);
        if (buffer != nullptr) {
            barrier_flush_needed |= runtime.IsBufferAccessed(*buffer, offset, size, false);
        }
        // Added even when no buffer was obtained, so the lookup below still finds the range and
        // binds null. The bounds are guest addresses, because the lookup compares guest addresses.
        host_ranges.push_back({range.start, range.start + range.size, buffer, offset});
    }

    for (std::size_t i = 0; i < guest_buffers.size() && i < binding_numbers.size(); ++i) {
        const AmdGpu::Buffer& sharp = guest_buffers[i];
        const u64 base = sharp.BaseAddress();
        const u64 size = BufferSize(sharp);
        vk::Buffer handle = VK_NULL_HANDLE;
        vk::DeviceSize offset = 0;
        vk::DeviceSize length = VK_WHOLE_SIZE;
        if (base != 0 && size != 0 && base + size <= GuestAddressEnd) {
            const auto it = std::find_if(host_ranges.begin(), host_ranges.end(),
                                         [base](const HostRange& r) {
                                             return base >= r.start && base < r.end;
                                         });
            ASSERT_MSG(it != host_ranges.end(), "A vertex buffer outside the merged ranges");
            if (it->buffer != nullptr) {
                handle = it->buffer->Handle();
                // Distance into the merged range plus the range's place in the host buffer: base
                // 0x1080 in a range starting at 0x1000, held at offset 0x400, binds at 0x480.
                offset = base - it->start + it->offset;
                length = size;
            }
        }
        const vk::DeviceSize stride = sharp.Stride();
        // With dynamic vertex input the strides were already set together with the bindings;
        // otherwise they are passed here. A null handle keeps offset 0, as Vulkan requires, and
        // gets no size.
        if (pipeline->IsDynamicVertexInput()) {
            cmdbuf.bindVertexBuffers(binding_numbers[i], 1, &handle, &offset);
        } else {
            cmdbuf.bindVertexBuffers2(binding_numbers[i], 1, &handle, &offset,
                                      handle ? &length : nullptr, &stride);
        }
    }
}

// Reports failure only through binding_failed, so the caller has to test that flag. BindStages
// clears it on entry, so this has to run after the resources are bound or a failure would be lost.
void Rasterizer::BindIndexBuffer(u32 index_offset) {
    const IndexBufferRange range = IndexBuffer(Regs(), index_offset);
    // An index range the caches cannot hold leaves nothing to draw from.
    if (range.address + range.size > GuestAddressEnd || range.size > 0xFFFFFFFFull) {
        LOG_WARNING(Render_Vulkan, "Rejecting index buffer at {:#x} of {:#x} bytes", range.address,
                    range.size);
        binding_failed = true;
        return;
    }
    const auto [buffer, offset] =
        buffer_cache.ObtainBuffer(range.address, static_cast<u32>(range.size), false, false);
    if (buffer == nullptr) {
        binding_failed = true;
        return;
    }
    barrier_flush_needed |= runtime.IsBufferAccessed(*buffer, offset, range.size, false);
    scheduler.CommandBuffer().bindIndexBuffer(buffer->Handle(), offset, range.type);
}

// Ends the life of the current bindings: the recorded buffer accesses are reported to the runtime,
// so that later barrier checks can see them, and then everything is dropped. The reporting has to
// come first, because DropBindings empties the list.
void Rasterizer::ResetBindings(bool is_compute) {
    const vk::PipelineStageFlags2 stage = is_compute
                                              ? vk::PipelineStageFlagBits2::eComputeShader
                                              : vk::PipelineStageFlagBits2::eAllGraphics;
    for (const BufferAccess& access : buffer_descriptors) {
        vk::AccessFlags2 flags = vk::AccessFlagBits2::eShaderRead;
        if (access.written) {
            flags |= vk::AccessFlagBits2::eShaderWrite;
        }
        runtime.AccessBuffer(*access.buffer, access.offset, access.size, stage, flags);
    }
    DropBindings();
}

// Forgets the bindings without reporting any access, which is what BindResources needs between
// passes. Clearing the bits matters because BindTextures reads leftover ones as a second use of
// the same image.
void Rasterizer::DropBindings() {
    for (const Common::SlotId id : bound_images) {
        VideoCore::Image& image = texture_cache.GetImage(id);
        texture_cache.TouchImage(image);
        image.binding_bits = 0;
    }
    bound_images.clear();
    buffer_descriptors.clear();
    barrier_flush_needed = false;
}

} // namespace Vulkan
