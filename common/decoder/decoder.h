#pragma once

#include <string>

#include <Zydis/Zydis.h>

#include "common/singleton.h"

namespace Common {

// One x86-64 decoder (64-bit long mode, 64-bit stack) with an Intel-syntax
// formatter. The process has one, Common::Singleton<DecoderImpl>, created
// while the GPU side starts so that fault handlers never build it; decoding
// keeps no state, so any thread may use it.
class DecoderImpl {
public:
    DecoderImpl();

    // Full decode of one instruction and its operands from at most `length`
    // bytes; a failure is a status for which ZYAN_FAILED holds.
    ZyanStatus decodeInstruction(ZydisDecodedInstruction& instruction,
                                 ZydisDecodedOperand* operands, const void* data,
                                 unsigned long long length = ZYDIS_MAX_INSTRUCTION_LENGTH) const;

    // The instruction and its visible operands in Intel syntax; relative
    // targets are shown as absolute addresses computed from `address`.
    std::string disassembleInst(const ZydisDecodedInstruction& instruction,
                                const ZydisDecodedOperand* operands,
                                unsigned long long address) const;

private:
    ZydisDecoder decoder;
    ZydisFormatter formatter;
};

} // namespace Common
