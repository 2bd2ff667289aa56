#include "shader_recompiler/ir/passes/resource_discover_pass.h"

#include "common/assert.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/flat_buffer_slot.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

bool InRange(Opcode op, Opcode first, Opcode last) {
    return static_cast<u32>(op) >= static_cast<u32>(first) &&
           static_cast<u32>(op) <= static_cast<u32>(last);
}

// The instruction producing `value` when it has opcode `op`, else null.
IR::Inst* ProducedBy(const IR::Value& value, Opcode op) {
    IR::Inst* inst = value.TryInstRecursive();
    return inst && inst->GetOpcode() == op ? inst : nullptr;
}

bool IsImm(const IR::Value& value, u32 expected) {
    return value.IsImmediate() && value.Type() == IR::Type::U32 && value.U32() == expected;
}

// The dwords a descriptor is composed of: the operands of the instruction that
// builds it (a phi's incoming values).
void AppendOperands(SharpReference& sharp, const IR::Inst& composite, bool strip_first_lane) {
    const size_t count = composite.NumArgs();
    ASSERT_MSG(sharp.num_dwords + count <= sharp.dwords.size(),
               "Descriptor of more than {} dwords", sharp.dwords.size());
    for (size_t i = 0; i < count; ++i) {
        IR::Value dword = composite.Arg(i);
        if (strip_first_lane) {
            if (const IR::Inst* lane = ProducedBy(dword, Opcode::ReadFirstLane)) {
                dword = lane->Arg(0);
            }
        }
        sharp.dwords[sharp.num_dwords++] = dword;
    }
}

} // namespace

bool IsBufferOpcode(Opcode op) {
    return op == Opcode::ReadConstBuffer ||
           InRange(op, Opcode::LoadBufferU8, Opcode::BufferAtomicFCmpSwap32);
}

bool IsGdsAccess(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::DataAppend || op == Opcode::DataConsume) {
        return true;
    }
    return InRange(op, Opcode::LoadSharedU16, Opcode::SharedAtomicCmpSwap64) &&
           (inst.Flags() & 0xFF) != 0;
}

bool IsImageOpcode(Opcode op) {
    switch (op) {
    case Opcode::ImageSampleRaw:
    case Opcode::ImageQueryDimensions:
    case Opcode::ImageQueryLod:
    case Opcode::ImageRead:
    case Opcode::ImageWrite:
        return true;
    default:
        return InRange(op, Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32);
    }
}

std::pair<IR::Value, u32> CheckStridePatchPattern(const IR::Value& dword1, bool& found) {
    found = false;
    const IR::Inst* bit_or = ProducedBy(dword1, Opcode::BitwiseOr32);
    if (!bit_or || !bit_or->Arg(1).IsImmediate()) {
        return {dword1, 0};
    }
    found = true;
    return {bit_or->Arg(0), bit_or->Arg(1).U32()};
}

IR::Value CheckInlineCbufPattern(const IR::Value& dword0, bool& found) {
    found = false;
    const IR::Inst* add = ProducedBy(dword0, Opcode::IAdd32);
    if (!add || add->Arg(0).IsInst() == add->Arg(1).IsInst()) {
        return dword0;
    }
    const bool pc_first = add->Arg(0).IsInst();
    const IR::Inst* pc = ProducedBy(add->Arg(pc_first ? 0 : 1), Opcode::GetPcLo);
    const IR::Value addend = add->Arg(pc_first ? 1 : 0);
    if (!pc || !pc->Arg(0).IsImmediate()) {
        return dword0;
    }
    found = true;
    // The buffer's byte offset from the start of the shader code.
    return IR::Value{addend.U32() + pc->Arg(0).U32()};
}

