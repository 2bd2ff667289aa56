/*
 * Turns a shader's IR program into a SPIR-V module. EmitSPIRV drives it: it hands every block a
 * label id, walks the syntax list through EmitCode, and EmitInst routes each instruction by opcode
 * to its Emit function, with the templates at the top converting IR operands to the types that
 * function declares. Entry point, capabilities and float modes come after the body, because they
 * depend on what the walk found, and the phis are filled last, once the values they refer to have
 * ids. The steps share the EmitContext, which collects the module, the current label and the exit
 * label of each block.
 */
#include "shader_recompiler/backend/spirv/emit_spirv.h"

#include <array>
#include <atomic>
#include <bit>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/program.h"
#include "video_core/amdgpu/fp_round_mode.h"

namespace Shader::Backend::SPIRV {
namespace {

// Converts one IR operand to the parameter type an emitter declares, so the emitter's signature
// alone decides whether it receives a SPIR-V id, a raw immediate or the IR value itself. A
// parameter of type u32, bool, attribute or register reads the operand directly and creates no id,
// so the operand has to be an immediate of that kind.
template <typename T>
T ConvertArg(EmitContext& ctx, const IR::Value& arg) {
    if constexpr (std::is_same_v<T, Id>) {
        return ctx.Def(arg);
    } else if constexpr (std::is_same_v<T, u32>) {
        return arg.RawU32();
    } else if constexpr (std::is_same_v<T, bool>) {
        // Only the low byte counts: a raw value of 0x01 gives true, while 0x100 gives false.
        return static_cast<bool>(arg.RawU32() & 0xFF);
    } else if constexpr (std::is_same_v<T, const IR::Value&>) {
        return arg;
    } else if constexpr (std::is_same_v<T, IR::Attribute>) {
        return arg.Attribute();
    } else if constexpr (std::is_same_v<T, IR::ScalarReg>) {
        return arg.ScalarReg();
    } else if constexpr (std::is_same_v<T, IR::Patch>) {
        return arg.Patch();
    } else {
        // The condition depends on T, so it fires only when an emitter with an unlisted parameter
        // type is instantiated. Such an emitter needs a new branch here.
        static_assert(!sizeof(T), "no conversion for this emitter parameter");
    }
}

template <auto func, bool with_inst, typename Ret, typename... Args, std::size_t... I>
void Invoke(EmitContext& ctx, IR::Inst* inst, std::index_sequence<I...>) {
    // Arguments are converted into a tuple first, so that the constants
    // they may create come in argument order.
    std::tuple<std::conditional_t<std::is_reference_v<Args>, IR::Value, Args>...> args{
        ConvertArg<Args>(ctx, inst->Arg(I))...};
    const auto call = [&]() -> decltype(auto) {
        if constexpr (with_inst) {
            return func(ctx, inst, std::get<I>(args)...);
        } else {
            return func(ctx, std::get<I>(args)...);
        }
    };
    // An emitter that returns an Id produces a value, and storing it as the instruction's
    // definition is what lets later users find it. For other return types the definition stays as
    // it was.
    if constexpr (std::is_same_v<Ret, Id>) {
        inst->SetDefinition(call().value);
    } else {
        call();
    }
}

// Takes an emitter's signature apart to learn its result and operand types. The primary template
// has no body, so an emitter that doesn't take EmitContext& first fails to compile.
template <typename>
struct EmitterTraits;
template <typename Ret, typename... Args>
struct EmitterTraits<Ret (*)(EmitContext&, Args...)> {
    using Result = Ret;
    static constexpr bool with_inst = false;
    template <auto func>
    static void Call(EmitContext& ctx, IR::Inst* inst) {
        Invoke<func, false, Ret, Args...>(ctx, inst, std::index_sequence_for<Args...>{});
    }
};
// More specialized than the form above, so an emitter whose second parameter is IR::Inst* lands
// here. That pointer is passed through and isn't counted as an operand: operand 0 maps to the
// parameter after it.
template <typename Ret, typename... Args>
struct EmitterTraits<Ret (*)(EmitContext&, IR::Inst*, Args...)> {
    using Result = Ret;
    static constexpr bool with_inst = true;
    template <auto func>
    static void Call(EmitContext& ctx, IR::Inst* inst) {
        Invoke<func, true, Ret, Args...>(ctx, inst, std::index_sequence_for<Args...>{});
    }
};

// The template argument is the address of a function, which must be unambiguous: an overloaded
// Emit function could not be deduced here.
template <auto func>
void Dispatch(EmitContext& ctx, IR::Inst* inst) {
    EmitterTraits<decltype(func)>::template Call<func>(ctx, inst);
}

// Returns the id the operand already has, so an identity-like opcode adds no SPIR-V instruction of
// its own. The operand must have been emitted earlier; the assertion stops a reference to a value
// that has no id yet.
Id IdentityOf(EmitContext& ctx, const IR::Value& value) {
    const Id id = ctx.Def(value);
    ASSERT_MSG(id.IsValid(), "Forward identity declaration");
    return id;
}

} // namespace

// The case list is generated from the opcode table, so each opcode listed there needs an Emit
// function of the same name declared, or this switch does not compile. Every case returns, which
// leaves the line after the switch for values outside the table.
void EmitInst(EmitContext& ctx, IR::Inst* inst) {
    switch (inst->GetOpcode()) {
#define OPCODE(number, name, ...)                                                                  \
    case IR::Opcode::name:                                                                         \
        return Dispatch<&Emit##name>(ctx, inst);
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    }
    UNREACHABLE_MSG("Invalid opcode {}", inst->GetOpcode());
}

// Emits a phi with its parent labels only. Its operands may be defined later in the program, as
// with a value carried round a loop, so they are left open and supplied by PatchPhiNodes.
Id EmitPhi(EmitContext& ctx, IR::Inst* inst) {
    const std::size_t num_args = inst->NumArgs();
    boost::container::small_vector<Id, 32> parents;
    parents.reserve(num_args);
    for (std::size_t i = 0; i < num_args; ++i) {
        // This is the label the parent block begins with, which EmitSPIRV assigned before any code
        // was emitted. PatchPhiNodes later uses it as a key to find the label the parent ends in.
        parents.push_back(Id{inst->PhiBlock(i)->Definition()});
    }
    // The instruction's flags carry the phi's type, since the operands can't be asked for it at
    // this point.
    const auto type = static_cast<IR::Type>(inst->Flags());
    Id result_type;
    switch (type) {
    case IR::Type::U1:
        result_type = ctx.bool_types[0];
        break;
    case IR::Type::U32:
        result_type = ctx.u32_types[0];
        break;
    case IR::Type::U64:
        result_type = ctx.u64_type;
        break;
    case IR::Type::F32:
        result_type = ctx.f32_types[0];
        break;
    case IR::Type::U32x2:
        // The vector tables are indexed by component count minus one: a U32x2 takes entry 1 and a
        // U32x4 takes entry 3.
        result_type = ctx.u32_types[1];
        break;
    case IR::Type::U32x3:
        result_type = ctx.u32_types[2];
        break;
    case IR::Type::U32x4:
        result_type = ctx.u32_types[3];
        break;
    default:
        UNREACHABLE_MSG("Phi node type {}", type);
    }
    return ctx.DeferredOpPhi(result_type, SpvAsm::Span<Id>(parents.data(), parents.size()));
}

// Emits nothing, and as it returns no Id the instruction gets no definition.
void EmitVoid(EmitContext&) {}

Id EmitConditionRef(EmitContext& ctx, const IR::Value& value) {
    return IdentityOf(ctx, value);
}

Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value) {
    return IdentityOf(ctx, value);
}

