/*
 * Turns the LDS and buffer accesses of hull and domain shaders into accesses to tessellation
 * attributes and patch values. TessellationPreprocess must run first: it finds the tessellation
 * constant buffer, stores its strides in the runtime info, and marks each LDS access with the
 * attribute region its address was built from. The marks travel in the instruction's flags, and
 * GetAttributeRegionKind reads them back. HullShaderTransform and DomainShaderTransform then split
 * each byte address into control point, attribute and component using those strides. A passthrough
 * hull is treated apart: its outputs become patch constants, and its inputs are copied to the
 * output control point.
 */
#include "shader_recompiler/ir/passes/hull_shader_transform.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Shader::Optimization {

namespace {

using IR::Attribute;
using IR::Opcode;

// Used as the pointer register of a location whose V# lies in user data itself; dword_offset then
// holds the register of the V#'s first dword.
constexpr u32 NO_POINTER_REG = 104;

bool IsLdsAccess(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::LoadSharedU32:
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU32:
    case Opcode::WriteSharedU64:
        return true;
    default:
        return false;
    }
}

// Null when the value is not an instruction. IsOp accepts null and answers false, so the two can
// be chained without a check.
IR::Inst* InstOf(const IR::Value& value) {
    return value.IsInst() ? value.Inst() : nullptr;
}

bool IsOp(const IR::Inst* inst, Opcode op) {
    return inst && inst->GetOpcode() == op;
}

// The first ReadConstBuffer found breadth-first from `start` through its operands.
IR::Inst* FindReachedRead(IR::Inst* start) {
    std::deque<IR::Inst*> queue{start};
    // Addresses can depend on themselves through phis; remembering what was queued makes the
    // search end.
    std::unordered_set<IR::Inst*> enqueued{start};
    while (!queue.empty()) {
        IR::Inst* const inst = queue.front();
        queue.pop_front();
        if (inst->GetOpcode() == Opcode::ReadConstBuffer) {
            return inst;
        }
        for (size_t i = inst->NumArgs(); i-- > 0;) {
            IR::Inst* const arg = InstOf(inst->Arg(i));
            if (arg && enqueued.insert(arg).second) {
                queue.push_back(arg);
            }
        }
    }
    return nullptr;
}

bool IsPassthroughHull(const Info& info, const RuntimeInfo& runtime_info) {
    return info.l_stage == SwStage::TessellationControl &&
           runtime_info.logical.tcs.IsPassthroughHull();
}

// Phase 1: the descriptor location, the constants and the strides.
void LocateConstants(IR::Program& program, RuntimeInfo& runtime_info,
                     TessellationDataConstantBuffer& constants) {
    Info& info = program.info;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            // An immediate address has no operands to search, so it can tell nothing about the
            // constant buffer.
            if (!IsLdsAccess(inst) || !inst.Arg(0).IsInst()) {
                continue;
            }
            IR::Inst* const read = FindReachedRead(inst.Arg(0).Inst());
            if (!read) {
                continue;
            }
            const auto location = FindTessConstantSharp(read);
            if (!location) {
                UNREACHABLE_MSG("Failed to match tess constant sharp");
            }
            if (info.tess_consts_dword_offset < 0) {
                // A negative offset means that no location has been found yet, so the stored one
                // has to fit in the positive range of s32.
                ASSERT(location->dword_offset <= 0x7FFFFFFFu);
                info.tess_consts_ptr_base = location->ptr_reg;
                info.tess_consts_dword_offset = static_cast<s32>(location->dword_offset);
            } else {
                // Later blocks must lead to the same V#, since the info has room for a single
                // location.
                ASSERT_MSG(info.tess_consts_ptr_base == location->ptr_reg &&
                               info.tess_consts_dword_offset ==
                                   static_cast<s32>(location->dword_offset),
                           "TessConstants V# is ambiguous");
            }
            info.ReadTessConstantBuffer(constants);
            if (runtime_info.l_stage == SwStage::TessellationControl) {
                runtime_info.logical.tcs.output_cp_stride = constants.words[1];
                runtime_info.logical.tcs.input_cp_stride = constants.words[0];
                runtime_info.logical.tcs.output_cp_region_offset = constants.words[3];
            } else if (runtime_info.l_stage == SwStage::TessellationEval) {
                runtime_info.logical.tes.output_cp_stride = constants.words[1];
            }
            // Leaves the instruction loop only: one matching access per block is examined, and the
            // next block is still checked against it.
            break;
        }
    }
    // The strides come from this buffer, so a shader in which no LDS address leads to it cannot be
    // handled.
    ASSERT(info.tess_consts_dword_offset >= 0);
}

