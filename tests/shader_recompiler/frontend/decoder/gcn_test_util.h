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
    if (consumed) {
        *consumed = words.size() - slice.remaining();
    }
    return inst;
}

inline GcnInst Decode(std::initializer_list<u32> words, std::size_t* consumed = nullptr) {
    return Decode(std::span<const u32>{words.begin(), words.size()}, consumed);
}

inline std::string Hex(std::span<const u32> words) {
    std::string out;
    for (const u32 w : words) {
        out += fmt::format("{:#010x} ", w);
    }
    return out;
}

// Thrown by the fatal callback that FatalWith installs.
struct FatalReached {};

// Runs `action` with the fatal path turned into an exception and checks that it
// reached that path after logging `expected`. The fatal rules are checked in the
// test process itself: a death test starts a child process per case, and under
// Wine every start is slow and can fail when the machine is loaded. The ending
// of the process is covered once per kind with EXPECT_DEATH.
template <typename Action>
::testing::AssertionResult FatalWith(Action&& action, std::string_view expected) {
    TestHost::CapturedLog log;
    const Common::Host::FatalCallback previous = Common::Host::fatal_callback;
    Common::Host::fatal_callback = [](const char*) { throw FatalReached{}; };
    bool fatal = false;
    try {
        action();
    } catch (const FatalReached&) {
        fatal = true;
    }
    Common::Host::fatal_callback = previous;
    std::string lines;
    for (const std::string& line : log.Take()) {
        lines += line;
        lines += '\n';
    }
    if (!fatal) {
        return ::testing::AssertionFailure() << "returned normally; log: " << lines;
    }
    if (lines.find(expected) == std::string::npos) {
        return ::testing::AssertionFailure() << "fatal without \"" << expected << "\"; log: "
                                             << lines;
    }
    return ::testing::AssertionSuccess();
}

} // namespace Shader::Gcn::Test
