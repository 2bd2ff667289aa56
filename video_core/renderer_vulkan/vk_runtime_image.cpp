/*
 * Records the commands that move texels into, out of and between images, including resolves,
 * clears, sample count changes and transfers between colour and depth. The usual path picks the
 * backing with SetBackingSamples, ends rendering, queues layout changes through Transit, flushes
 * the queued barriers, records the command and then updates the destination's flags. The backing
 * comes first because switching it changes what Handle() returns. CopyColorAndDepth chooses
 * between a direct copy, a trip through a staging buffer and a draw by the blit helper. Buffer
 * ranges are checked before a command and tracked after it, and global_barrier gathers the stages
 * and accesses that later work must wait for.
 */
#include "video_core/renderer_vulkan/vk_runtime.h"

#include <algorithm>

#include <boost/container/small_vector.hpp>
#include <vulkan/vulkan_format_traits.hpp>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

// Room for eight elements inline. CopyImage adds one region per mip, so only an image with more
// than eight mips makes the vector allocate.
template <typename T>
using Regions = boost::container::small_vector<T, 8>;

// Colour masks pass through unchanged, while a combined depth and stencil mask is left with depth.
// That gives colour and depth copies one aspect on each side.
[[nodiscard]] vk::ImageAspectFlags WithoutStencil(vk::ImageAspectFlags aspect) {
    return aspect & ~vk::ImageAspectFlags{vk::ImageAspectFlagBits::eStencil};
}

[[nodiscard]] CopyLayers LayersOf(const RuntimeImageInfo& info) {
    return {info.type, info.layers};
}

// A copy's destination keeps its GPU-modified bit and takes the source's.
void MarkCopied(RuntimeImage& src, RuntimeImage& dst) {
    // The dirty bits go first, since the copy replaces the contents they described. OR-ing in the
    // source's bit means that a source without GpuModified does not set it here.
    u32& flags = dst.Flags();
    flags &= ~ImageDirtyFlags;
    flags |= src.Flags() & GpuModified;
}

// Unlike MarkCopied, this sets GpuModified whatever the source's flags are, so it suits clears,
// resolves and other results that the GPU itself produces.
void MarkWritten(RuntimeImage& dst) {
    u32& flags = dst.Flags();
    flags &= ~ImageDirtyFlags;
    flags |= GpuModified;
}

} // namespace

// Prepares a pair of images for a transfer at the given stage. Pass extra_flush when something
// besides the two images, such as a buffer in use, also needs the pending barriers to be emitted
// before the command.
void Runtime::TransferPreamble(RuntimeImage& src, RuntimeImage& dst,
                               vk::PipelineStageFlags2 stage, bool extra_flush) {
    // Transfer commands cannot be recorded inside a render pass, so any open one is ended before
    // the barriers.
    scheduler.EndRendering();
    // Both results are stored before they are tested. Calling Transit inside the || expression
    // would skip the destination's transition whenever the source needed one. It also lets one
    // flush serve both images.
    const bool src_barrier = Transit(src, Layout::eTransferSrcOptimal, stage,
                                     AccessBit::eTransferRead);
    const bool dst_barrier = Transit(dst, Layout::eTransferDstOptimal, stage,
                                     AccessBit::eTransferWrite);
    if (src_barrier || dst_barrier || extra_flush) {
        FlushBarriers();
    }
}

void Runtime::UploadImage(RuntimeImage& image, const GpuBuffer& src,
                          std::span<const vk::BufferImageCopy> regions) {
    // The upload supplies new contents, so the old texels are not carried across if the backing
    // changes.
    SetBackingSamples(image, image.Info().num_samples, false);
    scheduler.EndRendering();
    bool flush = Transit(image, Layout::eTransferDstOptimal, Stage::eCopy,
                         AccessBit::eTransferWrite);
    const vk::Format format = image.Info().pixel_format;
    for (const vk::BufferImageCopy& region : regions) {
        // Every region's byte range is checked for a conflict with earlier use of the buffer. The
        // last argument is false because this copy only reads the buffer; DownloadImage passes
        // true because it writes.
        flush |= IsBufferAccessed(src, region.bufferOffset, BufferImageCopySize(region, format),
                                  false);
    }
    if (flush) {
        FlushBarriers();
    }
    scheduler.CommandBuffer().copyBufferToImage(src.Handle(), image.Handle(),
                                                Layout::eTransferDstOptimal,
                                                static_cast<u32>(regions.size()), regions.data());
    // Only the stage is added, with no access bit: a later write to a buffer that was merely read
    // has to wait for the read but has no data to make visible.
    global_barrier.srcStageMask |= Stage::eCopy;
    for (const vk::BufferImageCopy& region : regions) {
        // Tracking follows the copy, so the check above sees earlier work and not this upload's
        // own ranges.
        Track(src, region.bufferOffset, BufferImageCopySize(region, format), Access::Read);
    }
    // The image now matches what was uploaded. GpuModified is not set here, because the data came
    // from the buffer and not from GPU rendering.
    image.Flags() &= ~ImageDirtyFlags;
}