// Phase 2: strides become immediates, region bases mark the LDS accesses
// they reach and then drop out of the addresses.
void FoldConstantReads(IR::Program& program, const TessellationDataConstantBuffer& constants) {
    const Info& info = program.info;
    const TessConstantSharpLocation stored{info.tess_consts_ptr_base,
                                           static_cast<u32>(info.tess_consts_dword_offset)};
    // One walker serves all the reads, because it finds ambiguous phis by comparing the walks of
    // different region bases.
    TessConstantUseWalker walker;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            // A read with no recognizable V# gives an empty optional, which differs from any
            // stored location and is skipped too.
            if (inst.GetOpcode() != Opcode::ReadConstBuffer ||
                FindTessConstantSharp(&inst) != stored) {
                continue;
            }
            ASSERT_MSG(inst.Arg(1).IsImmediate(), "Tessellation constant read with dynamic index");
            const u32 index = inst.Arg(1).U32();
            ASSERT_MSG(index <= 8, "Read past end of TessConstantsBuffer");
            switch (index) {
            case 0:
                ASSERT(info.l_stage == SwStage::TessellationControl);
                inst.ReplaceUsesWith(IR::Value{constants.words[0]});
                break;
            case 1:
                inst.ReplaceUsesWith(IR::Value{constants.words[1]});
                break;
            case 2:
            case 3:
                // Marking comes before the replacement, because the walk follows the uses that the
                // replacement takes away. With 0 for the base, an address such as base + 2 * 48 +
                // 16 becomes 112, relative to its region.
                walker.MarkTessAttributeUsers(&inst, AttributeRegionKind::OutputControlPoint);
                inst.ReplaceUsesWith(IR::Value{0u});
                break;
            case 5:
                walker.MarkTessAttributeUsers(&inst, AttributeRegionKind::PatchConstant);
                inst.ReplaceUsesWith(IR::Value{0u});
                break;
            default:
                break;
            }
        }
    }
}

// Phase 3: the hull invocation-info fields.
void RewriteInvocationInfo(IR::Program& program, const RuntimeInfo& runtime_info) {
    const bool passthrough = IsPassthroughHull(program.info, runtime_info);
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::BitFieldUExtract) {
                continue;
            }
            const IR::Inst* const source = InstOf(inst.Arg(0));
            if (!IsOp(source, Opcode::GetAttributeU32) ||
                source->Arg(0).Attribute() != Attribute::PackedHullInvocationInfo ||
                !inst.Arg(1).IsImmediate() || !inst.Arg(2).IsImmediate()) {
                continue;
            }
            const u32 offset = inst.Arg(1).U32();
            const u32 count = inst.Arg(2).U32();
            if (offset == 0 && count == 8) {
                // The patch within the guest's thread group: one patch per host workgroup.
                inst.ReplaceUsesWith(IR::Value{0u});
            } else if (offset == 8 && count == 5) {
                // A passthrough hull has a single output control point, so its index is 0.
                if (passthrough) {
                    inst.ReplaceUsesWith(IR::Value{0u});
                } else {
                    IR::IREmitter ir{inst};
                    inst.ReplaceUsesWith(ir.GetAttributeU32(Attribute::InvocationId, 0));
                }
            }
        }
    }
}

// The patch value of tessellation factor `index`, by the domain type.
IR::Patch FactorPatch(u32 tess_type, u32 index) {
    switch (tess_type) {
    case 0:
        ASSERT(index <= 1);
        return static_cast<IR::Patch>(index);
    case 1:
        ASSERT(index <= 3);
        // Type 1 has four factors, and the last skips a patch value: index 2 gives 2, index 3
        // gives 4.
        return static_cast<IR::Patch>(index == 3 ? 4 : index);
    case 2:
        ASSERT(index <= 5);
        return static_cast<IR::Patch>(index);
    default:
        UNREACHABLE();
    }
}

IR::Patch PatchConstant(u32 address, u32 dword) {
    // The address is in bytes and dword counts up from it: address 20 with dword 1 gives
    // Component0 + 6.
    return static_cast<IR::Patch>(static_cast<u64>(IR::Patch::Component0) + address / 4 + dword);
}

