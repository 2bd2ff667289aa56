#include "shader_recompiler/ir/passes/srt_walker_check.h"

#include <array>
#include <initializer_list>

#include <Zydis/Zydis.h>

#include "common/decoder/decoder.h"
#include "common/singleton.h"

namespace Shader {

namespace {

bool IsOneOf(ZydisRegister reg, std::initializer_list<ZydisRegister> set) {
    for (const ZydisRegister candidate : set) {
        if (reg == candidate) {
            return true;
        }
    }
    return false;
}

// Registers a walker writes: the offset and value register, the scratch
// registers and the table pointer.
bool IsWritableRegister(ZydisRegister reg) {
    return IsOneOf(reg, {ZYDIS_REGISTER_R10, ZYDIS_REGISTER_R10D, ZYDIS_REGISTER_RCX,
                         ZYDIS_REGISTER_ECX, ZYDIS_REGISTER_RDX, ZYDIS_REGISTER_EDX,
                         ZYDIS_REGISTER_RDI});
}

// RSI and RSP are only ever memory bases: a walker that copied them could
// reach memory outside the flat buffer and its own stack slots.
bool IsReadableRegister(ZydisRegister reg) {
    return IsWritableRegister(reg) || reg == ZYDIS_REGISTER_CL;
}

bool IsAllowedMnemonic(ZydisMnemonic mnemonic) {
    switch (mnemonic) {
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_IMUL:
    case ZYDIS_MNEMONIC_AND:
    case ZYDIS_MNEMONIC_OR:
    case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_NOT:
    case ZYDIS_MNEMONIC_SHL:
    case ZYDIS_MNEMONIC_SHR:
    case ZYDIS_MNEMONIC_CMP:
    case ZYDIS_MNEMONIC_CMOVNBE:
    case ZYDIS_MNEMONIC_CMOVB:
    case ZYDIS_MNEMONIC_DEC:
        return true;
    default:
        return false;
    }
}

// One memory operand of a walker instruction: guest tables through RDI (with
// R10 as index), the flat buffer through RSI at fixed offsets inside it, and
// the walker's own pushed values at [rsp].
bool IsAllowedMemory(const ZydisDecodedOperand& operand, u32 stack_depth, u32 flat_size_dw) {
    const auto& mem = operand.mem;
    if (mem.type != ZYDIS_MEMOP_TYPE_MEM) {
        return false;
    }
    const bool writes = (operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0;
    const s64 disp = mem.disp.has_displacement ? mem.disp.value : 0;
    const s64 bytes = operand.size / 8;
    switch (mem.base) {
    case ZYDIS_REGISTER_RDI:
        return !writes && (mem.index == ZYDIS_REGISTER_NONE ||
                           (mem.index == ZYDIS_REGISTER_R10 && mem.scale == 1));
    case ZYDIS_REGISTER_RSI: {
        // Stores go to the resource part only; the user-data copy stays.
        const s64 first = writes ? 16 * 4 : 0;
        return mem.index == ZYDIS_REGISTER_NONE && disp >= first &&
               disp + bytes <= s64{flat_size_dw} * 4;
    }
    case ZYDIS_REGISTER_RSP:
        return mem.index == ZYDIS_REGISTER_NONE && disp == 0 && bytes <= 8 && stack_depth > 0;
    default:
        return false;
    }
}

// A read of a guest table may fault; the fault handler then skips it as if
// it had read 0, which it can do for the generator's two table loads only:
// "mov r10d, dword [rdi...]" and "mov rdi, qword [rdi...]".
bool IsPatchableTableLoad(const ZydisDecodedInstruction& inst, const ZydisDecodedOperand* operands,
                          u32 memory_operand) {
    if (inst.mnemonic != ZYDIS_MNEMONIC_MOV || memory_operand != 1 ||
        operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER) {
        return false;
    }
    const ZydisRegister target = operands[0].reg.value;
    return target == ZYDIS_REGISTER_R10D || target == ZYDIS_REGISTER_RDI;
}

} // namespace

bool IsSrtWalkerCode(const unsigned char* code, std::size_t size, u32 flat_size_dw) {
    constexpr ZyanU64 RejectedPrefixes = ZYDIS_ATTRIB_HAS_LOCK | ZYDIS_ATTRIB_HAS_REP |
                                         ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE |
                                         ZYDIS_ATTRIB_HAS_SEGMENT;
    if (code == nullptr || size == 0 || flat_size_dw < 16) {
        return false;
    }
    const Common::DecoderImpl& decoder = *Common::Singleton<Common::DecoderImpl>::Instance();
    u32 stack_depth = 0;
    std::size_t at = 0;
    while (at < size) {
        ZydisDecodedInstruction inst;
        std::array<ZydisDecodedOperand, ZYDIS_MAX_OPERAND_COUNT> operands;
        if (ZYAN_FAILED(decoder.decodeInstruction(inst, operands.data(), code + at, size - at)) ||
            (inst.attributes & RejectedPrefixes) != 0) {
            return false;
        }
        if (inst.mnemonic == ZYDIS_MNEMONIC_RET) {
            // One plain near ret (0xC3, not the far 0xCB), last, with the
            // stack as the walker found it.
            return inst.length == 1 && code[at] == 0xC3 && at + 1 == size && stack_depth == 0;
        }
        if (inst.mnemonic == ZYDIS_MNEMONIC_PUSH || inst.mnemonic == ZYDIS_MNEMONIC_POP) {
            const ZydisDecodedOperand& operand = operands[0];
            if (inst.operand_count_visible != 1 || operand.type != ZYDIS_OPERAND_TYPE_REGISTER ||
                !IsWritableRegister(operand.reg.value) || operand.size != 64) {
                return false;
            }
            if (inst.mnemonic == ZYDIS_MNEMONIC_POP) {
                if (stack_depth == 0) {
                    return false;
                }
                --stack_depth;
            } else {
                ++stack_depth;
            }
            at += inst.length;
            continue;
        }
        if (!IsAllowedMnemonic(inst.mnemonic)) {
            return false;
        }
        bool pops_stack = false;
        for (u32 i = 0; i < inst.operand_count; ++i) {
            const ZydisDecodedOperand& operand = operands[i];
            const bool writes = (operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0;
            switch (operand.type) {
            case ZYDIS_OPERAND_TYPE_REGISTER:
                if (operand.reg.value == ZYDIS_REGISTER_RFLAGS ||
                    operand.reg.value == ZYDIS_REGISTER_EFLAGS) {
                    break;
                }
                if (operand.reg.value == ZYDIS_REGISTER_RSP && writes) {
                    // Only "add rsp, 8" drops a pushed value.
                    if (inst.mnemonic != ZYDIS_MNEMONIC_ADD || i != 0 ||
                        inst.operand_count_visible != 2 ||
                        operands[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE ||
                        operands[1].imm.value.u != 8 || stack_depth == 0) {
                        return false;
                    }
                    pops_stack = true;
                    break;
                }
                if (writes ? !IsWritableRegister(operand.reg.value)
                           : !IsReadableRegister(operand.reg.value)) {
                    return false;
                }
                break;
            case ZYDIS_OPERAND_TYPE_MEMORY:
                if (!IsAllowedMemory(operand, stack_depth, flat_size_dw) ||
                    (operand.mem.base == ZYDIS_REGISTER_RDI &&
                     !IsPatchableTableLoad(inst, operands.data(), i))) {
                    return false;
                }
                break;
            case ZYDIS_OPERAND_TYPE_IMMEDIATE:
                break;
            default:
                return false;
            }
        }
        if (pops_stack) {
            --stack_depth;
        }
        at += inst.length;
    }
    // No final ret.
    return false;
}


} // namespace Shader
