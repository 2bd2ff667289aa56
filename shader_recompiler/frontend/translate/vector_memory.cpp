/*
 * Translates buffer and image memory instructions into IR accesses. EmitVectorMemory picks a
 * handler by opcode, and the handler reads address and data registers, builds the descriptor
 * handle from scalar registers, emits one access and writes the results back to VGPRs. Buffer
 * handlers share BufferAddress, BufferInfo and BufferDescriptor, and call MarkCodeOffset right
 * after the access, because it tags whichever instruction was emitted last. Image handlers share
 * ImageDescriptor; samples and gathers both go through EmitImageSample, which gathers the raw
 * address words and leaves splitting them to later passes.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include <array>
#include <bit>
#include <iterator>

#include "common/assert.h"

namespace Shader::Gcn {

namespace {

bool HasModifier(const GcnInst& inst, MimgModifier modifier) {
    return (inst.control.mimg.mod & static_cast<u8>(modifier)) != 0;
}

// Flags of an image access that neither samples nor gathers.
IR::TextureInstInfo StorageInfo(const GcnInst& inst) {
    // Fields not set here keep their value-initialised state; loads and stores turn on has_lod in
    // their own copy afterwards.
    IR::TextureInstInfo info{};
    info.is_array = inst.control.mimg.da;
    info.is_r128 = inst.control.mimg.r128;
    return info;
}

// Four consecutive registers from `first`, as one vector, read in order.
IR::Value SgprQuad(IR::IREmitter& ir, IR::ScalarReg first) {
    std::array<IR::Value, 4> regs;
    for (int i = 0; i < 4; ++i) {
        regs[i] = ir.GetScalarReg(first + i);
    }
    return ir.CompositeConstruct(regs);
}
// T sets the type the registers are read as: U32 by default for the integer texel coordinates of
// loads, stores and atomics, F32 for the LOD query. Four registers are read whatever the image's
// dimension, so the trailing components can hold values unrelated to the coordinates.
template <typename T = IR::U32>
IR::Value VgprQuad(IR::IREmitter& ir, IR::VectorReg first) {
    std::array<IR::Value, 4> regs;
    for (int i = 0; i < 4; ++i) {
        regs[i] = ir.GetVectorReg<T>(first + i);
    }
    return ir.CompositeConstruct(regs);
}

// Component k of `vec` for each set dmask bit k, to consecutive VGPRs from `dest`.
template <typename T>
void WriteMasked(IR::IREmitter& ir, u32 dmask, IR::VectorReg dest, const IR::Value& vec) {
    // The destination advances only on a set bit, so results are packed: dmask 0b1010 puts
    // component 1 in dest and component 3 in dest + 1. A dmask of 0 writes nothing.
    for (u32 k = 0; k < 4; ++k) {
        if ((dmask >> k) & 1) {
            ir.SetVectorReg(dest, T{ir.CompositeExtract(vec, k)});
            dest = dest + 1;
        }
    }
}

} // namespace

// In the BUFFER_LOAD and BUFFER_STORE calls the first argument counts components or dwords, and
// the two flags say where a format comes from: the instruction (first) or the buffer (second).
// With both false the access is raw. An opcode without a case is handed to LogMissingOpcode.
void Translator::EmitVectorMemory(const GcnInst& inst) {
    using enum AtomicOp;
    switch (inst.opcode) {
    // Format buffer accesses: the buffer's descriptor gives the format.
    case Opcode::BUFFER_LOAD_FORMAT_X:
        return BUFFER_LOAD(1, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, false, true, inst);

    // Typed buffer accesses: the instruction gives the format.
    case Opcode::TBUFFER_LOAD_FORMAT_X:
        return BUFFER_LOAD(1, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, true, false, inst);

    // Raw buffer accesses.
    case Opcode::BUFFER_LOAD_UBYTE:
        // Sub-dword loads pass their width in bits, and the signed forms add true so that the
        // value is sign-extended to fill the VGPR.
        return BUFFER_LOAD(1, false, false, inst, 8);
    case Opcode::BUFFER_LOAD_SBYTE:
        return BUFFER_LOAD(1, false, false, inst, 8, true);
    case Opcode::BUFFER_LOAD_USHORT:
        return BUFFER_LOAD(1, false, false, inst, 16);
    case Opcode::BUFFER_LOAD_SSHORT:
        return BUFFER_LOAD(1, false, false, inst, 16, true);
    case Opcode::BUFFER_LOAD_DWORD:
        return BUFFER_LOAD(1, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX2:
        return BUFFER_LOAD(2, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX3:
        return BUFFER_LOAD(3, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX4:
        return BUFFER_LOAD(4, false, false, inst);
    case Opcode::BUFFER_STORE_BYTE:
        return BUFFER_STORE(1, false, false, inst, 8);
    case Opcode::BUFFER_STORE_SHORT:
        return BUFFER_STORE(1, false, false, inst, 16);
    case Opcode::BUFFER_STORE_DWORD:
        return BUFFER_STORE(1, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX2:
        return BUFFER_STORE(2, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX3:
        return BUFFER_STORE(3, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX4:
        return BUFFER_STORE(4, false, false, inst);

    // Buffer atomics.
    case Opcode::BUFFER_ATOMIC_SWAP:
        return BUFFER_ATOMIC<IR::U32>(Swap, inst);
    case Opcode::BUFFER_ATOMIC_CMPSWAP:
        return BUFFER_ATOMIC<IR::U32>(CmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_ADD:
        return BUFFER_ATOMIC<IR::U32>(Add, inst);
    case Opcode::BUFFER_ATOMIC_SMIN:
        return BUFFER_ATOMIC<IR::U32>(SMin, inst);
    case Opcode::BUFFER_ATOMIC_UMIN:
        return BUFFER_ATOMIC<IR::U32>(UMin, inst);
    case Opcode::BUFFER_ATOMIC_SMAX:
        return BUFFER_ATOMIC<IR::U32>(SMax, inst);
    case Opcode::BUFFER_ATOMIC_UMAX:
        return BUFFER_ATOMIC<IR::U32>(UMax, inst);
    case Opcode::BUFFER_ATOMIC_AND:
        return BUFFER_ATOMIC<IR::U32>(And, inst);
    case Opcode::BUFFER_ATOMIC_OR:
        return BUFFER_ATOMIC<IR::U32>(Or, inst);
    case Opcode::BUFFER_ATOMIC_XOR:
        return BUFFER_ATOMIC<IR::U32>(Xor, inst);
    case Opcode::BUFFER_ATOMIC_INC:
        return BUFFER_ATOMIC<IR::U32>(Inc, inst);
    case Opcode::BUFFER_ATOMIC_DEC:
        return BUFFER_ATOMIC<IR::U32>(Dec, inst);
    case Opcode::BUFFER_ATOMIC_FCMPSWAP:
        // The template argument is the type VDATA is read as and the result is written as, so the
        // float operations need IR::F32 here.
        return BUFFER_ATOMIC<IR::F32>(FCmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_FMIN:
        return BUFFER_ATOMIC<IR::F32>(FMin, inst);
    case Opcode::BUFFER_ATOMIC_FMAX:
        return BUFFER_ATOMIC<IR::F32>(FMax, inst);
    case Opcode::BUFFER_ATOMIC_SMIN_X2:
        // The _X2 forms take a 64-bit operand from two consecutive VGPRs.
        return BUFFER_ATOMIC<IR::U64>(SMin, inst);
    case Opcode::BUFFER_ATOMIC_UMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(UMin, inst);
    case Opcode::BUFFER_ATOMIC_SMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(SMax, inst);
    case Opcode::BUFFER_ATOMIC_UMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(UMax, inst);

    // Image loads, stores and queries.
    case Opcode::IMAGE_LOAD:
        // The flag tells whether the address carries an explicit mip level.
        return IMAGE_LOAD(false, inst);
    case Opcode::IMAGE_LOAD_MIP:
        return IMAGE_LOAD(true, inst);
    case Opcode::IMAGE_STORE:
        return IMAGE_STORE(false, inst);
    case Opcode::IMAGE_STORE_MIP:
        return IMAGE_STORE(true, inst);
    case Opcode::IMAGE_GET_RESINFO:
        return IMAGE_GET_RESINFO(inst);
    case Opcode::IMAGE_GET_LOD:
        return IMAGE_GET_LOD(inst);

    // Image atomics.
    case Opcode::IMAGE_ATOMIC_SWAP:
        return IMAGE_ATOMIC(Swap, inst);
    case Opcode::IMAGE_ATOMIC_CMPSWAP:
        return IMAGE_ATOMIC(CmpSwap, inst);
    case Opcode::IMAGE_ATOMIC_ADD:
        return IMAGE_ATOMIC(Add, inst);
    case Opcode::IMAGE_ATOMIC_SMIN:
        return IMAGE_ATOMIC(SMin, inst);
    case Opcode::IMAGE_ATOMIC_UMIN:
        return IMAGE_ATOMIC(UMin, inst);
    case Opcode::IMAGE_ATOMIC_SMAX:
        return IMAGE_ATOMIC(SMax, inst);
    case Opcode::IMAGE_ATOMIC_UMAX:
        return IMAGE_ATOMIC(UMax, inst);
    case Opcode::IMAGE_ATOMIC_AND:
        return IMAGE_ATOMIC(And, inst);
    case Opcode::IMAGE_ATOMIC_OR:
        return IMAGE_ATOMIC(Or, inst);
    case Opcode::IMAGE_ATOMIC_XOR:
        return IMAGE_ATOMIC(Xor, inst);
    case Opcode::IMAGE_ATOMIC_INC:
        return IMAGE_ATOMIC(Inc, inst);
    case Opcode::IMAGE_ATOMIC_DEC:
        return IMAGE_ATOMIC(Dec, inst);
    case Opcode::IMAGE_ATOMIC_FMIN:
        return IMAGE_ATOMIC(FMin, inst);
    case Opcode::IMAGE_ATOMIC_FMAX:
        return IMAGE_ATOMIC(FMax, inst);

    // Sampling.
    case Opcode::IMAGE_SAMPLE:
    // These opcodes share one handler because their differences (offset, bias, compare,
    // derivatives, level) are read from the instruction's modifier bits, not from the opcode. A
    // new variant therefore needs a case here and modifier bits that EmitImageSample understands.
    case Opcode::IMAGE_SAMPLE_D:
    case Opcode::IMAGE_SAMPLE_L:
    case Opcode::IMAGE_SAMPLE_B:
    case Opcode::IMAGE_SAMPLE_LZ:
    case Opcode::IMAGE_SAMPLE_C:
    case Opcode::IMAGE_SAMPLE_C_LZ:
    case Opcode::IMAGE_SAMPLE_O:
    case Opcode::IMAGE_SAMPLE_D_O:
    case Opcode::IMAGE_SAMPLE_L_O:
    case Opcode::IMAGE_SAMPLE_B_O:
    case Opcode::IMAGE_SAMPLE_LZ_O:
    case Opcode::IMAGE_SAMPLE_C_O:
    case Opcode::IMAGE_SAMPLE_C_LZ_O:
    case Opcode::IMAGE_SAMPLE_CD:
        return IMAGE_SAMPLE(inst);

    // Gathering.
    case Opcode::IMAGE_GATHER4:
    // As with sampling, the modifier bits distinguish the variants.
    case Opcode::IMAGE_GATHER4_L:
    case Opcode::IMAGE_GATHER4_LZ:
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_LZ:
    case Opcode::IMAGE_GATHER4_O:
    case Opcode::IMAGE_GATHER4_LZ_O:
    case Opcode::IMAGE_GATHER4_C_O:
    case Opcode::IMAGE_GATHER4_C_LZ_O:
        return IMAGE_GATHER(inst);

    default:
        return LogMissingOpcode(inst);
    }
}

// Packs (index, offset, soffset) into one vector and leaves the parts unadded. The immediate
// offset is not among them; BufferInfo carries it in inst_offset.
IR::Value Translator::BufferAddress(const GcnInst& inst) {
    // MUBUF and MTBUF share the address bits.
    const InstControlMUBUF& mubuf = inst.control.mubuf;
    const IR::VectorReg vaddr{inst.src[0].code};
    const IR::U32 index = mubuf.idxen ? ir.GetVectorReg(vaddr) : ir.Imm32(0u);
    IR::U32 offset = ir.Imm32(0u);
    if (mubuf.offen) {
        // The index comes first when both are enabled: with src[0] code 5, idxen and offen, v5 is
        // the index and v6 the offset. With offen alone v5 is the offset, and with neither no VGPR
        // is read.
        offset = ir.GetVectorReg(mubuf.idxen ? vaddr + 1 : vaddr);
    }
    const IR::U32 soffset = GetSrc(inst.src[3]);
    return ir.CompositeConstruct(index, offset, soffset);
}

// Collects the parts of an access that are known at translation time, to travel with the
// instruction instead of as IR operands. The enable bits let a consumer tell an absent index or
// offset from one that happens to be zero, as BufferAddress supplies 0 for both.
IR::BufferInstInfo Translator::BufferInfo(const GcnInst& inst, bool is_inst_typed,
                                          bool is_buffer_typed) const {
    const InstControlMUBUF& mubuf = inst.control.mubuf;
    IR::BufferInstInfo info{};
    info.index_enable = mubuf.idxen;
    info.offset_enable = mubuf.offen;
    info.inst_offset = mubuf.offset;
    info.system_coherent = mubuf.slc;
    info.globally_coherent = mubuf.glc;
    // Both kinds of formatted access set typed, which sends loads and stores down the format path.
    // Only the instruction-typed kind fills in the format fields below; otherwise they keep their
    // initial value.
    info.typed = is_inst_typed || is_buffer_typed;
    if (is_inst_typed) {
        info.inst_data_fmt = inst.control.mtbuf.dfmt;
        info.inst_num_fmt = inst.control.mtbuf.nfmt;
    }
    return info;
}

IR::Value Translator::BufferDescriptor(const GcnInst& inst) {
    // The resource field counts groups of four scalar registers.
    return SgprQuad(ir, IR::ScalarReg{inst.src[2].code * 4});
}

// Here reg is a scalar register number, already multiplied by four by the caller, unlike the raw
// field BufferDescriptor starts from. A full descriptor takes eight registers: reg 8 reads s8 to
// s15, while the r128 form stops at s11.
IR::Value Translator::ImageDescriptor(u32 reg, bool is_r128) {
    const IR::ScalarReg first{reg};
    const IR::Value low = SgprQuad(ir, first);
    if (is_r128) {
        // A four-dword descriptor: no second half, and the registers after
        // it are not the image's.
        return ir.ImageHandle(low, IR::Value{});
    }
    return ir.ImageHandle(low, SgprQuad(ir, first + 4));
}

// Stamps the low 16 bits of pc into the flags of the instruction just before the insertion point.
// Call it directly after emitting the access: any instruction emitted in between, such as a
// component extract, would receive the stamp instead. The emitter also must have at least one
// instruction before the insertion point.
void Translator::MarkCodeOffset() {
    // Bits 32-47; the flat-buffer slot passes keep bits 48-63.
    IR::Inst& inst = *std::prev(ir.insertion_point);
    // The old field is cleared first, since OR alone would mix two offsets. The other flag bits,
    // including the access info in the low half, survive. A pc of 0x12345 is stored as 0x2345.
    inst.SetFlags((inst.Flags() & ~(u64{0xFFFF} << 32)) | (u64{pc & 0xFFFFu} << 32));
}

// Address, info and descriptor are prepared first, so that the load is the last instruction
// emitted when MarkCodeOffset runs. Register writes follow from the loaded value alone, which lets
// the destination overlap the address registers.
void Translator::BUFFER_LOAD(u32 num_dwords, bool is_inst_typed, bool is_buffer_typed,
                             const GcnInst& inst, u32 width, bool is_signed) {
    const IR::Value address = BufferAddress(inst);
    const IR::BufferInstInfo info = BufferInfo(inst, is_inst_typed, is_buffer_typed);
    const IR::Value handle = BufferDescriptor(inst);
    const IR::VectorReg vdata{inst.src[1].code};

    // Formatted loads ignore width and is_signed: the conversion yields float components, of which
    // the first num_dwords are kept.
    if (info.typed) {
        const IR::Value value = ir.LoadBufferFormat(handle, address, info);
        MarkCodeOffset();
        for (u32 i = 0; i < num_dwords; ++i) {
            ir.SetVectorReg(vdata + static_cast<int>(i), IR::F32{ir.CompositeExtract(value, i)});
        }
        return;
    }
    IR::Value value;
    // The 8 and 16-bit branches load a single value and ignore num_dwords; a width other than 8,
    // 16 or 32 is a caller error.
    switch (width) {
    case 8:
        value = ir.LoadBufferU8(handle, address, info);
        break;
    case 16:
        value = ir.LoadBufferU16(handle, address, info);
        break;
    case 32:
        value = ir.LoadBufferU32(static_cast<int>(num_dwords), handle, address, info);
        break;
    default:
        UNREACHABLE();
    }
    MarkCodeOffset();
    // VGPRs are 32 bits wide, so a narrow value has to be widened before it is written. The byte
    // 0x80 becomes 0xFFFFFF80 when signed and 0x00000080 when not.
    if (width < 32) {
        const IR::U8U16U32U64 narrow{value};
        value = is_signed ? IR::U32{ir.SConvert(32, narrow)} : IR::U32{ir.UConvert(32, narrow)};
    }
    // A one-dword load yields a scalar, not a vector, so there is no component to extract.
    if (num_dwords == 1) {
        ir.SetVectorReg(vdata, IR::U32{value});
        return;
    }
    for (u32 i = 0; i < num_dwords; ++i) {
        ir.SetVectorReg(vdata + static_cast<int>(i), IR::U32{ir.CompositeExtract(value, i)});
    }
}

// Mirrors BUFFER_LOAD, except that src[1] names the registers read. Here too MarkCodeOffset has to
// come straight after the store, and the data registers are read before it.
void Translator::BUFFER_STORE(u32 num_dwords, bool is_inst_typed, bool is_buffer_typed,
                              const GcnInst& inst, u32 width) {
    const IR::Value address = BufferAddress(inst);
    const IR::BufferInstInfo info = BufferInfo(inst, is_inst_typed, is_buffer_typed);
    const IR::Value handle = BufferDescriptor(inst);
    const IR::VectorReg vdata{inst.src[1].code};

    if (info.typed) {
        // The format conversion takes four components; the missing ones are 0.
        std::array<IR::Value, 4> comps;
        for (u32 i = 0; i < 4; ++i) {
            // XY with vdata v4 stores (v4, v5, 0, 0); registers past the instruction's own data
            // are not touched.
            comps[i] = i < num_dwords ? IR::Value{ir.GetVectorReg<IR::F32>(vdata + static_cast<int>(i))}
                                      : IR::Value{ir.Imm32(0.0f)};
        }
        ir.StoreBufferFormat(handle, address, ir.CompositeConstruct(comps), info);
        MarkCodeOffset();
        return;
    }
    IR::Value value;
    // One dword is passed as a scalar and more as a vector, matching the shape BUFFER_LOAD expects
    // back from LoadBufferU32.
    if (num_dwords == 1) {
        value = ir.GetVectorReg(vdata);
    } else {
        std::array<IR::Value, 4> comps;
        for (u32 i = 0; i < num_dwords; ++i) {
            comps[i] = ir.GetVectorReg(vdata + static_cast<int>(i));
        }
        // Only the filled part of the array goes in; the entries beyond num_dwords are empty IR
        // values.
        value = ir.CompositeConstruct(std::span{comps.data(), num_dwords});
    }
    switch (width) {
    case 8:
        // Narrowing drops the upper bits: 0x1234 in the register stores the byte 0x34.
        ir.StoreBufferU8(handle, address, IR::U8{ir.UConvert(8, IR::U32{value})}, info);
        break;
    case 16:
        ir.StoreBufferU16(handle, address, IR::U16{ir.UConvert(16, IR::U32{value})}, info);
        break;
    case 32:
        ir.StoreBufferU32(static_cast<int>(num_dwords), handle, address, value, info);
        break;
    default:
        UNREACHABLE();
    }
    MarkCodeOffset();
}

// T decides how VDATA is read and how the old value is written back, while op selects the
// operation; the caller has to pair them sensibly, for instance FMin with IR::F32. Signed and
// unsigned integer minimum and maximum share a T and differ only in the flag passed on.
template <typename T>
void Translator::BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst) {
    static_assert(std::is_same_v<T, IR::U32> || std::is_same_v<T, IR::F32> ||
                  std::is_same_v<T, IR::U64>);
    const IR::Value address = BufferAddress(inst);
    const IR::BufferInstInfo info = BufferInfo(inst, false, false);
    const IR::VectorReg vdata{inst.src[1].code};
    IR::Value value;
    if constexpr (std::is_same_v<T, IR::U64>) {
        const IR::U32 lo = ir.GetVectorReg(vdata);
        const IR::U32 hi = ir.GetVectorReg(vdata + 1);
        // The lower register holds the low half: lo = 5 and hi = 1 make 0x100000005.
        value = ir.PackUint2x32(ir.CompositeConstruct(lo, hi));
    } else {
        value = ir.GetVectorReg<T>(vdata);
    }
    const IR::Value handle = BufferDescriptor(inst);

    // Each branch emits its atomic last. The compare operand's register read is an argument, so it
    // is emitted before the atomic and MarkCodeOffset below still finds the right instruction.
    const IR::Value result = [&]() -> IR::Value {
        switch (op) {
        case AtomicOp::Swap:
            return ir.BufferAtomicSwap(handle, address, value, info);
        case AtomicOp::CmpSwap:
            // VDATA holds the value to store, VDATA + 1 the one to compare with.
            return ir.BufferAtomicCmpSwap(handle, address, value, ir.GetVectorReg(vdata + 1),
                                          info);
        case AtomicOp::FCmpSwap:
            // The float compare-swap compares floats.
            return ir.BufferAtomicFCmpSwap(handle, address, value,
                                           ir.GetVectorReg<IR::F32>(vdata + 1), info);
        case AtomicOp::Add:
            return ir.BufferAtomicIAdd(handle, address, value, info);
        case AtomicOp::SMin:
            return ir.BufferAtomicIMin(handle, address, value, true, info);
        case AtomicOp::UMin:
            return ir.BufferAtomicIMin(handle, address, value, false, info);
        case AtomicOp::SMax:
            return ir.BufferAtomicIMax(handle, address, value, true, info);
        case AtomicOp::UMax:
            return ir.BufferAtomicIMax(handle, address, value, false, info);
        case AtomicOp::And:
            return ir.BufferAtomicAnd(handle, address, value, info);
        case AtomicOp::Or:
            return ir.BufferAtomicOr(handle, address, value, info);
        case AtomicOp::Xor:
            return ir.BufferAtomicXor(handle, address, value, info);
        case AtomicOp::Inc:
            return ir.BufferAtomicInc(handle, address, info);
        case AtomicOp::Dec:
            return ir.BufferAtomicDec(handle, address, info);
        case AtomicOp::FMin:
            return ir.BufferAtomicFMin(handle, address, value, info);
        case AtomicOp::FMax:
            return ir.BufferAtomicFMax(handle, address, value, info);
        default:
            UNREACHABLE();
        }
    }();
    MarkCodeOffset();

    // Without glc the shader did not ask for the old value, so VDATA has to keep its contents.
    // With it, the old value replaces the operand in the first data register; a compare-swap's
    // second register is left alone.
    if (!inst.control.mubuf.glc) {
        return;
    }
    if constexpr (std::is_same_v<T, IR::U64>) {
        // No 64-bit atomic returns its old value here.
        UNREACHABLE();
    } else {
        ir.SetVectorReg(vdata, T{result});
    }
}

// The template body lives in this source file, so these instantiations make the three permitted
// types available to other translation units.
template void Translator::BUFFER_ATOMIC<IR::U32>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::F32>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::U64>(AtomicOp, const GcnInst&);

// Emits one raw sample or gather. The register arguments are plain register numbers, so a caller
// multiplies the resource and sampler fields by four first. The result is a four-component vector,
// except for a compare sample, which returns a single float; callers have to make the same
// distinction.
IR::Value Translator::EmitImageSample(const GcnInst& inst, u32 tsharp_reg, u32 sampler_reg,
                                      u32 addr_reg, bool gather) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const bool compare = HasModifier(inst, MimgModifier::Compare);
    const bool offset = HasModifier(inst, MimgModifier::Offset);
    const bool bias = HasModifier(inst, MimgModifier::Bias);
    // IMAGE_SAMPLE_CD carries its derivatives like the _D forms.
    const bool derivatives = HasModifier(inst, MimgModifier::Derivative) ||
                             HasModifier(inst, MimgModifier::CoarseDerivative);

    IR::TextureInstInfo info{};
    info.is_depth = compare;
    info.has_bias = bias;
    info.has_lod_clamp = HasModifier(inst, MimgModifier::LodClamp);
    info.force_level0 = HasModifier(inst, MimgModifier::LodZero);
    info.has_lod = HasModifier(inst, MimgModifier::Lod);
    info.has_offset = offset;
    if (gather) {
        // The component a gather reads: the highest dmask bit.
        info.gather_comp = mimg.dmask == 0 ? 3u : std::bit_width(mimg.dmask) - 1u;
        info.is_gather = true;
    } else {
        // Gathers leave this unset, and the word count below leaves out the six derivative words
        // for them too, so that the flags and the address layout agree.
        info.has_derivatives = derivatives;
    }
    info.is_array = mimg.da;
    info.is_unnormalized = mimg.unrm;
    info.is_r128 = mimg.r128;
    // Here the code offset travels inside the info, so image samples do not use MarkCodeOffset.
    info.pc = pc & 0xFFFFu;

    // The address words in order: [offset] [bias] [compare] [derivatives]
    // coordinates [lod or clamp]; the resource passes split them.
    const u32 num_words = 4 + (compare ? 1 : 0) + (offset ? 1 : 0) + (bias ? 1 : 0) +
                          (derivatives && !gather ? 6 : 0);
    const IR::VectorReg addr{addr_reg};
    // Positions past the count become 0.0 instead of register reads, which keeps unrelated VGPRs
    // out of the operands. A compare sample with an offset has 6 words, so words 6 to 12 are zero.
    const auto word = [&](u32 i) -> IR::Value {
        if (i < num_words) {
            return ir.GetVectorReg<IR::F32>(addr + static_cast<int>(i));
        }
        return ir.Imm32(0.0f);
    };
    const auto group = [&](u32 first) {
        std::array<IR::Value, 4> words;
        for (u32 i = 0; i < 4; ++i) {
            words[i] = word(first + i);
        }
        return ir.CompositeConstruct(words);
    };
    const IR::Value address1 = group(0);
    const IR::Value address2 = group(4);
    const IR::Value address3 = group(8);
    // Three groups of four hold words 0 to 11; the thirteenth word goes alone, as a scalar.
    const IR::Value address4 = word(12);

    const IR::Value image = ImageDescriptor(tsharp_reg, mimg.r128);
    const IR::Value sampler_handle = SgprQuad(ir, IR::ScalarReg{sampler_reg});
    const IR::Value texel = ir.ImageSampleRaw(image, sampler_handle, address1, address2,
                                              address3, address4, info);
    // A depth comparison has one meaningful result, so it is reduced to a scalar here. A compare
    // gather still has four texels and keeps its vector.
    if (compare && !gather) {
        return ir.CompositeExtract(texel, 0);
    }
    return texel;
}

// Samples once, then spreads the result over the destination registers that dmask selects.
// EmitImageSample has read every address word by then, so the destination may overlap the address.
void Translator::IMAGE_SAMPLE(const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const bool compare = HasModifier(inst, MimgModifier::Compare);
    const IR::Value result = EmitImageSample(inst, inst.src[2].code * 4, inst.src[3].code * 4,
                                             inst.src[0].code, false);
    IR::VectorReg dest{inst.dst[0].code};
    for (u32 k = 0; k < 4; ++k) {
        if (!((mimg.dmask >> k) & 1)) {
            continue;
        }
        IR::F32 value;
        // A compare sample with dmask 0b1001 writes the compare result to dest and 1.0 to dest +
        // 1.
        if (compare) {
            // The compare result fills red, green and blue; alpha reads 1.
            value = k < 3 ? IR::F32{result} : ir.Imm32(1.0f);
        } else {
            value = IR::F32{ir.CompositeExtract(result, k)};
        }
        ir.SetVectorReg(dest, value);
        dest = dest + 1;
    }
}

void Translator::IMAGE_GATHER(const GcnInst& inst) {
    const u32 dmask = inst.control.mimg.dmask;
    const bool compare = HasModifier(inst, MimgModifier::Compare);
    // In a gather dmask names the component to fetch, not the registers to write, so exactly one
    // bit may be set. For instance 0b0100 has bit width 3 and selects component 2. A comparison
    // only makes sense on the first component.
    ASSERT_MSG(std::popcount(dmask) == 1 && (!compare || dmask == 1),
               "Unexpected bits in gather dmask");
    const IR::Value texels = EmitImageSample(inst, inst.src[2].code * 4, inst.src[3].code * 4,
                                             inst.src[0].code, true);
    const IR::VectorReg dest{inst.dst[0].code};
    // All four gathered texels are written, one register each, whatever bit dmask has set.
    for (u32 k = 0; k < 4; ++k) {
        ir.SetVectorReg(dest + static_cast<int>(k), IR::F32{ir.CompositeExtract(texels, k)});
    }
}

// With has_mip the level is one of the address words in coords, and has_lod tells later stages to
// look for it there. No separate lod operand is passed.
void Translator::IMAGE_LOAD(bool has_mip, const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    IR::TextureInstInfo info = StorageInfo(inst);
    info.has_lod = has_mip;
    const IR::Value coords = VgprQuad(ir, IR::VectorReg{inst.src[0].code});
    const IR::Value handle = ImageDescriptor(inst.src[2].code * 4, mimg.r128);
    const IR::Value texel = ir.ImageRead(handle, coords, {}, {}, info);
    // The texel is written as floats, packed by dmask, after the coordinates have been read.
    WriteMasked<IR::F32>(ir, mimg.dmask, IR::VectorReg{inst.dst[0].code}, texel);
}

// The inverse of IMAGE_LOAD: dst[0] names the registers the data comes from, since the encoding
// has one data field for both directions.
void Translator::IMAGE_STORE(bool has_mip, const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    IR::TextureInstInfo info = StorageInfo(inst);
    info.has_lod = has_mip;
    const IR::Value coords = VgprQuad(ir, IR::VectorReg{inst.src[0].code});
    const IR::Value handle = ImageDescriptor(inst.src[2].code * 4, mimg.r128);
    std::array<IR::Value, 4> comps;
    IR::VectorReg src{inst.dst[0].code};
    // Source registers are packed, so they advance only on a set bit: dmask 0b1001 starting at v2
    // stores (v2, 0, 0, v3).
    for (u32 k = 0; k < 4; ++k) {
        if ((mimg.dmask >> k) & 1) {
            comps[k] = ir.GetVectorReg<IR::F32>(src);
            src = src + 1;
        } else {
            comps[k] = ir.Imm32(0.0f);
        }
    }
    ir.ImageWrite(handle, coords, {}, {}, ir.CompositeConstruct(comps), info);
}

// Reads no texel: the only address word is the mip level whose size is queried. The answers are
// integers, hence the U32 write.
void Translator::IMAGE_GET_RESINFO(const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::TextureInstInfo info = StorageInfo(inst);
    const IR::Value handle = ImageDescriptor(inst.src[2].code * 4, mimg.r128);
    const IR::U32 lod = ir.GetVectorReg(IR::VectorReg{inst.src[0].code});
    // dmask bit 3 asks for the mip count, which the level query skips otherwise.
    const IR::U1 skip_mips = ir.Imm1(((mimg.dmask >> 3) & 1) != 0);
    const IR::Value size = ir.ImageQueryDimension(handle, lod, skip_mips, info);
    WriteMasked<IR::U32>(ir, mimg.dmask, IR::VectorReg{inst.dst[0].code}, size);
}

// VDATA is both operand and destination, so its old contents are read before the atomic is emitted
// and overwritten only at the end, when glc is set.
void Translator::IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::TextureInstInfo info = StorageInfo(inst);
    const IR::Value coords = VgprQuad(ir, IR::VectorReg{inst.src[0].code});
    const IR::VectorReg vdata{inst.dst[0].code};
    // Only these two operations interpret the data as floats; the others, swap included, move it
    // as U32.
    const bool is_float = op == AtomicOp::FMin || op == AtomicOp::FMax;
    const IR::Value value = is_float ? IR::Value{ir.GetVectorReg<IR::F32>(vdata)}
                                     : IR::Value{ir.GetVectorReg(vdata)};
    const IR::Value handle = ImageDescriptor(inst.src[2].code * 4, mimg.r128);
    const IR::Value result = [&]() -> IR::Value {
        switch (op) {
        case AtomicOp::Swap:
            return ir.ImageAtomicExchange(handle, coords, value, info);
        case AtomicOp::CmpSwap:
            // The layout matches the buffer form: the new value in the first data register, the
            // comparand in the next.
            return ir.ImageAtomicCmpSwap(handle, coords, value, ir.GetVectorReg(vdata + 1), info);
        case AtomicOp::Add:
            return ir.ImageAtomicIAdd(handle, coords, value, info);
        case AtomicOp::SMin:
            return ir.ImageAtomicIMin(handle, coords, value, true, info);
        case AtomicOp::UMin:
            return ir.ImageAtomicUMin(handle, coords, value, info);
        case AtomicOp::SMax:
            return ir.ImageAtomicIMax(handle, coords, value, true, info);
        case AtomicOp::UMax:
            return ir.ImageAtomicUMax(handle, coords, value, info);
        case AtomicOp::And:
            return ir.ImageAtomicAnd(handle, coords, value, info);
        case AtomicOp::Or:
            return ir.ImageAtomicOr(handle, coords, value, info);
        case AtomicOp::Xor:
            return ir.ImageAtomicXor(handle, coords, value, info);
        case AtomicOp::Inc:
            return ir.ImageAtomicInc(handle, coords, value, info);
        case AtomicOp::Dec:
            return ir.ImageAtomicDec(handle, coords, value, info);
        case AtomicOp::FMin:
            return ir.ImageAtomicFMin(handle, coords, value, info);
        case AtomicOp::FMax:
            return ir.ImageAtomicFMax(handle, coords, value, info);
        default:
            UNREACHABLE();
        }
    }();
    // U32F32 accepts either result type, as the operation may have produced an integer or a float.
    // Without glc the data register stays unchanged.
    if (mimg.glc) {
        ir.SetVectorReg(vdata, IR::U32F32{result});
    }
}

// Unlike loads and stores, this takes its coordinates as floats. The result is a vector like a
// texel, so dmask packs it in the same way.
void Translator::IMAGE_GET_LOD(const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::TextureInstInfo info = StorageInfo(inst);
    const IR::Value coords = VgprQuad<IR::F32>(ir, IR::VectorReg{inst.src[0].code});
    const IR::Value handle = ImageDescriptor(inst.src[2].code * 4, mimg.r128);
    const IR::Value lod = ir.ImageQueryLod(handle, coords, info);
    WriteMasked<IR::F32>(ir, mimg.dmask, IR::VectorReg{inst.dst[0].code}, lod);
}

} // namespace Shader::Gcn
