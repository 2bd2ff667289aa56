/*
 * Classifies shared memory opcodes by kind and width, and moves workgroup memory into a storage
 * buffer when the device cannot keep it as it is. SharedAccessKind and SharedAccessBits are the
 * common classification, on which both the type collection and the rewrite rest.
 * SharedMemoryToStoragePass first collects the widths in use, then decides, appends one buffer to
 * the Info and replaces each workgroup access with a buffer operation on it. GDS accesses use the
 * same opcodes and are filtered out in both walks.
 */
#include <bit>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"
#include "shader_recompiler/ir/passes/shared_memory_passes.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Shader::Optimization {

using IR::Opcode;

// Kind depends on the opcode alone, so GDS accesses are classified too and callers must filter
// them where it matters.
SharedAccess SharedAccessKind(Opcode op) {
    switch (op) {
    case Opcode::LoadSharedU16:
    case Opcode::LoadSharedU32:
    case Opcode::LoadSharedU64:
        return SharedAccess::Load;
    case Opcode::WriteSharedU16:
    case Opcode::WriteSharedU32:
    case Opcode::WriteSharedU64:
        return SharedAccess::Write;
    default:
        // Relies on the shared atomics being contiguous in the Opcode enum, from
        // SharedAtomicIAdd32 to SharedAtomicCmpSwap64. An unrelated opcode placed between them
        // would be taken for an atomic.
        return op >= Opcode::SharedAtomicIAdd32 && op <= Opcode::SharedAtomicCmpSwap64
                   ? SharedAccess::Atomic
                   : SharedAccess::None;
    }
}

u32 SharedAccessBits(Opcode op) {
    switch (SharedAccessKind(op)) {
    case SharedAccess::None:
        return 0;
    case SharedAccess::Atomic:
        // The width of an atomic comes from its result type, which spares a second list of all the
        // 64-bit atomics.
        return IR::TypeOf(op) == IR::Type::U64 ? 64 : 32;
    default:
        break;
    }
    switch (op) {
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
        return 16;
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
        return 64;
    default:
        // Only the 32-bit load and write are left, as every other kind has returned above.
        return 32;
    }
}

namespace {

// Expects 16, 32 or 64. Any other value would come out as U64, so callers drop the zero width
// first.
IR::Type WidthType(u32 bits) {
    return bits == 16 ? IR::Type::U16 : bits == 32 ? IR::Type::U32 : IR::Type::U64;
}

// The widths of the workgroup's shared accesses, 64-bit atomics alone when
// `atomics_64` is set.
IR::Type CollectTypes(IR::Program& program, bool atomics_64) {
    // Starts with no bits set, so a program without matching accesses yields Void, which callers
    // test for.
    IR::Type types{};
    for (const IR::Block* const block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            const u32 bits = SharedAccessBits(inst.GetOpcode());
            if (bits == 0 || IsGdsAccess(inst)) {
                continue;
            }
            // Used to find out whether the wide view is indispensable: 64-bit loads and writes can
            // be split into words, so they do not count.
            if (atomics_64 &&
                (SharedAccessKind(inst.GetOpcode()) != SharedAccess::Atomic || bits != 64)) {
                continue;
            }
            types |= WidthType(bits);
        }
    }
    return types;
}

// The buffer atomic standing for a shared one, with the same operands.
IR::Value BufferAtomic(IR::IREmitter& ir, const IR::Inst& inst, const IR::Value& handle,
                       const IR::U32& address) {
    const IR::BufferInstInfo none{};
    const Opcode op = inst.GetOpcode();
    const bool wide = IR::TypeOf(op) == IR::Type::U64;
    // A lambda, so operand 1 is read only in the cases that pass it on; the increment and
    // decrement cases do not.
    const auto data = [&] { return inst.Arg(1); };
    // The buffer side has no 64-bit forms of these.
    const auto narrow_only = [&] { ASSERT_MSG(!wide, "No 64-bit buffer form of {}", op); };
    switch (op) {
    case Opcode::SharedAtomicIAdd32:
    case Opcode::SharedAtomicIAdd64:
        return ir.BufferAtomicIAdd(handle, address, data(), none);
    case Opcode::SharedAtomicISub32:
    case Opcode::SharedAtomicISub64:
        narrow_only();
        return ir.BufferAtomicISub(handle, address, data(), none);
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicSMin64:
        // The flag selects signed comparison. It matters for values with the top bit set:
        // 0xFFFFFFFF is -1 and the smaller of the two against 1 when signed, but the larger when
        // unsigned.
        return ir.BufferAtomicIMin(handle, address, data(), true, none);
    case Opcode::SharedAtomicUMin32:
    case Opcode::SharedAtomicUMin64:
        return ir.BufferAtomicIMin(handle, address, data(), false, none);
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicSMax64:
        return ir.BufferAtomicIMax(handle, address, data(), true, none);
    case Opcode::SharedAtomicUMax32:
    case Opcode::SharedAtomicUMax64:
        return ir.BufferAtomicIMax(handle, address, data(), false, none);
    case Opcode::SharedAtomicInc32:
        return ir.BufferAtomicInc(handle, address, none);
    case Opcode::SharedAtomicDec32:
        return ir.BufferAtomicDec(handle, address, none);
    case Opcode::SharedAtomicAnd32:
    case Opcode::SharedAtomicAnd64:
        narrow_only();
        return ir.BufferAtomicAnd(handle, address, data(), none);
    case Opcode::SharedAtomicOr32:
    case Opcode::SharedAtomicOr64:
        narrow_only();
        return ir.BufferAtomicOr(handle, address, data(), none);
    case Opcode::SharedAtomicXor32:
    case Opcode::SharedAtomicXor64:
        narrow_only();
        return ir.BufferAtomicXor(handle, address, data(), none);
    case Opcode::SharedAtomicCmpSwap32:
    case Opcode::SharedAtomicCmpSwap64:
        narrow_only();
        return ir.BufferAtomicCmpSwap(handle, address, data(), inst.Arg(2), none);
    default:
        // SharedAtomicInc64 and SharedAtomicDec64 have no buffer form.
        UNREACHABLE();
    }
}

} // namespace

