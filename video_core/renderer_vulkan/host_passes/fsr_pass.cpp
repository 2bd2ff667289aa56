/*
 * Upscales a picture with compute shaders in one or two dispatches and computes the constants
 * those shaders take. Create builds the sampler, layouts and pipelines once and fills a ring of
 * empty slots, so it has to run before Render. Render either hands its input straight back or
 * takes the next slot, rebuilds that slot's images if they are stale, and records the EASU
 * dispatch plus, when sharpening is on, an RCAS dispatch that reads EASU's result. A change of
 * output size marks the slots stale through ResizeAndInvalidate, and CreateImages replaces them
 * one at a time as their turn comes.
 */
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "video_core/renderer_vulkan/host_passes/color_barrier.h"
#include "video_core/renderer_vulkan/host_passes/host_label.h"
#include "video_core/renderer_vulkan/host_shaders/fsr_easu_comp.h"
#include "video_core/renderer_vulkan/host_shaders/fsr_rcas_comp.h"
#include "video_core/renderer_vulkan/vk_host_pipeline.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan::HostPasses {

namespace {

// One group of 64 lanes covers a 16 x 16 output tile.
constexpr u32 kTileSize = 16;

// The float-to-half tables, indexed by a float's sign and exponent (its top
// nine bits): the half bits of 2^exponent and the right shift that brings
// the float's 23 mantissa bits to the half's.
struct HalfTables {
    // The shifted mantissa is added to this value; entries 256 to 511 are for negative floats and
    // already carry the half's sign bit.
    std::array<u16, 512> base;
    std::array<u8, 512> shift;
};

// Visits the 256 float exponent codes and fills two entries for each, one per sign. The code i
// stands for the exponent i - 127, so 1.0f, with code 127, is handled as e = 0.
constexpr HalfTables MakeHalfTables() {
    HalfTables tables{};
    for (int i = 0; i < 256; ++i) {
        const int e = i - 127;
        u16 base = 0;
        u8 shift = 0;
        if (e < -24) {
            // Below the smallest half denormal: zero.
            base = 0x0000;
            // The mantissa has 23 bits, so a shift of 24 clears it whatever it holds and the
            // result is exactly the base.
            shift = 24;
        } else if (e < -14) {
            // A half denormal: the implicit bit moves into the mantissa.
            base = static_cast<u16>(0x0400 >> (-e - 14));
            // For e = -15 the base is 0x0400 >> 1 = 0x0200 and the shift is 14; for e = -24 they
            // are 1 and 23, which leaves the smallest half denormal.
            shift = static_cast<u8>(-e - 1);
        } else if (e <= 15) {
            // The half's exponent bias is 15: e = 0 gives 0x3C00, which is 1.0, and e = 15 gives
            // 0x7800, the largest finite exponent.
            base = static_cast<u16>((e + 15) << 10);
            shift = 13;
        } else if (e < 128) {
            // Beyond the half range: infinity.
            base = 0x7C00;
            // Dropping the mantissa matters here: any bit left over would turn the infinity
            // pattern 0x7C00 into a NaN.
            shift = 24;
        } else {
            // Infinity and NaN keep their mantissa's top bits.
            base = 0x7C00;
            shift = 13;
        }
        tables.base[i] = base;
        // The float's sign is bit 8 of the index, so the negative twin lies 256 entries further on
        // and differs just in the half's sign bit.
        tables.base[i + 256] = static_cast<u16>(base | 0x8000);
        tables.shift[i] = shift;
        tables.shift[i + 256] = shift;
    }
    return tables;
}

// Evaluated at compile time, so HalfFromFloat can be called at any point of the program's
// start-up.
constexpr HalfTables kHalfTables = MakeHalfTables();

// Reinterprets the bits without converting the number, because FsrConstants stores floats in
// 32-bit integer words: 1.0f becomes 0x3F800000 and not 1.
u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

float Rcp(float value) {
    return 1.0f / value;
}

} // namespace

