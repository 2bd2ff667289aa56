/*
 * Turns a branch condition into its enumerator's spelling for text output.
 */
#include "shader_recompiler/ir/condition.h"

#include "common/assert.h"

namespace Shader::IR {

std::string_view NameOf(Condition condition) {
    // No default label, so a compiler can warn when a new enumerator lacks a case here.
    switch (condition) {
    case Condition::False:
        return "False";
    case Condition::True:
        return "True";
    case Condition::Scc0:
        return "Scc0";
    case Condition::Scc1:
        return "Scc1";
    case Condition::Vccz:
        return "Vccz";
    case Condition::Vccnz:
        return "Vccnz";
    case Condition::Execz:
        return "Execz";
    case Condition::Execnz:
        return "Execnz";
    }
    UNREACHABLE();
}

} // namespace Shader::IR
