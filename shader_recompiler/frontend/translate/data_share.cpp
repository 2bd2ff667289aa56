/*
 * Translates the guest's data share instructions, and three that access single lanes of a vector
 * register, into IR. EmitDataShare picks a handler by opcode and passes the width, pairing, stride
 * or atomic operation as arguments. The memory handlers read their registers, add the
 * instruction's offset to the address, emit the access with the gds bit that selects GDS over LDS,
 * and write back a result where one is wanted. Plain loads and stores of the fragment stage use
 * scratch registers instead. Swizzles touch no memory; they work out which lane to read from.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include "common/assert.h"

namespace Shader::Gcn {

namespace {

// The 16-bit byte offset of the single-address forms.
u32 Offset16(const GcnInst& inst) {
    // offset1 is the high byte: offset1 = 1 and offset0 = 0x10 give 0x110, or 272 bytes.
    return static_cast<u32>(inst.control.ds.offset1 << 8 | inst.control.ds.offset0);
}

// The GDS dword of an append or consume counter: M0[31:16] plus the offset
// is its byte address.
IR::U32 CounterIndex(IR::IREmitter& ir, const GcnInst& inst) {
    // With M0 = 0x00400000 the base is 0x40; an offset of 8 makes byte 72, which is dword 18. The
    // shift drops the two low bits of the address.
    const IR::U32 base = ir.BitFieldExtract(ir.GetM0(), ir.Imm32(16u), ir.Imm32(16u));
    return ir.ShiftRightLogical(ir.IAdd(base, ir.Imm32(Offset16(inst))), ir.Imm32(2u));
}

} // namespace

// Variants of one operation share a handler and differ in the arguments alone. An opcode without a
// case is logged as missing and gets no IR from the handlers here.
void Translator::EmitDataShare(const GcnInst& inst) {
    using enum AtomicOp;
    switch (inst.opcode) {
    // Atomics without a returned value.
    case Opcode::DS_ADD_U32:
        return DS_OP<IR::U32>(inst, Add, false);
    case Opcode::DS_SUB_U32:
        return DS_OP<IR::U32>(inst, Sub, false);
    case Opcode::DS_INC_U32:
        return DS_OP<IR::U32>(inst, Inc, false);
    case Opcode::DS_DEC_U32:
        return DS_OP<IR::U32>(inst, Dec, false);
    case Opcode::DS_MIN_I32:
        return DS_OP<IR::U32>(inst, SMin, false);
    case Opcode::DS_MAX_I32:
        return DS_OP<IR::U32>(inst, SMax, false);
    case Opcode::DS_MIN_U32:
        return DS_OP<IR::U32>(inst, UMin, false);
    case Opcode::DS_MAX_U32:
        return DS_OP<IR::U32>(inst, UMax, false);
    case Opcode::DS_AND_B32:
        return DS_OP<IR::U32>(inst, And, false);
    case Opcode::DS_OR_B32:
        return DS_OP<IR::U32>(inst, Or, false);
    case Opcode::DS_XOR_B32:
        return DS_OP<IR::U32>(inst, Xor, false);
    case Opcode::DS_ADD_U64:
        // The template argument sets the width of the operand and of the memory access.
        return DS_OP<IR::U64>(inst, Add, false);

    // Atomics returning the old value.
    case Opcode::DS_ADD_RTN_U32:
        return DS_OP<IR::U32>(inst, Add, true);
    case Opcode::DS_SUB_RTN_U32:
        return DS_OP<IR::U32>(inst, Sub, true);
    case Opcode::DS_MIN_RTN_U32:
        return DS_OP<IR::U32>(inst, UMin, true);
    case Opcode::DS_MAX_RTN_U32:
        return DS_OP<IR::U32>(inst, UMax, true);
    case Opcode::DS_AND_RTN_B32:
        return DS_OP<IR::U32>(inst, And, true);
    case Opcode::DS_OR_RTN_B32:
        return DS_OP<IR::U32>(inst, Or, true);
    case Opcode::DS_XOR_RTN_B32:
        return DS_OP<IR::U32>(inst, Xor, true);

    // Writes and reads.
    case Opcode::DS_WRITE_B32:
        // The flags after the width are is_signed, is_pair and stride64, here and in the reads
        // below.
        return DS_WRITE(32, false, false, false, inst);
    case Opcode::DS_WRITE2_B32:
        return DS_WRITE(32, false, true, false, inst);
    case Opcode::DS_WRITE2ST64_B32:
        return DS_WRITE(32, false, true, true, inst);
    case Opcode::DS_WRITE_B64:
        return DS_WRITE(64, false, false, false, inst);
    case Opcode::DS_WRITE2_B64:
        return DS_WRITE(64, false, true, false, inst);
    case Opcode::DS_WRITE2ST64_B64:
        return DS_WRITE(64, false, true, true, inst);
    case Opcode::DS_WRITE_B16:
        return DS_WRITE(16, false, false, false, inst);
    case Opcode::DS_READ_B32:
        return DS_READ(32, false, false, false, inst);
    case Opcode::DS_READ2_B32:
        return DS_READ(32, false, true, false, inst);
    case Opcode::DS_READ2ST64_B32:
        return DS_READ(32, false, true, true, inst);
    case Opcode::DS_READ_B64:
        return DS_READ(64, false, false, false, inst);
    case Opcode::DS_READ2_B64:
        return DS_READ(64, false, true, false, inst);
    case Opcode::DS_READ2ST64_B64:
        return DS_READ(64, false, true, true, inst);
    case Opcode::DS_READ_U16:
        return DS_READ(16, false, false, false, inst);

    // Compare-stores.
    case Opcode::DS_CMPST_B32:
        return DS_CMPST(32, false, inst);
    case Opcode::DS_CMPST_RTN_B32:
        return DS_CMPST(32, true, inst);
    case Opcode::DS_CMPST_B64:
        return DS_CMPST(64, false, inst);
    case Opcode::DS_CMPST_RTN_B64:
        return DS_CMPST(64, true, inst);

    case Opcode::DS_SWIZZLE_B32:
        return DS_SWIZZLE_B32(inst);
    case Opcode::DS_APPEND:
        return DS_APPEND(inst);
    case Opcode::DS_CONSUME:
        return DS_CONSUME(inst);

    default:
        return LogMissingOpcode(inst);
    }
}

// Emits one store, or two for the paired forms. A single store takes the two offset fields as one
// 16-bit byte offset; a pair uses each field alone, counted in elements, for its own store.
void Translator::DS_WRITE(int bit_size, bool is_signed, bool is_pair, bool stride64,
                          const GcnInst& inst) {
    (void)is_signed;
    const InstControlDS& ds = inst.control.ds;
    const IR::U32 addr = ir.GetVectorReg(IR::VectorReg{inst.src[0].code});
    const IR::VectorReg data0{inst.src[1].code};
    const IR::VectorReg data1{inst.src[2].code};
    const u32 offset = Offset16(inst);
    if (info.stage == HwStage::Fragment) {
        // Pixel shaders have no LDS of their own: the guest uses it as
        // per-lane scratch, which a register holds as well.
        ASSERT_MSG(bit_size == 32 && !is_pair && ds.offset0 == 0,
                   "Unexpected shared memory offset alignment: {}", offset);
        // The register is chosen by the offset alone, and the address operand plays no part. A
        // read with the same offset in DS_READ finds the value again, so both must use the same
        // mapping.
        ir.SetVectorReg(GetScratchVgpr(offset), ir.GetVectorReg(data0));
        return;
    }
    const bool gds = ds.gds;
    // Builds the stored value from registers: the low half of one for 16 bits, one whole register
    // for 32, and two neighbours for 64, with the lower-numbered one as the low word.
    const auto value = [&](IR::VectorReg reg) -> IR::Value {
        switch (bit_size) {
        case 16:
            return ir.UConvert(16, ir.GetVectorReg(reg));
        case 32:
            return ir.GetVectorReg(reg);
        default: {
            const IR::U32 lo = ir.GetVectorReg(reg);
            const IR::U32 hi = ir.GetVectorReg(reg + 1);
            return ir.PackUint2x32(ir.CompositeConstruct(lo, hi));
        }
        }
    };
    if (!is_pair) {
        const IR::U32 address = ir.IAdd(addr, ir.Imm32(offset));
        ir.WriteShared(bit_size, value(data0), address, gds);
        return;
    }
    // The bytes that one step of an offset field stands for: 4 or 8, and 256 or 512 for the ST64
    // forms. DS_WRITE2ST64_B32 with offsets 1 and 2 stores at 256 and 512 bytes past the address.
    const u32 stride = (bit_size == 64 ? 8u : 4u) * (stride64 ? 64u : 1u);
    const IR::U32 address0 = ir.IAdd(addr, ir.Imm32(ds.offset0 * stride));
    ir.WriteShared(bit_size, value(data0), address0, gds);
    const IR::U32 address1 = ir.IAdd(addr, ir.Imm32(ds.offset1 * stride));
    ir.WriteShared(bit_size, value(data1), address1, gds);
}

// Mirrors DS_WRITE for loads, with the same offset rules and the same scratch registers in the
// fragment stage.
void Translator::DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64,
                         const GcnInst& inst) {
    const InstControlDS& ds = inst.control.ds;
    // Read once before the loads: the first load of a pair may overwrite the address register, and
    // the second still needs the old address.
    const IR::U32 addr = ir.GetVectorReg(IR::VectorReg{inst.src[0].code});
    // Advanced by `load`, so the second element of a pair lands right behind the first. A 64-bit
    // pair fills four registers in a row.
    IR::VectorReg dst{inst.dst[0].code};
    const u32 offset = Offset16(inst);
    if (info.stage == HwStage::Fragment) {
        ASSERT_MSG(bit_size == 32 && !is_pair && ds.offset0 == 0,
                   "Unexpected shared memory offset alignment: {}", offset);
        ir.SetVectorReg(dst, ir.GetVectorReg(GetScratchVgpr(offset)));
        return;
    }
    const bool gds = ds.gds;
    // Loads one element and writes it to the registers from `dst` on.
    const auto load = [&](const IR::U32& address) {
        const IR::Value value = ir.LoadShared(bit_size, is_signed, address, gds);
        switch (bit_size) {
        case 16:
            // A 16-bit element still writes the whole register, with the upper half zero.
            ir.SetVectorReg(dst, IR::U32{ir.UConvert(32, IR::U16{value})});
            dst = dst + 1;
            break;
        case 32:
            ir.SetVectorReg(dst, IR::U32{value});
            dst = dst + 1;
            break;
        default: {
            // The low word goes to the lower register, matching the way DS_WRITE packs it.
            const IR::Value halves = ir.UnpackUint2x32(IR::U64{value});
            ir.SetVectorReg(dst, IR::U32{ir.CompositeExtract(halves, 0)});
            ir.SetVectorReg(dst + 1, IR::U32{ir.CompositeExtract(halves, 1)});
            dst = dst + 2;
            break;
        }
        }
    };
    if (!is_pair) {
        load(ir.IAdd(addr, ir.Imm32(offset)));
        return;
    }
    const u32 stride = (bit_size == 64 ? 8u : 4u) * (stride64 ? 64u : 1u);
    load(ir.IAdd(addr, ir.Imm32(ds.offset0 * stride)));
    load(ir.IAdd(addr, ir.Imm32(ds.offset1 * stride)));
}

// Emits one atomic on shared memory. T gives the width, and `rtn` decides whether the old value
// reaches the destination; the atomic itself is emitted either way.
template <typename T>
void Translator::DS_OP(const GcnInst& inst, AtomicOp op, bool rtn) {
    static_assert(std::is_same_v<T, IR::U32> || std::is_same_v<T, IR::U64>);
    const bool is_64 = std::is_same_v<T, IR::U64>;
    const IR::U32 addr = GetSrc(inst.src[0]);
    // Inc and Dec are emitted without an operand, so `data` stays empty for them and must not be
    // used in their cases.
    const bool needs_data = op != AtomicOp::Inc && op != AtomicOp::Dec;
    IR::U32U64 data;
    if (needs_data) {
        // Both sides are wrapped in the common type because the two results of the conditional
        // must agree.
        data = is_64 ? IR::U32U64{GetSrc64(inst.src[1])} : IR::U32U64{GetSrc(inst.src[1])};
    }
    const IR::U32 address = ir.IAdd(addr, ir.Imm32(Offset16(inst)));
    const bool gds = inst.control.ds.gds;
    const IR::U32U64 original = [&]() -> IR::U32U64 {
        switch (op) {
        case AtomicOp::Add:
            return ir.SharedAtomicIAdd(address, data, gds);
        case AtomicOp::Sub:
            return ir.SharedAtomicISub(address, data, gds);
        case AtomicOp::SMin:
            return ir.SharedAtomicIMin(address, data, true, gds);
        case AtomicOp::UMin:
            return ir.SharedAtomicIMin(address, data, false, gds);
        case AtomicOp::SMax:
            return ir.SharedAtomicIMax(address, data, true, gds);
        case AtomicOp::UMax:
            return ir.SharedAtomicIMax(address, data, false, gds);
        case AtomicOp::And:
            return ir.SharedAtomicAnd(address, data, gds);
        case AtomicOp::Or:
            return ir.SharedAtomicOr(address, data, gds);
        case AtomicOp::Xor:
            return ir.SharedAtomicXor(address, data, gds);
        case AtomicOp::Inc:
            // There is no operand to deduce the width from, so T has to be spelled out.
            return ir.SharedAtomicInc<T>(address, gds);
        case AtomicOp::Dec:
            return ir.SharedAtomicDec<T>(address, gds);
        default:
            UNREACHABLE();
        }
    }();
    if (!rtn) {
        return;
    }
    if constexpr (is_64) {
        SetDst64(inst.dst[0], IR::U64{original});
    } else {
        SetDst(inst.dst[0], IR::U32{original});
    }
}

// The template's body is in this file, so these instantiations provide the definitions that
// callers in other files link against.
template void Translator::DS_OP<IR::U32>(const GcnInst&, AtomicOp, bool);
template void Translator::DS_OP<IR::U64>(const GcnInst&, AtomicOp, bool);

// Compare-store: src[1] holds the value to compare with and src[2] the new one, whereas
// SharedAtomicCmpSwap takes the new value first. Swapping them would still build, as both have the
// same type.
void Translator::DS_CMPST(int bit_size, bool rtn, const GcnInst& inst) {
    const IR::U32 address = ir.IAdd(GetSrc(inst.src[0]), ir.Imm32(Offset16(inst)));
    const bool gds = inst.control.ds.gds;
    if (bit_size == 64) {
        const IR::U64 cmp = GetSrc64(inst.src[1]);
        const IR::U64 value = GetSrc64(inst.src[2]);
        const IR::U64 original{ir.SharedAtomicCmpSwap(address, value, cmp, gds)};
        if (rtn) {
            SetDst64(inst.dst[0], original);
        }
        return;
    }
    const IR::U32 cmp = GetSrc(inst.src[1]);
    const IR::U32 value = GetSrc(inst.src[2]);
    const IR::U32 original{ir.SharedAtomicCmpSwap(address, value, cmp, gds)};
    if (rtn) {
        SetDst(inst.dst[0], original);
    }
}

// Gives each lane the value of another lane, chosen by the offset bits. Bit 15 selects quad mode;
// otherwise three 5-bit masks are applied to the lane number.
void Translator::DS_SWIZZLE_B32(const GcnInst& inst) {
    const u32 offset0 = inst.control.ds.offset0;
    const u32 offset = Offset16(inst);
    const IR::U32 value = GetSrc(inst.src[0]);
    const IR::U32 lane = ir.LaneId();
    if (offset & 0x8000u) {
        // Quad mode: two bits of offset0 per quad lane name the lane read.
        if (offset0 == 0x00 || offset0 == 0x55 || offset0 == 0xAA || offset0 == 0xFF) {
            // These four patterns repeat one selector for the whole quad: 0x55 is 01 four times,
            // so its lanes all read lane 1. The low two bits then name the lane to broadcast.
            SetDst(inst.dst[0], ir.QuadBroadcast(value, ir.Imm32(offset0 & 3u)));
            return;
        }
        // Twice the lane's position in its quad is the bit position of its selector. With offset0
        // = 0xB1, lane 5 is at position 1, takes bits 2 and 3, which are 0, and reads lane 4.
        const IR::U32 shift = ir.ShiftLeftLogical(ir.BitwiseAnd(lane, ir.Imm32(3u)), ir.Imm32(1u));
        const IR::U32 sel = ir.BitFieldExtract(ir.Imm32(offset0), shift, ir.Imm32(2u));
        // Keeps the number of the quad's first lane and puts the selector in the low two bits, so
        // the read stays within the quad.
        const IR::U32 index = ir.BitwiseOr(ir.BitwiseAnd(lane, ir.Imm32(0xFFFFFFFCu)), sel);
        SetDst(inst.dst[0], ir.Shuffle(value, index));
        return;
    }
    // Mask mode over groups of 32 lanes: ((lane & and) | or) ^ xor.
    const u32 and_mask = offset & 0x1Fu;
    const u32 or_mask = (offset >> 5) & 0x1Fu;
    // Bit 15 is clear in this mode, so the sixth bit of the mask is zero and the value is at most
    // 0x1F.
    const u32 xor_mask = (offset >> 10) & 0x3Fu;
    // With nothing masked off or forced on, the index is just lane ^ xor, which has an operation
    // of its own. An xor of 1 swaps neighbouring lanes.
    if (or_mask == 0 && and_mask == 0x1F) {
        SetDst(inst.dst[0], ir.ShuffleXor(value, ir.Imm32(xor_mask)));
        return;
    }
    // Same as masking with and_mask: the low five bits of offset0 are that mask, and the bits
    // added by 0xE0 are already clear in the lane number.
    const IR::U32 group_lane = ir.BitwiseAnd(ir.BitwiseAnd(lane, ir.Imm32(0x1Fu)),
                                             ir.Imm32(offset0 | 0xE0u));
    const IR::U32 selected =
        ir.BitwiseXor(ir.BitwiseOr(group_lane, ir.Imm32(or_mask)), ir.Imm32(xor_mask));
    // Puts back the bits that name the group of 32, so the read does not leave it. With and =
    // 0x1E, or = 1 and xor = 0, lane 38 is 6 within its group, selects 7 and reads lane 39.
    const IR::U32 index = ir.BitwiseOr(selected, ir.BitwiseAnd(lane, ir.Imm32(0xFFFFFFE0u)));
    SetDst(inst.dst[0], ir.Shuffle(value, index));
}

// An append and a consume with the same M0 base and offset act on the same GDS dword, as both take
// their index from CounterIndex.
void Translator::DS_APPEND(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.DataAppend(CounterIndex(ir, inst)));
}

void Translator::DS_CONSUME(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.DataConsume(CounterIndex(ir, inst)));
}

void Translator::V_READFIRSTLANE_B32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.ReadFirstLane(GetSrc(inst.src[0])));
}

// The lane number is an ordinary operand from src[1]. The value must come from a vector register,
// the kind that holds a separate value per lane.
void Translator::V_READLANE_B32(const GcnInst& inst) {
    ASSERT(inst.src[0].field == OperandField::Vgpr);
    const IR::U32 value = GetSrc(inst.src[0]);
    const IR::U32 lane = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], ir.ReadLane(value, lane));
}

// Changes a single lane, so the old contents of the destination are an input too: the other lanes
// keep their values through `old`.
void Translator::V_WRITELANE_B32(const GcnInst& inst) {
    const IR::VectorReg dst{inst.dst[0].code};
    const IR::U32 old = ir.GetVectorReg(dst);
    const IR::U32 value = GetSrc(inst.src[0]);
    const IR::U32 lane = GetSrc(inst.src[1]);
    ir.SetVectorReg(dst, ir.WriteLane(old, value, lane));
}

} // namespace Shader::Gcn
