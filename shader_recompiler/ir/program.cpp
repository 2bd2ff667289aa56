/*
 * Renders a program as text, its blocks in list order, and either returns that text or writes it
 * to the dump directory with a second file for the syntax list. Both files draw on one numbering,
 * so a block has the same number in each.
 */
#include "shader_recompiler/ir/program.h"

#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "common/emulator_settings.h"
#include "common/io_file.h"
#include "common/log.h"
#include "common/path_util.h"

namespace Shader::IR {

namespace {

struct Numbering {
    std::map<const Block*, size_t> block_to_index;
    std::map<const Inst*, size_t> inst_to_index;
    size_t inst_index = 0;
};

// Numbers are positions in the list: for blocks A, B, A, A gets 0 and B gets 1, while 2 goes
// unused.
Numbering NumberBlocks(const Program& program) {
    Numbering numbering;
    for (size_t index = 0; index < program.blocks.size(); ++index) {
        // A block listed twice keeps its first number.
        numbering.block_to_index.emplace(program.blocks[index], index);
    }
    return numbering;
}

std::string ProgramText(const Program& program, Numbering& numbering) {
    std::string text;
    // The instruction map and counter carry over from block to block, so they must start fresh for
    // each dump.
    for (const Block* const block : program.blocks) {
        text += DumpBlock(*block, numbering.block_to_index, numbering.inst_to_index,
                          numbering.inst_index);
        text += '\n';
    }
    return text;
}

void WriteDump(const std::filesystem::path& path, const std::string& text) {
    const Common::FS::IOFile file{path, Common::FS::FileAccessMode::Write,
                                  Common::FS::FileType::TextFile};
    if (!file.IsOpen()) {
        return; // the file layer has logged why
    }
    file.WriteString(text);
}

} // namespace

std::string DumpProgramText(const Program& program) {
    Numbering numbering = NumberBlocks(program);
    return ProgramText(program, numbering);
}

void DumpProgram(const Program& program, std::string_view stage, u64 pgm_hash,
                 std::string_view suffix) {
    // Read once, on the first call; a later change of the setting has no effect in this process.
    static const bool dump_shaders = EmulatorSettingsImpl::IsDumpShaders();
    if (!dump_shaders) {
        return;
    }
    const std::filesystem::path dump_dir =
        Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    std::error_code error;
    // A failed query also returns false and leads to the creation attempt, which sets `error` anew
    // and succeeds quietly if another thread has just made the directory.
    if (!std::filesystem::exists(dump_dir, error)) {
        std::filesystem::create_directories(dump_dir, error);
        if (error) {
            LOG_ERROR(Render_Recompiler, "Failed to create {}: {}",
                      Common::FS::PathToUTF8String(dump_dir), error.message());
            return;
        }
    }
    Numbering numbering = NumberBlocks(program);
    // The width of 18 counts the "0x", leaving 16 digits: 0x1f becomes 0x000000000000001f. The
    // suffix runs straight into the file name, so it must bring its own separator.
    const std::string base = fmt::format("{}_{:#018x}.{}", stage, pgm_hash, suffix);

    // Comes before the syntax list, whose nodes are printed with the instruction map that this
    // call passes through the blocks.
    WriteDump(dump_dir / (base + "irprogram.txt"), ProgramText(program, numbering));

    std::string asl_text;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        asl_text += DumpASLNode(node, numbering.block_to_index, numbering.inst_to_index);
        asl_text += '\n';
    }
    WriteDump(dump_dir / (base + "asl.txt"), asl_text);
}

} // namespace Shader::IR