// A tessellation-factor store becomes patch writes; other stores stay.
void RewriteFactorStore(IR::Inst& inst, const RuntimeInfo& runtime_info) {
    const IR::Inst* const address = InstOf(inst.Arg(1));
    // Checked before the base is known, so every dword buffer store in a hull needs a three-part
    // address, also those that are no factor stores.
    ASSERT(IsOp(address, Opcode::CompositeConstructU32x3));
    const IR::Inst* const base = InstOf(address->Arg(2));
    if (!IsOp(base, Opcode::GetAttributeU32) ||
        base->Arg(0).Attribute() != Attribute::TessFactorsBufferBase) {
        return;
    }
    const IR::Value index = address->Arg(0);
    const IR::Value vector_offset = address->Arg(1);
    ASSERT_MSG(index.IsImmediate() && index.U32() == 0 && vector_offset.IsImmediate(),
               "unhandled pattern in tess factor store");
    // Byte offset to factor index: an instruction offset of 8 plus a vector offset of 4 gives
    // factor 3.
    const u32 first =
        (inst.Flags<IR::BufferInstInfo>().inst_offset + vector_offset.U32()) / 4;
    std::vector<IR::Value> values;
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::StoreBufferU32) {
        values.push_back(inst.Arg(2));
    } else {
        const u32 count = op == Opcode::StoreBufferU32x2 ? 2 : op == Opcode::StoreBufferU32x3 ? 3 : 4;
        const Opcode construct = count == 2   ? Opcode::CompositeConstructU32x2
                                 : count == 3 ? Opcode::CompositeConstructU32x3
                                              : Opcode::CompositeConstructU32x4;
        const IR::Inst* const data = InstOf(inst.Arg(2));
        ASSERT(IsOp(data, construct));
        for (u32 i = 0; i < count; ++i) {
            values.push_back(data->Arg(i));
        }
    }
    IR::IREmitter ir{inst};
    for (u32 i = 0; i < values.size(); ++i) {
        const IR::Inst* const cast = InstOf(values[i]);
        // A float stored through a bit cast is taken from before the cast, which saves casting it
        // back.
        const IR::F32 value = IsOp(cast, Opcode::BitCastU32F32)
                                  ? IR::F32{cast->Arg(0)}
                                  : ir.BitCast<IR::F32>(IR::U32{values[i]});
        ir.SetPatch(FactorPatch(runtime_info.logical.tcs.tess_type, first + i), value);
    }
    // Only now, since the stored values were read from its arguments and the new writes are
    // emitted at its place.
    inst.Invalidate();
}

void WriteOutputControlPoint(IR::IREmitter& ir, const IR::U32& address, u32 stride,
                             const IR::F32& value) {
    // With a stride of 48, address 120 leaves offset 24: attribute 1, component 2. Which control
    // point the address names is dropped, as SetTcsGenericAttribute takes only attribute and
    // component.
    const IR::U32 offset = ir.IMod(TryOptimizeAddressModulo(address, stride, ir), ir.Imm32(stride));
    const IR::U32 attribute{ir.ShiftRightLogical(offset, ir.Imm32(4u))};
    const IR::U32 component{
        ir.ShiftRightLogical(ir.BitwiseAnd(offset, ir.Imm32(15u)), ir.Imm32(2u))};
    ir.SetTcsGenericAttribute(value, attribute, component);
}

} // namespace

// Recognizes the V# by its first dword, which is either user data or a ReadConst at an immediate
// offset through a pointer in user data. A pointer in register 2 read at dword 28 gives {2, 28}.
// Other shapes give an empty result.
std::optional<TessConstantSharpLocation> FindTessConstantSharp(IR::Inst* read) {
    const IR::Inst* const sharp = InstOf(read->Arg(0));
    if (!IsOp(sharp, Opcode::CompositeConstructU32x4)) {
        return std::nullopt;
    }
    const IR::Inst* const first = InstOf(sharp->Arg(0));
    const auto user_data_reg = [](const IR::Inst* inst) -> std::optional<u32> {
        if (!IsOp(inst, Opcode::GetUserData) || inst->Arg(0).Type() != IR::Type::ScalarReg) {
            return std::nullopt;
        }
        return static_cast<u32>(inst->Arg(0).ScalarReg());
    };
    if (const auto reg = user_data_reg(first)) {
        return TessConstantSharpLocation{NO_POINTER_REG, *reg};
    }
    if (!IsOp(first, Opcode::ReadConst) || !first->Arg(1).IsImmediate()) {
        return std::nullopt;
    }
    const IR::Inst* const pointer = InstOf(first->Arg(0));
    if (!IsOp(pointer, Opcode::CompositeConstructU32x2)) {
        return std::nullopt;
    }
    if (const auto reg = user_data_reg(InstOf(pointer->Arg(0)))) {
        return TessConstantSharpLocation{*reg, first->Arg(1).U32()};
    }
    return std::nullopt;
}

