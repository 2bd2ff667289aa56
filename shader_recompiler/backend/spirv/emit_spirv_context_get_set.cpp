/*
 * Turns the IR's reads and writes of attributes, user data, constants, patches and buffers into
 * SPIR-V on the shared EmitContext. Variables, types and capability flags are taken from that
 * context, so they must be declared before an emitter here runs. Attributes travel as f32 through
 * the generic getter and setter, and integer variables are bitcast on the way in or out, which
 * keeps the bits. Buffer accesses go through one load and one store helper that pick a typed view
 * of the buffer, and a macro stamps out the public entry points from them.
 */
#include <bit>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {
namespace {

using IR::Attribute;

// `index` is the id of a constant, not a plain number, and `variable` must be something an access
// chain can step into, such as a vector. Scalar inputs have no component to step into and need a
// direct load.
Id LoadInputF32(EmitContext& ctx, Id variable, Id index) {
    return ctx.OpLoad(ctx.f32_types[0], ctx.OpAccessChain(ctx.input_f32_pointer, variable, index));
}

// Loads the whole variable with no access chain, so it suits scalar u32 inputs only. Vector inputs
// such as the workgroup id are loaded and split by their callers.
Id LoadInputU32(EmitContext& ctx, Id variable) {
    return ctx.OpLoad(ctx.u32_types[0], variable);
}

// Reads component `comp` of a parameter slot. `index` selects the vertex and matters only for
// per-vertex slots; an interpolated slot ignores it. The result is f32 whatever the slot's
// declared type.
Id GetParam(EmitContext& ctx, u32 slot, u32 comp, u32 index) {
    const AttributeInfo& param = ctx.input_params[slot];
    Id result;
    if (param.is_per_vertex) {
        ASSERT(param.num_components >= 2);
        // A loaded slot keeps one id per vertex in `id[]`, each already a value, so the component
        // is extracted from it. Otherwise `id[0]` is a pointer to the whole per-vertex array, and
        // vertex and component become two steps of one access chain.
        if (param.is_loaded) {
            result = ctx.OpCompositeExtract(param.component_type, param.id[index], comp);
        } else {
            const Id pointer = ctx.OpAccessChain(param.pointer_type, param.id[0],
                                                 ConstU32(ctx, index), ConstU32(ctx, comp));
            result = ctx.OpLoad(param.component_type, pointer);
        }
    } else {
        ASSERT(!param.is_loaded);
        // A scalar variable cannot be indexed by an access chain, so it is loaded directly and
        // `comp` plays no part.
        if (param.num_components < 2) {
            result = ctx.OpLoad(param.component_type, param.id[0]);
        } else {
            const Id pointer =
                ctx.OpAccessChain(param.pointer_type, param.id[0], ConstU32(ctx, comp));
            result = ctx.OpLoad(param.component_type, pointer);
        }
    }
    // Integer slots hand their bits on as f32, so that callers see a single type. This is no
    // numeric conversion: an integer 1 arrives as the float whose bits are 0x00000001.
    return param.is_integer ? ctx.OpBitcast(ctx.f32_types[0], result) : result;
}

// Component `comp` of the KHR perspective barycentrics.
Id PerspectiveBarycentric(EmitContext& ctx, Id vec3, u32 comp) {
    return ctx.OpCompositeExtract(ctx.f32_types[0], vec3, comp);
}

// Pointer, component type and integer flag of an output component.
struct OutputTarget {
    Id pointer;
    Id component_type;
    bool is_integer = false;
};

// Builds the store target for one component of a declared output. A one-component output is a
// scalar variable, so its own pointer is used; an access chain into it would be invalid SPIR-V.
OutputTarget SlotTarget(EmitContext& ctx, const AttributeInfo& slot, u32 comp) {
    const Id pointer = slot.num_components == 1
                           ? slot.id[0]
                           : ctx.OpAccessChain(slot.pointer_type, slot.id[0], ConstU32(ctx, comp));
    return {pointer, slot.component_type, slot.is_integer};
}

} // namespace