// For 0.75f the bits are 0x3F400000: the index is 126, the base 0x3800 and the shift 13, so the
// mantissa 0x400000 adds 0x200 and the result is 0x3A00.
u16 HalfFromFloat(float value) {
    const u32 bits = Bits(value);
    const u32 index = bits >> 23;
    // A 32-bit value shifted right by 23 is at most 511, so the index cannot leave the tables.
    return static_cast<u16>(kHalfTables.base[index] + ((bits & 0x7FFFFF) >> kHalfTables.shift[index]));
}

// Rounds up so that a partial tile at the right or bottom edge still gets a group: 1920 x 1080
// gives 120 x 68, the last row covering the remaining 8 lines.
vk::Extent2D FsrGroupCount(vk::Extent2D output_size) {
    return {(output_size.width + kTileSize - 1) / kTileSize,
            (output_size.height + kTileSize - 1) / kTileSize};
}

FsrConstants FsrEasuCon(vk::Extent2D input_size, vk::Extent2D output_size, bool square) {
    const float iw = static_cast<float>(input_size.width);
    const float ih = static_cast<float>(input_size.height);
    const float ow = static_cast<float>(output_size.width);
    const float oh = static_cast<float>(output_size.height);
    FsrConstants con{};
    // Scale and offset from output pixels to input texels, measured between pixel centres. Going
    // from 960 x 540 to 1920 x 1080 gives a scale of 0.5 and an offset of 0.5 * 0.5 - 0.5 = -0.25
    // on both axes.
    con.const0 = {Bits(iw * Rcp(ow)), Bits(ih * Rcp(oh)), Bits(0.5f * iw * Rcp(ow) - 0.5f),
                  Bits(0.5f * ih * Rcp(oh) - 0.5f)};
    // From here to const3 the values are offsets of one, two or four input texels in normalised
    // texture coordinates, so they depend on the input size alone.
    con.const1 = {Bits(Rcp(iw)), Bits(Rcp(ih)), Bits(Rcp(iw)), Bits(-Rcp(ih))};
    con.const2 = {Bits(-Rcp(iw)), Bits(2.0f * Rcp(ih)), Bits(Rcp(iw)), Bits(2.0f * Rcp(ih))};
    con.const3 = {Bits(0.0f), Bits(4.0f * Rcp(ih)), Bits(0.0f), Bits(0.0f)};
    con.sample = {square ? 1u : 0u, 0, 0, 0};
    return con;
}

// Attenuation 0 gives full sharpness 1.0 and each further stop halves it: 1.0 gives 0.5, whose
// half is 0x3800, so the packed word is 0x38003800.
FsrConstants FsrRcasCon(float attenuation, bool square) {
    const float sharpness = std::exp2(-attenuation);
    const u32 half = HalfFromFloat(sharpness);
    FsrConstants con{};
    con.const0 = {Bits(sharpness), half | (half << 16), 0, 0};
    con.sample = {square ? 1u : 0u, 0, 0, 0};
    return con;
}

// Creates the size-independent objects. The slots start without images and with their stale flag
// set, since the output size is not known until Render is called.
void FsrPass::Create(vk::Device device_, MemoryAllocator* allocator, u32 count) {
    device = device_;
    image_count = count;

    sampler = CreateLinearClampSampler(device, "fsr sampler");

    // The layout binding below keeps a pointer to this local, so it has to stay alive until the
    // descriptor set layout has been created.
    const vk::Sampler immutable_sampler = *sampler;
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eSampler, 1,
                                       vk::ShaderStageFlagBits::eCompute, &immutable_sampler},
    };
    descriptor_set_layout =
        CreatePushDescriptorSetLayout(device, bindings, "fsr descriptor set layout");

    // The range must span the whole of FsrConstants, because both dispatches push the entire
    // struct.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0,
                                           sizeof(FsrConstants)};
    pipeline_layout = CreateHostPipelineLayout(device, *descriptor_set_layout, {&push_range, 1},
                                               "fsr pipeline layout");

    // Both modules are destroyed when Create returns, which Vulkan allows once the pipelines made
    // from them exist.
    const vk::UniqueShaderModule easu_module =
        CreateHostShaderModule(device, FSR_EASU_COMP, "fsr.comp [EASU]");
    const vk::UniqueShaderModule rcas_module =
        CreateHostShaderModule(device, FSR_RCAS_COMP, "fsr.comp [RCAS]");
    easu_pipeline =
        CreateHostComputePipeline(device, *easu_module, *pipeline_layout, "fsr easu pipeline");
    rcas_pipeline =
        CreateHostComputePipeline(device, *rcas_module, *pipeline_layout, "fsr rcas pipeline");

    images.clear();
    // Reserving up front keeps emplace_back from reallocating and moving the slots already built.
    images.reserve(count);
    for (u32 i = 0; i < count; ++i) {
        Img& slot = images.emplace_back(device, allocator);
        slot.number = static_cast<u8>(i);
    }
}