// For opcodes that must be gone from the program before emission; meeting one stops with an error.
// The generated emitters declare no operands, so Invoke converts none and the failure is reported
// before any id is created for them.
#define UNREACHABLE_EMITTER(name)                                                                  \
    void Emit##name(EmitContext&) {                                                                \
        UNREACHABLE_MSG("Unreachable instruction");                                                \
    }
UNREACHABLE_EMITTER(GetScalarRegister)
UNREACHABLE_EMITTER(SetScalarRegister)
UNREACHABLE_EMITTER(GetVectorRegister)
UNREACHABLE_EMITTER(SetVectorRegister)
UNREACHABLE_EMITTER(GetVirtualRegister)
UNREACHABLE_EMITTER(SetVirtualRegister)
UNREACHABLE_EMITTER(GetGotoVariable)
UNREACHABLE_EMITTER(SetGotoVariable)
UNREACHABLE_EMITTER(GetScc)
UNREACHABLE_EMITTER(GetExec)
UNREACHABLE_EMITTER(GetVcc)
UNREACHABLE_EMITTER(GetVccLo)
UNREACHABLE_EMITTER(GetVccHi)
UNREACHABLE_EMITTER(GetM0)
UNREACHABLE_EMITTER(SetScc)
UNREACHABLE_EMITTER(SetExec)
UNREACHABLE_EMITTER(SetVcc)
UNREACHABLE_EMITTER(SetVccLo)
UNREACHABLE_EMITTER(SetVccHi)
UNREACHABLE_EMITTER(SetM0)
#undef UNREACHABLE_EMITTER

} // namespace Shader::Backend::SPIRV

// ---- Module driver ----------------------------------------------------------