// Reads a user data register from the push constant block. Only the registers set in `ud_mask`
// take up room there, so the position is the number of set bits below this register plus the
// shader's own offset. The register index must be below 32, the width of the mask.
Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg) {
    const u32 index = IR::RegIndex(reg);
    const u32 below = index == 0 ? 0u : ctx.info.ud_mask & ((1u << index) - 1u);
    // With ud_mask 0b10110 and register 4, `below` is 0b00110 and the count is 2. If
    // user_data_offset is 3, n becomes 5.
    const u32 n = static_cast<u32>(std::popcount(below)) + ctx.bindings.user_data_offset;
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::PushConstant, ctx.u32_types[0]);
    // The user data is packed four dwords to a block member, beginning at member 4. For n = 5 that
    // gives member 1 + 4 = 5 and component 1.
    const Id pointer = ctx.OpAccessChain(pointer_type, ctx.push_data_block,
                                         ConstU32(ctx, (n >> 2) + 4), ConstU32(ctx, n & 3));
    const Id value = ctx.OpLoad(ctx.u32_types[0], pointer);
    ctx.Name(value, fmt::format("ud_{}", index));
    return value;
}

// The instruction's flags hold the flat-buffer slot, and 0 stands for no slot. Such a read goes to
// the dynamic helper function with `base` and `offset` when direct memory access is on. A nonzero
// slot is served from the flat buffer even then, and both ids are ignored.
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset) {
    const u32 slot = static_cast<u32>(inst->Flags());
    if (EmulatorSettingsImpl::IsDirectMemoryAccessEnabled() && slot == 0) {
        return ctx.OpFunctionCall(ctx.u32_types[0], ctx.read_const_dynamic, base, offset);
    }
    if (slot == 0) {
        // Without direct memory the read can only be served from dword 0.
        LOG_WARNING(Render_Recompiler,
                    "Shader {:#x}: constant read without a flat-buffer slot reads dword 0",
                    ctx.info.pgm_hash);
    }
    return ctx.EmitFlatbufferLoad(ConstU32(ctx, slot));
}

// `index` counts dwords, as does the buffer's own offset, which is added only when the buffer has
// one. The zero in the access chain selects the first member of the block, and `index` then the
// element inside it.
Id EmitReadConstBuffer(EmitContext& ctx, u32 handle, Id index) {
    const BufferDefinition& buffer = ctx.buffers[handle];
    if (buffer.offset_dwords.IsValid()) {
        index = ctx.OpIAdd(ctx.u32_types[0], index, buffer.offset_dwords);
    }
    const auto& [variable, pointer_type] = buffer.u32_view;
    return ctx.OpLoad(ctx.u32_types[0], ctx.OpAccessChain(pointer_type, variable, ctx.u32_zero, index));
}

