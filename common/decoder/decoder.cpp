/*
 * Wraps Zydis: the constructor sets up the decoder and formatter once, and the const methods then
 * only read them. An instruction and operands filled by decodeInstruction are what disassembleInst
 * expects.
 */
#include "common/decoder/decoder.h"

#include <array>

#include "common/assert.h"

namespace Common {

DecoderImpl::DecoderImpl() {
    // The initialisation runs inside ASSERT, which evaluates its condition in every build.
    ASSERT(ZYAN_SUCCESS(
        ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64)));
    ASSERT(ZYAN_SUCCESS(ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL)));
}

ZyanStatus DecoderImpl::decodeInstruction(ZydisDecodedInstruction& instruction,
                                          ZydisDecodedOperand* operands, const void* data,
                                          unsigned long long length) const {
    // Zydis writes the operands to the caller's array, which needs room for
    // ZYDIS_MAX_OPERAND_COUNT entries.
    return ZydisDecoderDecodeFull(&decoder, data, static_cast<ZyanUSize>(length), &instruction,
                                  operands);
}

std::string DecoderImpl::disassembleInst(const ZydisDecodedInstruction& instruction,
                                         const ZydisDecodedOperand* operands,
                                         unsigned long long address) const {
    std::array<char, 256> buffer{};
    const ZyanStatus status =
        ZydisFormatterFormatInstruction(&formatter, &instruction, operands,
                                        instruction.operand_count_visible, buffer.data(),
                                        buffer.size(), address, nullptr);
    // A formatting failure, including text too long for the buffer, yields an empty string.
    if (ZYAN_FAILED(status)) {
        return {};
    }
    return buffer.data();
}

} // namespace Common