namespace Shader::Backend::SPIRV {
namespace {

// Float-controls warnings that are logged once per process, whatever shader
// meets them: the device cannot change, so one line says it all.
enum class OnceWarning : u32 {
    // The values index once_warnings, so they must stay consecutive from zero with Count last, as
    // Count gives the array its size.
    F32DenormFlush,
    DenormModesDiffer,
    F16DenormFlush,
    F64DenormFlush,
    F16DenormPreserve,
    F64DenormPreserve,
    F32RoundToZero,
    RoundingModesDiffer,
    F16RoundToZero,
    F64RoundToZero,
    F32InfNanPreserve,
    F16InfNanPreserve,
    F64InfNanPreserve,
    Count,
};

// Shared by all modules built in the process. The flags are atomic, so when two threads meet the
// same condition at once only one of them logs it.
std::array<std::atomic<bool>, static_cast<std::size_t>(OnceWarning::Count)> once_warnings{};

// True for exactly one caller per warning and process. The flag is taken
// before the threshold is looked at, so a warning hidden by the log level
// is spent all the same.
bool FirstTime(OnceWarning warning) {
    return !once_warnings[static_cast<std::size_t>(warning)].exchange(true,
                                                                     std::memory_order_relaxed);
}

// True when the shader loads at least one of the selected components of the attribute. Bit n of
// the mask selects component n: the default 0xF accepts any of four, while 1 asks about the first
// alone.
bool Reads(const Info& info, IR::Attribute attribute, u8 components = 0xF) {
    return (info.loads[static_cast<std::size_t>(attribute)] & components) != 0;
}

// The counterpart of Reads for stores, with the same component mask.
bool Writes(const Info& info, IR::Attribute attribute, u8 components = 0xF) {
    return (info.stores[static_cast<std::size_t>(attribute)] & components) != 0;
}

// Denorm field values of the float mode.
constexpr u32 DenormFlush = 0;
// Values other than these two end in a logged warning and set no mode.
constexpr u32 DenormPreserve = 3;

spv::ExecutionMode ExecutionMode(u32 tess_type) {
    switch (tess_type) {
    case 0:
        return spv::ExecutionMode::Isolines;
    case 1:
        return spv::ExecutionMode::Triangles;
    case 2:
        return spv::ExecutionMode::Quads;
    default:
        UNREACHABLE_MSG("Tessellation primitive {}", tess_type);
    }
}

// Maps the partitioning to a spacing mode. Pow2 is accepted with a substitute, so the shader still
// builds but its subdivision can differ; the warning appears for each module built, unlike the
// once-only float warnings.
spv::ExecutionMode SpacingMode(u32 partitioning) {
    switch (partitioning) {
    case 0:
        return spv::ExecutionMode::SpacingEqual;
    case 1:
        LOG_WARNING(Render_Vulkan,
                    "Tessellation partitioning Pow2 has no Vulkan equivalent, falling back to "
                    "SpacingEqual");
        return spv::ExecutionMode::SpacingEqual;
    case 2:
        return spv::ExecutionMode::SpacingFractionalOdd;
    case 3:
        return spv::ExecutionMode::SpacingFractionalEven;
    default:
        UNREACHABLE_MSG("Tessellation spacing {}", partitioning);
    }
}

// Geometry output is limited to points and strips, the forms SPIR-V has for it; any other value
// stops the build.
spv::ExecutionMode GetOutputPrimitiveType(u32 primitive) {
    switch (primitive) {
    case 0:
        return spv::ExecutionMode::OutputPoints;
    case 1:
        return spv::ExecutionMode::OutputLineStrip;
    case 2:
        return spv::ExecutionMode::OutputTriangleStrip;
    default:
        UNREACHABLE_MSG("Unknown output primitive type {}", primitive);
    }
}

} // namespace

// Declares main as the module's entry point, with the execution model and the modes its stage
// requires. It chooses by the logical stage l_stage, not the hardware stage. The body must already
// be emitted, since ctx.interfaces is handed over at the end and has to be complete by then.
void DefineEntryPoint(EmitContext& ctx, Id main) {
    const Info& info = ctx.info;
    const RuntimeInfo& runtime = ctx.runtime_info;
    spv::ExecutionModel model{};
    switch (info.l_stage) {
    case SwStage::Fragment:
        model = spv::ExecutionModel::Fragment;
        ctx.AddExecutionMode(main, ctx.profile.lower_left_origin_mode
                                       ? spv::ExecutionMode::OriginLowerLeft
                                       : spv::ExecutionMode::OriginUpperLeft);
        // Discard is expressed as demotion to a helper invocation. The capability is always
        // needed, but the extension only below SPIR-V 1.6, where the feature became part of the
        // core.
        if (info.has_discard) {
            ctx.AddCapability(spv::Capability::DemoteToHelperInvocation);
            if (ctx.Version() < 0x10600) {
                ctx.AddExtension("SPV_EXT_demote_to_helper_invocation");
            }
        }
        // A fragment shader that writes depth must declare DepthReplacing; without the mode the
        // written value is not valid SPIR-V usage.
        if (Writes(info, IR::Attribute::Depth)) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::DepthReplacing);
        }
        break;
    case SwStage::TessellationControl: {
        model = spv::ExecutionModel::TessellationControl;
        ctx.AddCapability(spv::Capability::Tessellation);
        const TessCtrlRuntimeInfo& tcs = runtime.logical.tcs;
        // A passthrough hull has as many output control points as input ones, so the input count
        // is used for it. For example, with 3 input points it declares 3 output vertices, whatever
        // the output field holds.
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices,
                             tcs.IsPassthroughHull() ? tcs.num_input_control_points
                                                     : tcs.num_output_control_points);
        break;
    }
    case SwStage::TessellationEval: {
        model = spv::ExecutionModel::TessellationEvaluation;
        const TessEvalRuntimeInfo& tes = runtime.logical.tes;
        ctx.AddExecutionMode(main, ExecutionMode(tes.tess_type));
        ctx.AddExecutionMode(main, SpacingMode(tes.tess_partitioning));
        // Topology 3 alone selects counter-clockwise order; every other value gives clockwise.
        ctx.AddExecutionMode(main, tes.tess_topology == 3 ? spv::ExecutionMode::VertexOrderCcw
                                                          : spv::ExecutionMode::VertexOrderCw);
        break;
    }
    case SwStage::Vertex:
        model = spv::ExecutionModel::Vertex;
        break;
    case SwStage::Geometry: {
        model = spv::ExecutionModel::Geometry;
        const HwGeometryRuntimeInfo& gs = runtime.hw.gs_info;
        ctx.AddExecutionMode(main, GetInputPrimitiveType(gs.in_primitive));
        // Only the first entry of out_primitive decides the output type of the whole module.
        ctx.AddExecutionMode(main, GetOutputPrimitiveType(gs.out_primitive[0]));
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices, gs.output_vertices);
        ctx.AddExecutionMode(main, spv::ExecutionMode::Invocations, gs.num_invocations);
        break;
    }
    case SwStage::Compute: {
        model = spv::ExecutionModel::GLCompute;
        const HwComputeRuntimeInfo& cs = runtime.hw.cs_info;
        ctx.AddExecutionMode(main, spv::ExecutionMode::LocalSize, cs.num_thread_x,
                             cs.num_thread_y, cs.num_thread_z);
        break;
    }
    default:
        UNREACHABLE_MSG("Stage {}", static_cast<u32>(info.stage));
    }
    ctx.AddEntryPoint(model, main, "main", ctx.interfaces);
}

