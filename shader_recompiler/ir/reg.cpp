/*
 * Turns a definition tag into readable text: special registers have fixed names, numbered ones use
 * the formatters from reg.h.
 */
#include "shader_recompiler/ir/reg.h"

namespace Shader::IR {

std::string RegTagInfo(const RegTag& tag) {
    switch (tag.kind) {
    case RegTag::Scc:
        return "SCC";
    case RegTag::Exec:
        return "EXEC";
    case RegTag::VccLo:
        return "VCC_LO";
    case RegTag::VccHi:
        return "VCC_HI";
    case RegTag::M0:
        return "M0";
    case RegTag::Goto:
        return fmt::format("GOTO{}", tag.index);
    case RegTag::Virtual:
        return fmt::format("{}", VirtualReg{tag.index, tag.type});
    default:
        break;
    }
    // Indices count within their kind: vector 5 has flat slot 109 but prints VGPR5.
    if (tag.kind == RegTag::Scalar && tag.index < NUM_SCALAR_REGS) {
        return fmt::format("{}", static_cast<ScalarReg>(tag.index));
    }
    if (tag.kind == RegTag::Vector && tag.index < NUM_VECTOR_REGS) {
        return fmt::format("{}", static_cast<VectorReg>(tag.index));
    }
    // Fatal for None, NumFixed and an index past its register file.
    UNREACHABLE();
}

} // namespace Shader::IR