void Runtime::DownloadImage(RuntimeImage& image, const GpuBuffer& dst,
                            std::span<const vk::BufferImageCopy> regions) {
    // The contents are about to be read, so a change of backing must carry the texels over, hence
    // true.
    SetBackingSamples(image, image.Info().num_samples, true);
    scheduler.EndRendering();
    bool flush = Transit(image, Layout::eTransferSrcOptimal, Stage::eCopy,
                         AccessBit::eTransferRead);
    const vk::Format format = image.Info().pixel_format;
    for (const vk::BufferImageCopy& region : regions) {
        flush |= IsBufferAccessed(dst, region.bufferOffset, BufferImageCopySize(region, format),
                                  true);
    }
    if (flush) {
        FlushBarriers();
    }
    scheduler.CommandBuffer().copyImageToBuffer(image.Handle(), Layout::eTransferSrcOptimal,
                                                dst.Handle(), static_cast<u32>(regions.size()),
                                                regions.data());
    // The buffer was written, so the write access is recorded along with the stage. Without it a
    // later reader would wait for the copy but might not see its data. The image's flags stay as
    // they are, since a download does not alter it.
    global_barrier.srcStageMask |= Stage::eCopy;
    global_barrier.srcAccessMask |= AccessBit::eTransferWrite;
    for (const vk::BufferImageCopy& region : regions) {
        Track(dst, region.bufferOffset, BufferImageCopySize(region, format), Access::Write);
    }
}

