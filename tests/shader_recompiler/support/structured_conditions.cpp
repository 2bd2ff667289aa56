/*
 * Walks the syntax list and stores each branching node's condition on a block.
 */
#include "tests/shader_recompiler/support/structured_conditions.h"

namespace Shader::IR::Test {

void SetStructuredConditions(Program& program) {
    using Type = AbstractSyntaxNode::Type;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        const U1* cond = nullptr;
        switch (node.type) {
        case Type::If:
            cond = &node.data.if_node.cond;
            break;
        case Type::Break:
            cond = &node.data.break_node.cond;
            break;
        case Type::Repeat:
            cond = &node.data.repeat.cond;
            break;
        default:
            continue;
        }
        // The target is the block holding the instruction that defines the condition, so the
        // condition must be an instruction result, not an immediate.
        cond->Inst()->GetParent()->SetCond(*cond);
    }
}

} // namespace Shader::IR::Test
