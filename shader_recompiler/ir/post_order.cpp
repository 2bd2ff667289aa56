#include "shader_recompiler/ir/post_order.h"

#include <algorithm>
#include <atomic>

#include <boost/container/small_vector.hpp>

namespace Shader::IR {

namespace {

// Every walk's own mark, on any thread; 64 bits never wrap.
std::atomic<u64> last_walk_mark{0};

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
    // The blocks met are marked on themselves: a table of them, made afresh
    // for each walk of a large program, took fresh pages every time.
    const u64 mark = last_walk_mark.fetch_add(1, std::memory_order_relaxed) + 1;
    BlockList post_order_blocks;

    entry->SetWalkMark(mark);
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
            successors, [&](Block* successor) { return successor->WalkMark() != mark; });
        if (next != successors.end()) {
            (*next)->SetWalkMark(mark);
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
