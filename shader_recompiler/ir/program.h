#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/recycling_allocator.h"
#include "common/types.h"
#include "shader_recompiler/frontend/decoder/instruction.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader {
struct Info;
}

namespace Shader::IR {

/// The blocks of one shader with its structured syntax list and decoded
/// guest instructions. Destroying it frees only its lists; blocks and
/// instructions stay in the caller's pools.
struct Program {
    explicit Program(Info& info_) : info{info_} {}

    AbstractSyntaxList syntax_list;
    BlockList blocks;
    BlockList post_order_blocks;
    /// Its storage goes back to the thread's allocator when the program is
    /// destroyed, for the next translation to reuse.
    std::vector<Gcn::GcnInst, Common::RecyclingAllocator<Gcn::GcnInst>> ins_list;
    Info& info;
    /// The next free virtual-register index.
    u32 next_virtual_reg{};
};

/// Text of the whole program: every block in `blocks` order, one shared numbering.
[[nodiscard]] std::string DumpProgramText(const Program& program);

/// Writes the program and its syntax list into the shader dump folder when
/// shader dumps are on (ORVAND_DUMP_SHADERS); otherwise does nothing. The file
/// names carry the hardware stage's name ("vs") and the program hash, passed as
/// values so that the IR needs nothing of the shader records.
void DumpProgram(const Program& program, std::string_view stage, u64 pgm_hash,
                 std::string_view suffix = {});

} // namespace Shader::IR
