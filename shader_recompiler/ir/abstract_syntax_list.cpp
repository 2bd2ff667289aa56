/*
 * Reads nodes of the structured syntax list in two independent ways: one turns a single node into
 * a line of text, the other flattens a whole list into its IR blocks. Both go by the node's type
 * tag before touching its data, and neither changes the node or keeps state between calls. The
 * text form relies on index maps that the caller has filled beforehand.
 */
#include "shader_recompiler/ir/abstract_syntax_list.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/assert.h"

namespace Shader::IR {

std::string DumpASLNode(const AbstractSyntaxNode& node,
                        const std::map<const Block*, size_t>& block_to_index,
                        const std::map<const Inst*, size_t>& inst_to_index) {
    const auto& data = node.data;
    // The tag decides which union member is read, so each case may use only the member that
    // belongs to its type. In the output "$" marks a block index and "%" an instruction index: a
    // Block node whose block maps to 3 prints "Block: $3". A block or condition absent from its
    // map makes at() throw std::out_of_range.
    switch (node.type) {
    case AbstractSyntaxNode::Type::Block:
        return fmt::format("Block: ${}", block_to_index.at(data.block));
    case AbstractSyntaxNode::Type::If:
        return fmt::format("If: cond = %{}, body = ${}, merge = ${}",
                           inst_to_index.at(data.if_node.cond.Inst()),
                           block_to_index.at(data.if_node.body),
                           block_to_index.at(data.if_node.merge));
    case AbstractSyntaxNode::Type::EndIf:
        return fmt::format("EndIf: merge = ${}", block_to_index.at(data.end_if.merge));
    case AbstractSyntaxNode::Type::Loop:
        return fmt::format("Loop: body = ${}, continue = ${}, merge = ${}",
                           block_to_index.at(data.loop.body),
                           block_to_index.at(data.loop.continue_block),
                           block_to_index.at(data.loop.merge));
    case AbstractSyntaxNode::Type::Repeat:
        return fmt::format("Repeat: cond = %{}, header = ${}, merge = ${}",
                           inst_to_index.at(data.repeat.cond.Inst()),
                           block_to_index.at(data.repeat.loop_header),
                           block_to_index.at(data.repeat.merge));
    case AbstractSyntaxNode::Type::Break:
        return fmt::format("Break: cond = %{}, merge = ${}, skip = ${}",
                           inst_to_index.at(data.break_node.cond.Inst()),
                           block_to_index.at(data.break_node.merge),
                           block_to_index.at(data.break_node.skip));
    case AbstractSyntaxNode::Type::Return:
        return "Return";
    case AbstractSyntaxNode::Type::Unreachable:
        return "Unreachable";
    }
    // Reached only when the tag holds a value outside the enumerators, since every case above
    // returns.
    UNREACHABLE();
}

} // namespace Shader::IR

namespace Shader {

IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list) {
    using Type = IR::AbstractSyntaxNode::Type;
    const auto is_block = [](const IR::AbstractSyntaxNode& node) { return node.type == Type::Block; };
    IR::BlockList blocks;
    // Counting first lets the list reserve its final size before the second pass fills it. An
    // empty syntax list, or one without Block nodes, gives an empty result.
    blocks.reserve(std::ranges::count_if(syntax_list, is_block));
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        if (is_block(node)) {
            // Only the pointer is copied, and a block named by two Block nodes is listed twice.
            blocks.push_back(node.data.block);
        }
    }
    return blocks;
}

} // namespace Shader