// Copies the mips both images have, one region per mip, in a single command. Every skipped copy
// returns before any backing, layout or flag is touched, so the destination is left as it was.
void Runtime::CopyImage(RuntimeImage& src, RuntimeImage& dst) {
    const RuntimeImageInfo& s = src.Info();
    const RuntimeImageInfo& d = dst.Info();
    // A texel copy between formats of different sizes reads past rows and
    // mixes channels: only equal block sizes are copied texel for texel.
    if (vk::blockSize(s.pixel_format) != vk::blockSize(d.pixel_format) ||
        vk::blockExtent(s.pixel_format) != vk::blockExtent(d.pixel_format)) {
        LOG_WARNING(Render_Vulkan,
                    "Skipping copy between formats of different texel size: src={}, dst={}",
                    vk::to_string(s.pixel_format), vk::to_string(d.pixel_format));
        return;
    }
    if (s.pixel_format != d.pixel_format) {
        LOG_DEBUG(Render_Vulkan,
                  "Copy between different formats: src={}, dst={}. Result may be undefined.",
                  vk::to_string(s.pixel_format), vk::to_string(d.pixel_format));
    }
    const u32 num_mips = std::min(s.levels, d.levels);
    // When the destination is a volume its depth sets the slice count; otherwise the source's
    // depth does. The value is halved per mip below, as width and height are.
    const u32 base_depth = d.type == vk::ImageType::e3D ? d.depth : s.depth;
    // The destination is overwritten, so its texels may be dropped, while the source's must
    // survive a switch. Both calls come before Handle() is read for the command.
    SetBackingSamples(dst, d.num_samples, false);
    SetBackingSamples(src, s.num_samples, true);
    const vk::ImageAspectFlags src_aspect = WithoutStencil(src.AspectMask());
    const vk::ImageAspectFlags dst_aspect = WithoutStencil(dst.AspectMask());

    Regions<vk::ImageCopy> regions;
    for (u32 mip = 0; mip < num_mips; ++mip) {
        // The clamp keeps small mips valid: a 16x4 image at mip 3 gives 2 by 0 after shifting, and
        // the copy needs 2 by 1.
        const u32 w = std::max(1u, s.width >> mip);
        const u32 h = std::max(1u, s.height >> mip);
        const u32 z = std::max(1u, base_depth >> mip);
        const auto [ls, ld] = SanitizeCopyLayers(LayersOf(s), LayersOf(d), z);
        // Default for copies without a volume: equal layer counts on both sides and a depth of 1.
        // The minimum matters for 1D against 2D, where SanitizeCopyLayers returns the two counts
        // unchanged.
        u32 src_layers = std::min(ls, ld);
        u32 dst_layers = src_layers;
        u32 extent_depth = 1;
        // With a volume on one side only, the slice count goes in the extent's depth and must
        // equal the layer count of the array side. A volume of depth 8 copied to 8 layers moves 8
        // slices at mip 0, but at mip 1 z is 4, so ld and the extent's depth are both 4.
        if (s.type == vk::ImageType::e3D && d.type == vk::ImageType::e2D) {
            // 3D slices become array layers.
            src_layers = 1;
            dst_layers = ld;
            extent_depth = ld;
        } else if (s.type == vk::ImageType::e2D && d.type == vk::ImageType::e3D) {
            // The mirror case: array layers become slices. Six layers going into a volume of depth
            // 4 are cut to ls = 4, which is also the extent's depth.
            src_layers = ls;
            dst_layers = 1;
            extent_depth = ls;
        } else if (s.type == vk::ImageType::e3D) {
            src_layers = 1;
            dst_layers = 1;
            extent_depth = z;
        }
        regions.push_back(vk::ImageCopy{
            {src_aspect, mip, 0, src_layers},
            {0, 0, 0},
            {dst_aspect, mip, 0, dst_layers},
            {0, 0, 0},
            {w, h, extent_depth},
        });
    }
    TransferPreamble(src, dst, Stage::eCopy);
    scheduler.CommandBuffer().copyImage(src.Handle(), Layout::eTransferSrcOptimal, dst.Handle(),
                                        Layout::eTransferDstOptimal,
                                        static_cast<u32>(regions.size()), regions.data());
    MarkCopied(src, dst);
}

// Moves mip 0 through a buffer, for pairs that cannot be copied image to image. The caller must
// supply a range at offset that holds BufferImageCopySize bytes for the source, and must already
// have chosen the backings.
void Runtime::CopyImageWithBuffer(RuntimeImage& src, RuntimeImage& dst, const GpuBuffer& buffer,
                                  u64 offset) {
    const RuntimeImageInfo& s = src.Info();
    const RuntimeImageInfo& d = dst.Info();
    ASSERT(s.layers == d.layers && std::min(s.levels, d.levels) == 1);
    // Zero row length and image height mean tightly packed rows and slices. The same region serves
    // both copies, so the destination receives the source's extent.
    vk::BufferImageCopy region{
        offset,
        0,
        0,
        {WithoutStencil(src.AspectMask()), 0, 0, s.layers},
        {0, 0, 0},
        {s.width, s.height, s.depth},
    };
    const u64 size = BufferImageCopySize(region, s.pixel_format);
    TransferPreamble(src, dst, Stage::eCopy, IsBufferAccessed(buffer, offset, size, false));
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    cmdbuf.copyImageToBuffer(src.Handle(), Layout::eTransferSrcOptimal, buffer.Handle(), region);
    // The second copy reads what the first one wrote in the same command buffer. This barrier
    // orders the two and makes the written bytes visible to the read.
    const vk::MemoryBarrier2 to_read{Stage::eCopy, AccessBit::eTransferWrite, Stage::eCopy,
                                     AccessBit::eTransferRead};
    cmdbuf.pipelineBarrier2({vk::DependencyFlagBits::eByRegion, to_read});
    // Only the aspect differs between the two halves: one side is colour and the other depth, and
    // each must name its own.
    region.imageSubresource.aspectMask = WithoutStencil(dst.AspectMask());
    cmdbuf.copyBufferToImage(buffer.Handle(), dst.Handle(), Layout::eTransferDstOptimal, region);
    MarkCopied(src, dst);
}

