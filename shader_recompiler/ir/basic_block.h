#pragma once

#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/object_pool.h"
#include "common/types.h"
#include "shader_recompiler/ir/definition_map.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Gcn {
struct Block;
}

namespace Shader::IR {

/// A basic block: its instruction list, control-flow edges, place in the
/// dominator tree and the SSA definition slots of the machine registers.
/// Lives in the caller's block pool and creates its instructions from the
/// caller's instruction pool; both outlive the program.
class Block {
public:
    using InstructionList = InstList;
    using iterator = InstructionList::iterator;
    using const_iterator = InstructionList::const_iterator;
    using reverse_iterator = InstructionList::reverse_iterator;
    using const_reverse_iterator = InstructionList::const_reverse_iterator;
    /// Most blocks have one or two edges each way; the lists hold those
    /// without a heap allocation.
    using EdgeList = boost::container::small_vector<Block*, 2>;

    explicit Block(Common::ObjectPool<Inst>& inst_pool_);
    ~Block();

    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block(Block&&) = delete;
    Block& operator=(Block&&) = delete;

    /// Appends a new instruction at the end of the block.
    iterator AppendNewInst(Opcode op, std::initializer_list<Value> args);

    /// Inserts a new instruction before `insertion_point`; the argument count
    /// must match the opcode's (0 for a phi).
    iterator PrependNewInst(iterator insertion_point, Opcode op,
                            std::initializer_list<Value> args = {}, u32 flags = 0);
    iterator PrependNewInst(iterator insertion_point, Opcode op, std::span<const Value> args,
                            u32 flags = 0);

    /// Inserts a copy of `base` (arguments and their uses copied) before `insertion_point`.
    iterator PrependNewInst(iterator insertion_point, const Inst& base);

    /// Adds the edge this -> block; a repeated edge is fatal.
    void AddBranch(Block* block);

    [[nodiscard]] InstructionList& Instructions() noexcept {
        return instructions;
    }
    [[nodiscard]] const InstructionList& Instructions() const noexcept {
        return instructions;
    }

    [[nodiscard]] std::span<Block* const> ImmPredecessors() const noexcept {
        return {imm_predecessors.data(), imm_predecessors.size()};
    }
    [[nodiscard]] std::span<Block* const> ImmSuccessors() const noexcept {
        return {imm_successors.data(), imm_successors.size()};
    }
    /// The edge lists themselves, for passes that rewire the graph.
    [[nodiscard]] EdgeList& Predecessors() noexcept {
        return imm_predecessors;
    }
    [[nodiscard]] EdgeList& Successors() noexcept {
        return imm_successors;
    }

    [[nodiscard]] Block* ImmediateDominator() const noexcept {
        return imm_dominator;
    }
    void SetImmediateDominator(Block* block) noexcept {
        imm_dominator = block;
    }
    [[nodiscard]] std::vector<Block*>& DominanceFrontier() noexcept {
        return dom_frontier;
    }
    [[nodiscard]] const std::vector<Block*>& DominanceFrontier() const noexcept {
        return dom_frontier;
    }

    [[nodiscard]] u32 PostOrderNumber() const noexcept {
        return post_order_number;
    }
    void SetPostOrderNumber(u32 number) noexcept {
        post_order_number = number;
    }

    /// The mark of the last walk over the graph that reached this block, 0
    /// before any: a walk that takes a fresh mark tells the blocks it has
    /// met without a table of them.
    [[nodiscard]] u64 WalkMark() const noexcept {
        return walk_mark;
    }
    void SetWalkMark(u64 mark) noexcept {
        walk_mark = mark;
    }

    [[nodiscard]] const Value& Cond() const noexcept {
        return cond;
    }
    void SetCond(const Value& value) noexcept {
        cond = value;
    }

    [[nodiscard]] Gcn::Block* CfgBlock() const noexcept {
        return cfg_block;
    }
    void SetCfgBlock(Gcn::Block* block) noexcept {
        cfg_block = block;
    }

    /// Slot for the backend (the SPIR-V label id), 0 at construction.
    [[nodiscard]] u32 Definition() const noexcept {
        return definition;
    }
    void SetDefinition(u32 value) noexcept {
        definition = value;
    }

    /// SSA definition of a fixed register in this block, by its flat register
    /// number (below RegTag::NumFixed); empty when there is none.
    [[nodiscard]] Value Def(u32 flat_index) const noexcept {
        return defs.Find(flat_index);
    }
    void SetDef(u32 flat_index, const Value& value) {
        ASSERT(flat_index < RegTag::NumFixed);
        defs.Set(flat_index, value);
    }
    void ClearDefs() noexcept {
        defs.Clear();
    }

    [[nodiscard]] bool empty() const noexcept {
        return instructions.empty();
    }
    [[nodiscard]] size_t size() const noexcept {
        return instructions.size();
    }
    [[nodiscard]] Inst& front() noexcept {
        return instructions.front();
    }
    [[nodiscard]] const Inst& front() const noexcept {
        return instructions.front();
    }
    [[nodiscard]] Inst& back() noexcept {
        return instructions.back();
    }
    [[nodiscard]] const Inst& back() const noexcept {
        return instructions.back();
    }
    [[nodiscard]] iterator begin() noexcept {
        return instructions.begin();
    }
    [[nodiscard]] const_iterator begin() const noexcept {
        return instructions.begin();
    }
    [[nodiscard]] iterator end() noexcept {
        return instructions.end();
    }
    [[nodiscard]] const_iterator end() const noexcept {
        return instructions.end();
    }
    [[nodiscard]] reverse_iterator rbegin() noexcept {
        return instructions.rbegin();
    }
    [[nodiscard]] reverse_iterator rend() noexcept {
        return instructions.rend();
    }

private:
    // What walks over the blocks read (the instruction list, the post-order
    // number and walk mark, the dominator) fills the first cache line, the
    // edges and the definition table follow; the table is most of the block.
    InstructionList instructions;
    Common::ObjectPool<Inst>* inst_pool;
    Block* imm_dominator{};
    u32 post_order_number{};
    u32 definition{};
    u64 walk_mark{};
    Value cond{};
    EdgeList imm_predecessors;
    EdgeList imm_successors;
    DefinitionMap defs;
    Gcn::Block* cfg_block{};
    std::vector<Block*> dom_frontier;
};

using BlockList = std::vector<Block*>;

/// Text of one block; `inst_to_index` and `inst_index` carry instruction
/// numbers from block to block.
[[nodiscard]] std::string DumpBlock(const Block& block,
                                    const std::map<const Block*, size_t>& block_to_index,
                                    std::map<const Inst*, size_t>& inst_to_index,
                                    size_t& inst_index);

[[nodiscard]] std::string DumpBlock(const Block& block);

} // namespace Shader::IR
