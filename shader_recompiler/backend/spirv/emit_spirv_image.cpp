/*
 * Emits SPIR-V for image sampling, gathering, queries, reads and writes. Each emitter looks up its
 * texture from the handle, collects optional arguments such as bias, lod, gradients and offset in
 * an ImageOperands, and passes its mask and ids to the instruction. Texel results leave as four
 * floats: integer texels are bitcast, and depth comparisons are padded with zeros.
 */
#include <boost/container/static_vector.hpp>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {
namespace {

// Image operands in the order of their mask bits.
struct ImageOperands {
    // SPIR-V expects the operand ids in ascending order of their mask bits, and nothing sorts them
    // here. Callers must therefore add Bias, Lod or Grad before an offset, and Sample last.
    void Add(spv::ImageOperandsMask bit, Id value) {
        mask |= static_cast<u32>(bit);
        operands.push_back(value);
    }
    // For operands that take two ids under a single bit, as Grad does with its x and y
    // derivatives.
    void Add(spv::ImageOperandsMask bit, Id value1, Id value2) {
        mask |= static_cast<u32>(bit);
        operands.push_back(value1);
        operands.push_back(value2);
    }

    // Adds a texel offset as a constant where possible, since ConstOffset requires a constant
    // instruction. An empty offset adds nothing.
    void AddOffset(EmitContext& ctx, const IR::Value& offset, bool can_use_runtime_offsets) {
        if (offset.IsEmpty()) {
            return;
        }
        // A single immediate is a one-dimensional offset. Its raw bits are read as signed, so
        // 0xFFFFFFFF means -1.
        if (offset.IsImmediate()) {
            Add(spv::ImageOperandsMask::ConstOffset,
                ctx.Constant(ctx.s32_types[0], static_cast<s32>(offset.RawU32())));
            return;
        }
        IR::Inst* const inst = offset.Inst();
        // A vector built from immediates is still an ordinary instruction, whose result does not
        // count as a constant. Its parts are therefore rebuilt as a constant composite. Other
        // opcodes with immediate arguments fall through to the run-time path.
        if (inst->AreAllArgsImmediates()) {
            const auto op = inst->GetOpcode();
            if (op == IR::Opcode::CompositeConstructU32x2 ||
                op == IR::Opcode::CompositeConstructU32x3) {
                const std::size_t n = op == IR::Opcode::CompositeConstructU32x2 ? 2 : 3;
                Id parts[3];
                for (std::size_t i = 0; i < n; ++i) {
                    parts[i] = ctx.Constant(ctx.s32_types[0],
                                            static_cast<s32>(inst->Arg(i).RawU32()));
                }
                Add(spv::ImageOperandsMask::ConstOffset,
                    ctx.ConstantComposite(ctx.s32_types[n - 1], SpvAsm::Span<Id>(parts, n)));
                return;
            }
        }
        // Only the gather emitters allow an offset computed at run time. For the rest it is
        // dropped with a warning and the sample is taken without it.
        if (can_use_runtime_offsets) {
            Add(spv::ImageOperandsMask::Offset, ctx.Def(offset));
        } else {
            LOG_WARNING(Render_Vulkan,
                        "Runtime offset provided to unsupported image sample instruction");
        }
    }

    // An empty mask becomes nullopt, so that the instruction carries no operand mask at all.
    std::optional<spv::ImageOperandsMask> Mask() const {
        if (mask == 0) {
            return std::nullopt;
        }
        return static_cast<spv::ImageOperandsMask>(mask);
    }
    // For explicit-lod sampling, where the mask is not optional. The caller must have added Lod or
    // Grad already.
    spv::ImageOperandsMask RequiredMask() const {
        return static_cast<spv::ImageOperandsMask>(mask);
    }
    // The span points into `operands`, so this object must outlive the instruction call that uses
    // it.
    SpvAsm::Span<Id> Ids() const {
        return SpvAsm::Span<Id>(operands.data(), operands.size());
    }