// Records the work and returns a view; nothing has run on the GPU when it returns. Create must
// have been called with a count above zero, since a ring slot is indexed without a check.
vk::ImageView FsrPass::Render(vk::CommandBuffer cmdbuf, vk::ImageView input,
                              vk::Extent2D input_size, vk::Extent2D output_size, Settings settings,
                              bool hdr) {
    if (!settings.fsr_enabled) {
        return input;
    }
    // Skipped only if neither side grows: an input of 1920 x 1080 for an output of 1920 x 1200 is
    // still processed.
    if (input_size.width >= output_size.width && input_size.height >= output_size.height) {
        return input;
    }
    if (output_size.width != output_extent.width || output_size.height != output_extent.height) {
        ResizeAndInvalidate(output_size.width, output_size.height);
    }
    Img& slot = images[next_image];
    // Steps round the ring, 0, 1, 2, 0 for three slots. The early returns above do not use up a
    // slot.
    next_image = next_image + 1 < images.size() ? next_image + 1 : 0;
    // Only this slot is rebuilt; the others keep their old images until their own turn, as earlier
    // frames may still be reading them. Work recorded with this slot before must have finished,
    // because its views are destroyed here.
    if (slot.stale) {
        CreateImages(slot);
    }

    const ScopedHostLabel label{cmdbuf, "Host/FSR"};
    const vk::Extent2D groups = FsrGroupCount(output_extent);

    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    using Layout = vk::ImageLayout;
    const bool rcas = settings.rcas_enabled;
    // Without RCAS the first dispatch is also the last, so it writes the output image directly and
    // the intermediary stays unused.
    const vk::Image easu_image = rcas ? *slot.intermediary_image : *slot.output_image;
    const vk::ImageView easu_view = rcas ? *slot.intermediary_view : *slot.output_view;

    // The squaring belongs to the last stage, so EASU does it only when RCAS does not follow;
    // otherwise it would be applied twice.
    const FsrConstants easu_con = FsrEasuCon(input_size, output_extent, hdr && !rcas);
    const vk::ImageMemoryBarrier2 easu_barrier =
        ColorBarrier(easu_image, Layout::eUndefined, Layout::eGeneral, Stage::eComputeShader,
                     Access::eShaderRead, Stage::eComputeShader, Access::eShaderWrite);
    // Leaving the undefined layout discards the old contents, which costs nothing as the dispatch
    // rewrites the full image.
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, easu_barrier});

    // Binding 2 is also the layout's immutable sampler; it is written all the
    // same, since some drivers read pushed sampler bindings only from writes.
    const auto dispatch = [&](vk::Pipeline pipeline, vk::ImageView source, vk::ImageView target,
                              const FsrConstants& con) {
        // Both passes share one pipeline layout and group count, so a pass differs just in
        // pipeline, source, target and constants.
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        const vk::DescriptorImageInfo source_info{nullptr, source, Layout::eShaderReadOnlyOptimal};
        const vk::DescriptorImageInfo target_info{nullptr, target, Layout::eGeneral};
        const vk::DescriptorImageInfo sampler_info{*sampler, nullptr, Layout::eUndefined};
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &source_info},
            vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &target_info},
            vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eSampler, &sampler_info},
        };
        // Push descriptors are recorded into the command buffer itself, so no descriptor set has
        // to be kept per frame and the local infos may go out of scope.
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0, writes);
        cmdbuf.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0,
                             sizeof(FsrConstants), &con);
        cmdbuf.dispatch(groups.width, groups.height, 1);
    };
    dispatch(*easu_pipeline, input, easu_view, easu_con);

    if (rcas) {
        // The first barrier makes EASU's writes visible to RCAS and moves the intermediary to the
        // layout its sampled descriptor names; the second readies the output image for storage
        // writes.
        const std::array barriers{
            ColorBarrier(*slot.intermediary_image, Layout::eGeneral, Layout::eShaderReadOnlyOptimal,
                         Stage::eComputeShader, Access::eShaderStorageWrite, Stage::eComputeShader,
                         Access::eShaderRead),
            ColorBarrier(*slot.output_image, Layout::eUndefined, Layout::eGeneral,
                         Stage::eTopOfPipe, Access::eNone, Stage::eComputeShader,
                         Access::eShaderStorageWrite),
        };
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
        const FsrConstants rcas_con = FsrRcasCon(settings.rcas_attenuation, hdr);
        dispatch(*rcas_pipeline, *slot.intermediary_view, *slot.output_view, rcas_con);
    }

    // On either path the output image is in the general layout here, so one barrier serves both.
    // The wide destination stage lets the caller sample the image from whichever stage it likes.
    const vk::ImageMemoryBarrier2 closing =
        ColorBarrier(*slot.output_image, Layout::eGeneral, Layout::eShaderReadOnlyOptimal,
                     Stage::eComputeShader, Access::eShaderStorageWrite, Stage::eAllCommands,
                     Access::eShaderRead);
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, closing});
    return *slot.output_view;
}