void TessConstantUseWalker::MarkTessAttributeUsers(IR::Inst* read, AttributeRegionKind kind) {
    const std::vector<IR::Use> uses(read->Uses().begin(), read->Uses().end());
    for (const IR::Use& use : uses) {
        WalkUsersOfTessConstantHelper(use, static_cast<u32>(kind), false);
    }
    // Advanced after all uses of the read, so they count as one walk and the next read starts
    // another.
    ++walk_id;
}

void TessConstantUseWalker::WalkUsersOfTessConstantHelper(IR::Use use, u32 kind, bool ambiguous) {
    IR::Inst* const user = use.user;
    // Only an access reached through its address is marked, and the walk ends there: what it loads
    // is not part of the address. A region value that is merely stored arrives at another operand
    // and does not count.
    if (IsLdsAccess(*user) && use.operand == 0) {
        ASSERT_MSG(!ambiguous, "LDS instruction {} accesses ambiguous attribute type",
                   fmt::ptr(user));
        user->SetFlags(user->Flags<u32>() + kind);
        return;
    }
    if (user->GetOpcode() == Opcode::Phi) {
        const auto [it, inserted] =
            phi_visits.try_emplace(user, PhiVisit{walk_id, static_cast<u16>(use.operand)});
        if (!inserted) {
            PhiVisit& visit = it->second;
            // Already passed in this walk. Without this return a phi in a loop would be followed
            // forever.
            if (visit.walk_id == walk_id) {
                return;
            }
            ASSERT(visit.walk_id < walk_id);
            // An earlier walk, from another region base, came in through a different operand, so
            // the path taken at run time decides the region. Everything reached from here is
            // ambiguous, and an LDS access among it fails the assert above. The same operand again
            // means both bases are in one sum, which is accepted.
            if (visit.operand != use.operand) {
                ambiguous = true;
            }
            visit.walk_id = walk_id;
        }
    }
    const std::vector<IR::Use> uses(user->Uses().begin(), user->Uses().end());
    for (const IR::Use& next : uses) {
        WalkUsersOfTessConstantHelper(next, kind, ambiguous);
    }
}

void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info) {
    TessellationDataConstantBuffer constants{};
    LocateConstants(program, runtime_info, constants);
    FoldConstantReads(program, constants);
    if (program.info.l_stage == SwStage::TessellationControl) {
        RewriteInvocationInfo(program, runtime_info);
    }
    // Folds the arithmetic around the strides and zeros just put in. The later transforms depend
    // on it: they accept a patch constant address only as an immediate.
    ConstantPropagationPass(program.post_order_blocks);
}

u32 GetAttributeRegionKind(IR::Inst* lds_inst, const Info& info, const RuntimeInfo& runtime_info) {
    const u32 kind = lds_inst->Flags<u32>();
    // No region base reached this access. In a hull it is then a read of the input control points.
    if (kind == 0) {
        return 0;
    }
    if (IsPassthroughHull(info, runtime_info)) {
        // The single output control point is kept as patch constants.
        ASSERT(kind == 1);
        // Writes of control point outputs are thereby turned into patch writes, while the real
        // output control point is filled by the copy at the end of HullShaderTransform.
        return static_cast<u32>(AttributeRegionKind::PatchConstant);
    }
    ASSERT(kind <= 2);
    return kind;
}

// A false result means only that no multiple was recognized. An immediate has to equal the stride
// itself, and a product counts if either factor does.
bool IsDivisibleByStride(IR::Value value, u32 stride) {
    if (value.IsImmediate()) {
        return value.Type() == IR::Type::U32 && value.U32() == stride;
    }
    const IR::Inst* const inst = InstOf(value);
    if (!inst) {
        return false;
    }
    switch (inst->GetOpcode()) {
    // Looks through a 24-bit extract from bit 0, the form the factors of a 24-bit multiply take.
    case Opcode::BitFieldUExtract:
    case Opcode::BitFieldSExtract:
        return inst->Arg(1).IsImmediate() && inst->Arg(1).U32() == 0 &&
               inst->Arg(2).IsImmediate() && inst->Arg(2).U32() == 24 &&
               IsDivisibleByStride(inst->Arg(0), stride);
    case Opcode::IMul32:
        return IsDivisibleByStride(inst->Arg(0), stride) ||
               IsDivisibleByStride(inst->Arg(1), stride);
    default:
        return false;
    }
}