// Emits a float attribute read. `index` is the vertex and is used by parameters and by Position0
// alone. Barycentrics have two sources: separate inputs per interpolation mode with the AMD
// extension, or one perspective vec3 from which the smooth modes are derived.
Id EmitGetAttribute(EmitContext& ctx, IR::Attribute attr, u32 comp, u32 index) {
    if (IR::IsParam(attr)) {
        return GetParam(ctx, static_cast<u32>(attr) - static_cast<u32>(Attribute::Param0), comp,
                        index);
    }
    const bool amd = ctx.profile.supports_amd_shader_explicit_vertex_parameter;
    if (attr >= Attribute::BaryCoordNoPersp && attr <= Attribute::BaryCoordSmoothSample &&
        ctx.profile.supports_fragment_shader_barycentric) {
        // The vec3 form carries one weight per vertex, while the shader asks for a pair. Moving 0
        // to 1 and 1 to 2 skips the weight of the first vertex. The pull model case adds its own 1
        // further down.
        ++comp;
    }
    const Id f32 = ctx.f32_types[0];
    const Id vec3 = ctx.f32_types[2];
    switch (attr) {
    // The access chain walks gl_in by vertex, then to member 0, the position, then to the
    // component. The vertex dimension is why this read is tied to the geometry stage.
    case Attribute::Position0: {
        ASSERT(ctx.logical_stage == SwStage::Geometry);
        const Id pointer = ctx.OpAccessChain(ctx.input_f32_pointer, ctx.gl_in, ConstU32(ctx, index),
                                             ctx.u32_zero, ConstU32(ctx, comp));
        return ctx.OpLoad(f32, pointer);
    }
    case Attribute::FragCoord:
        return LoadInputF32(ctx, ctx.frag_coord, ConstU32(ctx, comp));
    case Attribute::BaryCoordNoPersp:
        return LoadInputF32(ctx, ctx.bary_coord_nopersp, ConstU32(ctx, comp));
    case Attribute::BaryCoordNoPerspSample:
        return LoadInputF32(ctx, ctx.bary_coord_nopersp_sample, ConstU32(ctx, comp));
    case Attribute::BaryCoordSmooth:
        if (amd) {
            return LoadInputF32(ctx, ctx.bary_coord_smooth, ConstU32(ctx, comp));
        }
        return PerspectiveBarycentric(ctx, ctx.OpLoad(vec3, ctx.bary_coord_persp), comp);
    case Attribute::BaryCoordSmoothCentroid:
        if (amd) {
            return LoadInputF32(ctx, ctx.bary_coord_smooth_centroid, ConstU32(ctx, comp));
        }
        // The interpolation instructions take the input variable itself, not a loaded value,
        // because they evaluate it anew at another place in the pixel. Loading bary_coord_persp
        // first would make invalid SPIR-V.
        return PerspectiveBarycentric(
            ctx, Glsl(ctx, vec3, GLSLstd450InterpolateAtCentroid, ctx.bary_coord_persp), comp);
    case Attribute::BaryCoordSmoothSample:
        if (amd) {
            return LoadInputF32(ctx, ctx.bary_coord_smooth_sample, ConstU32(ctx, comp));
        }
        return PerspectiveBarycentric(
            ctx,
            Glsl(ctx, vec3, GLSLstd450InterpolateAtSample, ctx.bary_coord_persp,
                 LoadInputU32(ctx, ctx.sample_id)),
            comp);
    // The pull model is a triple: two barycentrics scaled by 1/w, then 1/w itself. The AMD input
    // supplies all three; otherwise they are computed here.
    case Attribute::BaryCoordPullModel: {
        ASSERT_MSG(comp <= 2, "Invalid BaryCoordPullModel component {}", comp);
        if (amd) {
            return LoadInputF32(ctx, ctx.bary_coord_pull_model, ConstU32(ctx, comp));
        }
        // FragCoord.w already holds 1/w, so no division is needed. With weights (0.2, 0.3, 0.5)
        // and 1/w = 0.25, component 0 gives 0.3 * 0.25 = 0.075, component 1 gives 0.5 * 0.25 =
        // 0.125, and component 2 gives 0.25.
        const Id w = LoadInputF32(ctx, ctx.frag_coord, ConstU32(ctx, 3u));
        if (comp == 2) {
            return w;
        }
        const Id bary = ctx.OpLoad(vec3, ctx.bary_coord_persp);
        return ctx.OpFMul(f32, ctx.OpCompositeExtract(f32, bary, comp + 1), w);
    }
    case Attribute::TessellationEvaluationPointU:
        return LoadInputF32(ctx, ctx.tess_coord, ctx.u32_zero);
    case Attribute::TessellationEvaluationPointV:
        return LoadInputF32(ctx, ctx.tess_coord, ctx.u32_one);
    default:
        UNREACHABLE_MSG("Read attribute {}", attr);
    }
}