// Tries the cheapest route first, and the order of the tests matters because later ones rely on
// what earlier ones have taken. A 1-sample depth source and a 4-sample colour destination go
// through the buffer. A 4-sample colour source and a 4-sample depth destination fall through to
// the reinterpreting draw. A 4-sample depth source reaches CopyFromMsDepth. Pairs that match
// nothing are logged and left uncopied.
void Runtime::CopyColorAndDepth(RuntimeImage& src, RuntimeImage& dst) {
    const RuntimeImageInfo& s = src.Info();
    const RuntimeImageInfo& d = dst.Info();
    // Without maintenance8, Vulkan does not allow an image copy between colour and depth aspects,
    // so a mixed pair goes on to the routes below.
    if (s.num_samples == 1 && d.num_samples == 1 &&
        (instance.IsMaintenance8Supported() || s.is_depth == d.is_depth)) {
        CopyImage(src, dst);
        return;
    }
    // Colour and single-sample depth meet in a buffer. A multisampled colour
    // side passes through its single-sample backing: the blit helper's copy
    // keeps sample 0 of a source and gives a destination's texel to every
    // sample.
    const bool colour_to_depth = !s.is_depth && d.is_depth && d.num_samples == 1;
    const bool depth_to_colour = s.is_depth && s.num_samples == 1 && !d.is_depth;
    if (colour_to_depth || depth_to_colour) {
        // The whole image passes through the buffer: ask for what it needs
        // rather than a fixed size that a large image would overrun.
        const vk::BufferImageCopy whole{
            0, 0, 0, {WithoutStencil(src.AspectMask()), 0, 0, s.layers}, {0, 0, 0},
            {s.width, s.height, s.depth}};
        const u64 size = BufferImageCopySize(whole, s.pixel_format);
        // A size of zero comes from an empty extent or a format without a block size. Both tests
        // run before the staging request and before any backing is switched, so a skipped copy
        // changes nothing.
        if (size == 0 || size > instance.GetVk13Properties().maxBufferSize) {
            LOG_WARNING(Render_Vulkan, "Skipping colour and depth copy of {} bytes ({})", size,
                        vk::to_string(s.pixel_format));
            return;
        }
        // Texel-block and depth copies need 4-byte aligned offsets; 16 serves all.
        const StagingBufferRef staging_ref =
            staging.Request(size, VideoCore::MemoryType::DeviceLocal, 16);
        // The destination's old texels are dropped since the buffer replaces them; the source is
        // reduced with its contents kept. For a side that already has one sample the call does
        // nothing.
        SetBackingSamples(dst, 1, false);
        SetBackingSamples(src, 1, true);
        CopyImageWithBuffer(src, dst, *staging_ref.buffer, staging_ref.offset);
        // Returns a multisampled colour destination to its own sample count, with the new texels
        // carried over, hence true. The source stays on its single-sample backing until a later
        // call asks for another count.
        SetBackingSamples(dst, d.num_samples, true);
        return;
    }
    if (d.is_depth && d.num_samples > 1 && s.num_samples > 1 && !s.is_depth) {
        // The colour-to-depth draw reads one sample per texel: the copy into
        // a single-sample backing keeps sample 0.
        SetBackingSamples(src, 1, true);
    }
    // Single-sample depth destinations have been dealt with above for single-sample and colour
    // sources, so the destination here is multisampled. The second half of the test admits the
    // multisampled colour source that was just reduced to one sample.
    if (d.is_depth && (s.num_samples == 1 || (d.num_samples > 1 && !s.is_depth))) {
        scheduler.EndRendering();
        const bool src_barrier = Transit(src, Layout::eShaderReadOnlyOptimal,
                                         Stage::eFragmentShader, AccessBit::eShaderRead);
        // Depth can be written in the early or the late fragment tests, so both stages take part
        // in the barrier.
        const bool dst_barrier =
            Transit(dst, Layout::eDepthStencilAttachmentOptimal,
                    Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
                    AccessBit::eDepthStencilAttachmentWrite);
        if (src_barrier || dst_barrier) {
            FlushBarriers();
        }
        blit_helper.ReinterpretColorAsMsDepth(d.width, d.height, d.num_samples, s.pixel_format,
                                              d.pixel_format, src.Handle(), dst.Handle());
        return;
    }
    if (s.is_depth && s.num_samples > 1) {
        // A multisampled depth image has no single-sample backing and cannot
        // be copied to a buffer: a draw reads its samples.
        const vk::Format bits_format = DepthBitsFormat(s.pixel_format);
        // The width test uses the integer format, not the depth format. D32SfloatS8Uint maps to
        // R32Uint, whose 4 bytes match an R8G8B8A8 destination, whereas the stencil byte would
        // spoil a direct comparison.
        const bool same_width = bits_format != vk::Format::eUndefined &&
                                !d.is_block_compressed &&
                                vk::blockSize(bits_format) == vk::blockSize(d.pixel_format);
        if (d.is_depth || same_width) {
            CopyFromMsDepth(src, dst, d.is_depth ? d.pixel_format : bits_format);
            return;
        }
    }
    LOG_WARNING(Render_Vulkan, "Unimplemented depth overlap copy from {} ({} samples) to {} ({} "
                "samples)", vk::to_string(s.pixel_format), s.num_samples,
                vk::to_string(d.pixel_format), d.num_samples);
}