IR::Type CalculateSharedMemoryTypes(IR::Program& program) {
    return CollectTypes(program, false);
}

IR::Type CalculateSpecialSharedAtomicTypes(IR::Program& program) {
    return CollectTypes(program, true);
}

void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info,
                               const Profile& profile) {
    Info& info = program.info;
    if (info.stage != HwStage::Compute) {
        return;
    }
    // Programs without workgroup accesses stop here, before a buffer is added that nothing would
    // use.
    const IR::Type types = CalculateSharedMemoryTypes(program);
    if (types == IR::Type::Void) {
        return;
    }
    const u32 shared_memory_size = runtime_info.hw.cs_info.shared_memory_size;
    // Each width is a single bit, so U16 | U32 has a population count of 2 and counts as mixed,
    // while U32 alone does not.
    const bool mixed_widths = std::popcount(static_cast<u32>(types)) > 1;
    // Memory stays shared only if it fits and its widths can coexist. With a limit of 32768 bytes,
    // 16384 bytes of pure 32-bit accesses stay; adding 16-bit ones moves them unless explicit
    // layouts are supported, and 40000 bytes move in any case.
    if (shared_memory_size <= profile.max_shared_memory_size &&
        (profile.supports_workgroup_explicit_memory_layout || !mixed_widths)) {
        return;
    }
    // Taken before the push, so it is the position of the new entry. The rewritten instructions
    // carry it as their handle, so entries before it must not be removed or reordered afterwards.
    const u32 index = static_cast<u32>(info.buffers.size());
    BufferResource buffer{};
    buffer.used_types = types;
    buffer.buffer_type = BufferType::SharedMemory;
    // Set without looking for writes, so the binding allows the stores and atomics emitted below.
    buffer.is_written = true;
    info.buffers.push_back(buffer);

    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end();) {
            // Advancing first keeps the walk independent of the instruction being replaced; the
            // buffer operations are emitted ahead of it and are not visited.
            IR::Inst& inst = *it++;
            const Opcode op = inst.GetOpcode();
            const u32 bits = SharedAccessBits(op);
            if (bits == 0 || IsGdsAccess(inst)) {
                continue;
            }
            IR::IREmitter ir{inst};
            // Every workgroup shares the one buffer, so each access is offset by its group's index
            // times the region size. Without this offset, groups running at the same time would
            // overwrite each other's data.
            const IR::U32 workgroup_base =
                ir.IMul(ir.GetAttributeU32(IR::Attribute::WorkgroupIndex, 0),
                        ir.Imm32(shared_memory_size));
            // Storage buffers are indexed in elements of the access width.
            const IR::U32 address{ir.ShiftRightLogical(ir.IAdd(IR::U32{inst.Arg(0)}, workgroup_base),
                                                       ir.Imm32(static_cast<u32>(std::countr_zero(bits / 8))))};
            const IR::Value handle = ir.Imm32(index);
            const IR::BufferInstInfo none{};
            switch (SharedAccessKind(op)) {
            case SharedAccess::Load:
                // The three widths return different IR types, so the outer ones are wrapped in
                // IR::Value to give the conditional a common type.
                inst.ReplaceUsesWith(bits == 16   ? IR::Value{ir.LoadBufferU16(handle, address, none)}
                                     : bits == 32 ? ir.LoadBufferU32(1, handle, address, none)
                                                  : IR::Value{ir.LoadBufferU64(handle, address, none)});
                break;
            case SharedAccess::Write:
                if (bits == 16) {
                    ir.StoreBufferU16(handle, address, IR::U16{inst.Arg(1)}, none);
                } else if (bits == 32) {
                    ir.StoreBufferU32(1, handle, address, IR::U32{inst.Arg(1)}, none);
                } else {
                    ir.StoreBufferU64(handle, address, IR::U64{inst.Arg(1)}, none);
                }
                // A write has no result to redirect, so it is dropped once the store stands in its
                // place. Leaving it would keep the shared memory in use.
                inst.Invalidate();
                break;
            default:
                // Only atomics get here, since the zero-width check has already skipped None. The
                // old value that the buffer atomic returns takes over the uses of the shared one.
                inst.ReplaceUsesWith(BufferAtomic(ir, inst, handle, address));
                break;
            }
        }
    }
}

} // namespace Shader::Optimization
