/*
 * Forwards address stripping and dumping to the helpers in Shader::IR::Test, and lists a block's
 * opcodes in order for tests that compare its shape without operands or text.
 */
#include "tests/shader_recompiler/ir/ir_test_util.h"

#include "tests/shader_recompiler/support/ir_text.h"

namespace IrTest {

std::string StripAddresses(const std::string& text) {
    return Shader::IR::Test::StripAddresses(text);
}

std::string Dump(const Shader::IR::Block& block) {
    return Shader::IR::Test::Dump(block);
}

std::vector<Shader::IR::Opcode> Opcodes(const Shader::IR::Block& block) {
    std::vector<Shader::IR::Opcode> result;
    for (const Shader::IR::Inst& inst : block) {
        result.push_back(inst.GetOpcode());
    }
    return result;
}

} // namespace IrTest
