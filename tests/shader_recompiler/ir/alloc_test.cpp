// Counts heap allocations around a second build of the same program: the
// pools keep their memory, so a warmed-up translation allocates almost
// nothing (only the blocks' edge lists).
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/pools.h"

namespace {

std::atomic<size_t> g_allocations{0};

} // namespace

void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc{};
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

using namespace Shader::IR;

constexpr int NUM_BLOCKS = 20;
constexpr int GROUPS_PER_BLOCK = 25; // 8 instructions each: 4,000 in all

size_t Build(Shader::Pools& pools, BlockList& blocks) {
    blocks.clear();
    size_t instructions = 0;
    Block* previous = nullptr;
    for (int b = 0; b < NUM_BLOCKS; ++b) {
        Block* const block = pools.block_pool.Create(pools.inst_pool);
        if (previous != nullptr) {
            previous->AddBranch(block);
        }
        IREmitter ir{*block};
        for (int g = 0; g < GROUPS_PER_BLOCK; ++g) {
            const U32 a = ir.GetVectorReg(VectorReg{static_cast<u32>(g)});
            const U32 s = ir.GetScalarReg(ScalarReg{static_cast<u32>(g)});
            const U32 sum = U32{ir.IAdd(a, s)};
            const F32 f = ir.GetVectorReg<F32>(VectorReg{static_cast<u32>(g + 32)});
            const U1 less = ir.FPLessThan(f, ir.Imm32(0.5f));
            ir.SetVectorReg(VectorReg{static_cast<u32>(g)}, U32{ir.Select(less, sum, a)});
        }
        instructions += block->size();
        blocks.push_back(block);
        previous = block;
    }
    return instructions;
}

TEST(IrAllocation, WarmPoolsAllocateAlmostNothing) {
    Shader::Pools pools{256, 4};
    BlockList blocks;
    blocks.reserve(NUM_BLOCKS);
    const size_t instructions = Build(pools, blocks);
    ASSERT_EQ(instructions, size_t{NUM_BLOCKS} * GROUPS_PER_BLOCK * 8);
    pools.ReleaseContents();

    const size_t before = g_allocations.load();
    Build(pools, blocks);
    const size_t allocations = g_allocations.load() - before;
    // Two edge lists per block at most; nothing per instruction.
    EXPECT_LE(allocations, size_t{2} * NUM_BLOCKS);
}

} // namespace