// Draws a multisampled depth image into a depth or colour destination. For colour, dst_format is
// the integer format of the same texel size, so the draw can write the depth bits through it
// without conversion.
void Runtime::CopyFromMsDepth(RuntimeImage& src, RuntimeImage& dst, vk::Format dst_format) {
    const RuntimeImageInfo& s = src.Info();
    const RuntimeImageInfo& d = dst.Info();
    // The draw writes every sample: the destination's old contents can go.
    SetBackingSamples(dst, d.num_samples, false);
    scheduler.EndRendering();
    const bool src_barrier = Transit(src, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                                     AccessBit::eShaderRead);
    // The attachment type decides layout, stage and access together; they have to agree with the
    // kind of attachment the draw uses.
    const bool dst_barrier =
        d.is_depth ? Transit(dst, Layout::eDepthStencilAttachmentOptimal,
                             Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
                             AccessBit::eDepthStencilAttachmentWrite)
                   : Transit(dst, Layout::eColorAttachmentOptimal, Stage::eColorAttachmentOutput,
                             AccessBit::eColorAttachmentWrite);
    if (src_barrier || dst_barrier) {
        FlushBarriers();
    }
    // The count handed to the draw is the one chosen from those the destination supports, the same
    // mapping SetBackingSamples uses when it switches a backing.
    const vk::SampleCountFlagBits samples =
        LiverpoolToVK::NumSamples(d.num_samples, dst.SupportedSamples());
    // Texels past the source's edge stay as they were rather than read out of bounds.
    blit_helper.CopyFromMsDepth(std::min(s.width, d.width), std::min(s.height, d.height),
                                static_cast<u32>(samples), s.pixel_format, dst_format,
                                d.is_depth, src.Handle(), dst.Handle());
    MarkCopied(src, dst);
}

// Gives the unsigned integer format that holds the depth bits of one texel. Stencil is left out,
// so both D32 formats give R32Uint. eUndefined tells the caller that no such format is available.
vk::Format DepthBitsFormat(vk::Format depth_format) {
    switch (depth_format) {
    case vk::Format::eD16Unorm:
        return vk::Format::eR16Uint;
    case vk::Format::eD32Sfloat:
    case vk::Format::eD32SfloatS8Uint:
        return vk::Format::eR32Uint;
    default:
        return vk::Format::eUndefined;
    }
}