    u32 mask = 0;
    // The fullest case here is Grad with its two ids plus an offset, three in all.
    boost::container::static_vector<Id, 4> operands;
};

// The handle packs the image index into its low 16 bits and the sampler index into the high ones:
// 0x00030005 is images[5] with samplers[3]. The combined value is built anew for each use, because
// SPIR-V requires it to be consumed in the block that creates it.
Id SampledImage(EmitContext& ctx, u32 handle) {
    const TextureDefinition& texture = ctx.images[handle & 0xFFFF];
    const Id image = ctx.OpLoad(texture.image_type, texture.id);
    const Id sampler = ctx.OpLoad(ctx.sampler_type, ctx.samplers[handle >> 16]);
    return ctx.OpSampledImage(texture.sampled_type, image, sampler);
}

// Integer texels keep their bits and only change type, since the callers' result is always a float
// vector.
Id ToFloat4(EmitContext& ctx, const TextureDefinition& texture, Id texel) {
    return texture.is_integer ? ctx.OpBitcast(ctx.f32_types[3], texel) : texel;
}

// A depth comparison gives one scalar, which goes into x with zeros after it, to match the
// four-component shape of other samples.
Id DepthResult(EmitContext& ctx, const TextureDefinition& texture, Id depth) {
    if (texture.is_integer) {
        depth = ctx.OpBitcast(ctx.f32_types[0], depth);
    }
    return ctx.OpCompositeConstruct(ctx.f32_types[3], depth, ctx.f32_zero, ctx.f32_zero,
                                    ctx.f32_zero);
}

// Bias (when given), then the offset, for the implicit-lod samples.
ImageOperands BiasOperands(EmitContext& ctx, Id bias, const IR::Value& offset) {
    ImageOperands operands;
    if (bias.IsValid()) {
        operands.Add(spv::ImageOperandsMask::Bias, bias);
    }
    operands.AddOffset(ctx, offset, false);
    return operands;
}

// Lod, then the offset, for the explicit-lod samples: they need a Lod, level
// 0 when none is given.
ImageOperands LodOperands(EmitContext& ctx, Id lod, const IR::Value& offset) {
    ImageOperands operands;
    operands.Add(spv::ImageOperandsMask::Lod, lod.IsValid() ? lod : ctx.f32_zero);
    operands.AddOffset(ctx, offset, false);
    return operands;
}

} // namespace

// An invalid `bias` id means that no bias was given. If there is no offset either, the sample is
// emitted without operands.
Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id bias,
                              const IR::Value& offset) {
    const TextureDefinition& texture = ctx.images[handle & 0xFFFF];
    const Id sampled = SampledImage(ctx, handle);
    const ImageOperands operands = BiasOperands(ctx, bias, offset);
    return ToFloat4(ctx, texture,
                    ctx.OpImageSampleImplicitLod(texture.data_types[3], sampled, coords,
                                                 operands.Mask(), operands.Ids()));
}

Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id lod,
                              const IR::Value& offset) {
    const TextureDefinition& texture = ctx.images[handle & 0xFFFF];
    const Id sampled = SampledImage(ctx, handle);
    const ImageOperands operands = LodOperands(ctx, lod, offset);
    return ToFloat4(ctx, texture,
                    ctx.OpImageSampleExplicitLod(texture.data_types[3], sampled, coords,
                                                 operands.RequiredMask(), operands.Ids()));
}

Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id dref,
                                  Id bias, const IR::Value& offset) {
    const TextureDefinition& texture = ctx.images[handle & 0xFFFF];
    const Id sampled = SampledImage(ctx, handle);
    const ImageOperands operands = BiasOperands(ctx, bias, offset);
    return DepthResult(ctx, texture,
                       ctx.OpImageSampleDrefImplicitLod(texture.data_types[0], sampled, coords,
                                                        dref, operands.Mask(), operands.Ids()));
}

Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id dref,
                                  Id lod, const IR::Value& offset) {
    const TextureDefinition& texture = ctx.images[handle & 0xFFFF];
    const Id sampled = SampledImage(ctx, handle);
    const ImageOperands operands = LodOperands(ctx, lod, offset);
    return DepthResult(ctx, texture,
                       ctx.OpImageSampleDrefExplicitLod(texture.data_types[0], sampled, coords,
                                                        dref, operands.RequiredMask(),
                                                        operands.Ids()));
}

