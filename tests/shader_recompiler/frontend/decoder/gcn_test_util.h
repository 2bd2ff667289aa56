/*
 * Shared helpers for the decoder tests: access to the corpus tables, one-instruction decoding and
 * a hex dump of instruction words. Both Decode overloads end in the span version, which builds a
 * new slice and context per call, so no decoder state passes from one test to the next.
 */
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "shader_recompiler/frontend/decoder/decode.h"
#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"

namespace Shader::Gcn::Test {

// One instruction of the llvm-mc corpus.
struct CorpusEntry {
    const char* text;
    u32 length;
    u32 opcode;
    bool complete;
    std::vector<u32> words;
};

struct OperandExpectation {
    u32 field;
    u32 code;
};

struct OperandCase {
    const char* text;
    std::vector<u32> words;
    std::vector<OperandExpectation> expected; // src[0..2], dst[0]
};

const std::vector<CorpusEntry>& Corpus();
const std::vector<OperandCase>& OperandCases();

// Decodes the first instruction of `words`; `consumed` receives the words used.
inline GcnInst Decode(std::span<const u32> words, std::size_t* consumed = nullptr) {
    GcnCodeSlice slice{words};
    GcnDecodeContext context;
    const GcnInst inst = context.DecodeInstruction(slice);
    // Words used are the total less what the slice has left: 3 words with 1 remaining gives 2.
    if (consumed) {
        *consumed = words.size() - slice.remaining();
    }
    return inst;
}

inline GcnInst Decode(std::initializer_list<u32> words, std::size_t* consumed = nullptr) {
    // The list's backing array outlives this call, so the span stays valid while decoding.
    return Decode(std::span<const u32>{words.begin(), words.size()}, consumed);
}

// Width 10 includes the 0x prefix, so 1 becomes "0x00000001"; a space follows each word, the last
// included.
inline std::string Hex(std::span<const u32> words) {
    std::string out;
    for (const u32 w : words) {
        out += fmt::format("{:#010x} ", w);
    }
    return out;
}

using TestHost::FatalReached;
using TestHost::FatalWith;

} // namespace Shader::Gcn::Test