std::pair<IR::Value, IR::Value> CheckCubeTo2DArrayPattern(const IR::Value& dword3,
                                                          const IR::Value& dword4, bool& found) {
    found = false;
    // dword 3: the type field [31:28] forced to 2D array (13).
    const IR::Inst* or3 = ProducedBy(dword3, Opcode::BitwiseOr32);
    if (!or3 || !IsImm(or3->Arg(0), 0xD0000000)) {
        return {dword3, dword4};
    }
    const IR::Inst* and3 = ProducedBy(or3->Arg(1), Opcode::BitwiseAnd32);
    if (!and3 || !IsImm(and3->Arg(1), 0x0FFFFFFF)) {
        return {dword3, dword4};
    }
    // dword 4: the depth field [12:0] replaced.
    const IR::Inst* or4 = ProducedBy(dword4, Opcode::BitwiseOr32);
    if (!or4 || !or4->Arg(0).IsInst() || !or4->Arg(1).IsInst()) {
        return {dword3, dword4};
    }
    const IR::Inst* and4 = ProducedBy(or4->Arg(1), Opcode::BitwiseAnd32);
    if (!and4 || !IsImm(and4->Arg(1), 0xFFFFE000)) {
        return {dword3, dword4};
    }
    found = true;
    return {and3->Arg(0), and4->Arg(0)};
}

std::pair<IR::Value, IR::Value> CheckDisableAnisoLod0Pattern(const IR::Value& dword0,
                                                             bool& found) {
    found = false;
    const IR::Inst* select = ProducedBy(dword0, Opcode::SelectU32);
    if (!select) {
        return {dword0, {}};
    }
    const IR::Inst* equal = ProducedBy(select->Arg(0), Opcode::IEqual32);
    if (!equal || !IsImm(equal->Arg(1), 0)) {
        return {dword0, {}};
    }
    ASSERT(!equal->Arg(0).IsPhi());
    // Bits 12-19 of image dword 3: the base and last mip levels.
    const IR::Inst* levels = ProducedBy(equal->Arg(0), Opcode::BitFieldUExtract);
    if (!levels || !IsImm(levels->Arg(1), 12) || !IsImm(levels->Arg(2), 8)) {
        return {dword0, {}};
    }
    // The anisotropy ratio [11:9] cleared when both are equal.
    const IR::Inst* cleared = ProducedBy(select->Arg(1), Opcode::BitwiseAnd32);
    if (!cleared || !IsImm(cleared->Arg(1), 0xFFFFF1FF)) {
        return {dword0, {}};
    }
    ASSERT(!select->Arg(2).IsPhi());
    found = true;
    return {select->Arg(2), levels->Arg(0)};
}

IR::Value CheckForceClampToWrapPattern(const IR::Value& dword0, bool& found) {
    // The clamp modes x, y, z [8:0] cleared: wrap.
    const IR::Inst* bit_and = ProducedBy(dword0, Opcode::BitwiseAnd32);
    found = bit_and && IsImm(bit_and->Arg(0), 0xFFFFFE00);
    return found ? bit_and->Arg(1) : dword0;
}

IR::Value CheckForceClampToLastTexelPattern(const IR::Value& dword0, bool& found) {
    found = false;
    // x and y clamp to the last texel (2), z wraps.
    const IR::Inst* bit_or = ProducedBy(dword0, Opcode::BitwiseOr32);
    if (!bit_or || !IsImm(bit_or->Arg(0), 0x12)) {
        return dword0;
    }
    const IR::Inst* bit_and = ProducedBy(bit_or->Arg(1), Opcode::BitwiseAnd32);
    if (!bit_and || !IsImm(bit_and->Arg(0), 0xFFFFFE00)) {
        return dword0;
    }
    found = true;
    return bit_and->Arg(1);
}

IR::Value CheckClearAnisoRatioAndThresholdPattern(const IR::Value& dword0, bool& found) {
    // The anisotropy ratio [11:9] and threshold [18:16] cleared.
    const IR::Inst* bit_and = ProducedBy(dword0, Opcode::BitwiseAnd32);
    found = bit_and && IsImm(bit_and->Arg(1), 0xFFF8F1FF);
    return found ? bit_and->Arg(0) : dword0;
}

void MarkReadConstBufferSharpSources(const SharpReference& sharp) {
    for (u32 i = 0; i < sharp.num_dwords; ++i) {
        IR::Inst* source = sharp.dwords[i].TryInstRecursive();
        if (!source) {
            continue;
        }
        switch (source->GetOpcode()) {
        case Opcode::ReadConst:
        case Opcode::GetUserData:
            break;
        case Opcode::ReadConstBuffer:
            IR::MarkSharpSource(*source);
            break;
        default:
            ASSERT_MSG(false, "Descriptor dword {} from {}", i, source->GetOpcode());
        }
    }
}