// Gathers one component from four texels. Which one comes from the instruction's flags and is
// emitted as a constant.
Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                   const IR::Value& offset) {
    const TextureDefinition& texture = ctx.images[handle & 0xFFFF];
    const Id sampled = SampledImage(ctx, handle);
    const auto info = inst->Flags<IR::TextureInstInfo>();
    ImageOperands operands;
    operands.AddOffset(ctx, offset, true);
    const Id component = ConstU32(ctx, info.gather_comp);
    return ToFloat4(ctx, texture,
                    ctx.OpImageGather(texture.data_types[3], sampled, coords, component,
                                      operands.Mask(), operands.Ids()));
}

// Each of the four texels is compared on its own, so the result is already a vector and skips
// DepthResult. No component is chosen, as only depth is compared.
Id EmitImageGatherDref(EmitContext& ctx, IR::Inst*, u32 handle, Id coords,
                       const IR::Value& offset, Id dref) {
    const TextureDefinition& texture = ctx.images[handle & 0xFFFF];
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    operands.AddOffset(ctx, offset, true);
    return ToFloat4(ctx, texture,
                    ctx.OpImageDrefGather(texture.data_types[3], sampled, coords, dref,
                                          operands.Mask(), operands.Ids()));
}

Id EmitImageGradient(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id derivatives_dx,
                     Id derivatives_dy, const IR::Value& offset, const IR::Value&) {
    const TextureDefinition& texture = ctx.images[handle & 0xFFFF];
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    // Gradients are used only as a pair; if either is missing, the sample falls back to level 0.
    if (derivatives_dx.IsValid() && derivatives_dy.IsValid()) {
        operands.Add(spv::ImageOperandsMask::Grad, derivatives_dx, derivatives_dy);
    } else {
        // An explicit-lod sample needs a Lod or Grad operand.
        operands.Add(spv::ImageOperandsMask::Lod, ctx.f32_zero);
    }
    operands.AddOffset(ctx, offset, false);
    return ToFloat4(ctx, texture,
                    ctx.OpImageSampleExplicitLod(texture.data_types[3], sampled, coords,
                                                 operands.RequiredMask(), operands.Ids()));
}

// The result is the two-component pair of the query: the mip level that would be accessed, then
// the computed level of detail relative to the base level.
Id EmitImageQueryLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords) {
    return ctx.OpImageQueryLod(ctx.f32_types[1], SampledImage(ctx, handle), coords);
}

// Returns four u32s with the level count in w and unused size components as zero. A Color2DArray
// of 256x128 with 6 layers and 9 levels gives (256, 128, 6, 9). Without `has_mips` the count is
// reported as 0.
Id EmitImageQueryDimensions(EmitContext& ctx, IR::Inst*, u32 handle, Id lod, bool has_mips) {
    const TextureDefinition& texture = ctx.images[handle & 0xFFFF];
    const Id image = ctx.OpLoad(texture.image_type, texture.id);
    const Id u32 = ctx.u32_types[0];
    const Id levels = has_mips ? ctx.OpImageQueryLevels(u32, image) : ctx.u32_zero;
    const auto size = [&](Id type) {
        // Storage and multisampled images have no level to ask about, so they need the query
        // without a lod; sampled images require the one with it.
        if (texture.is_storage || texture.view_type == AmdGpu::ImageType::Color2DMsaa) {
            return ctx.OpImageQuerySize(type, image);
        }
        return ctx.OpImageQuerySizeLod(type, image, lod);
    };
    const Id zero = ctx.u32_zero;
    // The size type must have as many components as the image has dimensions, with the layer count
    // as one of them. The constructor joins it with the zeros to make four.
    switch (texture.view_type) {
    case AmdGpu::ImageType::Color1D:
        return ctx.OpCompositeConstruct(ctx.u32_types[3], size(u32), zero, zero, levels);
    case AmdGpu::ImageType::Color2D:
    case AmdGpu::ImageType::Color1DArray:
    case AmdGpu::ImageType::Color2DMsaa:
        return ctx.OpCompositeConstruct(ctx.u32_types[3], size(ctx.u32_types[1]), zero, levels);
    case AmdGpu::ImageType::Color3D:
    case AmdGpu::ImageType::Color2DArray:
        return ctx.OpCompositeConstruct(ctx.u32_types[3], size(ctx.u32_types[2]), levels);
    default:
        UNREACHABLE_MSG("SPIR-V Instruction");
    }
}