// Declares the capabilities and extensions the module needs, judged by the shader's recorded
// facts, the device profile and what EmitCode noticed. The first list is requested for every
// shader; the rest is conditional. The same capability can be requested from more than one place,
// as ImageQuery is here.
void SetupCapabilities(EmitContext& ctx, const ExtraUsage& extra) {
    using spv::Capability;
    const Info& info = ctx.info;
    const Profile& profile = ctx.profile;
    for (const Capability capability :
         {Capability::Image1D, Capability::Sampled1D, Capability::ImageQuery, Capability::Int8,
          Capability::Int16, Capability::Int64, Capability::StorageBuffer8BitAccess,
          Capability::StorageBuffer16BitAccess}) {
        ctx.AddCapability(capability);
    }
    if (info.uses_fp16) {
        ctx.AddCapability(Capability::Float16);
    }
    if (info.uses_fp64) {
        ctx.AddCapability(Capability::Float64);
    }
    // The WithoutFormat capabilities allow access to storage images whose type names no format.
    // The LOD extension is optional and is requested only when the profile reports it.
    if (info.has_storage_images) {
        ctx.AddCapability(Capability::StorageImageExtendedFormats);
        ctx.AddCapability(Capability::StorageImageReadWithoutFormat);
        ctx.AddCapability(Capability::StorageImageWriteWithoutFormat);
        if (profile.supports_image_load_store_lod) {
            ctx.AddExtension("SPV_AMD_shader_image_load_store_lod");
            ctx.AddCapability(Capability::ImageReadWriteLodAMD);
        }
    }
    // A storage view of a multisampled image is only valid with its capability.
    for (const TextureDefinition& image : ctx.images) {
        if (image.is_storage && image.view_type == AmdGpu::ImageType::Color2DMsaa) {
            ctx.AddCapability(Capability::StorageImageMultisample);
        }
    }
    if (info.has_image_gather) {
        ctx.AddCapability(Capability::ImageGatherExtended);
    }
    if (info.has_image_query) {
        ctx.AddCapability(Capability::ImageQuery);
    }
    // Use and support must match for the same kind of memory. A shader with only image min/max
    // atomics on a device that supports them only for buffers requests nothing here.
    if ((info.uses_image_atomic_float_min_max && profile.supports_image_fp32_atomic_min_max) ||
        (info.uses_buffer_atomic_float_min_max && profile.supports_buffer_fp32_atomic_min_max)) {
        ctx.AddExtension("SPV_EXT_shader_atomic_float_min_max");
        ctx.AddCapability(Capability::AtomicFloat32MinMaxEXT);
    }
    if (info.uses_lane_id) {
        ctx.AddCapability(Capability::GroupNonUniform);
    }
    if (info.uses_group_quad) {
        ctx.AddCapability(Capability::GroupNonUniformQuad);
    }
    if (info.uses_group_shuffle) {
        ctx.AddCapability(Capability::GroupNonUniformShuffle);
    }
    // Reading the subgroup less-than mask needs the ballot capability even if the shader performs
    // no ballot operation.
    if (info.uses_group_ballot || Reads(info, IR::Attribute::SubgroupLtMask, 1)) {
        ctx.AddCapability(Capability::GroupNonUniformBallot);
    }
    // This fact and debug_print come from the opcodes seen in EmitCode, so the body must be
    // emitted before this function runs.
    if (extra.group_vote) {
        ctx.AddCapability(Capability::GroupNonUniformVote);
    }
    if (extra.debug_print) {
        ctx.AddExtension("SPV_KHR_non_semantic_info");
    }
    // A missing shader clock is only logged and the build goes on, unlike the 64-bit atomics
    // below, which assert.
    if (info.uses_shader_clock) {
        if (profile.supports_shader_clock) {
            ctx.AddExtension("SPV_KHR_shader_clock");
            ctx.AddCapability(Capability::ShaderClockKHR);
        } else {
            LOG_WARNING(Render_Recompiler,
                        "Shader requires support for ShaderClockKHR capability that your Vulkan "
                        "instance does not advertise. Results may vary");
        }
    }

    const SwStage logical = info.l_stage;
    if (logical == SwStage::Vertex) {
        ctx.AddExtension("SPV_KHR_shader_draw_parameters");
        ctx.AddCapability(Capability::DrawParameters);
    }
    if (logical == SwStage::Geometry) {
        ctx.AddCapability(Capability::Geometry);
    }
    if (info.stage == HwStage::Fragment) {
        bool khr_barycentric = false;
        // The two barycentric extensions are alternatives and the AMD one wins when both are
        // supported. khr_barycentric stays false in that case, which matters for the sample-rate
        // test below.
        if (profile.supports_amd_shader_explicit_vertex_parameter) {
            ctx.AddExtension("SPV_AMD_shader_explicit_vertex_parameter");
        } else if (profile.supports_fragment_shader_barycentric) {
            ctx.AddExtension("SPV_KHR_fragment_shader_barycentric");
            ctx.AddCapability(Capability::FragmentBarycentricKHR);
            ctx.AddCapability(Capability::InterpolationFunction);
            khr_barycentric = true;
        }
        // The mask is 0x11, bits 0 and 4 of addr_flags: a value of 0x10 turns on sample-rate
        // shading, while 0x02 does not.
        constexpr u32 per_sample_barycentrics = (1u << 0) | (1u << 4);
        if (Reads(info, IR::Attribute::SampleIndex, 1) ||
            (ctx.runtime_info.hw.fs_info.addr_flags & per_sample_barycentrics) != 0 ||
            (khr_barycentric && Reads(info, IR::Attribute::BaryCoordSmoothSample, 1))) {
            ctx.AddCapability(Capability::SampleRateShading);
        }
        // In a fragment shader the layer is an input built-in, and Geometry is one of the
        // capabilities that permit it, even when the pipeline has no geometry stage.
        if (Reads(info, IR::Attribute::RenderTargetIndex)) {
            ctx.AddCapability(Capability::Geometry);
        }
        // On a device without stencil export neither the extension nor the capability is declared,
        // and no message is logged.
        if (Writes(info, IR::Attribute::StencilRef, 1) && profile.supports_shader_stencil_export) {
            ctx.AddExtension("SPV_EXT_shader_stencil_export");
            ctx.AddCapability(Capability::StencilExportEXT);
        }
    }
    if (logical == SwStage::TessellationControl || logical == SwStage::TessellationEval) {
        ctx.AddCapability(Capability::Tessellation);
    }
    // Writing the layer or viewport before rasterization needs its own capability in these stages.
    // A geometry shader is left out because its Geometry capability already covers the layer, and
    // the viewport is handled by MultiViewport below.
    if (logical == SwStage::Vertex || logical == SwStage::TessellationControl ||
        logical == SwStage::TessellationEval) {
        if (Writes(info, IR::Attribute::RenderTargetIndex)) {
            ctx.AddCapability(Capability::ShaderLayer);
        }
        if (Writes(info, IR::Attribute::ViewportIndex)) {
            ctx.AddCapability(Capability::ShaderViewportIndex);
        }
    }
    if (logical == SwStage::Geometry && Writes(info, IR::Attribute::ViewportIndex)) {
        ctx.AddCapability(Capability::MultiViewport);
    }

    if (info.uses_dma) {
        ctx.AddCapability(Capability::PhysicalStorageBufferAddresses);
        ctx.AddExtension("SPV_KHR_physical_storage_buffer");
    }
    // shared_types has one bit for each type used to access shared memory. With two or more bits
    // set, the same memory is viewed as different types, which needs an explicit layout; with a
    // single type the plain workgroup storage is enough.
    if (std::popcount(static_cast<u32>(info.shared_types)) > 1 &&
        profile.supports_workgroup_explicit_memory_layout) {
        ctx.AddExtension("SPV_KHR_workgroup_memory_explicit_layout");
        ctx.AddCapability(Capability::WorkgroupMemoryExplicitLayoutKHR);
        ctx.AddCapability(Capability::WorkgroupMemoryExplicitLayout16BitAccessKHR);
    }
    // Stops the build when the device can't do these operations, since declaring the capability
    // regardless would give a module the driver need not accept.
    if (info.uses_buffer_int64_atomics) {
        ASSERT_MSG(profile.supports_buffer_int64_atomics,
                   "Shader requires support for atomic Int64 buffer operations that your Vulkan "
                   "instance does not advertise");
    }
    if (info.uses_shared_int64_atomics) {
        ASSERT_MSG(profile.supports_shared_int64_atomics,
                   "Shader requires support for atomic Int64 shared memory operations that your "
                   "Vulkan instance does not advertise");
    }
    if (info.uses_buffer_int64_atomics || info.uses_shared_int64_atomics) {
        ctx.AddCapability(Capability::Int64Atomics);
    }
}