// Emits an integer attribute read. `comp` matters only for the two id vectors and the subgroup
// mask; the scalar cases ignore it.
Id EmitGetAttributeU32(EmitContext& ctx, IR::Attribute attr, u32 comp) {
    const Id u32 = ctx.u32_types[0];
    switch (attr) {
    case Attribute::RenderTargetIndex:
        return LoadInputU32(ctx, ctx.layer);
    case Attribute::VertexId:
        return LoadInputU32(ctx, ctx.vertex_index);
    case Attribute::PrimitiveId:
        return LoadInputU32(ctx, ctx.primitive_id);
    case Attribute::InstanceId:
        return LoadInputU32(ctx, ctx.instance_index);
    case Attribute::SampleIndex:
        return LoadInputU32(ctx, ctx.sample_id);
    case Attribute::LocalInvocationIndex:
        return LoadInputU32(ctx, ctx.local_invocation_index);
    case Attribute::BaseVertex:
        return LoadInputU32(ctx, ctx.base_vertex);
    case Attribute::BaseInstance:
        return LoadInputU32(ctx, ctx.base_instance);
    case Attribute::WorkgroupId:
        return ctx.OpCompositeExtract(u32, ctx.OpLoad(ctx.u32_types[2], ctx.workgroup_id), comp);
    case Attribute::LocalInvocationId:
        return ctx.OpCompositeExtract(u32, ctx.OpLoad(ctx.u32_types[2], ctx.local_invocation_id),
                                      comp);
    // This is an already computed value rather than a variable, so it is returned without a load.
    // It has to be computed at a point that dominates each use.
    case Attribute::WorkgroupIndex:
        return ctx.workgroup_index;
    case Attribute::InvocationId:
        ASSERT(ctx.logical_stage == SwStage::Geometry ||
               ctx.logical_stage == SwStage::TessellationControl);
        return LoadInputU32(ctx, ctx.invocation_id);
    case Attribute::PatchVertices:
        ASSERT(ctx.logical_stage == SwStage::TessellationControl);
        return LoadInputU32(ctx, ctx.patch_vertices);
    // The invocation id is placed from bit 8 upwards and the low eight bits stay zero: invocation
    // 3 gives 0x300. A passthrough hull reports zero throughout.
    case Attribute::PackedHullInvocationInfo:
        ASSERT(ctx.logical_stage == SwStage::TessellationControl);
        if (ctx.runtime_info.logical.tcs.IsPassthroughHull()) {
            return ctx.u32_zero;
        }
        return ctx.OpShiftLeftLogical(u32, LoadInputU32(ctx, ctx.invocation_id), ConstU32(ctx, 8u));
    // The built-in sample mask is an array of 32-bit words, hence the access chain even for one
    // value. Word 0 covers samples 0 to 31.
    case Attribute::SampleMask:
        return ctx.OpLoad(u32, ctx.OpAccessChain(ctx.input_u32_pointer, ctx.input_sample_mask,
                                                 ctx.u32_zero));
    // The mask is a vector of four words with 32 invocations each, so comp 1 covers invocations 32
    // to 63.
    case Attribute::SubgroupLtMask:
        return ctx.OpLoad(u32, ctx.OpAccessChain(ctx.input_u32_pointer, ctx.subgroup_mask_lt,
                                                 ConstU32(ctx, comp)));
    default:
        UNREACHABLE_MSG("Read U32 attribute {}", attr);
    }
}

// Boolean inputs are scalars loaded with the bool type, so the only valid component is 0.
Id EmitGetAttributeU1(EmitContext& ctx, IR::Attribute attr, u32 comp) {
    ASSERT(comp == 0);
    switch (attr) {
    case Attribute::IsFrontFace:
        return ctx.OpLoad(ctx.bool_types[0], ctx.front_facing);
    case Attribute::IsHelperInvocation:
        return ctx.OpLoad(ctx.bool_types[0], ctx.helper_invocation);
    default:
        UNREACHABLE_MSG("Unsupported U1 attribute {}", attr);
    }
}

