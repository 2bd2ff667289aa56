// The llvm-mc GCN programs, as compute stages, through the recompiler and
// the module driver: every program that translates becomes a module, and
// each module goes to the folder spirv-val checks.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/recompiler.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

struct CorpusProgram {
    const char* name;
    std::span<const u32> code;
};

const CorpusProgram Corpus[] = {
#define GCN_PROGRAM(name, ...) {#name, Gcn::Test::Programs::name},
#include "tests/shader_recompiler/frontend/gcn_programs.inc"
#undef GCN_PROGRAM
};

// s_endpgm
constexpr u32 EndProgram = 0xBF810000;

// False when `action` reached the fatal path.
template <typename Action>
bool Survives(Action&& action) {
    return !TestHost::FatalWith(std::forward<Action>(action), "");
}

TEST(EmitCorpus, EveryTranslatedProgramBecomesAModule) {
    u32 translated = 0;
    for (const CorpusProgram& program : Corpus) {
        SCOPED_TRACE(program.name);
        // Fresh pools: a refused translation may leave them half used.
        Pools pools{256, 16};
        Info info;
        info.l_stage = SwStage::Compute;
        info.stage = HwStage::Compute;
        Gcn::Test::ZeroedRecord<RuntimeInfo> runtime_record;
        RuntimeInfo& runtime_info = runtime_record.Get();
        runtime_info.l_stage = SwStage::Compute;
        runtime_info.stage = HwStage::Compute;
        runtime_info.hw.cs_info.num_thread_x = 64;
        runtime_info.hw.cs_info.num_thread_y = 1;
        runtime_info.hw.cs_info.num_thread_z = 1;
        Profile profile{};
        profile.supports_buffer_int64_atomics = profile.supports_shared_int64_atomics = true;
        // Most programs are fragments of a shader: they end the program here.
        std::vector<u32> code{program.code.begin(), program.code.end()};
        code.push_back(EndProgram);
        std::optional<IR::Program> ir;
        // Programs the frontend refuses (fragments, fetch subroutines,
        // malformed encodings) have their own tests.
        if (!Survives([&] { ir.emplace(TranslateProgram(code, pools, info, runtime_info,
                                                         profile)); })) {
            continue;
        }
        ++translated;
        Bindings bindings;
        std::vector<u32> words;
        EXPECT_TRUE(Survives([&] { words = EmitSPIRV(profile, runtime_info, *ir, bindings); }));
        if (!words.empty()) {
            Keep(words);
        }
    }
    // Most of the corpus translates.
    EXPECT_GT(translated, std::size(Corpus) / 2);
}

} // namespace
} // namespace Shader::Backend::SPIRV::Test