// Copies the source's level 0 into one mip of the destination, starting at the given layer. The
// asserts require the source to have exactly the size and pitch of that mip.
void Runtime::CopyMip(RuntimeImage& src, RuntimeImage& dst, u32 mip, u32 layer) {
    const RuntimeImageInfo& s = src.Info();
    const RuntimeImageInfo& d = dst.Info();
    // A shift of 2 turns texels into 4x4 blocks, so a compressed image can be compared with an
    // uncompressed one that stores a block per texel. For a compressed 512-wide destination at mip
    // 1, 512 >> (1 + 2) is 64, which matches an uncompressed source 64 texels wide.
    const u32 ss = s.is_block_compressed ? 2 : 0;
    const u32 sd = d.is_block_compressed ? 2 : 0;
    ASSERT((s.width >> ss) == std::max(1u, d.width >> (mip + sd)));
    ASSERT(std::max(1u, d.height >> (mip + sd)) == (s.height >> ss));
    // The bound on mip is tested first, so the && keeps mip_pitch from being indexed past its end.
    ASSERT(mip < d.mip_pitch.size() &&
           std::max(1u, d.mip_pitch[mip] >> sd) == (s.pitch >> ss));
    const auto [ls, ld] = SanitizeCopyLayers(LayersOf(s), LayersOf(d), s.depth);
    const vk::ImageCopy region{
        {src.AspectMask(), 0, 0, ls},
        {0, 0, 0},
        {src.AspectMask(), mip, layer, ld},
        {0, 0, 0},
        {s.width, s.height, s.depth},
    };
    // The destination's contents are kept as well, because only one mip is replaced and the others
    // must survive.
    SetBackingSamples(dst, d.num_samples, true);
    SetBackingSamples(src, s.num_samples, true);
    TransferPreamble(src, dst, Stage::eCopy);
    scheduler.CommandBuffer().copyImage(src.Handle(), Layout::eTransferSrcOptimal, dst.Handle(),
                                        Layout::eTransferDstOptimal, region);
    MarkCopied(src, dst);
}

// Copies mip 0 of the layers in range; the range's mip and aspect fields are not used. The extent
// is the destination's, so the source must be at least that large.
void Runtime::CopyDepthStencil(RuntimeImage& src, RuntimeImage& dst,
                               const vk::ImageSubresourceRange& range) {
    TransferPreamble(src, dst, Stage::eCopy);
    // Only aspects present on both sides are named. A depth and stencil image paired with a
    // depth-only one therefore copies depth alone.
    const vk::ImageAspectFlags aspect = src.AspectMask() & dst.AspectMask();
    const vk::ImageCopy region{
        {aspect, 0, range.baseArrayLayer, range.layerCount},
        {0, 0, 0},
        {aspect, 0, range.baseArrayLayer, range.layerCount},
        {0, 0, 0},
        {dst.Info().width, dst.Info().height, 1},
    };
    scheduler.CommandBuffer().copyImage(src.Handle(), Layout::eTransferSrcOptimal, dst.Handle(),
                                        Layout::eTransferDstOptimal, region);
    MarkWritten(dst);
}

void Runtime::ClearImage(RuntimeImage& image, const vk::ImageSubresourceRange& range,
                         const vk::ClearValue& value) {
    scheduler.EndRendering();
    // Passing the range limits the transition to the subresources being cleared, so the others
    // keep their layout and contents.
    if (Transit(image, Layout::eTransferDstOptimal, Stage::eClear, AccessBit::eTransferWrite,
                range)) {
        FlushBarriers();
    }
    // The range is rebuilt with the colour aspect, whatever aspect the caller gave, as
    // clearColorImage accepts only colour. For the same reason only value.color is read.
    const vk::ImageSubresourceRange color_range{vk::ImageAspectFlagBits::eColor, range.baseMipLevel,
                                                range.levelCount, range.baseArrayLayer,
                                                range.layerCount};
    scheduler.CommandBuffer().clearColorImage(image.Handle(), Layout::eTransferDstOptimal,
                                              value.color, color_range);
    MarkWritten(image);
}

// Writes a single-sample result into the destination's mip 0. The two ranges supply only their
// first layers; the layer counts come from the images and are cut to the smaller one when both are
// 2D.
void Runtime::ResolveImage(RuntimeImage& src, RuntimeImage& dst,
                           const vk::ImageSubresourceRange& src_range,
                           const vk::ImageSubresourceRange& dst_range) {
    SetBackingSamples(dst, 1, false);
    // The backing's count decides, not the count in Info(), because an earlier call may have left
    // the source on a single-sample backing. Vulkan requires a multisampled source for a resolve,
    // so a single-sample one is copied, and the barrier's stage follows that choice.
    const bool single = src.BackingSamples() == 1;
    TransferPreamble(src, dst, single ? Stage::eCopy : Stage::eResolve);
    const auto [ls, ld] = SanitizeCopyLayers(LayersOf(src.Info()), LayersOf(dst.Info()), 1);
    const vk::ImageCopy region{
        {vk::ImageAspectFlagBits::eColor, 0, src_range.baseArrayLayer, ls},
        {0, 0, 0},
        {vk::ImageAspectFlagBits::eColor, 0, dst_range.baseArrayLayer, ld},
        {0, 0, 0},
        {src.Info().width, src.Info().height, 1},
    };
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    if (single) {
        cmdbuf.copyImage(src.Handle(), Layout::eTransferSrcOptimal, dst.Handle(),
                         Layout::eTransferDstOptimal, region);
    } else {
        const vk::ImageResolve resolve{region.srcSubresource, region.srcOffset,
                                       region.dstSubresource, region.dstOffset, region.extent};
        cmdbuf.resolveImage(src.Handle(), Layout::eTransferSrcOptimal, dst.Handle(),
                            Layout::eTransferDstOptimal, resolve);
    }
    MarkWritten(dst);
}

