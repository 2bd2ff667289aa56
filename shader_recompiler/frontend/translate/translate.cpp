/*
 * Drives the conversion of decoded instructions into IR and sets up the registers a shader starts
 * with. Translate points the shared emitter `ir` at one block and passes its instructions by
 * category to the family handlers, while `pc` runs one instruction ahead of them. SetDst and
 * SetDst64 are where results return to registers, with float output modifiers applied on the way.
 * EmitPrologue aims the same emitter at the start of a block and fills registers by software
 * stage; it reads `fetch_info`, so it has to follow translation of the blocks. The constructor and
 * the prologue walk the barycentric table in the same way, which keeps the recorded attributes
 * lined up with the VGPRs.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/ir/reg.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Gcn {

namespace {

using IR::Attribute;

// SPI_PS_INPUT_ADDR bits 0-6: the barycentric sets and the VGPRs each takes.
struct BarycentricInput {
    Attribute attribute;
    // Also the number of components read from the attribute, numbered from 0.
    u32 num_vgprs;
};
// The index is the flag bit, so the order is fixed. With all seven sets present they take
// 2+2+2+3+2+2+2 = 15 VGPRs, which fits the 16 entries of input_vgpr_attribs.
constexpr std::array<BarycentricInput, 7> BarycentricInputs{{
    {Attribute::BaryCoordSmoothSample, 2},
    {Attribute::BaryCoordSmooth, 2},
    {Attribute::BaryCoordSmoothCentroid, 2},
    {Attribute::BaryCoordPullModel, 3},
    {Attribute::BaryCoordNoPerspSample, 2},
    {Attribute::BaryCoordNoPersp, 2},
    {Attribute::BaryCoordNoPerspCentroid, 2},
}};

// Cannot clash with a real result of UdRegFromShOffset, which is below 16.
constexpr u32 NoRegister = 0xFFFFFFFFu;

// The user-data register behind a shader-register offset of the draw's
// indirect base vertex or instance.
u32 UdRegFromShOffset(u16 sh_offset, HwStage stage) {
    // Offset 0 means the draw names no such register.
    if (sh_offset == 0) {
        return NoRegister;
    }
    u32 base = 0;
    switch (stage) {
    case HwStage::Vertex:
        base = 0x4C; // SPI_SHADER_USER_DATA_VS_0
        break;
    case HwStage::Export:
        base = 0xCC;
        break;
    case HwStage::Local:
        base = 0x14C;
        break;
    default:
        break;
    }
    // Vertex offset 0x4E gives 0x4E - 0x4C = register 2. The subtraction is unsigned, so an offset
    // below the base wraps to a huge value and the single upper-bound check catches it too.
    const u32 reg = static_cast<u32>(sh_offset) - base;
    ASSERT_MSG(reg < 16, "Out of bounds indirect SGPR copy");
    return reg;
}

} // namespace

// The three records are held by reference and must outlive the translator. Scratch VGPRs are
// numbered from the shader's own allocation upwards, so they do not overlap the registers it was
// given.
Translator::Translator(Info& info_, const RuntimeInfo& runtime_info_, const Profile& profile_)
    : info{info_}, runtime_info{runtime_info_}, profile{profile_},
      next_scratch_vgpr{runtime_info_.num_allocated_vgprs} {
    if (runtime_info.stage != HwStage::Fragment) {
        return;
    }
    const u32 addr_flags = runtime_info.hw.fs_info.addr_flags;
    // Counts VGPRs, not sets: flags 0b1010 (bits 1 and 3) put BaryCoordSmooth in entries 0-1 and
    // BaryCoordPullModel in entries 2-4. Entries past the last set keep their initial value.
    u32 entry = 0;
    for (u32 bit = 0; bit < BarycentricInputs.size(); ++bit) {
        if (!(addr_flags & (1u << bit))) {
            continue;
        }
        for (u32 i = 0; i < BarycentricInputs[bit].num_vgprs; ++i) {
            input_vgpr_attribs[entry++] = BarycentricInputs[bit].attribute;
        }
    }
}

Translator::~Translator() = default;

// The emitter is replaced for each block and appends at its end. An empty instruction span returns
// early, leaving the block, its condition and `pc` untouched.
void Translator::Translate(IR::Block* block, u32 block_pc, IR::Condition cond,
                           std::span<const GcnInst> insts) {
    if (insts.empty()) {
        return;
    }
    ir = IR::IREmitter{*block, block->end()};
    pc = block_pc;
    for (const GcnInst& inst : insts) {
        // Handlers such as S_GETPC_B64 read the offset of the next instruction.
        pc += inst.length;
        if (inst.opcode == Opcode::S_SWAPPC_B64) {
            // Only the vertex stages call a fetch sub-shader.
            ASSERT(info.stage == HwStage::Vertex || info.stage == HwStage::Export ||
                   info.stage == HwStage::Local);
            EmitFetch(inst);
            continue;
        }
        TranslateInstruction(inst);
    }
    // Emitted after the last instruction so that the condition sees the state the whole block
    // leaves behind. The constant conditions need no computed value, so none is attached for them.
    if (cond != IR::Condition::False && cond != IR::Condition::True) {
        block->SetCond(ir.ConditionRef(ir.Condition(cond)));
    }
}

void Translator::TranslateInstruction(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::ScalarALU:
        EmitScalarAlu(inst);
        break;
    case InstCategory::ScalarMemory:
        EmitScalarMemory(inst);
        break;
    case InstCategory::VectorALU:
        EmitVectorAlu(inst);
        break;
    case InstCategory::VectorMemory:
        EmitVectorMemory(inst);
        break;
    case InstCategory::FlowControl:
        EmitFlowControl(inst);
        break;
    case InstCategory::DataShare:
        EmitDataShare(inst);
        break;
    case InstCategory::VectorInterpolation:
        EmitVectorInterpolation(inst);
        break;
    case InstCategory::Export:
        EmitExport(inst);
        break;
    // Accepted but emits nothing, so these instructions leave no trace in the IR.
    case InstCategory::DebugProfile:
        break;
    default:
        UNREACHABLE();
    }
}

// Returns normally, so translation carries on and later missing opcodes are logged in the same
// run. The failure is only recorded in `info`, where the caller has to look for it.
void Translator::LogMissingOpcode(const GcnInst& inst) {
    LOG_ERROR(Render_Recompiler, "Unknown opcode {} ({}, category = {})", inst.opcode,
              static_cast<u32>(inst.opcode), inst.category);
    info.translation_failed = true;
}

void Translator::EmitPrologue(IR::Block* block) {
    ir = IR::IREmitter{*block, block->begin()};
    ir.Prologue();
    // Every invocation starts out active.
    ir.SetExec(ir.Imm1(true));

    IR::ScalarReg dst_sreg{0};
    // User data fills s0 upwards, and dst_sreg is left at the first register after it. The stage's
    // system values go there through next_sgpr, so this loop has to run before the stage switch.
    for (u32 i = 0; i < runtime_info.num_user_data; ++i) {
        ir.SetScalarReg(dst_sreg, ir.GetUserData(dst_sreg));
        dst_sreg = dst_sreg + 1;
    }
    IR::VectorReg dst_vreg{0};
    const auto next_vgpr = [&](const IR::U32F32& value) {
        ir.SetVectorReg(dst_vreg, value);
        dst_vreg = dst_vreg + 1;
    };
    const auto next_sgpr = [&](const IR::U32F32& value) {
        ir.SetScalarReg(dst_sreg, value);
        dst_sreg = dst_sreg + 1;
    };
    // Writes a fixed register and does not move dst_vreg, unlike next_vgpr, which packs values one
    // after another.
    const auto set_vgpr = [&](u32 vgpr, const IR::U32F32& value) {
        ir.SetVectorReg(IR::VectorReg{vgpr}, value);
    };

    switch (info.l_stage) {
    case SwStage::Fragment: {
        if (runtime_info.stage != HwStage::Fragment) {
            break;
        }
        const HwFragmentRuntimeInfo& fs = runtime_info.hw.fs_info;
        // Without either extension the barycentrics cannot be read; the
        // interpolation handlers then work from the attributes themselves.
        const bool has_barycentrics = profile.supports_amd_shader_explicit_vertex_parameter ||
                                      profile.supports_fragment_shader_barycentric;
        for (u32 bit = 0; bit < BarycentricInputs.size(); ++bit) {
            if (!(fs.addr_flags & (1u << bit))) {
                continue;
            }
            // The register is counted even when it is not written. Skipping the advance would
            // shift every later input and break the match with input_vgpr_attribs.
            for (u32 c = 0; c < BarycentricInputs[bit].num_vgprs; ++c) {
                if (has_barycentrics) {
                    ir.SetVectorReg(dst_vreg, ir.GetAttribute(BarycentricInputs[bit].attribute, c));
                }
                dst_vreg = dst_vreg + 1;
            }
        }
        if (fs.addr_flags & (1u << 7)) {
            dst_vreg = dst_vreg + 1; // line stipple: not provided
        }
        // The address flag decides whether an input occupies a VGPR, the enable flag whether it
        // holds the real value or `disabled`. With address bits 1, 7 and 8 set, v0-v1 are
        // barycentrics, v2 is the stipple slot and v3 is FragCoord x. `value` is a callable so
        // that its IR is emitted only when the input is enabled. Calls must go in rising bit
        // order, as each takes the next register.
        const auto input = [&](u32 bit, auto&& value, const IR::U32F32& disabled) {
            if (!(fs.addr_flags & (1u << bit))) {
                return;
            }
            if (fs.en_flags & (1u << bit)) {
                next_vgpr(value());
            } else {
                next_vgpr(disabled);
            }
        };
        const IR::F32 fzero = ir.Imm32(0.0f);
        const IR::U32 uzero = ir.Imm32(0u);
        for (u32 comp = 0; comp < 3; ++comp) {
            input(8 + comp, [&] { return ir.GetAttribute(Attribute::FragCoord, comp); }, fzero);
        }
        // The fourth FragCoord component is a reciprocal (1/w in SPIR-V), so it is inverted to
        // give the shader w itself.
        input(11, [&] { return ir.FPRecip(ir.GetAttribute(Attribute::FragCoord, 3)); }, fzero);
        // The flag selects the encoding: integer 1 or 0, otherwise float 1.0 or -1.0. The value
        // for a disabled input follows the same type.
        if (fs.front_face_all_bits) {
            input(
                12,
                [&] {
                    return IR::U32{ir.Select(ir.GetAttributeU1(Attribute::IsFrontFace),
                                             ir.Imm32(1u), ir.Imm32(0u))};
                },
                uzero);
        } else {
            input(
                12,
                [&] {
                    return IR::F32{ir.Select(ir.GetAttributeU1(Attribute::IsFrontFace),
                                             ir.Imm32(1.0f), ir.Imm32(-1.0f))};
                },
                fzero);
        }
        input(13, [&] { return ir.GetAttributeU32(Attribute::PackedAncillary); }, uzero);
        input(
            14,
            [&] {
                const u32 samples = fs.num_samples;
                IR::U32 coverage;
                if (samples <= 1) {
                    coverage = ir.Imm32(1u);
                } else {
                    // Keeps one bit per sample: 4 samples give (1 << 4) - 1 = 0xF. Counts above 16
                    // use the 16-bit mask directly, which also keeps the shift below the width of
                    // u32.
                    const u32 mask = samples <= 16 ? (1u << samples) - 1 : 0xFFFFu;
                    coverage = IR::U32{ir.BitwiseAnd(ir.GetAttributeU32(Attribute::SampleMask),
                                                     ir.Imm32(mask))};
                }
                // Helper invocations cover no samples, so they see an empty mask whatever the
                // sample count.
                return IR::U32{ir.Select(ir.GetAttributeU1(Attribute::IsHelperInvocation),
                                         ir.Imm32(0u), coverage)};
            },
            uzero);
        break;
    }
    case SwStage::TessellationControl:
        next_vgpr(ir.GetAttributeU32(Attribute::PrimitiveId));
        next_vgpr(ir.GetAttributeU32(Attribute::PackedHullInvocationInfo));
        // The optional value moves the one after it: with 8 user-data registers the tess factor
        // base is in s9 when off-chip LDS is enabled and in s8 when it is not.
        if (runtime_info.logical.tcs.offchip_lds_enable) {
            next_sgpr(ir.GetAttributeU32(Attribute::OffChipLdsBase));
        }
        next_sgpr(ir.GetAttributeU32(Attribute::TessFactorsBufferBase));
        break;
    case SwStage::TessellationEval:
        next_vgpr(ir.GetAttribute(Attribute::TessellationEvaluationPointU));
        next_vgpr(ir.GetAttribute(Attribute::TessellationEvaluationPointV));
        // Fills v2 with zero so that the primitive id lands in v3.
        next_vgpr(ir.Imm32(0u));
        next_vgpr(ir.GetAttributeU32(Attribute::PrimitiveId));
        break;
    case SwStage::Vertex: {
        const VertexRuntimeInfo& vs = runtime_info.logical.vertex;
        const u32 base_vertex = UdRegFromShOffset(vs.base_vertex_reg_offset, info.stage);
        const u32 base_instance = UdRegFromShOffset(vs.base_instance_reg_offset, info.stage);
        // Replaces the user data copied into this register above, so it must come after that loop.
        if (base_vertex != NoRegister) {
            ir.SetScalarReg(IR::ScalarReg{base_vertex}, ir.GetAttributeU32(Attribute::BaseVertex));
        }
        if (base_instance != NoRegister) {
            ir.SetScalarReg(IR::ScalarReg{base_instance},
                            ir.GetAttributeU32(Attribute::BaseInstance));
        }
        // The index with the draw's base subtracted, unless the fetch code
        // adds the base register itself. A direct draw names no base
        // register, so whatever offset its fetch code adds stands.
        const auto index = [&](Attribute id, Attribute base, u32 base_reg, u8 fetch_reg,
                               const char* mismatch) -> IR::U32 {
            const IR::U32 value = ir.GetAttributeU32(id);
            if (base_reg == NoRegister) {
                return value;
            }
            // 255 means the fetch code adds no offset register, or that there is no fetch data at
            // all. The base is then taken off here: id 103 with base 100 gives 3. Otherwise the
            // fetch code must add the very register filled above, or the base would not be applied
            // correctly.
            if (fetch_reg == 255) {
                return IR::U32{ir.ISub(value, ir.GetAttributeU32(base))};
            }
            ASSERT_MSG(fetch_reg == base_reg, "{}", mismatch);
            return value;
        };
        const u8 fetch_vertex = fetch_info ? fetch_info->vertex_offset_sgpr : 255;
        const u8 fetch_instance = fetch_info ? fetch_info->instance_offset_sgpr : 255;
        set_vgpr(0, index(Attribute::VertexId, Attribute::BaseVertex, base_vertex, fetch_vertex,
                          "Fetch shader in indirect draw uses wrong base vertex"));
        const u32 num_input_vgprs = runtime_info.num_input_vgprs;
        const auto step = [&](u32 rate) -> IR::U32 {
            // A rate of 0 yields 0 rather than a division by zero. At rate 2, instance 5 gives 2.
            if (rate == 0) {
                return ir.Imm32(0u);
            }
            return ir.IDiv(ir.GetAttributeU32(Attribute::InstanceId), ir.Imm32(rate));
        };
        if (num_input_vgprs >= 1) {
            if (info.stage == HwStage::Local) {
                set_vgpr(1, ir.Imm32(0u));
            } else {
                set_vgpr(1, step(vs.step_rate_0));
                if (num_input_vgprs >= 2) {
                    set_vgpr(2, step(vs.step_rate_1));
                }
            }
        }
        if (num_input_vgprs == 3) {
            set_vgpr(3, index(Attribute::InstanceId, Attribute::BaseInstance, base_instance,
                              fetch_instance,
                              "Fetch shader in indirect draw uses wrong base instance"));
        }
        break;
    }
    case SwStage::Geometry: {
        set_vgpr(0, ir.Imm32(0u));
        set_vgpr(2, ir.GetAttributeU32(Attribute::PrimitiveId));
        // Vertex slots of the input ring for the primitive's further vertices.
        const auto slots = [&](std::initializer_list<std::pair<u32, u32>> list) {
            for (const auto& [vgpr, slot] : list) {
                set_vgpr(vgpr, ir.Imm32(slot));
            }
        };
        switch (runtime_info.hw.gs_info.in_primitive) {
        case 2:
        case 3:
            slots({{1, 1}});
            break;
        case 4:
        case 6:
        case 17:
            slots({{3, 2}, {1, 1}});
            break;
        case 10:
        case 11:
            slots({{4, 3}, {3, 2}, {1, 1}});
            break;
        case 12:
        case 13:
            slots({{6, 5}, {5, 4}, {4, 3}, {3, 2}, {1, 1}});
            break;
        default:
            break;
        }
        break;
    }
    case SwStage::Compute:
        for (u32 comp = 0; comp < 3; ++comp) {
            set_vgpr(comp, ir.GetAttributeU32(Attribute::LocalInvocationId, comp));
        }
        for (u32 comp = 0; comp < 3; ++comp) {
            // Only enabled components take an SGPR, and they are packed: with x and z enabled, z
            // directly follows x.
            if (runtime_info.hw.cs_info.tgid_enable[comp]) {
                next_sgpr(ir.GetAttributeU32(Attribute::WorkgroupId, comp));
            }
        }
        break;
    default:
        UNREACHABLE_MSG("Unknown shader stage");
    }
}

// Modifiers apply to F32 values only; integers pass through unchanged. SGPRs and VGPRs accept
// either type, while VCC and M0 take the raw bits as U32.
void Translator::SetDst(const InstOperand& operand, const IR::U32F32& value) {
    IR::U32F32 result = value;
    if (value.Type() == IR::Type::F32) {
        result = ApplyOutputModifiers(operand, IR::F32{value});
    }
    const auto as_u32 = [&]() -> IR::U32 {
        if (result.Type() == IR::Type::F32) {
            return ir.BitCast<IR::U32, IR::F32>(IR::F32{result});
        }
        return IR::U32{result};
    };
    switch (operand.field) {
    case OperandField::Sgpr:
        ir.SetScalarReg(IR::ScalarReg{operand.code}, result);
        break;
    case OperandField::VccLo:
        ir.SetVccLo(as_u32());
        break;
    case OperandField::VccHi:
        ir.SetVccHi(as_u32());
        break;
    case OperandField::M0:
        ir.SetM0(as_u32());
        break;
    case OperandField::Vgpr:
        ir.SetVectorReg(IR::VectorReg{operand.code}, result);
        break;
    default:
        UNREACHABLE_MSG("Unknown field {}", static_cast<u32>(operand.field));
    }
}

void Translator::SetDst64(const InstOperand& operand, const IR::U64F64& value) {
    IR::U64F64 result = value;
    const bool is_float = value.Type() == IR::Type::F64;
    if (is_float) {
        // A multiplier of 0 means none is set. Scaling comes before the clamp: 0.75 with
        // multiplier 2 becomes 1.5 and then saturates to 1.0.
        if (operand.multiplier != 0.0f) {
            result = ir.FPMul(IR::F64{result}, ir.Imm64(static_cast<f64>(operand.multiplier)));
        }
        if (operand.clamp) {
            result = ir.FPSaturate(IR::F64{result});
        }
    }
    // Split after the modifiers, so both halves belong to the final value. The low half goes to
    // the named register and the high half to the one after it.
    const IR::Value halves =
        is_float ? ir.UnpackDouble2x32(IR::F64{result}) : ir.UnpackUint2x32(IR::U64{result});
    const IR::U32 lo{ir.CompositeExtract(halves, 0)};
    const IR::U32 hi{ir.CompositeExtract(halves, 1)};
    switch (operand.field) {
    case OperandField::Sgpr:
        ir.SetScalarReg(IR::ScalarReg{operand.code + 1}, hi);
        ir.SetScalarReg(IR::ScalarReg{operand.code}, lo);
        break;
    case OperandField::Vgpr:
        ir.SetVectorReg(IR::VectorReg{operand.code + 1}, hi);
        ir.SetVectorReg(IR::VectorReg{operand.code}, lo);
        break;
    case OperandField::VccLo:
        ir.SetVccLo(lo);
        ir.SetVccHi(hi);
        break;
    case OperandField::ExecLo:
        // EXEC is kept as one boolean per invocation, so the 64-bit mask is reduced to the current
        // lane's bit. A float result is first repacked from its halves as an integer with the same
        // bits.
        ir.SetExec(ir.InverseBallot(is_float ? ir.PackUint2x32(halves) : IR::U64{result}));
        break;
    default:
        UNREACHABLE_MSG("Unexpected operand: {}", static_cast<u32>(operand.field));
    }
}

// try_emplace leaves an existing entry alone, so a known key gets its old register and the counter
// moves only for a new one. With 24 VGPRs allocated, the first key gets v24, a second key v25, and
// the first key again v24.
IR::VectorReg Translator::GetScratchVgpr(u32 key) {
    const auto [it, inserted] = scratch_vgprs.try_emplace(key, next_scratch_vgpr);
    if (inserted) {
        ASSERT_MSG(next_scratch_vgpr < IR::NUM_VECTOR_REGS, "Out of VGPRs");
        ++next_scratch_vgpr;
    }
    return IR::VectorReg{it->second};
}

} // namespace Shader::Gcn