// Touches no Vulkan object; it records the new size and leaves the rebuilding to the Render call
// that reaches each slot.
void FsrPass::ResizeAndInvalidate(u32 width, u32 height) {
    output_extent = vk::Extent2D{width, height};
    for (Img& slot : images) {
        slot.stale = true;
    }
}

void FsrPass::CreateImages(Img& slot) const {
    slot.stale = false;
    // The views go before their images, so no view is left referring to a destroyed image.
    slot.intermediary_view.reset();
    slot.output_view.reset();
    slot.intermediary_image.Destroy();
    slot.output_image.Destroy();

    vk::ImageCreateInfo image_info{
        {},
        vk::ImageType::e2D,
        vk::Format::eR16G16B16A16Sfloat,
        vk::Extent3D{output_extent.width, output_extent.height, 1},
        1,
        1,
        vk::SampleCountFlagBits::e1,
        vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage,
        vk::SharingMode::eExclusive,
    };
    slot.intermediary_image.Create(image_info);
    SetObjectName(device, *slot.intermediary_image, "FSR Intermediary Image #{}", slot.number);
    // The same create info is reused, so this wider usage has to be set after the intermediary
    // image is created. It lets the output also be copied from or drawn to.
    image_info.usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
                       vk::ImageUsageFlagBits::eStorage |
                       vk::ImageUsageFlagBits::eColorAttachment;
    slot.output_image.Create(image_info);
    SetObjectName(device, *slot.output_image, "FSR Output Image #{}", slot.number);

    vk::ImageViewCreateInfo view_info{{},
                                      *slot.intermediary_image,
                                      vk::ImageViewType::e2D,
                                      vk::Format::eR16G16B16A16Sfloat,
                                      {},
                                      {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    slot.intermediary_view = Check<"create fsr intermediary image view">(
        device.createImageViewUnique(view_info));
    SetObjectName(device, *slot.intermediary_view, "FSR Intermediary ImageView #{}", slot.number);
    view_info.image = *slot.output_image;
    slot.output_view =
        Check<"create fsr output image view">(device.createImageViewUnique(view_info));
    SetObjectName(device, *slot.output_view, "FSR Output ImageView #{}", slot.number);
}

} // namespace Vulkan::HostPasses
