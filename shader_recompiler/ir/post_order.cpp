#include "shader_recompiler/ir/post_order.h"

#include <algorithm>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_set.h>

#include "common/pointer_hash.h"

namespace Shader::IR {

namespace {

// The number and the edge lists: the first three cache lines of a block.
void Prefetch(const Block& block) {
    constexpr size_t CACHE_LINE = 64;
    constexpr size_t LINES = 3;
    const auto* const start = reinterpret_cast<const char*>(&block);
    for (size_t line = 0; line < LINES; ++line) {
        // Prefetching never faults, wherever the address lies.
        __builtin_prefetch(start + line * CACHE_LINE, 1);
    }
}

} // namespace

BlockList PostOrder(Block* entry) {
    boost::container::small_vector<Block*, 16> block_stack;
    // A sorted set would move half of itself on each insert: quadratic in
    // the block count.
    tsl::robin_set<Block*, Common::PointerHash> visited;
    BlockList post_order_blocks;

    visited.insert(entry);
    block_stack.push_back(entry);
    while (!block_stack.empty()) {
        Block* const block = block_stack.back();
        block_stack.pop_back();
        const auto successors = block->ImmSuccessors();
        // The walk reads each block's edges and writes its number; in a
        // large program the blocks are out of the caches, so the successors
        // are fetched while the walk goes down the first of them.
        for (Block* const successor : successors) {
            Prefetch(*successor);
        }
        const auto next = std::ranges::find_if(
            successors, [&](Block* successor) { return !visited.contains(successor); });
        if (next != successors.end()) {
            visited.insert(*next);
            block_stack.push_back(block);
            block_stack.push_back(*next);
            continue;
        }
        block->SetPostOrderNumber(static_cast<u32>(post_order_blocks.size()));
        post_order_blocks.push_back(block);
    }
    return post_order_blocks;
}

} // namespace Shader::IR