bool TryOptimizeAddendInModulo(IR::Value value, u32 stride, std::vector<IR::U32>& kept) {
    const IR::Inst* const inst = InstOf(value);
    if (IsOp(inst, Opcode::IAdd32)) {
        // Both sides are evaluated before they are combined. A short-circuiting || would skip the
        // right side after a hit on the left, and its addends would be missing from kept.
        const bool a = TryOptimizeAddendInModulo(inst->Arg(0), stride, kept);
        const bool b = TryOptimizeAddendInModulo(inst->Arg(1), stride, kept);
        return a || b;
    }
    if (IsDivisibleByStride(value, stride)) {
        return true;
    }
    kept.emplace_back(value);
    return false;
}

// The result equals the address only modulo the stride, so it may be used only under an IMod by
// that stride. With stride 48, p * 48 + 20 becomes 20; if no addend can be dropped, the address
// comes back unchanged and nothing is emitted.
IR::U32 TryOptimizeAddressModulo(IR::U32 address, u32 stride, IR::IREmitter& ir) {
    std::vector<IR::U32> kept;
    if (!TryOptimizeAddendInModulo(address, stride, kept)) {
        return address;
    }
    // The sum starts from 0, which is also the result when every addend was a multiple of the
    // stride.
    IR::U32 result = ir.Imm32(0u);
    for (const IR::U32& addend : kept) {
        result = IR::U32{ir.IAdd(result, addend)};
    }
    return result;
}

IR::F32 ReadTessControlPointAttribute(IR::U32 address, u32 stride, IR::IREmitter& ir,
                                      u32 extra_offset, bool read_output) {
    // Added before the split, so the second half of a 64-bit read can move on to the next
    // attribute: offset 12 is attribute 0, component 3, and 4 more gives attribute 1, component 0.
    if (extra_offset != 0) {
        address = IR::U32{ir.IAdd(address, ir.Imm32(extra_offset))};
    }
    // The index needs the full address, because the reduced one has lost the multiples of the
    // stride. With stride 48, address 120 is control point 2 at offset 24.
    const IR::U32 control_point = ir.IDiv(address, ir.Imm32(stride), false);
    const IR::U32 offset =
        ir.IMod(TryOptimizeAddressModulo(address, stride, ir), ir.Imm32(stride), false);
    const IR::U32 attribute{ir.ShiftRightLogical(offset, ir.Imm32(4u))};
    const IR::U32 component{
        ir.ShiftRightLogical(ir.BitwiseAnd(offset, ir.Imm32(15u)), ir.Imm32(2u))};
    return read_output ? ir.ReadTcsGenericOuputAttribute(control_point, attribute, component)
                       : ir.GetTessGenericAttribute(control_point, attribute, component);
}