// Finds the output variable for the attribute, then does one bitcast and one store at the end for
// all the cases. `value` comes in as f32. A new case only has to set `target`, and must set the
// integer flag if its variable is not a float.
void EmitSetAttribute(EmitContext& ctx, IR::Attribute attr, Id value, u32 comp) {
    const Id f32 = ctx.f32_types[0];
    OutputTarget target{Id{}, f32, false};
    if (attr >= Attribute::RenderTarget0 && attr <= Attribute::RenderTarget7) {
        // The attribute's value serves as the array index with nothing subtracted, which holds
        // only while RenderTarget0 is the enum's zero.
        const u32 rt = static_cast<u32>(attr);
        // Some color buffers want the color squared, so 0.5 is written as 0.25. Alpha, component
        // 3, is left alone. The multiplication has to come before the final bitcast, since it
        // works on floats.
        if (comp <= 2 && ctx.runtime_info.hw.fs_info.color_buffers[rt].SquaresColor()) {
            value = ctx.OpFMul(f32, value, value);
        }
        target = SlotTarget(ctx, ctx.frag_outputs[rt], comp);
    } else if (IR::IsParam(attr)) {
        const u32 slot = static_cast<u32>(attr) - static_cast<u32>(Attribute::Param0);
        // Local shaders write to one float array indexed by slot and component, so the per-slot
        // component count and integer flag do not apply. Other stages have a variable per slot,
        // and a count of zero would mean that the slot was never declared.
        if (ctx.stage == HwStage::Local) {
            const Id pointer_type = ctx.TypePointer(spv::StorageClass::Output, f32);
            target.pointer = ctx.OpAccessChain(pointer_type, ctx.output_attr_array,
                                               ConstU32(ctx, slot), ConstU32(ctx, comp));
        } else {
            ASSERT(ctx.output_params[slot].num_components != 0);
            target = SlotTarget(ctx, ctx.output_params[slot], comp);
        }
    } else {
        switch (attr) {
        case Attribute::Depth:
            target.pointer = ctx.frag_depth;
            break;
        case Attribute::Position0:
            target.pointer =
                ctx.OpAccessChain(ctx.output_f32_pointer, ctx.output_position, ConstU32(ctx, comp));
            break;
        case Attribute::ClipDistance:
            target.pointer =
                ctx.OpAccessChain(ctx.output_f32_pointer, ctx.clip_distances, ConstU32(ctx, comp));
            break;
        case Attribute::CullDistance:
            target.pointer =
                ctx.OpAccessChain(ctx.output_f32_pointer, ctx.cull_distances, ConstU32(ctx, comp));
            break;
        case Attribute::PointSize:
            target.pointer = ctx.output_point_size;
            break;
        case Attribute::RenderTargetIndex:
            target = {ctx.layer, ctx.u32_types[0], true};
            break;
        case Attribute::ViewportIndex:
            target = {ctx.viewport_index, ctx.u32_types[0], true};
            break;
        case Attribute::SampleMask:
            target = {ctx.OpAccessChain(ctx.output_u32_pointer, ctx.output_sample_mask, ctx.u32_zero),
                      ctx.u32_types[0], true};
            break;
        case Attribute::StencilRef:
            // Without stencil export there is no variable to store to, so the write is dropped and
            // the shader still compiles.
            if (!ctx.profile.supports_shader_stencil_export) {
                return;
            }
            target = {ctx.frag_stencil_ref, ctx.s32_types[0], true};
            break;
        default:
            UNREACHABLE_MSG("Write attribute {}", attr);
        }
    }
    // The integer outputs receive their value as float bits. A bitcast restores them exactly,
    // whereas a numeric conversion would turn the bits of layer 2 into 0.
    if (target.is_integer) {
        value = ctx.OpBitcast(target.component_type, value);
    }
    ctx.OpStore(target.pointer, value);
}

// Reads a generic patch component. Values 0 to 5 are the tessellation factors, which cannot be
// read here; from 6 on, each run of four values shares one vec4. Patch 13 gives k = 7, which is
// patches[1], component 3. Testing `value >= 6` first keeps the unsigned subtraction from
// wrapping.
Id EmitGetPatch(EmitContext& ctx, IR::Patch patch) {
    const u32 value = static_cast<u32>(patch);
    ASSERT_MSG(value >= 6 && (value - 6) / 4 < ctx.patches.size(), "Read patch {}", patch);
    const u32 k = value - 6;
    // The control stage reads back its own patch outputs, while another stage receives them as
    // inputs. The pointer's storage class must match that of the variable.
    const Id pointer_type = ctx.logical_stage == SwStage::TessellationControl
                                ? ctx.output_f32_pointer
                                : ctx.input_f32_pointer;
    const Id pointer = ctx.OpAccessChain(pointer_type, ctx.patches[k / 4], ConstU32(ctx, k % 4));
    return ctx.OpLoad(ctx.f32_types[0], pointer);
}

