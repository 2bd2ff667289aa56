#include "tests/shader_recompiler/ir/ir_test_util.h"

#include <sstream>

namespace IrTest {

std::string StripAddresses(const std::string& text) {
    std::istringstream in{text};
    std::string out;
    std::string line;
    // "[" + 16 hex digits + "] "
    constexpr size_t PREFIX = 19;
    while (std::getline(in, line)) {
        if (line.size() >= PREFIX && line[0] == '[' && line[17] == ']' && line[18] == ' ') {
            line.erase(0, PREFIX);
        }
        out += line;
        out += '\n';
    }
    return out;
}

std::string Dump(const Shader::IR::Block& block) {
    return StripAddresses(Shader::IR::DumpBlock(block));
}

std::vector<Shader::IR::Opcode> Opcodes(const Shader::IR::Block& block) {
    std::vector<Shader::IR::Opcode> result;
    for (const Shader::IR::Inst& inst : block) {
        result.push_back(inst.GetOpcode());
    }
    return result;
}

} // namespace IrTest