void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info) {
    const Info& info = program.info;
    const TessCtrlRuntimeInfo& tcs = runtime_info.logical.tcs;
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end();) {
            // Moves on before the rewrite, so the loop does not depend on the instruction it may
            // invalidate.
            IR::Inst& inst = *it++;
            const Opcode op = inst.GetOpcode();
            switch (op) {
            case Opcode::LoadSharedU32:
            case Opcode::LoadSharedU64: {
                const IR::U32 address{inst.Arg(0)};
                const u32 kind = GetAttributeRegionKind(&inst, info, runtime_info);
                if (kind == static_cast<u32>(AttributeRegionKind::PatchConstant)) {
                    UNREACHABLE_MSG("Unhandled read of patchconst attribute in hull shader");
                }
                const bool read_output = kind == 1;
                // Input and output control points have strides of their own, so a wrong region
                // mark would also split the address wrongly.
                const u32 stride = read_output ? tcs.output_cp_stride : tcs.input_cp_stride;
                IR::IREmitter ir{inst};
                const auto half = [&](u32 extra) {
                    return ir.BitCast<IR::U32>(
                        ReadTessControlPointAttribute(address, stride, ir, extra, read_output));
                };
                if (op == Opcode::LoadSharedU32) {
                    inst.ReplaceUsesWith(half(0));
                } else {
                    // The dword at the lower address is the low half of the 64-bit value.
                    const IR::U32 low = half(0);
                    const IR::U32 high = half(4);
                    inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(low, high)));
                }
                break;
            }
            case Opcode::WriteSharedU32:
            case Opcode::WriteSharedU64: {
                const IR::U32 address{inst.Arg(0)};
                IR::IREmitter ir{inst};
                std::vector<IR::F32> halves;
                if (op == Opcode::WriteSharedU32) {
                    halves.push_back(ir.BitCast<IR::F32>(IR::U32{inst.Arg(1)}));
                } else {
                    const IR::Value pair = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
                    for (u32 i = 0; i < 2; ++i) {
                        halves.push_back(
                            ir.BitCast<IR::F32>(IR::U32{ir.CompositeExtract(pair, i)}));
                    }
                }
                const u32 kind = GetAttributeRegionKind(&inst, info, runtime_info);
                ASSERT(kind != static_cast<u32>(AttributeRegionKind::InputControlPoint));
                for (u32 i = 0; i < halves.size(); ++i) {
                    if (kind == static_cast<u32>(AttributeRegionKind::OutputControlPoint)) {
                        const IR::U32 at =
                            i == 0 ? address : IR::U32{ir.IAdd(address, ir.Imm32(4u))};
                        WriteOutputControlPoint(ir, at, tcs.output_cp_stride, halves[i]);
                    } else {
                        ASSERT_MSG(address.IsImmediate(), "patch addr non imm, inst {}",
                                   fmt::ptr(address.TryInstRecursive()));
                        // The address is relative to the patch constant region here, its base
                        // having been folded to 0; i selects the dword of a 64-bit write.
                        ir.SetPatch(PatchConstant(address.U32(), i), halves[i]);
                    }
                }
                inst.Invalidate();
                break;
            }
            case Opcode::StoreBufferU32:
            case Opcode::StoreBufferU32x2:
            case Opcode::StoreBufferU32x3:
            case Opcode::StoreBufferU32x4:
                RewriteFactorStore(inst, runtime_info);
                break;
            default:
                break;
            }
        }
    }
    if (!IsPassthroughHull(info, runtime_info)) {
        return;
    }
    // Pass the invocation's input control point through to its output.
    IR::Block* const entry = program.blocks.front();
    auto it = std::find_if(entry->begin(), entry->end(), [](const IR::Inst& inst) {
        return inst.GetOpcode() == Opcode::Prologue;
    });
    ASSERT(it != entry->end());
    ++it;
    ASSERT(it != entry->end());
    // Emits behind the instruction that follows the Prologue, which is why one has to exist there.
    IR::IREmitter ir{*entry, ++it};
    const IR::U32 invocation = ir.GetAttributeU32(Attribute::InvocationId, 0);
    // Rounded up to whole attributes: a stride of 40 bytes gives 3, each copied with all four
    // components.
    const u32 num_attributes = (tcs.input_cp_stride + 15) / 16;
    for (u32 a = 0; a < num_attributes; ++a) {
        for (u32 c = 0; c < 4; ++c) {
            const IR::F32 value = ir.GetTessGenericAttribute(invocation, ir.Imm32(a), ir.Imm32(c));
            ir.SetTcsGenericAttribute(value, ir.Imm32(a), ir.Imm32(c));
        }
    }
}

void DomainShaderTransform(const IR::Program& program, const RuntimeInfo& runtime_info) {
    const u32 stride = runtime_info.logical.tes.output_cp_stride;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            if (op != Opcode::LoadSharedU32 && op != Opcode::LoadSharedU64) {
                continue;
            }
            const IR::U32 address{inst.Arg(0)};
            const u32 kind = GetAttributeRegionKind(&inst, program.info, runtime_info);
            // A domain shader has no access to the hull's inputs, so an access without a mark is
            // an error here.
            ASSERT(kind != static_cast<u32>(AttributeRegionKind::InputControlPoint));
            IR::IREmitter ir{inst};
            const auto half = [&](u32 i) {
                if (kind == static_cast<u32>(AttributeRegionKind::OutputControlPoint)) {
                    return ir.BitCast<IR::U32>(
                        ReadTessControlPointAttribute(address, stride, ir, 4 * i, false));
                }
                ASSERT_MSG(address.IsImmediate(), "patch constant read at a computed address");
                return ir.BitCast<IR::U32>(ir.GetPatch(PatchConstant(address.U32(), i)));
            };
            if (op == Opcode::LoadSharedU32) {
                inst.ReplaceUsesWith(half(0));
            } else {
                const IR::U32 low = half(0);
                const IR::U32 high = half(1);
                inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(low, high)));
            }
        }
    }
}

} // namespace Shader::Optimization