// Writes a tessellation factor or a generic patch component: 0 to 3 are the outer factors, 4 and 5
// the inner ones. The remaining 120 values, 6 to 125, fill up to 30 vec4s, and patches[k / 4] must
// have been declared by then.
void EmitSetPatch(EmitContext& ctx, IR::Patch patch, Id value) {
    const u32 p = static_cast<u32>(patch);
    Id pointer;
    if (p <= 3) {
        pointer = ctx.OpAccessChain(ctx.output_f32_pointer, ctx.output_tess_level_outer,
                                    ConstU32(ctx, p));
    } else if (p == 4) {
        pointer = ctx.OpAccessChain(ctx.output_f32_pointer, ctx.output_tess_level_inner, ctx.u32_zero);
    } else if (p == 5) {
        pointer = ctx.OpAccessChain(ctx.output_f32_pointer, ctx.output_tess_level_inner, ctx.u32_one);
    } else if (p >= 6 && p <= 125) {
        const u32 k = p - 6;
        pointer = ctx.OpAccessChain(ctx.output_f32_pointer, ctx.patches[k / 4], ConstU32(ctx, k % 4));
    } else {
        UNREACHABLE_MSG("Patch {}", p);
    }
    ctx.OpStore(pointer, value);
}

// All three indices are ids, so they may be computed at run time, and vertex, attribute and
// component are the steps into one input array. This is why tessellation inputs are not separate
// variables per slot.
Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex, Id attr_index, Id comp_index) {
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::Input, ctx.f32_types[0]);
    return ctx.OpLoad(ctx.f32_types[0], ctx.OpAccessChain(pointer_type, ctx.input_attr_array,
                                                          vertex, attr_index, comp_index));
}

// Differs from the input read in its storage class and array: a control shader may read outputs of
// any vertex of its patch, including those written by other invocations.
Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex, Id attr_index, Id comp_index) {
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::Output, ctx.f32_types[0]);
    return ctx.OpLoad(ctx.f32_types[0], ctx.OpAccessChain(pointer_type, ctx.output_attr_array,
                                                          vertex, attr_index, comp_index));
}

// There is no vertex argument because a control shader invocation may write per-vertex outputs
// only at its own invocation id, which is loaded here as the first array index.
void EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attr_index, Id comp_index) {
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::Output, ctx.f32_types[0]);
    const Id invocation = LoadInputU32(ctx, ctx.invocation_id);
    ctx.OpStore(ctx.OpAccessChain(pointer_type, ctx.output_attr_array, invocation, attr_index,
                                  comp_index),
                value);
}

