#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class Block;
class Inst;

/// One node of the structured syntax list that the frontend builds and the
/// SPIR-V backend walks to emit structured control flow.
struct AbstractSyntaxNode {
    enum class Type : u32 {
        Block = 0,
        If = 1,
        EndIf = 2,
        Loop = 3,
        Repeat = 4,
        Break = 5,
        Return = 6,
        Unreachable = 7,
    };

    union Data {
        IR::Block* block{};
        struct {
            U1 cond;
            IR::Block* body;
            IR::Block* merge;
        } if_node;
        struct {
            IR::Block* merge;
        } end_if;
        struct {
            IR::Block* body;
            IR::Block* continue_block;
            IR::Block* merge;
        } loop;
        struct {
            U1 cond;
            IR::Block* loop_header;
            IR::Block* merge;
        } repeat;
        struct {
            U1 cond;
            IR::Block* merge;
            IR::Block* skip;
        } break_node;
    };

    Data data{};
    Type type{};
};
static_assert(sizeof(AbstractSyntaxNode) == 40);

using AbstractSyntaxList = std::vector<AbstractSyntaxNode>;

/// One line of the syntax list; blocks and conditions must be in the maps.
[[nodiscard]] std::string DumpASLNode(const AbstractSyntaxNode& node,
                                      const std::map<const Block*, size_t>& block_to_index,
                                      const std::map<const Inst*, size_t>& inst_to_index);

} // namespace Shader::IR

namespace Shader {

/// The IR blocks of the syntax list's Block nodes, in list order.
[[nodiscard]] IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list);

} // namespace Shader
