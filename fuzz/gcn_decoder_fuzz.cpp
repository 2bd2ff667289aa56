// The GCN decoder over any code: the bytes are little-endian instruction
// words, decoded one after the other until the code ends or a word is refused.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shader_recompiler/frontend/decoder/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Shader::Gcn;
    // Exactly the words there are, so that the sanitizer sees any read past them.
    std::vector<u32> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
    GcnCodeSlice code(words);
    GcnDecodeContext decoder;
    std::string error;
    while (!code.atEnd()) {
        GcnInst inst;
        const u32* before = code.position();
        if (!decoder.TryDecodeInstruction(code, inst, error)) {
            if (code.position() != before || error.empty()) __builtin_trap();
            break;
        }
        // The record's length counts every word the decoder took.
        if (static_cast<std::size_t>(code.position() - before) * 4 != inst.length) __builtin_trap();
    }
    return 0;
}
