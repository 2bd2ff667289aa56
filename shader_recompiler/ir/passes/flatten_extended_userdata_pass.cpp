/*
 * Collects the shader's reads from constant memory, numbers them so that equal reads share one
 * slot, and hands them to GenerateSrtProgram as a tree of pointers and offsets. CollectReads has
 * to come first because it rewrites pointer arithmetic, and value numbers are cached on first
 * request: an argument changed later would go unnoticed. BuildPointerTree then takes one canonical
 * read per value number and files it under its pointer, which may itself be a read. PassInfo
 * carries the numbering, the canonical reads and the tree between the steps. At the end each read
 * takes the flat buffer offset of its canonical read.
 */
#include "shader_recompiler/ir/passes/flatten_extended_userdata_pass.h"

#include <algorithm>
#include <deque>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/flat_buffer_slot.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/srt.h"
#include "shader_recompiler/ir/passes/srt_walker.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/records/info.h"

namespace Shader::Optimization {

using IR::Opcode;

namespace {

// Instructions numbered by their arguments: the constant sources and the
// offset arithmetic the walker can evaluate.
bool IsArgHashInst(Opcode op) {
    // Two of these count as equal when opcode, flags and argument numbers match, so an opcode
    // belongs here only if nothing else decides its result.
    switch (op) {
    case Opcode::ReadConst:
    case Opcode::ReadConstBuffer:
    case Opcode::GetUserData:
    case Opcode::CompositeConstructU32x2:
    case Opcode::IAdd32:
    case Opcode::ISub32:
    case Opcode::IMul32:
    case Opcode::ShiftLeftLogical32:
    case Opcode::ShiftRightLogical32:
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseXor32:
    case Opcode::BitFieldUExtract:
    case Opcode::BitwiseNot32:
    case Opcode::UMin32:
    case Opcode::UMax32:
        return true;
    default:
        return false;
    }
}

// Derived from the list above, so an opcode added there is also walked through by CollectReads
// unless it is excluded here.
bool IsOffsetArithmetic(Opcode op) {
    return IsArgHashInst(op) && op != Opcode::ReadConst && op != Opcode::ReadConstBuffer &&
           op != Opcode::GetUserData && op != Opcode::CompositeConstructU32x2;
}

bool IsConstantSource(const IR::Inst* inst) {
    const Opcode op = inst->GetOpcode();
    return op == Opcode::ReadConst || op == Opcode::ReadConstBuffer || op == Opcode::GetUserData;
}

// ReadConst(U32x2(IAdd32(p, a), IAdd32(h, SelectU32(c, 1, 0))), k) is the
// guest adding a byte offset to a 64-bit pointer; the walker adds offsets in
// 64 bits itself, so the base becomes U32x2(p, h) and a / 4 joins every
// user's dword offset.
void SimplifyReadConstAddressAdd(IR::Inst& read) {
    const IR::Value base_value = read.Arg(0);
    if (!base_value.IsInst()) {
        return;
    }
    IR::Inst* base = base_value.Inst();
    if (base->GetOpcode() != Opcode::CompositeConstructU32x2) {
        return;
    }
    IR::Inst* lo = base->Arg(0).TryInstRecursive();
    IR::Inst* hi = base->Arg(1).TryInstRecursive();
    // After the rewrite the low half is a constant source and no longer an IAdd32, so another read
    // with the same base stops here and the offsets are not moved twice.
    if (!lo || !hi || lo->GetOpcode() != Opcode::IAdd32 || hi->GetOpcode() != Opcode::IAdd32) {
        return;
    }
    IR::Value pointer;
    IR::Value addend;
    // The pointer may stand on either side of the addition; the first operand that is a constant
    // source is taken for it. With none, the base stays as it is.
    for (const u32 first : {0u, 1u}) {
        IR::Inst* candidate = lo->Arg(first).TryInstRecursive();
        if (candidate && IsConstantSource(candidate)) {
            pointer = lo->Arg(first);
            addend = lo->Arg(1 - first);
            break;
        }
    }
    if (pointer.IsEmpty()) {
        return;
    }
    // The high half must add a choice of exactly 1 or 0, the carry of the low addition. Any other
    // addend would be lost when the rewrite drops it, so the base is then left alone.
    const IR::Inst* carry = hi->Arg(1).TryInstRecursive();
    if (!carry || carry->GetOpcode() != Opcode::SelectU32 || !carry->Arg(1).IsImmediate() ||
        !carry->Arg(2).IsImmediate() || carry->Arg(1).U32() != 1 || carry->Arg(2).U32() != 0) {
        return;
    }
    // The base is shared by its users, so this moves the address of all of them at once; each
    // one's offset has to make up for it below.
    base->SetArg(0, pointer);
    base->SetArg(1, hi->Arg(0));

    // Copy the use list first: the rewrite below adds uses to other values.
    boost::container::small_vector<IR::Use, 4> users(base->Uses().begin(), base->Uses().end());
    for (const IR::Use& use : users) {
        // Only a ReadConst can make up for the lost addend, through its offset. Any other user
        // would now see a different pointer.
        ASSERT(use.operand == 0 && use.user->GetOpcode() == Opcode::ReadConst);
        IR::IREmitter ir{*use.user};
        // Bytes to dwords: an addend of 0x20 becomes 8, and a read at dword 3 then reads dword 11.
        const IR::U32 dword_addend = addend.IsImmediate()
                                         ? ir.Imm32(addend.U32() >> 2)
                                         : IR::U32{ir.ShiftRightLogical(IR::U32{addend},
                                                                        ir.Imm32(2u))};
        const IR::U32 offset{use.user->Arg(1)};
        if (offset.IsImmediate() && dword_addend.IsImmediate()) {
            use.user->SetArg(1, ir.Imm32(offset.U32() + dword_addend.U32()));
        } else {
            use.user->SetArg(1, ir.IAdd(offset, dword_addend));
        }
    }
}

using InstList = boost::container::small_vector<IR::Inst*, 32>;

// The reads to flatten: every ReadConst and sharp-source ReadConstBuffer, and
// the other constant-buffer reads their offsets are computed from.
InstList CollectReads(IR::Program& program) {
    InstList reads;
    InstList visited;
    std::deque<IR::Inst*> queue;
    // The visited list is shared by all reads, so an offset expression that several of them use is
    // expanded once and its buffer reads are listed once.
    const auto enqueue = [&](const IR::Value& value) {
        IR::Inst* inst = value.TryInstRecursive();
        if (inst && std::find(visited.begin(), visited.end(), inst) == visited.end()) {
            visited.push_back(inst);
            queue.push_back(inst);
        }
    };
    // Reversed post-order puts a block after the blocks that dominate it, so a ReadConst that
    // loads a pointer is collected ahead of the reads through that pointer.
    for (auto block = program.post_order_blocks.rbegin();
         block != program.post_order_blocks.rend(); ++block) {
        for (IR::Inst& inst : **block) {
            const bool collected = inst.GetOpcode() == Opcode::ReadConst || IR::IsSharpSource(inst);
            if (!collected) {
                continue;
            }
            if (inst.GetOpcode() == Opcode::ReadConst) {
                SimplifyReadConstAddressAdd(inst);
            }
            reads.push_back(&inst);
            // Only the offset is walked. A ReadConst in the address needs no walk, since this loop
            // meets it on its own.
            enqueue(inst.Arg(1));
            while (!queue.empty()) {
                IR::Inst* x = queue.front();
                queue.pop_front();
                const Opcode op = x->GetOpcode();
                // A ReadConst or sharp source met here is left to the outer loop, which lists it
                // and walks its offset; pushing it here would list it twice.
                if (op == Opcode::ReadConstBuffer && !IR::IsSharpSource(*x)) {
                    reads.push_back(x);
                    enqueue(x->Arg(1));
                } else if (IsOffsetArithmetic(op)) {
                    for (size_t arg = x->NumArgs(); arg-- > 0;) {
                        enqueue(x->Arg(arg));
                    }
                }
            }
        }
    }
    return reads;
}

void BuildPointerTree(PassInfo& pass_info, const InstList& reads) {
    for (IR::Inst* read : reads) {
        // CanonicalOf registers the first read that asks with a given number, so one read of each
        // group of equals gets past this test.
        if (pass_info.CanonicalOf(read) != read) {
            continue; // shares the slot of its canonical read
        }
        IR::Inst* base = read->Arg(0).Inst();
        const IR::Value lo_value = base->Arg(0);
        const IR::Value hi_value = base->Arg(1);
        ASSERT_MSG(lo_value.IsInst(), "ReadConst base low not from constant memory");
        IR::Inst* lo = lo_value.Inst();
        if (lo->GetOpcode() == Opcode::ReadFirstLane) {
            continue; // not a pointer the walker can follow: no slot
        }
        ASSERT_MSG(IsConstantSource(lo), "ReadConst base low not from constant memory");
        ASSERT_MSG(hi_value.IsInst() && IsConstantSource(hi_value.Inst()),
                   "ReadConst base high not from constant memory");
        // Equal loads of one pointer meet in the same canonical instruction, so the reads through
        // them end up under one node.
        IR::Inst* pointer = pass_info.CanonicalOf(lo);
        if (pointer->GetOpcode() == Opcode::GetUserData) {
            const IR::ScalarReg reg = pointer->Arg(0).ScalarReg();
            // The walker loads the pointer as one qword from the user data,
            // which has 16 dwords: its low half must be register 14 or below.
            if (static_cast<u32>(reg) > 14) {
                LOG_WARNING(Render_Recompiler,
                            "Resource table pointer at user data {} is not flattened",
                            static_cast<u32>(reg));
                continue;
            }
            pass_info.srt_roots[reg] = pointer;
        }
        pass_info.pointer_uses[pointer][read->Arg(1)] = read;
    }
}

} // namespace

size_t SrtGvnTable::HashInstVector::operator()(const InstVector& key) const {
    u32 hash = 0;
    for (const u32 v : key) {
        // The hash so far feeds each step, so the order of the key's elements counts, as it does
        // when keys are compared.
        hash = (hash + 0x9E3779B9u + (v << 6) + (v >> 2)) ^ v;
    }
    return hash;
}

u32 SrtGvnTable::GetValueNumber(IR::Value value) {
    // Numbers are kept once given. An instruction must not have its arguments changed after this,
    // or it keeps the number of its old value.
    if (const auto it = value_ids.find(value); it != value_ids.end()) {
        return it->second;
    }
    if (value.IsInst()) {
        return ComputeInstValueNumber(value.Inst());
    }
    const u32 number = next_number++;
    value_ids.emplace(value, number);
    return number;
}

u32 SrtGvnTable::ComputeInstValueNumber(IR::Inst* inst) {
    const IR::Value value{inst};
    ASSERT(!value_ids.contains(value));
    u32 number;
    if (IsArgHashInst(inst->GetOpcode())) {
        ASSERT(!inst->MayHaveSideEffects());
        // Opcode, flags, then the argument numbers in order: an IAdd32 with flags 0 of values 7
        // and 9 gives {IAdd32, 0, 7, 9}. With the arguments swapped it gives another key, and so
        // another number.
        InstVector key;
        key.push_back(static_cast<u32>(inst->GetOpcode()));
        key.push_back(static_cast<u32>(inst->Flags()));
        for (size_t arg = 0; arg < inst->NumArgs(); ++arg) {
            key.push_back(GetValueNumber(inst->Arg(arg)));
        }
        // next_number may be read only now, because numbering the arguments can have advanced it.
        const auto [it, inserted] = inst_ids.try_emplace(key, next_number);
        if (inserted) {
            ++next_number;
        }
        number = it->second;
    } else {
        // Other instructions, phis among them, are unique and their arguments are not looked at.
        // This also ends the recursion on loops, which in SSA form pass through a phi.
        number = next_number++;
    }
    value_ids.emplace(value, number);
    return number;
}

IR::Inst* PassInfo::CanonicalOf(IR::Inst* inst) {
    const u32 number = gvn_table.GetValueNumber(IR::Value{inst});
    return canonical_reads.try_emplace(number, inst).first->second;
}

bool PassInfo::PointerListCompare::operator()(const IR::Value& a, const IR::Value& b) const {
    if (a.IsImmediate() && b.IsImmediate()) {
        return a.U32() < b.U32();
    }
    // Immediates sort ahead of instructions, and among themselves by number.
    if (a.IsImmediate() || b.IsImmediate()) {
        return a.IsImmediate();
    }
    const IR::Inst* x = a.Inst();
    const IR::Inst* y = b.Inst();
    const IR::Block* x_block = x->GetParent();
    const IR::Block* y_block = y->GetParent();
    if (x_block != y_block) {
        // std::less orders unrelated pointers consistently, which a plain < need not do. The order
        // follows block addresses, so it holds within a run but can differ between runs.
        return std::less<const IR::Block*>{}(x_block, y_block);
    }
    if (x == y) {
        return false;
    }
    // Within a block the instruction that comes first is the lesser. The scan is linear, so a
    // comparison costs up to the length of the block.
    for (const IR::Inst& inst : *x_block) {
        if (&inst == x) {
            return true;
        }
        if (&inst == y) {
            return false;
        }
    }
    UNREACHABLE();
}

void FlattenExtendedUserdataPass(IR::Program& program) {
    Info& info = program.info;
    PassInfo pass_info;
    const InstList reads = CollectReads(program);
    BuildPointerTree(pass_info, reads);
    GenerateSrtProgram(info, pass_info);
    for (IR::Inst* read : reads) {
        const u32 number = pass_info.gvn_table.GetValueNumber(IR::Value{read});
        const auto canonical = pass_info.canonical_reads.find(number);
        // BuildPointerTree asks for the canonical read of every entry before it can skip it, so
        // this lookup finds one. A canonical read just gets its own offset back.
        ASSERT(canonical != pass_info.canonical_reads.end());
        IR::SetFlatbufOffset(*read, IR::GetFlatbufOffset(*canonical->second));
    }
    info.RefreshFlatBuf();
}

} // namespace Shader::Optimization
