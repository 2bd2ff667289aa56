/*
 * Builds a three-block if/merge program by hand and compares its text dumps with exact expected
 * text, first as a returned string and then as files on disk. Each test calls Build once, which
 * fills the block pointers, the block list and the syntax list that the dumps read. The file test
 * steers the output through an environment variable and a global callback into a temporary
 * directory, which it removes at the end.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "common/path_util.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "tests/shader_recompiler/ir/ir_test_util.h"
#include "tests/shader_recompiler/support/ir_text.h"

namespace {

using namespace Shader::IR;
using IrTest::IrFixture;
using IrTest::StripAddresses;
using Shader::IR::Test::ReadText;

class ProgramTest : public IrFixture {
protected:
    // entry: if (scc) then body; merge returns.
    void Build() {
        entry = NewBlock();
        body = NewBlock();
        merge = NewBlock();
        // The order of the edges shows in the dump: merge is reached from entry first and from
        // body second, which prints as [$0, $1].
        entry->AddBranch(body);
        entry->AddBranch(merge);
        body->AddBranch(merge);
        IREmitter ir{*entry};
        const U1 cond = ir.ConditionRef(ir.GetScc());
        entry->SetCond(cond);
        IREmitter body_ir{*body};
        body_ir.SetVectorReg(VectorReg{1}, body_ir.Imm32(2.0f));
        IREmitter merge_ir{*merge};
        merge_ir.Epilogue();

        program.blocks = {entry, body, merge};
        using Kind = AbstractSyntaxNode::Type;
        // One node is reused for the whole list. push_back copies it, so later changes to type and
        // data leave the entries already listed alone.
        AbstractSyntaxNode node{};
        node.type = Kind::Block;
        node.data.block = entry;
        program.syntax_list.push_back(node);
        node.type = Kind::If;
        node.data.if_node = {cond, body, merge};
        program.syntax_list.push_back(node);
        node.type = Kind::Block;
        node.data.block = body;
        program.syntax_list.push_back(node);
        node.type = Kind::EndIf;
        node.data.end_if = {merge};
        program.syntax_list.push_back(node);
        node.type = Kind::Block;
        node.data.block = merge;
        program.syntax_list.push_back(node);
        node.type = Kind::Return;
        program.syntax_list.push_back(node);
    }

    Shader::Info info{};
    // Constructed from info, so info must stay declared above it: members are initialised in
    // declaration order.
    Program program{info};
    Block* entry{};
    Block* body{};
    Block* merge{};
};

// Value numbers run on across blocks, and instructions without a result, such as Epilogue, take
// none. ConditionRef shows 0 uses although entry and the If node both refer to it: neither counts
// as a use.
constexpr const char* PROGRAM_TEXT = "Block $0 predecessors []\n"
                                     "%1     = GetScc (uses: 1)\n"
                                     "%2     = ConditionRef %1 (uses: 0)\n"
                                     "\n"
                                     "Block $1 predecessors [$0]\n"
                                     "%3     = BitCastU32F32 #2 (uses: 1)\n"
                                     "         SetVectorRegister VGPR1, %3\n"
                                     "\n"
                                     "Block $2 predecessors [$0, $1]\n"
                                     "         Epilogue\n"
                                     "\n";

TEST_F(ProgramTest, TextNumbersBlocksAndInstructionsAcrossBlocks) {
    Build();
    EXPECT_EQ(StripAddresses(DumpProgramText(program)), PROGRAM_TEXT);
}

// The callback hands out c_str() of this string, so it must outlive the dump calls; a string local
// to the lambda would leave a dangling pointer.
std::string g_data_dir;

TEST_F(ProgramTest, DumpWritesProgramAndSyntaxList) {
    // Read once per process: set before the first dump.
    ASSERT_EQ(_putenv_s("ORVAND_DUMP_SHADERS", "yes"), 0);
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / fmt::format("ir_dump_test_{}", std::rand());
    // The test sets no seed for std::rand, so the directory name can repeat between runs;
    // leftovers must not be mistaken for new dumps.
    std::filesystem::remove_all(root);
    g_data_dir = Common::FS::PathToUTF8String(root);
    Common::Host::data_dir_callback = [] { return g_data_dir.c_str(); };

    Build();
    DumpProgram(program, Shader::NameOf(Shader::HwStage::Vertex), 0xdeadbeef, "pre-res-patch.");

    const std::filesystem::path dumps = root / "shader" / "dumps";
    // The hash is padded to 16 hex digits, and the suffix passed to DumpProgram brings its own
    // trailing dot.
    EXPECT_EQ(StripAddresses(ReadText(dumps / "vs_0x00000000deadbeef.pre-res-patch.irprogram.txt")),
              PROGRAM_TEXT);
    // %2 is the number ConditionRef has in the program text, so both dumps must number values
    // alike.
    EXPECT_EQ(ReadText(dumps / "vs_0x00000000deadbeef.pre-res-patch.asl.txt"),
              "Block: $0\n"
              "If: cond = %2, body = $1, merge = $2\n"
              "Block: $1\n"
              "EndIf: merge = $2\n"
              "Block: $2\n"
              "Return\n");
    Common::Host::data_dir_callback = nullptr;
    std::filesystem::remove_all(root);
}

} // namespace