void DiscoverBufferSharp(IR::Block&, IR::Inst& inst, ResourceDiscoveries& discoveries) {
    ResourceDiscovery& record = discoveries.emplace_back();
    record.inst = &inst;
    IR::Inst* handle = inst.Arg(0).Inst();
    SharpReference& sharp = record.sharp;
    AppendOperands(sharp, *handle, true);

    bool found = false;
    const IR::Value offset = CheckInlineCbufPattern(sharp.dwords[0], found);
    if (found) {
        sharp.dwords[0] = offset;
        sharp.dwords[1] = IR::Value{u32{0}};
        sharp.pattern = SharpPatch::InlineCbuf;
    } else if (handle->NumArgs() > 1) {
        const auto [source, bits] = CheckStridePatchPattern(handle->Arg(1), found);
        if (found) {
            sharp.dwords[1] = source;
            sharp.pattern_bits = bits;
            sharp.pattern = SharpPatch::StrideOr;
        }
    }
    MarkReadConstBufferSharpSources(sharp);
}

void DiscoverImageSharp(IR::Block&, IR::Inst& inst, ResourceDiscoveries& discoveries) {
    const IR::Inst* image_handle = ProducedBy(inst.Arg(0), Opcode::ImageHandle);
    ASSERT(image_handle != nullptr);
    ResourceDiscovery& record = discoveries.emplace_back();
    record.inst = &inst;
    SharpReference& sharp = record.sharp;
    AppendOperands(sharp, *image_handle->Arg(0).Inst(), false);
    if (const IR::Inst* high = image_handle->Arg(1).TryInstRecursive()) {
        AppendOperands(sharp, *high, false);
    }
    bool found = false;
    const auto [dword3, dword4] = CheckCubeTo2DArrayPattern(sharp.dwords[3], sharp.dwords[4], found);
    if (found) {
        sharp.dwords[3] = dword3;
        sharp.dwords[4] = dword4;
        sharp.pattern = SharpPatch::CubeTo2DArray;
    }
    MarkReadConstBufferSharpSources(sharp);

    if (inst.GetOpcode() != Opcode::ImageSampleRaw) {
        return;
    }
    SharpReference& sampler = record.sampler;
    AppendOperands(sampler, *inst.Arg(1).Inst(), false);
    const IR::Value dword0 = sampler.dwords[0];
    if (const auto [source, image] = CheckDisableAnisoLod0Pattern(dword0, found); found) {
        sampler.dwords[0] = source;
        sampler.pattern_value = image;
        sampler.pattern = SharpPatch::DisableAnisoLod0;
    } else if (const IR::Value wrap = CheckForceClampToWrapPattern(dword0, found); found) {
        sampler.dwords[0] = wrap;
        sampler.pattern = SharpPatch::ForceClampToWrap;
    } else if (const IR::Value last = CheckForceClampToLastTexelPattern(dword0, found); found) {
        sampler.dwords[0] = last;
        sampler.pattern = SharpPatch::ForceClampToLastTexel;
    } else if (const IR::Value aniso = CheckClearAnisoRatioAndThresholdPattern(dword0, found);
               found) {
        sampler.dwords[0] = aniso;
        sampler.pattern = SharpPatch::ClearAnisoRatioAndThreshold;
    }
    MarkReadConstBufferSharpSources(sampler);
}

ResourceDiscoveries ResourceDiscoverPass(IR::Program& program, const Profile&) {
    ResourceDiscoveries discoveries;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            if (IsBufferOpcode(op)) {
                DiscoverBufferSharp(*block, inst, discoveries);
            } else if (IsImageOpcode(op)) {
                DiscoverImageSharp(*block, inst, discoveries);
            } else if (IsGdsAccess(inst)) {
                discoveries.emplace_back().inst = &inst;
            }
        }
    }
    return discoveries;
}

} // namespace Shader::Optimization
