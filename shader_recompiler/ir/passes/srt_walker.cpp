/*
 * Turns a shader's tree of guest pointers into one straight run of x86-64 code that copies the
 * dwords it reads into a flat buffer. GenerateSrtProgram starts from the roots in user data;
 * VisitPointer emits one table's loads, gives the stored reads their slots and recurses into reads
 * that are pointers themselves. ComputeOffset emits the arithmetic for offsets known only at run
 * time and takes earlier reads from their slots, so the order of emission is also the order of
 * data. Code is built in a scratch buffer and then appended to a shared region, which
 * InitSrtWalkerRegion must have set up first.
 */
#include "shader_recompiler/ir/passes/srt_walker.h"

#include <atomic>
#include <cstring>
#include <vector>

#include <xbyak/xbyak.h>

#include "common/assert.h"
#include "common/decoder/decoder.h"
#include "common/emulator_settings.h"
#include "common/executable_memory.h"
#include "common/host_hooks.h"
#include "common/log.h"
#include "common/singleton.h"
#include "shader_recompiler/ir/flat_buffer_slot.h"
#include "shader_recompiler/ir/passes/srt.h"
#include "shader_recompiler/records/info.h"

namespace Shader {

namespace {

using namespace Xbyak::util;
using IR::Opcode;

// The walker region: written only by AppendToRegion, read by the fault
// handler on any thread (hence the atomic end).
struct WalkerRegion {
    // Null until InitSrtWalkerRegion has run, and not changed after that.
    unsigned char* begin{};
    std::size_t capacity{};
    // Bytes filled from begin on. It only grows and stays at or below capacity, so capacity - used
    // cannot wrap.
    std::atomic<std::size_t> used{};
};
WalkerRegion g_region;

// Walkers are generated here first, so that the region's free space can be
// checked before anything is written to it.
constexpr std::size_t ScratchSize = 4u << 20;
// One buffer serves every generation, so its contents last only until the next walker is built.
std::vector<unsigned char>& Scratch() {
    static std::vector<unsigned char> scratch(ScratchSize);
    return scratch;
}

// Dword offsets at or above this do not fit a 32-bit displacement.
constexpr u32 MaxDisplacementDwords = 0x20000000;

// Places one finished walker behind the last one. The returned address stays valid because the
// region neither moves nor gives space back, which is also why running out of room is fatal.
const unsigned char* AppendToRegion(const unsigned char* code, std::size_t size) {
    ASSERT_MSG(g_region.begin != nullptr, "SRT walker region not initialised");
    // Relaxed order is enough, as this function is the only writer of the end.
    const std::size_t used = g_region.used.load(std::memory_order_relaxed);
    // Comparing with the room left, instead of adding size to used, keeps a huge size from
    // overflowing the sum.
    if (size > g_region.capacity - used) {
        LOG_CRITICAL(Render_Recompiler,
                     "SRT walker region full: {} of {} bytes used, {} more needed", used,
                     g_region.capacity, size);
        Common::Host::Fatal("SRT walker code region full");
    }
    unsigned char* at = g_region.begin + used;
    ASSERT(Common::MakeWritable(at, size));
    std::memcpy(at, code, size);
    ASSERT(Common::MakeExecutable(at, size));
    // Published last and with release order: a fault handler that sees the new end also sees the
    // bytes below it.
    g_region.used.store(used + size, std::memory_order_release);
    return at;
}

// Push and pop have no 32-bit register form in 64-bit mode, so the same register is named by its
// 64-bit view.
Xbyak::Reg64 Wide(const Xbyak::Reg32& reg) {
    return Xbyak::Reg64(reg.getIdx());
}

// Tells pointers that were themselves loaded from a table, and so need a flat slot, from those
// taken straight from user data.
bool IsRead(const IR::Inst* inst) {
    return inst->GetOpcode() == Opcode::ReadConst || inst->GetOpcode() == Opcode::ReadConstBuffer;
}

void LogOffsetFailure() {
    LOG_ERROR(Render_Recompiler, "Failed to compute offset for SRT walker");
}

} // namespace

// Later calls change nothing, even with another size. The decoder and the scratch buffer are
// constructed here too, so the fault handler finds the decoder ready instead of building it inside
// a signal.
void InitSrtWalkerRegion(std::size_t size) {
    if (g_region.begin != nullptr) {
        return;
    }
    void* memory = Common::AllocateExecutableMemory(size);
    if (memory == nullptr) {
        LOG_CRITICAL(Render_Recompiler, "Cannot allocate the SRT walker region of {} bytes",
                     size);
        Common::Host::Fatal("SRT walker code region not allocated");
    }
    (void)Common::Singleton<Common::DecoderImpl>::Instance();
    (void)Scratch();
    g_region.begin = static_cast<unsigned char*>(memory);
    g_region.capacity = size;
}

bool HasSrtWalkerRegion() {
    return g_region.begin != nullptr;
}

const unsigned char* SrtWalkerRegionBegin() {
    return g_region.begin;
}

// The acquire load pairs with the release store in AppendToRegion. Before initialisation begin is
// null and used is 0, so the range is empty.
const unsigned char* SrtWalkerRegionEnd() {
    return g_region.begin + g_region.used.load(std::memory_order_acquire);
}

// The check runs on the caller's bytes before anything is copied, so refused code takes no room in
// the region.
const unsigned char* RegisterWalkerCode(const unsigned char* code, unsigned long long size,
                                        u32 flat_size_dw) {
    if (!IsSrtWalkerCode(code, static_cast<std::size_t>(size), flat_size_dw)) {
        LOG_WARNING(Render_Recompiler, "Stored SRT walker of {} bytes refused", size);
        return nullptr;
    }
    return AppendToRegion(code, static_cast<std::size_t>(size));
}

namespace Optimization {

namespace {

// Both operands computed: the first lands on the stack, the second in dst,
// and `op` combines dst with the dword at [rsp].
template <typename Op>
bool BinaryOnStack(Xbyak::CodeGenerator& c, const Xbyak::Reg32& dst, PassInfo& pass_info,
                   const IR::Inst* inst, Op&& op) {
    if (!ComputeOffset(c, dst, pass_info, inst->Arg(0))) {
        return false;
    }
    // The second operand is computed in the same dst and may use ECX and EDX on the way, so the
    // first one waits on the stack. Nested computations leave the stack balanced, so [rsp] is the
    // first operand again when op runs.
    c.push(Wide(dst));
    if (!ComputeOffset(c, dst, pass_info, inst->Arg(1))) {
        // Code emitted before a failure stays in the walker and still runs, so the pushed value
        // has to be dropped on this path as well.
        c.add(rsp, 8);
        return false;
    }
    op();
    c.add(rsp, 8);
    return true;
}

// The commutative operations with an immediate form: `with_imm` applies the
// immediate to dst, `with_stack` combines dst with [rsp].
template <typename WithImm, typename WithStack>
bool Commutative(Xbyak::CodeGenerator& c, const Xbyak::Reg32& dst, PassInfo& pass_info,
                 const IR::Inst* inst, WithImm&& with_imm, WithStack&& with_stack) {
    const IR::Value a = inst->Arg(0);
    const IR::Value b = inst->Arg(1);
    ASSERT_MSG(!a.IsImmediate() || !b.IsImmediate(), "{} of two immediates in an SRT offset",
               inst->GetOpcode());
    if (a.IsImmediate() || b.IsImmediate()) {
        // The order of the operands does not matter for these operations, so an immediate on
        // either side is handled alike.
        const u32 imm = a.IsImmediate() ? a.U32() : b.U32();
        if (!ComputeOffset(c, dst, pass_info, a.IsImmediate() ? b : a)) {
            return false;
        }
        with_imm(imm);
        return true;
    }
    return BinaryOnStack(c, dst, pass_info, inst, with_stack);
}

bool EmitComputeOffsetISub32(Xbyak::CodeGenerator& c, const Xbyak::Reg32& dst,
                             PassInfo& pass_info, const IR::Inst* inst) {
    const IR::Value a = inst->Arg(0);
    const IR::Value b = inst->Arg(1);
    ASSERT_MSG(!a.IsImmediate() || !b.IsImmediate(), "ISub32 of two immediates in an SRT offset");
    if (b.IsImmediate()) {
        if (!ComputeOffset(c, dst, pass_info, a)) {
            return false;
        }
        c.sub(dst, b.U32());
        return true;
    }
    if (a.IsImmediate()) {
        if (!ComputeOffset(c, dst, pass_info, b)) {
            return false;
        }
        // a - b is formed as -b + a, since dst already holds b. For 100 - 30, dst goes from 30 to
        // -30 and then to 70.
        c.neg(dst);
        c.add(dst, a.U32());
        return true;
    }
    // The stack holds a and dst holds b, so the same negate-and-add gives a - b.
    return BinaryOnStack(c, dst, pass_info, inst, [&] {
        c.neg(dst);
        c.add(dst, dword[rsp]);
    });
}

bool EmitComputeOffsetShift(Xbyak::CodeGenerator& c, const Xbyak::Reg32& dst,
                            PassInfo& pass_info, const IR::Inst* inst, bool left) {
    const IR::Value base = inst->Arg(0);
    const IR::Value shift = inst->Arg(1);
    ASSERT_MSG(!base.IsImmediate() || !shift.IsImmediate(),
               "{} of two immediates in an SRT offset", inst->GetOpcode());
    const auto shift_by = [&](const auto& count) {
        if (left) {
            c.shl(dst, count);
        } else {
            c.shr(dst, count);
        }
    };
    if (shift.IsImmediate()) {
        if (!ComputeOffset(c, dst, pass_info, base)) {
            return false;
        }
        const u32 count = shift.U32();
        if (count == 1) {
            shift_by(1);
        } else {
            // The hardware takes immediate counts modulo 32 as well.
            shift_by(static_cast<u8>(count & 31));
        }
        return true;
    }
    if (base.IsImmediate()) {
        if (!ComputeOffset(c, dst, pass_info, shift)) {
            return false;
        }
        // A variable shift takes its count in CL. The count is computed in dst first, because
        // ComputeOffset refuses ECX as a target, and dst is then free for the base.
        c.mov(ecx, dst);
        c.mov(dst, base.U32());
        shift_by(cl);
        return true;
    }
    if (!ComputeOffset(c, dst, pass_info, shift)) {
        return false;
    }
    // The count is computed first so that the base ends up in dst. It waits on the stack because
    // computing the base may overwrite ECX.
    c.push(Wide(dst));
    if (!ComputeOffset(c, dst, pass_info, base)) {
        c.add(rsp, 8);
        return false;
    }
    c.pop(rcx);
    shift_by(cl);
    return true;
}

bool EmitComputeOffsetBitFieldUExtract(Xbyak::CodeGenerator& c, const Xbyak::Reg32& dst,
                                       PassInfo& pass_info, const IR::Inst* inst) {
    const IR::Value base = inst->Arg(0);
    const IR::Value offset = inst->Arg(1);
    const IR::Value count = inst->Arg(2);
    ASSERT_MSG(!base.IsImmediate() || !offset.IsImmediate() || !count.IsImmediate(),
               "BitFieldUExtract of immediates in an SRT offset");
    if (base.IsImmediate()) {
        c.mov(dst, base.U32());
    } else if (!ComputeOffset(c, dst, pass_info, base)) {
        return false;
    }
    bool base_on_stack = false;
    if (offset.IsImmediate()) {
        const u32 shift = offset.U32();
        if (shift == 1) {
            c.shr(dst, 1);
        } else {
            // The offset is taken modulo 32, so 35 shifts by 3.
            c.shr(dst, static_cast<u8>(shift & 31));
        }
    } else {
        c.push(Wide(dst));
        base_on_stack = true;
        if (!ComputeOffset(c, dst, pass_info, offset)) {
            c.add(rsp, 8);
            return false;
        }
        c.mov(ecx, dst);
        // Shifting the base in its stack slot leaves it out of the way while dst is used for the
        // count.
        c.shr(dword[rsp], cl);
    }
    if (count.IsImmediate()) {
        if (base_on_stack) {
            c.pop(Wide(dst));
        }
        // A field of 32 bits or more is the whole shifted value.
        const u32 bits = count.U32();
        // A count of 4 gives the mask 15. Counts of 32 and up must not reach the shift, which C++
        // leaves undefined for a 32-bit value.
        if (bits < 32) {
            c.and_(dst, (u32{1} << bits) - 1);
        }
        return true;
    }
    // From here on the shifted base is on the stack in both cases, since computing the count may
    // overwrite dst, ECX and EDX.
    if (!base_on_stack) {
        c.push(Wide(dst));
    }
    if (!ComputeOffset(c, dst, pass_info, count)) {
        c.add(rsp, 8);
        return false;
    }
    // mask = (1 << count) - 1, and all ones for a count of 32 or more (the
    // shift alone would take the count modulo 32).
    c.mov(ecx, dst);
    c.mov(edx, 1);
    c.shl(edx, cl);
    c.dec(edx);
    c.mov(ecx, 0xFFFFFFFF);
    // The comparison is unsigned and uses the full count still held in dst. A count of 5 keeps the
    // mask 31; a count of 40 has produced 1 << 8, less one, or 255, and gets all ones instead.
    c.cmp(dst, 31);
    c.cmova(edx, ecx);
    c.and_(dword[rsp], edx);
    c.pop(Wide(dst));
    return true;
}

bool EmitComputeOffsetMinMax(Xbyak::CodeGenerator& c, const Xbyak::Reg32& dst,
                             PassInfo& pass_info, const IR::Inst* inst, bool min) {
    return Commutative(
        c, dst, pass_info, inst,
        [&](u32 imm) {
            // cmov has no immediate form, so the immediate goes through ECX. Both comparisons are
            // unsigned: for a minimum of 7 and 5, dst = 7 is above 5 and is replaced by it.
            c.mov(ecx, imm);
            c.cmp(dst, ecx);
            if (min) {
                c.cmova(dst, ecx);
            } else {
                c.cmovb(dst, ecx);
            }
        },
        [&] {
            c.cmp(dst, dword[rsp]);
            if (min) {
                c.cmova(dst, dword[rsp]);
            } else {
                c.cmovb(dst, dword[rsp]);
            }
        });
}

} // namespace

// Recurses through the operands of value. ECX and EDX are barred as dst because the shift,
// bit-field and min/max helpers overwrite them. A false result can leave partial code behind; that
// code is balanced on the stack, but dst then holds no usable offset.
bool ComputeOffset(Xbyak::CodeGenerator& c, const Xbyak::Reg32& dst, PassInfo& pass_info,
                   const IR::Value& value) {
    ASSERT_MSG(dst.getIdx() != ecx.getIdx() && dst.getIdx() != edx.getIdx(),
               "SRT offsets cannot be computed in a scratch register");
    // Immediates fail here, so the two-operand helpers and VisitPointer fold them into their own
    // instructions before calling.
    ASSERT(value.IsInst());
    IR::Inst* inst = value.Inst();
    switch (inst->GetOpcode()) {
    case Opcode::GetUserData: {
        // The user data is also the start of the flat buffer; it has 16 dwords.
        const u32 reg = static_cast<u32>(inst->Arg(0).ScalarReg());
        if (reg >= 16) {
            return false;
        }
        // Register 3 is read from [rsi + 12]. The caller must therefore have copied the user data
        // into the flat buffer before the walker runs.
        c.mov(dst, dword[rsi + 4 * reg]);
        return true;
    }
    case Opcode::ReadConst:
    case Opcode::ReadConstBuffer: {
        // Reads of the same dword share one canonical read, and the slot is looked up there.
        // VisitPointer sets a slot right after emitting the store, so a slot other than 0 means
        // the value is already in the buffer when this load runs. Slot 0 is free to mean "not
        // fetched", since assignment starts at 16.
        const u16 slot = IR::GetFlatbufOffset(*pass_info.CanonicalOf(inst));
        if (slot == 0) {
            return false;
        }
        c.mov(dst, dword[rsi + 4 * u32{slot}]);
        return true;
    }
    case Opcode::IAdd32:
        return Commutative(
            c, dst, pass_info, inst, [&](u32 imm) { c.add(dst, imm); },
            [&] { c.add(dst, dword[rsp]); });
    case Opcode::ISub32:
        return EmitComputeOffsetISub32(c, dst, pass_info, inst);
    case Opcode::IMul32:
        // The low 32 bits of a product are the same for signed and unsigned factors, so the signed
        // multiply and the cast do not change the result.
        return Commutative(
            c, dst, pass_info, inst, [&](u32 imm) { c.imul(dst, dst, static_cast<int>(imm)); },
            [&] { c.imul(dst, dword[rsp]); });
    case Opcode::BitwiseAnd32:
        return Commutative(
            c, dst, pass_info, inst, [&](u32 imm) { c.and_(dst, imm); },
            [&] { c.and_(dst, dword[rsp]); });
    case Opcode::BitwiseOr32:
        return Commutative(
            c, dst, pass_info, inst, [&](u32 imm) { c.or_(dst, imm); },
            [&] { c.or_(dst, dword[rsp]); });
    case Opcode::BitwiseXor32:
        return Commutative(
            c, dst, pass_info, inst, [&](u32 imm) { c.xor_(dst, imm); },
            [&] { c.xor_(dst, dword[rsp]); });
    case Opcode::UMin32:
        return EmitComputeOffsetMinMax(c, dst, pass_info, inst, true);
    case Opcode::UMax32:
        return EmitComputeOffsetMinMax(c, dst, pass_info, inst, false);
    case Opcode::ShiftLeftLogical32:
        return EmitComputeOffsetShift(c, dst, pass_info, inst, true);
    case Opcode::ShiftRightLogical32:
        return EmitComputeOffsetShift(c, dst, pass_info, inst, false);
    case Opcode::BitwiseNot32:
        if (!ComputeOffset(c, dst, pass_info, inst->Arg(0))) {
            return false;
        }
        c.not_(dst);
        return true;
    case Opcode::BitFieldUExtract:
        return EmitComputeOffsetBitFieldUExtract(c, dst, pass_info, inst);
    default:
        LOG_ERROR(Render_Recompiler, "Unexpected instruction for offset computation, {}",
                  inst->GetOpcode());
        return false;
    }
}

void VisitPointer(const IR::Value& base, IR::Inst* pointer, PassInfo& pass_info,
                  Xbyak::CodeGenerator& c) {
    // The level above fetches its reads before it descends. A read without a slot at this point
    // was left out there, so its whole subtree is left out too.
    if (IsRead(pointer) && IR::GetFlatbufOffset(*pointer) == 0) {
        return;
    }
    // RDI addresses the parent table. It is restored on every way out, because the parent's
    // remaining pointers are loaded through it.
    c.push(rdi);
    if (base.IsImmediate()) {
        // The largest offset let through, 0x1FFFFFFF, becomes byte displacement 0x7FFFFFFC, the
        // last dword that a signed 32-bit displacement reaches.
        const u32 offset = base.U32();
        if (offset >= MaxDisplacementDwords) {
            LogOffsetFailure();
            c.pop(rdi);
            return;
        }
        // The 64-bit load takes the low and high dwords of the pointer together, although the tree
        // tracks only the low one.
        c.mov(rdi, qword[rdi + 4 * offset]);
    } else {
        if (!ComputeOffset(c, r10d, pass_info, base)) {
            LogOffsetFailure();
            c.pop(rdi);
            return;
        }
        // Turns dwords into bytes. 32-bit writes clear the upper half of R10, so the full register
        // can serve as an index; the byte offset wraps at 4 GiB.
        c.shl(r10d, 2);
        c.mov(r10d, r10d);
        c.mov(rdi, qword[rdi + r10]);
    }
    // Guest pointers and buffer base addresses are 48 bits.
    c.mov(r10, 0xFFFFFFFFFFFFull);
    // The mask is too wide for an immediate of this instruction, hence the detour through R10,
    // which holds nothing needed at this point.
    c.and_(rdi, r10);

    const auto uses = pass_info.pointer_uses.find(pointer);
    ASSERT_MSG(uses != pass_info.pointer_uses.end(), "SRT pointer without reads");
    // Immediate offsets sort first, so a computed offset can use dwords fetched from this same
    // table earlier in the loop. An offset that fails drops only its own read and uses up no slot.
    for (const auto& [offset, read] : uses->second) {
        if (offset.IsImmediate()) {
            const u32 dwords = offset.U32();
            if (dwords >= MaxDisplacementDwords) {
                LogOffsetFailure();
                continue;
            }
            c.mov(r10d, dword[rdi + 4 * dwords]);
        } else {
            if (!ComputeOffset(c, r10d, pass_info, offset)) {
                LogOffsetFailure();
                continue;
            }
            c.shl(r10d, 2);
            c.mov(r10d, r10d);
            c.mov(r10d, dword[rdi + r10]);
        }
        const u16 slot = pass_info.next_flat_slot;
        // This number is reserved as a mark and cannot be given to a read. The test comes before
        // the store and the increment.
        if (slot == UnresolvedSlot) {
            LOG_CRITICAL(Render_Recompiler, "Shader needs more than {} flat buffer slots",
                         UnresolvedSlot - 1);
            Common::Host::Fatal("SRT flat buffer slots exhausted");
        }
        // The first read fetched gets slot 16, at byte 64, directly behind the user data.
        c.mov(dword[rsi + 4 * u32{slot}], r10d);
        IR::SetFlatbufOffset(*read, slot);
        ++pass_info.next_flat_slot;
    }
    // Descending only after all reads of this table are stored lets a child's offsets use any of
    // them. RDI still addresses this table here, and the child loads its own pointer through it.
    for (const auto& [offset, read] : uses->second) {
        if (pass_info.pointer_uses.contains(read)) {
            VisitPointer(offset, read, pass_info, c);
        }
    }
    c.pop(rdi);
}

// With no roots it returns early and leaves the Info record as it was.
void GenerateSrtProgram(Info& info, PassInfo& pass_info) {
    if (pass_info.srt_roots.empty()) {
        return;
    }
    // The buffer must hold nothing but the user data so far, because slots are handed out from 16
    // on.
    ASSERT(info.srt_info.flattened_bufsize_dw == 16);
    pass_info.next_flat_slot = 16;

    auto& scratch = Scratch();
    // Given a fixed buffer, Xbyak cannot grow it and throws when the code does not fit.
    Xbyak::CodeGenerator c(scratch.size(), scratch.data());
    try {
        // At entry RDI addresses the user data, so a root's register number is also its dword
        // offset in that table.
        for (const auto& [reg, root] : pass_info.srt_roots) {
            VisitPointer(IR::Value{static_cast<u32>(reg)}, root, pass_info, c);
        }
        c.ret();
    } catch (const Xbyak::Error& error) {
        LOG_CRITICAL(Render_Recompiler, "SRT walker does not fit {} bytes: {}", scratch.size(),
                     error.what());
        Common::Host::Fatal("SRT walker too large");
    }
    ASSERT(!c.hasUndefinedLabel());

    // The code addresses memory only through registers and has no jumps, so it runs unchanged
    // after being moved out of the scratch buffer.
    const unsigned char* code = AppendToRegion(c.getCode(), c.getSize());
    info.srt_info.walker_code = reinterpret_cast<u64>(code);
    info.srt_info.walker_code_size = c.getSize();
    if (EmulatorSettingsImpl::IsDumpShaders()) {
        DumpSrtProgram(info, code, c.getSize());
    }
    // One past the last slot used, user data included: three fetched reads give 19.
    info.srt_info.flattened_bufsize_dw = pass_info.next_flat_slot;
}

} // namespace Optimization

} // namespace Shader
