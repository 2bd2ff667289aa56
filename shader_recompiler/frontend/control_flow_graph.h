#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/set.hpp>

#include "common/object_pool.h"
#include "common/types.h"
#include "shader_recompiler/frontend/decoder/instruction.h"
#include "shader_recompiler/ir/condition.h"

namespace Shader::IR {
class Block;
}

namespace Shader::Gcn {

enum class EndClass : u32 {
    Branch = 0, // to branch_true, and to branch_false when cond is a real test
    Exit = 1,   // S_ENDPGM: no successor
};

// One basic block of guest code. Lives in the caller's pool; linked into its
// graph's ordered set by `begin`.
struct Block : boost::intrusive::set_base_hook<
                   boost::intrusive::link_mode<boost::intrusive::normal_link>> {
    // Byte offsets. Blocks made from labels end just after their last
    // instruction; blocks cut by the divergence split end at its offset.
    u32 begin{};
    u32 end{};
    // First and last instruction, both inclusive.
    u32 begin_index{};
    u32 end_index{};
    u32 pred_count{};

    IR::Condition cond{};
    GcnInst end_inst{};
    EndClass end_kind{};
    Block* branch_true{};
    Block* branch_false{};
    IR::Block* ir_block{};
    // Made by structuring as the merge of a statement with no block after
    // it; has no guest code.
    bool is_dummy{};

    bool operator<(const Block& other) const {
        return begin < other.begin;
    }
};

// The basic blocks of one shader program, linked by its branches, with the
// runs under a narrowed EXEC split into blocks of their own. Built once by the
// constructor; the instructions are the caller's and must outlive it.
class CFG {
    using Label = u32;

public:
    using BlockSet = boost::intrusive::set<Block, boost::intrusive::constant_time_size<true>>;

    CFG(Common::ObjectPool<Block>& block_pool, std::span<const GcnInst> insts);

    // Graphviz text of the graph.
    [[nodiscard]] std::string Dot() const;

    // The pool of this graph's blocks, where structuring adds its dummies.
    [[nodiscard]] Common::ObjectPool<Block>& BlockPool() noexcept {
        return block_pool;
    }

    std::span<const GcnInst> insts;
    // Offset of each instruction, then the offset after the last one.
    std::vector<u32> pc_of_index;
    boost::container::small_vector<Label, 16> label_offsets;
    BlockSet blocks;

private:
    void EmitLabels();
    void EmitBlocks();
    void LinkBlocks();
    void SplitDivergenceScopes();
    void RemoveUnreachableBlocks();

    void AddLabel(Label address);
    u32 TargetOf(u32 index) const;
    u32 SkipTarget(u32 index) const;

    Common::ObjectPool<Block>& block_pool;
};

// Byte offset that the S_SETPC_B64 at `index` jumps to, when it is the
// S_GETPC_B64; S_ADD_U32/S_SUB_U32 literal; ...; S_SETPC_B64 pattern.
std::optional<u32> ResolveSetPcTarget(std::span<const GcnInst> insts, u32 index,
                                      std::span<const u32> pc_of_index);

} // namespace Shader::Gcn