namespace {

// One float-controls execution mode on main, after its capability.
void AddFloatMode(EmitContext& ctx, Id main, spv::Capability capability, spv::ExecutionMode mode,
                  u32 width) {
    ctx.AddCapability(capability);
    ctx.AddExecutionMode(main, mode, width);
}

// Declares how denormals are treated. Float32 has its own mode field, while float16 and float64
// share fp_denorm_mode64. Only a flush request adds a mode for float32; other values are logged
// and leave that width undeclared.
void SetupDenormFlushMode(EmitContext& ctx, Id main) {
    const RuntimeInfo& runtime = ctx.runtime_info;
    const Profile& profile = ctx.profile;
    const Info& info = ctx.info;
    if (runtime.fp_denorm_mode32 == DenormFlush) {
        if (profile.support_fp32_denorm_flush) {
            AddFloatMode(ctx, main, spv::Capability::DenormFlushToZero,
                         spv::ExecutionMode::DenormFlushToZero, 32);
        } else if (FirstTime(OnceWarning::F32DenormFlush)) {
            LOG_WARNING(Render_Vulkan, "Float32 denorm flushing is not supported by the GPU");
        }
    } else {
        LOG_WARNING(Render_Vulkan, "Unknown FP denorm mode {}", runtime.fp_denorm_mode32);
    }
    // The shared field matters only if the shader uses one of the two widths. Once it uses either,
    // the switch below handles both.
    if (!info.uses_fp16 && !info.uses_fp64) {
        return;
    }
    // A device without independent control can't have the widths differ. With float32 at flush (0)
    // and the others at preserve (3), the float32 mode set above stays and float16 and float64 are
    // left undeclared.
    if (runtime.fp_denorm_mode64 != runtime.fp_denorm_mode32 &&
        !profile.support_independent_denorm) {
        if (FirstTime(OnceWarning::DenormModesDiffer)) {
            LOG_WARNING(Render_Vulkan, "Float32 and Float16/64 denorm modes are different but "
                                       "the GPU does not support that");
        }
        return;
    }
    switch (runtime.fp_denorm_mode64) {
    case DenormFlush:
        // Each width is checked on its own, so a device may get the mode for 16 bits and a warning
        // for 64.
        if (profile.support_fp16_denorm_flush) {
            AddFloatMode(ctx, main, spv::Capability::DenormFlushToZero,
                         spv::ExecutionMode::DenormFlushToZero, 16);
        } else if (FirstTime(OnceWarning::F16DenormFlush)) {
            LOG_WARNING(Render_Vulkan, "Float16 denorm flushing is not supported by the GPU");
        }
        if (profile.support_fp64_denorm_flush) {
            AddFloatMode(ctx, main, spv::Capability::DenormFlushToZero,
                         spv::ExecutionMode::DenormFlushToZero, 64);
        } else if (FirstTime(OnceWarning::F64DenormFlush)) {
            LOG_WARNING(Render_Vulkan, "Float64 denorm flushing is not supported by the GPU");
        }
        break;
    case DenormPreserve:
        if (profile.support_fp16_denorm_preserve) {
            AddFloatMode(ctx, main, spv::Capability::DenormPreserve,
                         spv::ExecutionMode::DenormPreserve, 16);
        } else if (FirstTime(OnceWarning::F16DenormPreserve)) {
            LOG_WARNING(Render_Vulkan, "Float16 denorm preserving is not supported by the GPU");
        }
        if (profile.support_fp64_denorm_preserve) {
            AddFloatMode(ctx, main, spv::Capability::DenormPreserve,
                         spv::ExecutionMode::DenormPreserve, 64);
        } else if (FirstTime(OnceWarning::F64DenormPreserve)) {
            LOG_WARNING(Render_Vulkan, "Float64 denorm preserving is not supported by the GPU");
        }
        break;
    default:
        LOG_WARNING(Render_Vulkan, "Unknown Float16/64 denorm mode {}", runtime.fp_denorm_mode64);
        break;
    }
}

// Follows the same pattern as the denorm setup: float32 first, then the field shared by float16
// and float64. Only rounding to zero adds a mode; NearestEven adds neither a mode nor a message,
// and other modes are logged.
void SetupRoundingMode(EmitContext& ctx, Id main) {
    const RuntimeInfo& runtime = ctx.runtime_info;
    const Profile& profile = ctx.profile;
    const Info& info = ctx.info;
    const auto mode32 = static_cast<AmdGpu::FpRoundMode>(runtime.fp_round_mode32);
    const auto mode64 = static_cast<AmdGpu::FpRoundMode>(runtime.fp_round_mode64);
    if (mode32 == AmdGpu::FpRoundMode::ToZero) {
        if (profile.support_fp32_round_to_zero) {
            AddFloatMode(ctx, main, spv::Capability::RoundingModeRTZ,
                         spv::ExecutionMode::RoundingModeRTZ, 32);
        } else if (FirstTime(OnceWarning::F32RoundToZero)) {
            LOG_WARNING(Render_Vulkan, "Float32 rounding to zero is not supported by the GPU");
        }
    } else if (mode32 != AmdGpu::FpRoundMode::NearestEven) {
        LOG_WARNING(Render_Vulkan, "Unimplemented FP rounding mode {}", mode32);
    }
    if (!info.uses_fp16 && !info.uses_fp64) {
        return;
    }
    // When the modes differ and the device can't separate them, the float32 choice stands and the
    // wider and narrower types get no declared mode.
    if (mode64 != mode32 && !profile.support_independent_rounding) {
        if (FirstTime(OnceWarning::RoundingModesDiffer)) {
            LOG_WARNING(Render_Vulkan, "Float32 and Float16/64 rounding modes are different but "
                                       "the GPU does not support that");
        }
        return;
    }
    if (mode64 == AmdGpu::FpRoundMode::ToZero) {
        // Here each width needs both use and support, so a shader with only float64 adds no 16-bit
        // mode and logs no 16-bit warning.
        if (info.uses_fp16) {
            if (profile.support_fp16_round_to_zero) {
                AddFloatMode(ctx, main, spv::Capability::RoundingModeRTZ,
                             spv::ExecutionMode::RoundingModeRTZ, 16);
            } else if (FirstTime(OnceWarning::F16RoundToZero)) {
                LOG_WARNING(Render_Vulkan, "Float16 rounding to zero is not supported by the GPU");
            }
        }
        if (info.uses_fp64) {
            if (profile.support_fp64_round_to_zero) {
                AddFloatMode(ctx, main, spv::Capability::RoundingModeRTZ,
                             spv::ExecutionMode::RoundingModeRTZ, 64);
            } else if (FirstTime(OnceWarning::F64RoundToZero)) {
                LOG_WARNING(Render_Vulkan, "Float64 rounding to zero is not supported by the GPU");
            }
        }
    } else if (mode64 != AmdGpu::FpRoundMode::NearestEven) {
        LOG_WARNING(Render_Vulkan, "Unknown Float16/64 rounding mode {}", mode64);
    }
}

// Asks the device to keep signed zeros, infinities and NaNs. No runtime setting is consulted:
// float32 is requested for every shader the device supports it for, and the other widths when the
// shader uses them.
void SetupInfNanPreserveMode(EmitContext& ctx, Id main) {
    const Profile& profile = ctx.profile;
    const Info& info = ctx.info;
    if (profile.support_fp16_signed_zero_nan_inf_preserve ||
        profile.support_fp32_signed_zero_nan_inf_preserve ||
        profile.support_fp64_signed_zero_nan_inf_preserve) {
        ctx.AddCapability(spv::Capability::SignedZeroInfNanPreserve);
    }
    if (profile.support_fp32_signed_zero_nan_inf_preserve) {
        AddFloatMode(ctx, main, spv::Capability::SignedZeroInfNanPreserve,
                     spv::ExecutionMode::SignedZeroInfNanPreserve, 32);
    } else if (FirstTime(OnceWarning::F32InfNanPreserve)) {
        LOG_WARNING(Render_Vulkan,
                    "Float32 signed zero/inf/nan preserve mode is not supported by the GPU");
    }
    if (info.uses_fp16) {
        if (profile.support_fp16_signed_zero_nan_inf_preserve) {
            AddFloatMode(ctx, main, spv::Capability::SignedZeroInfNanPreserve,
                         spv::ExecutionMode::SignedZeroInfNanPreserve, 16);
        } else if (FirstTime(OnceWarning::F16InfNanPreserve)) {
            LOG_WARNING(Render_Vulkan,
                        "Float16 signed zero/inf/nan preserve mode is not supported by the GPU");
        }
    }
    if (info.uses_fp64) {
        if (profile.support_fp64_signed_zero_nan_inf_preserve) {
            AddFloatMode(ctx, main, spv::Capability::SignedZeroInfNanPreserve,
                         spv::ExecutionMode::SignedZeroInfNanPreserve, 64);
        } else if (FirstTime(OnceWarning::F64InfNanPreserve)) {
            LOG_WARNING(Render_Vulkan,
                        "Float64 signed zero/inf/nan preserve mode is not supported by the GPU");
        }
    }
}

// Emits the entry function's body from the syntax list; returns what the
// walk met that the shader's facts do not record.
ExtraUsage EmitCode(EmitContext& ctx, const IR::Program& program) {
    // Holds the facts found during the walk that Info has no flag for; SetupCapabilities reads
    // them.
    ExtraUsage extra;
    // Non-null while the last block emitted still lacks a terminator. For the list Block A, If,
    // Block B, EndIf, Block C: the If ends A and clears this, B opens without a branch, EndIf sees
    // B open and branches to the merge block, and C then starts fresh.
    IR::Block* current_block = nullptr;
    const auto label_of = [](const IR::Block* block) {
        return Id{block->Definition()};
    };
    for (const IR::AbstractSyntaxNode& node : program.syntax_list) {
        using Type = IR::AbstractSyntaxNode::Type;
        switch (node.type) {
        case Type::Block: {
            IR::Block* const block = node.data.block;
            const Id label = label_of(block);
            // SPIR-V has no fall-through, so a block directly followed by another needs an
            // explicit branch to it.
            if (current_block) {
                ctx.OpBranch(label);
            }
            current_block = block;
            // An emitter that opens further labels inside this block has to move ctx.current_label
            // along with them, because the exit label recorded below is read from it.
            ctx.current_label = ctx.AddLabel(label);
            for (IR::Inst& inst : block->Instructions()) {
                switch (inst.GetOpcode()) {
                case IR::Opcode::GroupAny:
                    extra.group_vote = true;
                    break;
                case IR::Opcode::DebugPrint:
                    extra.debug_print = true;
                    break;
                default:
                    break;
                }
                EmitInst(ctx, &inst);
            }
            // Maps the label the block began with to the one it ended in, for the phis. If a block
            // begins at label 10 and an emitter leaves the code in label 14, a phi must name 14 as
            // its predecessor.
            ctx.block_exit_labels[label.value] = ctx.current_label;
            // Skips the reset at the end of the loop, so the block stays open for the next node to
            // terminate.
            continue;
        }
        case Type::If:
            // SPIR-V requires the merge instruction directly before the branch it belongs to, so
            // nothing may be emitted between the two. A false condition goes straight to the merge
            // block; there is no else target.
            ctx.OpSelectionMerge(label_of(node.data.if_node.merge),
                                 spv::SelectionControlMask::MaskNone);
            ctx.OpBranchConditional(ctx.Def(node.data.if_node.cond),
                                    label_of(node.data.if_node.body),
                                    label_of(node.data.if_node.merge));
            break;
        case Type::EndIf:
            // If the body already ended in a return or a break, no block is open, and a second
            // terminator would have no block to belong to.
            if (current_block) {
                ctx.OpBranch(label_of(node.data.end_if.merge));
            }
            break;
        case Type::Loop:
            // Ends the block emitted just before, which thereby becomes the loop header. The merge
            // and continue labels can be named before their blocks are emitted because all label
            // ids exist already.
            ctx.OpLoopMerge(label_of(node.data.loop.merge),
                            label_of(node.data.loop.continue_block),
                            spv::LoopControlMask::MaskNone);
            ctx.OpBranch(label_of(node.data.loop.body));
            break;
        case Type::Repeat:
            // Closes the continue block: true takes the back edge to the header and false leaves
            // the loop.
            ctx.OpBranchConditional(ctx.Def(node.data.repeat.cond),
                                    label_of(node.data.repeat.loop_header),
                                    label_of(node.data.repeat.merge));
            break;
        case Type::Break:
            // True leaves the loop and false goes on at the skip block.
            ctx.OpBranchConditional(ctx.Def(node.data.break_node.cond),
                                    label_of(node.data.break_node.merge),
                                    label_of(node.data.break_node.skip));
            break;
        case Type::Return:
            ctx.OpReturn();
            break;
        case Type::Unreachable:
            ctx.OpUnreachable();
            break;
        }
        // Every node other than a block has ended the open block, so the next block must not
        // branch from it.
        current_block = nullptr;
    }
    return extra;
}

// Fills the deferred phis: the cursor walks the program's phis in the order
// the dispatcher emitted them, which is the order the assembler visits them.
void PatchPhiNodes(EmitContext& ctx, const IR::Program& program) {
    const IR::BlockList& blocks = program.blocks;
    if (blocks.empty()) {
        return;
    }
    std::size_t block_index = 0;
    auto inst_it = blocks[0]->Instructions().begin();
    const auto at_end = [&] {
        return inst_it == blocks[block_index]->Instructions().end();
    };
    // The callback is asked for one phi operand at a time. Index 0 marks the start of a new phi
    // and moves the cursor; higher indexes stay on the current one, so each phi must have at least
    // one operand for the two walks to remain in step.
    ctx.PatchDeferredPhi([&](std::size_t index, Id parent) {
        if (index == 0) {
            // Step off the phi served last, otherwise the search below would find it again. The
            // search then crosses into following blocks, passing over empty ones.
            if (!at_end()) {
                ++inst_it;
            }
            while (at_end() || inst_it->GetOpcode() != IR::Opcode::Phi) {
                // Fails if more phis are asked for than the program's blocks contain, which would
                // mean the two orders no longer agree.
                ASSERT(block_index + 1 < blocks.size());
                ++block_index;
                inst_it = blocks[block_index]->Instructions().begin();
            }
        } else {
            ASSERT(!at_end());
        }
        // The parent arrives as the block's starting label and is replaced by its exit label. A
        // parent missing from the map was never emitted by EmitCode.
        const auto exit = ctx.block_exit_labels.find(parent.value);
        ASSERT(exit != ctx.block_exit_labels.end());
        // By now the whole body is emitted, so an operand computed later in the program than the
        // phi has its id. Def may also create a constant, which is why this runs before the module
        // is assembled.
        return std::pair{ctx.Def(inst_it->Arg(index)), exit->second};
    });
}

} // namespace

