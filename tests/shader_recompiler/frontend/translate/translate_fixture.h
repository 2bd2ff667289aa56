#pragma once

#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/common/test_host.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/ir/pools.h"
#include "tests/shader_recompiler/support/ir_evaluator.h"
#include "tests/shader_recompiler/support/ir_text.h"

namespace Shader::Gcn::Test {

// A record from zero bytes, as the pipeline cache makes it: RuntimeInfo has
// no default constructor (its stage union holds a span).
template <typename T>
struct ZeroedRecord {
    T& Get() {
        return *std::launder(reinterpret_cast<T*>(bytes));
    }
    alignas(T) unsigned char bytes[sizeof(T)]{};
};

// Records of one stage, zeroed as the pipeline cache makes them, a block
// and an evaluator to run it.
class TranslateFixture : public ::testing::Test {
protected:
    IR::Block* NewBlock() {
        return pools.block_pool.Create(pools.inst_pool);
    }

    // A translator whose emitter appends to `block`: it translates one
    // instruction that emits nothing.
    Translator& TranslatorAt(IR::Block* block) {
        translator.emplace(info, runtime_info, profile);
        GcnInst marker{};
        marker.category = InstCategory::DebugProfile;
        marker.length = 4;
        translator->Translate(block, 0, IR::Condition::True, std::span{&marker, 1});
        return *translator;
    }

    // The block's dump after a newline, to compare with a raw-string golden
    // that starts on the line after its opening.
    static std::string Golden(const IR::Block& block) {
        return "\n" + IR::Test::Dump(block);
    }

    // The first instruction of each program, handed to the family handler
    // `emit`, is reported as missing, fails the shader and emits nothing.
    void ExpectMissing(std::span<const std::span<const u32>> programs,
                       void (Translator::*emit)(const GcnInst&)) {
        for (const std::span<const u32> code : programs) {
            const GcnInst inst = DecodeAll(code)[0];
            SCOPED_TRACE(fmt::format("{}", inst.opcode));
            info.translation_failed = false;
            TestHost::CapturedLog log;
            IR::Block* block = NewBlock();
            (TranslatorAt(block).*emit)(inst);
            EXPECT_TRUE(info.translation_failed);
            EXPECT_NE(log.Text().find(fmt::format("Unknown opcode {}", inst.opcode)),
                      std::string::npos)
                << log.Text();
            EXPECT_TRUE(block->empty());
        }
    }

    void Run(IR::Block* block) {
        IR::Block* const blocks[]{block};
        eval.Run(blocks);
    }

    // Translates `code` into a fresh block starting at `block_pc`, sets each
    // of `num_lanes` lanes up with `init`, keeps the starting states in
    // `before` and runs the block.
    IR::Block* TranslateAndRun(std::span<const u32> code, u32 num_lanes,
                               const std::function<void(u32, IR::Test::LaneState&)>& init,
                               u32 block_pc = 0) {
        const std::vector<GcnInst> insts = DecodeAll(code);
        IR::Block* block = NewBlock();
        translator.emplace(info, runtime_info, profile);
        translator->Translate(block, block_pc, IR::Condition::True, insts);
        eval = IR::Test::Evaluator{num_lanes, num_lanes};
        before.clear();
        for (u32 lane = 0; lane < num_lanes; ++lane) {
            init(lane, eval.Lane(lane));
            before.push_back(eval.Lane(lane));
        }
        Run(block);
        return block;
    }

    Info info;
    ZeroedRecord<RuntimeInfo> runtime_record;
    RuntimeInfo& runtime_info = runtime_record.Get();
    Profile profile{};
    Pools pools{1024, 16};
    std::optional<Translator> translator;
    IR::Test::Evaluator eval{64, 64};
    std::vector<IR::Test::LaneState> before;
};

} // namespace Shader::Gcn::Test