namespace {

// The element types a buffer can be viewed as. The choice also fixes the unit of the address:
// bytes, 2-byte words, dwords or qwords.
enum class View { U8, U16, U32, F32, U64 };

// What a load or store needs to know about one view of a buffer. `view` pairs the variable with
// the pointer type of its elements, and `offset` is counted in elements of that same view.
struct ViewAccess {
    std::pair<Id, Id> view;
    Id offset;
    Id member;
    Id element_type;
};

// Chooses view, offset and element type together, since they must agree: a dword offset applied to
// the byte view would land at a quarter of the intended distance.
ViewAccess Access(EmitContext& ctx, u32 handle, View kind) {
    const BufferDefinition& buffer = ctx.buffers[handle];
    switch (kind) {
    case View::U8:
        return {buffer.u8_view, buffer.offset, ctx.u32_zero, ctx.u8_type};
    case View::U16:
        return {buffer.u16_view, buffer.offset_words, ctx.u32_zero, ctx.u16_type};
    case View::U32:
        return {buffer.u32_view, buffer.offset_dwords, ctx.u32_zero, ctx.u32_types[0]};
    case View::F32:
        return {buffer.f32_view, buffer.offset_dwords, ctx.u32_zero, ctx.f32_types[0]};
    case View::U64:
        return {buffer.u64_view, buffer.offset_qwords, ctx.u64_zero, ctx.u64_type};
    }
    UNREACHABLE();
}

Id ElementPointer(EmitContext& ctx, const ViewAccess& access, Id address) {
    return ctx.OpAccessChain(access.view.second, access.view.first, access.member, address);
}

// An invalid offset id means that the buffer needs no adjustment, and then no addition is emitted.
// Callers apply this once, before stepping through components.
Id Offset(EmitContext& ctx, const ViewAccess& access, Id address) {
    return access.offset.IsValid() ? ctx.OpIAdd(ctx.u32_types[0], address, access.offset) : address;
}

// Loads `count` consecutive elements, 1 to 4. The views are arrays of scalars, so a vector is
// gathered from single loads: U32x3 at address 10 with offset 2 reads dwords 12, 13 and 14.
Id LoadBuffer(EmitContext& ctx, u32 handle, Id address, View kind, u32 count) {
    const ViewAccess access = Access(ctx, handle, kind);
    address = Offset(ctx, access, address);
    if (count == 1) {
        return ctx.OpLoad(access.element_type, ElementPointer(ctx, access, address));
    }
    Id parts[4];
    for (u32 i = 0; i < count; ++i) {
        const Id at = i == 0 ? address : ctx.OpIAdd(ctx.u32_types[0], address, ConstU32(ctx, i));
        parts[i] = ctx.OpLoad(access.element_type, ElementPointer(ctx, access, at));
    }
    // Only U32 and F32 have vector types here, so a count above 1 is valid for these two kinds
    // alone.
    const Id type = kind == View::F32 ? ctx.f32_types[count - 1] : ctx.u32_types[count - 1];
    return ctx.OpCompositeConstruct(type, SpvAsm::Span<Id>(parts, count));
}

// Mirror of LoadBuffer: a vector is split and its components are stored one by one to consecutive
// elements. `value` must already have the view's element type, as no conversion is emitted.
void StoreBuffer(EmitContext& ctx, u32 handle, Id address, Id value, View kind, u32 count) {
    const ViewAccess access = Access(ctx, handle, kind);
    address = Offset(ctx, access, address);
    if (count == 1) {
        ctx.OpStore(ElementPointer(ctx, access, address), value);
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        const Id at = i == 0 ? address : ctx.OpIAdd(ctx.u32_types[0], address, ConstU32(ctx, i));
        const Id pointer = ElementPointer(ctx, access, at);
        ctx.OpStore(pointer, ctx.OpCompositeExtract(access.element_type, value, i));
    }
}

} // namespace

// Defines a load and store pair. `name` only forms the function names, while `kind` and `count`
// choose the access, so F32x3 is three F32 elements.
#define BUFFER_ACCESS(name, kind, count)                                                           \
    Id EmitLoadBuffer##name(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {                \
        return LoadBuffer(ctx, handle, address, View::kind, count);                                \
    }                                                                                              \
    void EmitStoreBuffer##name(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {   \
        StoreBuffer(ctx, handle, address, value, View::kind, count);                               \
    }
// Single-element loads return the element type itself, so U8, U16 and U64 give 8-, 16- and 64-bit
// values with no widening to u32.
BUFFER_ACCESS(U8, U8, 1)
BUFFER_ACCESS(U16, U16, 1)
BUFFER_ACCESS(U32, U32, 1)
BUFFER_ACCESS(U32x2, U32, 2)
BUFFER_ACCESS(U32x3, U32, 3)
BUFFER_ACCESS(U32x4, U32, 4)
BUFFER_ACCESS(U64, U64, 1)
BUFFER_ACCESS(F32, F32, 1)
BUFFER_ACCESS(F32x2, F32, 2)
BUFFER_ACCESS(F32x3, F32, 3)
BUFFER_ACCESS(F32x4, F32, 4)
#undef BUFFER_ACCESS

void EmitLoadBufferFormatF32(EmitContext&, IR::Inst*, u32, Id) {
    // Formatted accesses have no SPIR-V emission here, so an instruction of this kind must be
    // replaced before the backend runs.
    UNREACHABLE_MSG("SPIR-V instruction");
}
void EmitStoreBufferFormatF32(EmitContext&, IR::Inst*, u32, Id, Id) {
    UNREACHABLE_MSG("SPIR-V instruction");
}

} // namespace Shader::Backend::SPIRV