// Maps the primitive fed to a geometry shader to its input mode. Lists and strips share a mode
// because the shader sees one primitive at a time: 2 and 3 both give lines, and 4, 6 and 17 all
// give triangles.
spv::ExecutionMode GetInputPrimitiveType(u32 primitive) {
    switch (primitive) {
    case 1:
        return spv::ExecutionMode::InputPoints;
    case 2:
    case 3:
        return spv::ExecutionMode::InputLines;
    case 4:
    case 6:
    case 17:
        return spv::ExecutionMode::Triangles;
    case 10:
        return spv::ExecutionMode::InputLinesAdjacency;
    case 12:
        return spv::ExecutionMode::InputTrianglesAdjacency;
    default:
        UNREACHABLE_MSG("Unknown input primitive type {}", primitive);
    }
}

// Builds the module for one stage and returns its words. The bindings are shared by the pipeline's
// stages, so stages must be emitted one after another, in the order the pipeline layout assumes.
std::vector<u32> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                           const IR::Program& program, Bindings& bindings) {
    EmitContext ctx{profile, runtime_info, program.info, bindings};
    const Id main = ctx.OpFunction(ctx.void_type, spv::FunctionControlMask::MaskNone,
                                   ctx.TypeFunction(ctx.void_type));
    // Reserves an id for every block without placing it in the code; EmitCode places each one
    // later. Branches, merges and phis can then name blocks that come further on.
    for (IR::Block* const block : program.blocks) {
        block->SetDefinition(ctx.OpLabel().value);
    }
    const ExtraUsage extra = EmitCode(ctx, program);
    ctx.OpFunctionEnd();

    DefineEntryPoint(ctx, main);
    SetupCapabilities(ctx, extra);
    ctx.AddExtension("SPV_KHR_float_controls");
    SetupDenormFlushMode(ctx, main);
    SetupRoundingMode(ctx, main);
    SetupInfNanPreserveMode(ctx, main);
    PatchPhiNodes(ctx, program);

    // Moves the offset past the user data of this stage, one dword for each set bit: a ud_mask of
    // 0b1011 adds 3. Doing it after the body keeps the stage's own offset unchanged while its code
    // is emitted, and the next stage starts behind it.
    bindings.user_data_offset += static_cast<u32>(std::popcount(program.info.ud_mask));
    return ctx.Assemble();
}

} // namespace Shader::Backend::SPIRV