// Storage images are read with OpImageRead, sampled ones with OpImageFetch, and the operands
// allowed differ between the two. Both return raw texels, with no sampler involved.
Id EmitImageRead(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id lod, Id ms) {
    const TextureDefinition& texture = ctx.images[handle & 0xFFFF];
    const Id image = ctx.OpLoad(texture.image_type, texture.id);
    const Id result_type = texture.data_types[3];
    ImageOperands operands;
    if (texture.is_storage) {
        if (lod.IsValid()) {
            if (!ctx.profile.supports_image_load_store_lod) {
                UNREACHABLE_MSG("Unsupported ImageRead with Lod");
            }
            operands.Add(spv::ImageOperandsMask::Lod, lod);
        }
        return ToFloat4(ctx, texture,
                        ctx.OpImageRead(result_type, image, coords, operands.Mask(),
                                        operands.Ids()));
    }
    if (texture.view_type == AmdGpu::ImageType::Color2DMsaa) {
        if (ms.IsValid()) {
            // The modulo keeps the sample index within the image's real sample count: sample 5 of
            // a 4-sample image reads sample 1.
            const Id samples = ctx.OpImageQuerySamples(ctx.u32_types[0], image);
            operands.Add(spv::ImageOperandsMask::Sample,
                         ctx.OpUMod(ctx.u32_types[0], ms, samples));
        }
    } else {
        if (lod.IsValid()) {
            operands.Add(spv::ImageOperandsMask::Lod, lod);
        }
        if (ms.IsValid()) {
            // The Sample operand is only valid on multisampled images: drop it.
            LOG_ERROR(Render_Recompiler, "image is not MS but ms operand is provided");
        }
    }
    return ToFloat4(ctx, texture,
                    ctx.OpImageFetch(result_type, image, coords, operands.Mask(), operands.Ids()));
}

// Writes one texel. `color` arrives as floats, and for integer images its bits are cast back, the
// reverse of ToFloat4.
void EmitImageWrite(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id lod, Id ms, Id color) {
    const TextureDefinition& texture = ctx.images[handle & 0xFFFF];
    ImageOperands operands;
    Id variable = texture.id;
    if (lod.IsValid()) {
        if (ctx.profile.supports_image_load_store_lod) {
            operands.Add(spv::ImageOperandsMask::Lod, lod);
        } else {
            LOG_WARNING(Render, "Fallback for ImageWrite with LOD");
            ASSERT(texture.mip_storage == 1);
            // Without the Lod operand, the texture variable is treated as an array of images and
            // the lod picks the element. The image load further down has to follow this choice,
            // since it reads through `variable`.
            const Id pointer_type =
                ctx.TypePointer(spv::StorageClass::UniformConstant, texture.image_type);
            variable = ctx.OpAccessChain(pointer_type, texture.id, lod);
        }
    }
    if (ms.IsValid()) {
        operands.Add(spv::ImageOperandsMask::Sample, ms);
    }
    const Id image = ctx.OpLoad(texture.image_type, variable);
    if (texture.is_integer) {
        color = ctx.OpBitcast(texture.data_types[3], color);
    }
    ctx.OpImageWrite(image, coords, color, operands.Mask(), operands.Ids());
}

// Uses an instruction from the AMD extension set and has no substitute for devices lacking it, so
// the IR must not contain this opcode there.
Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst*, Id cube_coords) {
    if (!ctx.profile.supports_amd_gcn_shader) {
        UNREACHABLE_MSG("SPIR-V Instruction");
    }
    const Id operands[]{cube_coords};
    return ctx.OpExtInst(ctx.f32_types[0], SpvAsm::ExtSet::AmdGcnShader, 1, operands);
}

void EmitImageHandle(EmitContext&, Id, Id) {
    // Handles and raw samples produce no SPIR-V; these instructions must be replaced by concrete
    // image operations before emission.
    UNREACHABLE_MSG("Unreachable instruction");
}

void EmitImageSampleRaw(EmitContext&, IR::Inst*, u32, Id, Id, Id, Id) {
    UNREACHABLE_MSG("Unreachable instruction");
}

} // namespace Shader::Backend::SPIRV