// Switches an image to its backing with the requested sample count. It does nothing if the image
// has no backing or already has that count, so callers need not check first. With copy false the
// old texels are not carried over and the caller must overwrite the image; with copy true a draw
// transfers them.
void Runtime::SetBackingSamples(RuntimeImage& image, u32 num_samples, bool copy) {
    if (!image.HasBacking() || image.BackingSamples() == num_samples) {
        return;
    }
    const RuntimeImageInfo& info = image.Info();
    ASSERT_MSG(!info.is_depth, "Swapping samples is only valid for color images");
    const vk::SampleCountFlagBits samples =
        LiverpoolToVK::NumSamples(num_samples, image.SupportedSamples());
    if (!copy) {
        image.SwitchBacking(num_samples, samples);
        return;
    }
    scheduler.EndRendering();
    // The transfer draw covers one level and one layer, so a larger image may only be switched
    // without a copy.
    ASSERT(info.levels == 1 && info.layers == 1);
    // The handle and the old sample state are read before SwitchBacking, because afterwards the
    // image answers for the new backing. The transition for the old one is queued first for the
    // same reason; its result is ignored since the flush below is unconditional.
    const vk::Image old_image = image.Handle();
    const bool old_msaa = image.BackingSamples() > 1;
    (void)Transit(image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                  AccessBit::eShaderRead);
    // From here Handle() is the new backing. Its barrier is written by hand, waiting on all
    // earlier commands and starting from an undefined layout.
    image.SwitchBacking(num_samples, samples);
    // The new backing's old contents are discarded: the draw overwrites it.
    pending_image_barriers.push_back(vk::ImageMemoryBarrier2{
        Stage::eAllCommands,
        AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
        Stage::eColorAttachmentOutput,
        AccessBit::eColorAttachmentRead | AccessBit::eColorAttachmentWrite,
        Layout::eUndefined,
        Layout::eColorAttachmentOptimal,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        image.Handle(),
        {image.AspectMask(), 0, 1, 0, info.layers},
    });
    FlushBarriers();
    blit_helper.CopyBetweenMsImages(info.width, info.height, static_cast<u32>(samples),
                                    info.pixel_format, old_msaa, old_image, image.Handle());
    // The barrier above bypassed Transit, so the state is recorded here. Later transitions then
    // start from the colour attachment layout the draw left behind.
    image.SetState(Stage::eColorAttachmentOutput,
                   AccessBit::eColorAttachmentRead | AccessBit::eColorAttachmentWrite,
                   Layout::eColorAttachmentOptimal);
}

// Counts the bytes from the region's first block to the end of its last one, without padding after
// the final row. For a 4x4 block format of 8 bytes, a 16x8 region with a row length of 32 is 4 by
// 2 blocks with 8 blocks per row: 8 * (4 + 8 * 1) = 96 bytes, not 128.
u64 BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format) {
    const u64 block_size = vk::blockSize(format);
    const std::array<u8, 3> extent = vk::blockExtent(format);
    // A zero extent is replaced by 1 so that the divisions below stay defined.
    const u64 bw = extent[0] != 0 ? extent[0] : 1;
    const u64 bh = extent[1] != 0 ? extent[1] : 1;
    const u64 width = region.imageExtent.width;
    const u64 height = region.imageExtent.height;
    // Layers follow each other in the buffer just as slices do, so both multiply into one count.
    // The 64-bit type matters: 16384 x 16384 texels of 16 bytes come to 4 GiB, which no longer
    // fits in 32 bits.
    const u64 depth = u64{region.imageExtent.depth} * region.imageSubresource.layerCount;
    // Besides giving empty regions a size of 0, this keeps blocks_high - 1 and depth - 1 from
    // wrapping around in the formula below.
    if (block_size == 0 || width == 0 || height == 0 || depth == 0) {
        return 0;
    }
    // In Vulkan a row length or image height of zero means tightly packed, so the region's own
    // size takes its place.
    const u64 row_length = region.bufferRowLength != 0 ? region.bufferRowLength : width;
    const u64 image_height = region.bufferImageHeight != 0 ? region.bufferImageHeight : height;
    const u64 blocks_wide = (width + bw - 1) / bw;
    const u64 blocks_high = (height + bh - 1) / bh;
    return block_size *
           (blocks_wide + row_length / bw * (blocks_high - 1 + image_height / bh * (depth - 1)));
}

namespace {

enum class CopyClass { D1, D2, D3 };

[[nodiscard]] CopyClass ClassOf(vk::ImageType type) {
    switch (type) {
    case vk::ImageType::e1D:
        return CopyClass::D1;
    case vk::ImageType::e2D:
        return CopyClass::D2;
    case vk::ImageType::e3D:
        return CopyClass::D3;
    }
    UNREACHABLE_MSG("Unexpected image type {}", static_cast<u32>(type));
}

// A 3D image has exactly one array layer in Vulkan; its slices are addressed through the copy's
// depth. Any other count is logged and replaced by 1.
[[nodiscard]] u32 ThreeDSourceLayers(u32 s) {
    if (s != 1) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 3D source layers {} to 1.", s);
    }
    return 1;
}

[[nodiscard]] u32 ThreeDDestinationLayers(u32 d) {
    if (d != 1) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 3D destination layers {} to 1.", d);
    }
    return 1;
}

[[nodiscard]] std::pair<u32, u32> MinimumLayers(u32 s, u32 d) {
    if (s != d) {
        LOG_WARNING(Render_Vulkan,
                    "Coercing copy source layers {} and destination layers {} to minimum.", s, d);
    }
    const u32 m = std::min(s, d);
    return {m, m};
}

} // namespace

// Returns the source and destination layer counts a copy may use. Depth is the slice count of the
// volume at the mip being copied, and matters only between 2D and 3D images. A volume of depth 4
// copied to a 6-layer array gives {1, 4}; the reverse direction gives {4, 1}. Mismatches are
// logged and reduced, never refused.
std::pair<u32, u32> SanitizeCopyLayers(const CopyLayers& src, const CopyLayers& dst, u32 depth) {
    const u32 s = src.layers;
    const u32 d = dst.layers;
    const CopyClass from = ClassOf(src.type);
    const CopyClass to = ClassOf(dst.type);
    if (from == CopyClass::D3) {
        const u32 ls = ThreeDSourceLayers(s);
        switch (to) {
        case CopyClass::D1:
            return {ls, d};
        case CopyClass::D2:
            // Slices become layers: no more than the array has, nor the volume.
            if (depth != d) {
                LOG_WARNING(Render_Vulkan,
                            "Coercing copy 2D destination layers {} and 3D source depth {} to "
                            "minimum.",
                            d, depth);
            }
            return {ls, std::min(d, depth)};
        case CopyClass::D3:
            return {ls, ThreeDDestinationLayers(d)};
        }
    }
    // The source is 1D or 2D here, as every 3D source has returned above. A 1D source keeps its
    // layer count, while a 2D one is limited to the slices available.
    if (to == CopyClass::D3) {
        const u32 ld = ThreeDDestinationLayers(d);
        if (from == CopyClass::D1) {
            return {s, ld};
        }
        if (depth != s) {
            LOG_WARNING(Render_Vulkan,
                        "Coercing copy 2D source layers {} and 3D destination depth {} to minimum.",
                        s, depth);
        }
        return {std::min(s, depth), ld};
    }
    if (from == to) {
        return MinimumLayers(s, d);
    }
    // 1D against 2D: both counts as they stand.
    return {s, d};
}

} // namespace Vulkan
