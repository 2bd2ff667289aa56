// The module driver: the structured walk, the entry point with each stage's
// modes, the capability steps, the float controls and the phi patching, on
// hand-built programs. Every module goes to the folder spirv-val checks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"
#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

using IR::Opcode;
using Node = IR::AbstractSyntaxNode;
using spv::Capability;
using spv::ExecutionMode;
using spv::Op;
using TestHost::FatalWith;

// ---- Reading the module back -------------------------------------------------

struct Word {
    // Comes from the low 16 bits of the instruction's first word.
    Op op;
    // All words after the first. For opcodes with a result they begin with the result type and id,
    // so the id of an OpFunction or OpPhi is operand 1, while OpLabel has no type and its id is
    // operand 0.
    std::vector<u32> operands;
};

// Splits a module into instructions. A SPIR-V header is five words, so the walk starts at 5. The
// high half of an instruction's first word is its length, that word included: 0x00020011 is two
// words of opcode 17 with one operand. It relies on well-formed input, where the length is at
// least 1 and stays inside the module.
std::vector<Word> Instructions(const std::vector<u32>& words) {
    std::vector<Word> list;
    for (std::size_t at = 5; at < words.size();) {
        const u32 count = words[at] >> 16;
        list.push_back({static_cast<Op>(words[at] & 0xFFFF),
                        {words.begin() + at + 1, words.begin() + at + count}});
        at += count;
    }
    return list;
}

// Decodes a SPIR-V literal string that starts at operand `first`. Four characters share a word,
// lowest byte first, and a zero byte ends the string: 0x6E69616D followed by 0 reads "main".
// Operands after the terminator are ignored.
std::string Text(const std::vector<u32>& operands, std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < operands.size(); ++i) {
        for (u32 b = 0; b < 4; ++b) {
            const char c = static_cast<char>((operands[i] >> (8 * b)) & 0xFF);
            if (c == 0) {
                return text;
            }
            text += c;
        }
    }
    return text;
}

// OpEntryPoint holds the execution model, the function id and then the name, so the id is operand
// 1. Zero is not a valid SPIR-V id and stands for no entry point; Body then matches no function
// and comes back empty.
u32 EntryFunction(const std::vector<Word>& list) {
    for (const Word& w : list) {
        if (w.op == Op::OpEntryPoint) {
            return w.operands[1];
        }
    }
    return 0;
}

// The entry function's body, without OpFunction and OpFunctionEnd.
std::vector<Word> Body(const std::vector<u32>& words) {
    const std::vector<Word> list = Instructions(words);
    const u32 main = EntryFunction(list);
    std::vector<Word> body;
    bool inside = false;
    for (const Word& w : list) {
        if (w.op == Op::OpFunction) {
            // Compares the function's result id with the entry's, so instructions of any other
            // function in the module are left out. The continue keeps OpFunction itself out of the
            // body.
            inside = w.operands[1] == main;
            continue;
        }
        if (w.op == Op::OpFunctionEnd) {
            // Cleared before the push below, which keeps OpFunctionEnd out of the list as well.
            inside = false;
        }
        if (inside) {
            body.push_back(w);
        }
    }
    return body;
}

// Drops ids and operands, so a control flow test can compare plain opcode lists that do not depend
// on how ids are numbered.
std::vector<Op> BodyOps(const std::vector<u32>& words) {
    std::vector<Op> ops;
    for (const Word& w : Body(words)) {
        ops.push_back(w.op);
    }
    return ops;
}

std::vector<std::string> Extensions(const std::vector<u32>& words) {
    std::vector<std::string> names;
    for (const Word& w : Instructions(words)) {
        if (w.op == Op::OpExtension) {
            names.push_back(Text(w.operands, 0));
        }
    }
    return names;
}

// Keeps module order and repeats. The check that a capability is written once depends on repeats
// being visible here.
std::vector<Capability> Capabilities(const std::vector<u32>& words) {
    std::vector<Capability> capabilities;
    for (const Word& w : Instructions(words)) {
        if (w.op == Op::OpCapability) {
            capabilities.push_back(static_cast<Capability>(w.operands[0]));
        }
    }
    return capabilities;
}

// Execution modes on the entry function: mode followed by its literals.
std::vector<std::vector<u32>> Modes(const std::vector<u32>& words) {
    std::vector<std::vector<u32>> modes;
    for (const Word& w : Instructions(words)) {
        if (w.op == Op::OpExecutionMode) {
            // Operand 0 is the entry function's id and is skipped, which leaves a row of the shape
            // Mode() builds.
            modes.emplace_back(w.operands.begin() + 1, w.operands.end());
        }
    }
    return modes;
}

u32 ExecutionModel(const std::vector<u32>& words) {
    for (const Word& w : Instructions(words)) {
        if (w.op == Op::OpEntryPoint) {
            return w.operands[0];
        }
    }
    // Not an execution model, so a module without an entry point fails the comparison instead of
    // passing for model 0, which is Vertex.
    return ~0u;
}

// The list's element type and the value's type may differ, as long as they compare with ==.
template <typename T, typename V>
bool Contains(const std::vector<T>& list, const V& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Builds an expected row in the shape Modes() returns: Mode(ExecutionMode::OutputVertices, {3}) is
// the mode's number followed by 3.
std::vector<u32> Mode(ExecutionMode mode, std::vector<u32> literals = {}) {
    literals.insert(literals.begin(), static_cast<u32>(mode));
    return literals;
}

// Lines of class `log_class` at warning level that contain `text`.
std::size_t Warnings(const TestHost::CapturedLog& log, std::string_view log_class,
                     std::string_view text) {
    // For the class "Render.Vulkan" this is "gpu[Render.Vulkan/warning]", so the same text logged
    // at another level or under another class is not counted.
    const std::string prefix = fmt::format("gpu[{}/warning]", log_class);
    std::size_t count = 0;
    for (const std::string& line : log.Take()) {
        // Both parts must be in the same line, and a line counts once however often it contains
        // the text.
        if (line.find(prefix) != std::string::npos && line.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// Condition for the If, Break and Repeat nodes. The tests look at the branch targets, so its value
// does not matter to them.
const IR::U1 True{IR::Value{true}};

// ---- Building programs -------------------------------------------------------

// One hand-built program with the records of its stage.
struct ProgramBuilder {
    // Fills in the stage fields a bare program needs in order to compile, so a test sets just what
    // it is about. A case's setup runs after this constructor and can override any of these
    // values. The 64x1x1 workgroup shows up as the LocalSize row in the float control cases.
    explicit ProgramBuilder(SwStage logical = SwStage::Fragment, HwStage hw = HwStage::Fragment)
        : records{logical, hw}, program{records.info} {
        records.runtime_info.hw.cs_info.num_thread_x = 64;
        records.runtime_info.hw.cs_info.num_thread_y = 1;
        records.runtime_info.hw.cs_info.num_thread_z = 1;
        if (logical == SwStage::Geometry) {
            // These defaults show through wherever a case leaves them alone:
            // GeometryLinesAdjacencyLineStrip replaces the primitives and still expects
            // OutputVertices 3 and Invocations 1.
            records.runtime_info.hw.gs_info.in_primitive = 4;
            records.runtime_info.hw.gs_info.out_primitive[0] = 2;
            records.runtime_info.hw.gs_info.output_vertices = 3;
            records.runtime_info.hw.gs_info.num_invocations = 1;
        }
        if (logical == SwStage::TessellationEval) {
            // Type 1 selects triangles, as DomainPow2IsEqualSpacing expects without setting a type
            // itself.
            records.runtime_info.logical.tes.tess_type = 1;
        }
        if (logical == SwStage::TessellationControl) {
            records.runtime_info.logical.tcs.num_output_control_points = 3;
            records.runtime_info.logical.tcs.num_input_control_points = 3;
            records.runtime_info.logical.tcs.output_cp_stride = 16;
        }
    }

    // Creates the block in the pool and enters it in the program's block list. That does not place
    // it in the walk: AddBlock does so, and its calls decide the order in which labels are
    // written.
    IR::Block* NewBlock() {
        IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        return block;
    }
    // The reference points into the syntax list, so fill the node in before adding the next one.
    Node& Add(Node::Type type) {
        Node& node = program.syntax_list.emplace_back();
        node.type = type;
        return node;
    }
    void AddBlock(IR::Block* block) {
        Add(Node::Type::Block).data.block = block;
    }
    // The node just names its two blocks. The caller still has to add the body block, an EndIf
    // with the same merge, and then the merge block itself.
    void AddIf(IR::Block* body, IR::Block* merge) {
        Node& node = Add(Node::Type::If);
        node.data.if_node.cond = True;
        node.data.if_node.body = body;
        node.data.if_node.merge = merge;
    }
    void AddEndIf(IR::Block* merge) {
        Add(Node::Type::EndIf).data.end_if.merge = merge;
    }
    void AddReturn() {
        Add(Node::Type::Return);
    }
    // One block and Return.
    void Minimal() {
        AddBlock(NewBlock());
        AddReturn();
    }

    // Passes the builder's own bindings, so what EmitSPIRV adds to them can be read from
    // records.bindings afterwards. It does not keep the module, which suits the fatal and log
    // tests.
    std::vector<u32> Compile() {
        return EmitSPIRV(records.profile, records.runtime_info, program, records.bindings);
    }
    // Compiles and keeps the module for spirv-val.
    std::vector<u32> Emit() {
        std::vector<u32> words = Compile();
        Keep(words);
        return words;
    }

    // Member order matters. Pools come first and are therefore destroyed last, after the program
    // whose blocks live in them. Records precede program because its constructor takes
    // records.info; tests change records.info after that, and EmitSPIRV sees the changes through
    // the program.
    Pools pools{64, 16};
    StageRecords records;
    IR::Program program;
};

// ---- The structured walk -----------------------------------------------------

struct WalkCase {
    const char* name;
    std::function<void(ProgramBuilder&)> build;
    // The whole body of the entry function as opcodes, so a branch too many fails a case just as a
    // missing one does.
    std::vector<Op> body;
};

// The rows pin one rule: a SPIR-V block ends with exactly one terminator. The walk adds an
// OpBranch at a new label or an EndIf when the current block is still open, and none when an If, a
// Return or an Unreachable has already closed it.
const WalkCase WalkCases[] = {
    {"BlockThenReturn", [](ProgramBuilder& b) { b.Minimal(); }, {Op::OpLabel, Op::OpReturn}},
    {"TwoBlocksBranchOnce",
     [](ProgramBuilder& b) {
         // The first block has no terminator of its own, so reaching the second block writes the
         // branch into it.
         b.AddBlock(b.NewBlock());
         b.AddBlock(b.NewBlock());
         b.AddReturn();
     },
     {Op::OpLabel, Op::OpBranch, Op::OpLabel, Op::OpReturn}},
    {"BlockAfterIfHasNoBranch",
     [](ProgramBuilder& b) {
         // The If closes b0 with OpSelectionMerge and OpBranchConditional, so b1's label follows
         // directly. The single OpBranch comes from the EndIf, which leaves b1 for b2; b2's label
         // then needs none.
         IR::Block* const b0 = b.NewBlock();
         IR::Block* const b1 = b.NewBlock();
         IR::Block* const b2 = b.NewBlock();
         b.AddBlock(b0);
         b.AddIf(b1, b2);
         b.AddBlock(b1);
         b.AddEndIf(b2);
         b.AddBlock(b2);
         b.AddReturn();
     },
     {Op::OpLabel, Op::OpSelectionMerge, Op::OpBranchConditional, Op::OpLabel, Op::OpBranch,
      Op::OpLabel, Op::OpReturn}},
    {"EndIfAfterReturnHasNoBranch",
     [](ProgramBuilder& b) {
         // The Return closes b1 inside the selection. An OpBranch at the EndIf would stand after a
         // terminator, outside any block, and the module would be invalid.
         IR::Block* const b0 = b.NewBlock();
         IR::Block* const b1 = b.NewBlock();
         IR::Block* const b2 = b.NewBlock();
         b.AddBlock(b0);
         b.AddIf(b1, b2);
         b.AddBlock(b1);
         b.AddReturn();
         b.AddEndIf(b2);
         b.AddBlock(b2);
         b.AddReturn();
     },
     {Op::OpLabel, Op::OpSelectionMerge, Op::OpBranchConditional, Op::OpLabel, Op::OpReturn,
      Op::OpLabel, Op::OpReturn}},
    {"EndIfAfterUnreachableHasNoBranch",
     [](ProgramBuilder& b) {
         // As with the Return, but closed by OpUnreachable, so both ways of ending a body early
         // are covered.
         IR::Block* const b0 = b.NewBlock();
         IR::Block* const b1 = b.NewBlock();
         IR::Block* const b2 = b.NewBlock();
         b.AddBlock(b0);
         b.AddIf(b1, b2);
         b.AddBlock(b1);
         b.Add(Node::Type::Unreachable);
         b.AddEndIf(b2);
         b.AddBlock(b2);
         b.AddReturn();
     },
     {Op::OpLabel, Op::OpSelectionMerge, Op::OpBranchConditional, Op::OpLabel,
      Op::OpUnreachable, Op::OpLabel, Op::OpReturn}},
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, EmitsTheBranchesOfTheSyntaxList) {
    ProgramBuilder b;
    GetParam().build(b);
    // Emit also hands the module to spirv-val, which checks the ids and structure that the opcode
    // list leaves out.
    EXPECT_EQ(BodyOps(b.Emit()), GetParam().body);
}

// The row's name becomes part of the test's name, so it must be unique in its table and made of
// letters, digits and underscores. The other tables here are named the same way.
INSTANTIATE_TEST_SUITE_P(Nodes, Walk, ::testing::ValuesIn(WalkCases),
                         [](const auto& info) { return std::string{info.param.name}; });

// entry -> header (Loop) -> body (Break to merge, else skip) -> skip ->
// continue (Repeat to header, else merge) -> merge; the header's phi takes
// its back-edge value from the continue block, a label placed after it.
struct LoopProgram {
    explicit LoopProgram(ProgramBuilder& b) {
        entry = b.NewBlock();
        header = b.NewBlock();
        body = b.NewBlock();
        skip = b.NewBlock();
        cont = b.NewBlock();
        merge = b.NewBlock();
        // The header is still empty, so inserting at its end puts the phi first in the block. The
        // flags argument carries the phi's result type.
        phi = &*header->PrependNewInst(header->end(), Opcode::Phi, {},
                                       static_cast<u32>(IR::Type::U32));
        phi->AddPhiOperand(entry, IR::Value{u32{0}});
        // The continue block is compiled after the header, so its label is not known when the phi
        // is written; the value 7 and its parent have to be patched in at the end.
        phi->AddPhiOperand(cont, IR::Value{u32{7}});
        b.AddBlock(entry);
        b.AddBlock(header);
        // The Loop node follows the header block directly, because OpLoopMerge has to stand in the
        // header just before its closing branch.
        Node& loop = b.Add(Node::Type::Loop);
        loop.data.loop.body = body;
        loop.data.loop.continue_block = cont;
        loop.data.loop.merge = merge;
        b.AddBlock(body);
        Node& brk = b.Add(Node::Type::Break);
        brk.data.break_node.cond = True;
        brk.data.break_node.merge = merge;
        // When the break is not taken, control goes to skip, so skip has to be the next block in
        // the walk.
        brk.data.break_node.skip = skip;
        b.AddBlock(skip);
        b.AddBlock(cont);
        Node& repeat = b.Add(Node::Type::Repeat);
        repeat.data.repeat.cond = True;
        repeat.data.repeat.loop_header = header;
        repeat.data.repeat.merge = merge;
        b.AddBlock(merge);
        b.AddReturn();
    }
    IR::Block* entry;
    IR::Block* header;
    IR::Block* body;
    IR::Block* skip;
    IR::Block* cont;
    IR::Block* merge;
    IR::Inst* phi;
};

TEST(EmitModule, LoopRepeatAndBreakBranchToTheirBlocks) {
    ProgramBuilder b;
    const LoopProgram loop{b};
    const std::vector<u32> words = b.Emit();
    // By block: entry is Label and Branch; header is Label, Phi, LoopMerge and Branch; body is
    // Label and BranchConditional; skip is Label and Branch; continue is Label and
    // BranchConditional; merge is Label and Return.
    EXPECT_EQ(BodyOps(words),
              (std::vector<Op>{Op::OpLabel, Op::OpBranch, Op::OpLabel, Op::OpPhi, Op::OpLoopMerge,
                               Op::OpBranch, Op::OpLabel, Op::OpBranchConditional, Op::OpLabel,
                               Op::OpBranch, Op::OpLabel, Op::OpBranchConditional, Op::OpLabel,
                               Op::OpReturn}));
    // A block's definition is its label id, assigned while the module is emitted, so this lambda
    // is of use after Emit and not before.
    const auto label = [](const IR::Block* block) {
        return block->Definition();
    };
    std::vector<std::vector<u32>> branches;
    for (const Word& w : Body(words)) {
        if (w.op == Op::OpLoopMerge) {
            // OpLoopMerge names the merge block first and the continue target second.
            EXPECT_EQ(w.operands[0], label(loop.merge));
            EXPECT_EQ(w.operands[1], label(loop.cont));
        }
        if (w.op == Op::OpBranchConditional) {
            // Operand 0 is the condition, 1 the label taken when it is true and 2 the one taken
            // when it is false.
            branches.push_back({w.operands[1], w.operands[2]});
        }
        if (w.op == Op::OpPhi) {
            // (value, parent) pairs: 0 from the entry, 7 from the continue block.
            ASSERT_EQ(w.operands.size(), 6u);
            // After the result type and id come the pairs, so values sit at operands 2 and 4 and
            // parents at 3 and 5.
            EXPECT_EQ(w.operands[3], label(loop.entry));
            EXPECT_EQ(w.operands[5], label(loop.cont));
        }
    }
    // Break: merge or skip; Repeat: header or merge.
    EXPECT_EQ(branches, (std::vector<std::vector<u32>>{{label(loop.merge), label(loop.skip)},
                                                        {label(loop.header), label(loop.merge)}}));
    // The phi's id must be recorded on the instruction, since later uses in the program refer to
    // it through there.
    EXPECT_NE(loop.phi->Definition(), 0u);
}

TEST(EmitModule, PhiAfterAConditionalDiscardNamesTheMergeLabel) {
    // b0 { DiscardCond } If -> b1 -> b2 { phi [b0: 1, b1: 2] }: b0 ends in
    // the block the discard opened, not at its own label.
    ProgramBuilder b;
    // The program is built by hand and no pass gathers its usage, so the flag behind the demote
    // capability has to be set here.
    b.records.info.has_discard = true;
    IR::Block* const b0 = b.NewBlock();
    IR::Block* const b1 = b.NewBlock();
    IR::Block* const b2 = b.NewBlock();
    // Compiles to a selection of its own: b0's label ends in a conditional branch to a demote
    // block, and a new merge block carries on with the rest of b0.
    b0->AppendNewInst(Opcode::DiscardCond, {IR::Value{true}});
    IR::Inst* const phi =
        &*b2->PrependNewInst(b2->end(), Opcode::Phi, {}, static_cast<u32>(IR::Type::U32));
    phi->AddPhiOperand(b0, IR::Value{u32{1}});
    phi->AddPhiOperand(b1, IR::Value{u32{2}});
    b.AddBlock(b0);
    b.AddIf(b1, b2);
    b.AddBlock(b1);
    b.AddEndIf(b2);
    b.AddBlock(b2);
    b.AddReturn();
    const std::vector<u32> words = b.Emit();
    std::vector<u32> labels;
    const Word* op_phi = nullptr;
    // Named instead of looped over as a temporary, because op_phi points into it after the loop.
    const std::vector<Word> body = Body(words);
    for (const Word& w : body) {
        if (w.op == Op::OpLabel) {
            labels.push_back(w.operands[0]);
        }
        if (w.op == Op::OpPhi) {
            op_phi = &w;
        }
    }
    // b0, demote, merge, b1, b2.
    ASSERT_EQ(labels.size(), 5u);
    ASSERT_NE(op_phi, nullptr);
    EXPECT_EQ(labels[0], b0->Definition());
    // SPIR-V requires a phi's parents to be the real predecessors of its block. The If's branch to
    // b2 is written in the discard's merge block, the third label, so naming b0's own label would
    // be invalid.
    EXPECT_EQ(op_phi->operands[3], labels[2]);
    // b1 has no split, so its first label is also the one it leaves from.
    EXPECT_EQ(op_phi->operands[5], b1->Definition());
    EXPECT_TRUE(Contains(Capabilities(words), Capability::DemoteToHelperInvocation));
}

// With mask 0b1011'0001 four bits are set and the offset goes from 3 to 7; the full mask gives 35
// and the empty one leaves 3. Starting at 3 shows that the count is added to the offset and does
// not replace it.
TEST(EmitModule, UserDataOffsetGrowsByTheMaskPopcount) {
    for (const u32 mask : {0u, 0b1011'0001u, 0xFFFF'FFFFu}) {
        ProgramBuilder b{SwStage::Compute, HwStage::Compute};
        b.records.info.ud_mask = mask;
        b.records.bindings.user_data_offset = 3;
        b.Minimal();
        b.Emit();
        EXPECT_EQ(b.records.bindings.user_data_offset, 3u + std::popcount(mask)) << mask;
    }
}

// ---- Entry point and modes ---------------------------------------------------

struct ModeCase {
    const char* name;
    SwStage logical;
    HwStage hw;
    // Runs on the builder's default records. It may be left empty; the test checks for that, since
    // calling an empty std::function throws.
    std::function<void(StageRecords&)> setup;
    spv::ExecutionModel model;
    std::vector<std::vector<u32>> modes; // all of them, in order
};

// Each row lists the complete set of modes in module order, so a mode that is new, missing or
// moved fails the case.
const ModeCase ModeCases[] = {
    {"FragmentUpperLeft", SwStage::Fragment, HwStage::Fragment, {},
     spv::ExecutionModel::Fragment, {Mode(ExecutionMode::OriginUpperLeft)}},
    // Vulkan has no lower-left origin: the profile never asks for it there.
    {"FragmentDepth", SwStage::Fragment, HwStage::Fragment,
     [](StageRecords& r) { r.Write(IR::Attribute::Depth, 1); }, spv::ExecutionModel::Fragment,
     {Mode(ExecutionMode::OriginUpperLeft), Mode(ExecutionMode::DepthReplacing)}},
    {"HullOutputVertices", SwStage::TessellationControl, HwStage::Hull,
     [](StageRecords& r) { r.runtime_info.logical.tcs.num_output_control_points = 4; },
     spv::ExecutionModel::TessellationControl, {Mode(ExecutionMode::OutputVertices, {4})}},
    {"PassthroughHullTakesTheInputCount", SwStage::TessellationControl, HwStage::Hull,
     [](StageRecords& r) {
         // One output control point with equal input and output strides is treated as passthrough,
         // and OutputVertices becomes the input count, 3. In the row above the output count 4 is
         // used as it stands.
         TessCtrlRuntimeInfo& tcs = r.runtime_info.logical.tcs;
         tcs.num_output_control_points = 1;
         tcs.num_input_control_points = 3;
         tcs.input_cp_stride = tcs.output_cp_stride = 16;
     },
     spv::ExecutionModel::TessellationControl, {Mode(ExecutionMode::OutputVertices, {3})}},
    {"DomainQuadsFractionalOddCcw", SwStage::TessellationEval, HwStage::Vertex,
     [](StageRecords& r) {
         // Type 2 gives quads, partitioning 2 fractional odd spacing and topology 3
         // counter-clockwise order. The isoline row covers type 0, partitioning 3 and topology 2.
         r.runtime_info.logical.tes.tess_type = 2;
         r.runtime_info.logical.tes.tess_partitioning = 2;
         r.runtime_info.logical.tes.tess_topology = 3;
     },
     spv::ExecutionModel::TessellationEvaluation,
     {Mode(ExecutionMode::Quads), Mode(ExecutionMode::SpacingFractionalOdd),
      Mode(ExecutionMode::VertexOrderCcw)}},
    {"DomainIsolinesFractionalEvenCw", SwStage::TessellationEval, HwStage::Vertex,
     [](StageRecords& r) {
         r.runtime_info.logical.tes.tess_type = 0;
         r.runtime_info.logical.tes.tess_partitioning = 3;
         r.runtime_info.logical.tes.tess_topology = 2;
     },
     spv::ExecutionModel::TessellationEvaluation,
     {Mode(ExecutionMode::Isolines), Mode(ExecutionMode::SpacingFractionalEven),
      Mode(ExecutionMode::VertexOrderCw)}},
    {"DomainPow2IsEqualSpacing", SwStage::TessellationEval, HwStage::Vertex,
     [](StageRecords& r) { r.runtime_info.logical.tes.tess_partitioning = 1; },
     spv::ExecutionModel::TessellationEvaluation,
     {Mode(ExecutionMode::Triangles), Mode(ExecutionMode::SpacingEqual),
      Mode(ExecutionMode::VertexOrderCw)}},
    {"Vertex", SwStage::Vertex, HwStage::Vertex, {}, spv::ExecutionModel::Vertex, {}},
    {"GeometryRectListPoints", SwStage::Geometry, HwStage::Geometry,
     [](StageRecords& r) {
         // Input primitive 17 is the rectangle list, which enters the geometry stage as triangles.
         // The other three fields replace the builder's defaults, so vertices 5 and invocations 2
         // must appear.
         r.runtime_info.hw.gs_info.in_primitive = 17;
         r.runtime_info.hw.gs_info.out_primitive[0] = 0;
         r.runtime_info.hw.gs_info.output_vertices = 5;
         r.runtime_info.hw.gs_info.num_invocations = 2;
     },
     spv::ExecutionModel::Geometry,
     {Mode(ExecutionMode::Triangles), Mode(ExecutionMode::OutputPoints),
      Mode(ExecutionMode::OutputVertices, {5}), Mode(ExecutionMode::Invocations, {2})}},
    {"GeometryLinesAdjacencyLineStrip", SwStage::Geometry, HwStage::Geometry,
     [](StageRecords& r) {
         r.runtime_info.hw.gs_info.in_primitive = 10;
         r.runtime_info.hw.gs_info.out_primitive[0] = 1;
     },
     spv::ExecutionModel::Geometry,
     {Mode(ExecutionMode::InputLinesAdjacency), Mode(ExecutionMode::OutputLineStrip),
      Mode(ExecutionMode::OutputVertices, {3}), Mode(ExecutionMode::Invocations, {1})}},
    {"ComputeLocalSize", SwStage::Compute, HwStage::Compute,
     [](StageRecords& r) {
         // Three different sizes, so a swap of two axes would be noticed.
         r.runtime_info.hw.cs_info.num_thread_x = 8;
         r.runtime_info.hw.cs_info.num_thread_y = 4;
         r.runtime_info.hw.cs_info.num_thread_z = 2;
     },
     spv::ExecutionModel::GLCompute, {Mode(ExecutionMode::LocalSize, {8, 4, 2})}},
};

class StageModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(StageModes, DeclaresTheStagesModelAndModes) {
    const ModeCase& c = GetParam();
    ProgramBuilder b{c.logical, c.hw};
    if (c.setup) {
        c.setup(b.records);
    }
    b.Minimal();
    const std::vector<u32> words = b.Emit();
    EXPECT_EQ(ExecutionModel(words), static_cast<u32>(c.model));
    // Only the stage's modes: the zero profile supports no float controls.
    EXPECT_EQ(Modes(words), c.modes);
}

INSTANTIATE_TEST_SUITE_P(Stages, StageModes, ::testing::ValuesIn(ModeCases),
                         [](const auto& info) { return std::string{info.param.name}; });

// This warning is repeated, unlike the ones in OnceCases: two compiles in one process give two
// lines. The log capture is created first so that it covers both compiles.
TEST(EmitModule, Pow2SpacingWarnsOnEveryCompile) {
    TestHost::CapturedLog log;
    for (int i = 0; i < 2; ++i) {
        ProgramBuilder b{SwStage::TessellationEval, HwStage::Vertex};
        b.records.runtime_info.logical.tes.tess_partitioning = 1;
        b.Minimal();
        b.Emit();
    }
    EXPECT_EQ(Warnings(log, "Render.Vulkan", "Tessellation partitioning Pow2 has no Vulkan equivalent, falling "
                               "back to SpacingEqual"),
              2u);
}

// ---- Capabilities and extensions ---------------------------------------------

struct CapabilityCase {
    const char* name;
    SwStage logical;
    HwStage hw;
    std::function<void(StageRecords&)> setup;
    // Unlike the mode rows, these lists are partial: they name what must be there and what must
    // not, and anything else the module declares is left unchecked.
    std::vector<Capability> present;
    std::vector<Capability> absent;
    std::vector<std::string> extensions;
    std::vector<std::string> no_extensions;
};

// Several rows come in pairs, one with the profile's support flag and one without, because a usage
// flag alone is often not enough to declare a capability.
const CapabilityCase CapabilityCases[] = {
    {"AlwaysDeclared", SwStage::Compute, HwStage::Compute, {},
     {Capability::Image1D, Capability::Sampled1D, Capability::ImageQuery, Capability::Int8,
      Capability::Int16, Capability::Int64, Capability::StorageBuffer8BitAccess,
      Capability::StorageBuffer16BitAccess},
     {Capability::Float16, Capability::Float64, Capability::GroupNonUniform,
      Capability::Int64Atomics, Capability::ShaderClockKHR},
     {"SPV_KHR_float_controls"},
     {"SPV_KHR_shader_clock", "SPV_KHR_physical_storage_buffer"}},
    {"FloatWidthsAndImages", SwStage::Compute, HwStage::Compute,
     [](StageRecords& r) {
         r.info.uses_fp16 = r.info.uses_fp64 = true;
         r.info.has_storage_images = r.info.has_image_gather = true;
         // The three storage image capabilities follow from usage; the AMD load/store LOD one
         // comes from this profile flag together with its extension.
         r.profile.supports_image_load_store_lod = true;
     },
     {Capability::Float16, Capability::Float64, Capability::StorageImageExtendedFormats,
      Capability::StorageImageReadWithoutFormat, Capability::StorageImageWriteWithoutFormat,
      Capability::ImageReadWriteLodAMD, Capability::ImageGatherExtended},
     {},
     {"SPV_AMD_shader_image_load_store_lod"},
     {}},
    {"FloatMinMaxAtomicsNeedSupport", SwStage::Compute, HwStage::Compute,
     [](StageRecords& r) { r.info.uses_buffer_atomic_float_min_max = true; },
     {}, {Capability::AtomicFloat32MinMaxEXT}, {}, {"SPV_EXT_shader_atomic_float_min_max"}},
    {"FloatMinMaxImageAtomics", SwStage::Compute, HwStage::Compute,
     [](StageRecords& r) {
         // Usage and support are both set, so capability and extension are declared. The row above
         // sets usage alone and must get neither.
         r.info.uses_image_atomic_float_min_max = true;
         r.profile.supports_image_fp32_atomic_min_max = true;
     },
     {Capability::AtomicFloat32MinMaxEXT}, {}, {"SPV_EXT_shader_atomic_float_min_max"}, {}},
    {"Subgroups", SwStage::Compute, HwStage::Compute,
     [](StageRecords& r) {
         // Each flag is expected to bring one group capability; uses_lane_id accounts for the
         // basic GroupNonUniform.
         r.info.uses_lane_id = r.info.uses_group_quad = r.info.uses_group_shuffle = true;
         r.info.uses_group_ballot = true;
     },
     {Capability::GroupNonUniform, Capability::GroupNonUniformQuad,
      Capability::GroupNonUniformShuffle, Capability::GroupNonUniformBallot},
     {}, {}, {}},
    {"SubgroupLtMaskReadIsBallot", SwStage::Compute, HwStage::Compute,
     [](StageRecords& r) { r.Read(IR::Attribute::SubgroupLtMask, 1); },
     {Capability::GroupNonUniformBallot}, {}, {}, {}},
    {"ClockWithSupport", SwStage::Compute, HwStage::Compute,
     [](StageRecords& r) {
         // Both flags are needed. With usage alone the next row expects no declaration, and
         // ClockWithoutSupportWarns expects a log line in its place.
         r.info.uses_shader_clock = true;
         r.profile.supports_shader_clock = true;
     },
     {Capability::ShaderClockKHR}, {}, {"SPV_KHR_shader_clock"}, {}},
    {"ClockWithoutSupportDeclaresNothing", SwStage::Compute, HwStage::Compute,
     [](StageRecords& r) { r.info.uses_shader_clock = true; },
     {}, {Capability::ShaderClockKHR}, {}, {"SPV_KHR_shader_clock"}},
    {"VertexDrawParametersAndViewport", SwStage::Vertex, HwStage::Vertex,
     [](StageRecords& r) {
         // Outside the geometry stage, writing the viewport index or layer needs
         // ShaderViewportIndex and ShaderLayer. MultiViewport belongs to the geometry row further
         // down, which in turn must not declare ShaderViewportIndex.
         r.Write(IR::Attribute::ViewportIndex, 1);
         r.Write(IR::Attribute::RenderTargetIndex, 1);
     },
     {Capability::DrawParameters, Capability::ShaderViewportIndex, Capability::ShaderLayer},
     {Capability::MultiViewport},
     {"SPV_KHR_shader_draw_parameters"},
     {}},
    {"DomainLayerAndViewport", SwStage::TessellationEval, HwStage::Vertex,
     [](StageRecords& r) {
         // The same writes as in the vertex row, but this stage must not declare DrawParameters or
         // its extension.
         r.Write(IR::Attribute::ViewportIndex, 1);
         r.Write(IR::Attribute::RenderTargetIndex, 1);
     },
     {Capability::Tessellation, Capability::ShaderViewportIndex, Capability::ShaderLayer},
     {Capability::DrawParameters}, {}, {"SPV_KHR_shader_draw_parameters"}},
    {"GeometryViewportIsMultiViewport", SwStage::Geometry, HwStage::Geometry,
     [](StageRecords& r) { r.Write(IR::Attribute::ViewportIndex, 1); },
     {Capability::Geometry, Capability::MultiViewport}, {Capability::ShaderViewportIndex}, {},
     {}},
    {"HullTessellation", SwStage::TessellationControl, HwStage::Hull, {},
     {Capability::Tessellation}, {Capability::Geometry}, {}, {}},
    {"FragmentPlain", SwStage::Fragment, HwStage::Fragment, {}, {},
     {Capability::SampleRateShading, Capability::Geometry, Capability::StencilExportEXT,
      Capability::FragmentBarycentricKHR},
     {},
     {"SPV_KHR_fragment_shader_barycentric", "SPV_AMD_shader_explicit_vertex_parameter",
      "SPV_EXT_shader_stencil_export"}},
    {"FragmentAmdBarycentricsWin", SwStage::Fragment, HwStage::Fragment,
     [](StageRecords& r) {
         // With both kinds of support the AMD extension is declared and the KHR capability and
         // extension are left out.
         r.profile.supports_amd_shader_explicit_vertex_parameter = true;
         r.profile.supports_fragment_shader_barycentric = true;
     },
     {}, {Capability::FragmentBarycentricKHR}, {"SPV_AMD_shader_explicit_vertex_parameter"},
     {"SPV_KHR_fragment_shader_barycentric"}},
    {"FragmentKhrBarycentricSample", SwStage::Fragment, HwStage::Fragment,
     [](StageRecords& r) {
         r.profile.supports_fragment_shader_barycentric = true;
         // Reading the barycentrics at the sample position is what adds InterpolationFunction and
         // SampleRateShading to the plain KHR capability.
         r.Read(IR::Attribute::BaryCoordSmoothSample, 1);
     },
     {Capability::FragmentBarycentricKHR, Capability::InterpolationFunction,
      Capability::SampleRateShading},
     {}, {"SPV_KHR_fragment_shader_barycentric"}, {}},
    {"FragmentSampleIndex", SwStage::Fragment, HwStage::Fragment,
     [](StageRecords& r) { r.Read(IR::Attribute::SampleIndex, 1); },
     {Capability::SampleRateShading}, {}, {}, {}},
    {"FragmentPerSampleInputAddress", SwStage::Fragment, HwStage::Fragment,
     [](StageRecords& r) { r.runtime_info.hw.fs_info.addr_flags = 1u << 4; },
     {Capability::SampleRateShading}, {}, {}, {}},
    {"FragmentLayerReadAndStencil", SwStage::Fragment, HwStage::Fragment,
     [](StageRecords& r) {
         // Reading the layer in a fragment shader calls for the Geometry capability although no
         // geometry stage is being compiled.
         r.Read(IR::Attribute::RenderTargetIndex, 1);
         r.Write(IR::Attribute::StencilRef, 1);
         r.profile.supports_shader_stencil_export = true;
     },
     {Capability::Geometry, Capability::StencilExportEXT}, {},
     {"SPV_EXT_shader_stencil_export"}, {}},
    {"FragmentStencilWithoutSupport", SwStage::Fragment, HwStage::Fragment,
     [](StageRecords& r) { r.Write(IR::Attribute::StencilRef, 1); },
     {}, {Capability::StencilExportEXT}, {}, {"SPV_EXT_shader_stencil_export"}},
    {"DirectMemoryAccess", SwStage::Compute, HwStage::Compute,
     [](StageRecords& r) {
         // The buffers resource discovery adds for guest-address reads.
         r.info.uses_dma = true;
         r.info.dma_types = IR::Type(1);
         const std::pair<IR::Type, BufferType> buffers[]{{IR::Type::U32, BufferType::Flatbuf},
                                                         {IR::Type::U64, BufferType::BdaPagetable},
                                                         {IR::Type::U32, BufferType::FaultBuffer}};
         for (const auto& [used, type] : buffers) {
             BufferResource buffer;
             buffer.inline_sharp = {0x1000, 0, 64, 0};
             buffer.used_types = used;
             // Of the three buffers, the fault buffer alone is marked as written; the flat buffer
             // and the page table are read.
             buffer.is_written = type == BufferType::FaultBuffer;
             buffer.buffer_type = type;
             r.info.buffers.push_back(buffer);
         }
         r.profile.creation_value = 12;
     },
     {Capability::PhysicalStorageBufferAddresses}, {}, {"SPV_KHR_physical_storage_buffer"}, {}},
    {"ExplicitWorkgroupLayout", SwStage::Compute, HwStage::Compute,
     [](StageRecords& r) {
         // The U16 bit accounts for the 16-bit access capability, next to the general explicit
         // layout one.
         r.info.shared_types = IR::Type::U16 | IR::Type::U32;
         r.profile.supports_workgroup_explicit_memory_layout = true;
         r.runtime_info.hw.cs_info.shared_memory_size = 1024;
     },
     {Capability::WorkgroupMemoryExplicitLayoutKHR,
      Capability::WorkgroupMemoryExplicitLayout16BitAccessKHR},
     {}, {"SPV_KHR_workgroup_memory_explicit_layout"}, {}},
    {"Int64Atomics", SwStage::Compute, HwStage::Compute,
     [](StageRecords& r) {
         // The support flag is needed here: without it the compile ends on the fatal path, as a
         // row of InvalidStageFieldsEndTheCompile shows.
         r.info.uses_shared_int64_atomics = true;
         r.profile.supports_shared_int64_atomics = true;
     },
     {Capability::Int64Atomics}, {}, {}, {}},
};

class StageCapabilities : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(StageCapabilities, FollowUsageStageAndProfile) {
    const CapabilityCase& c = GetParam();
    ProgramBuilder b{c.logical, c.hw};
    if (c.setup) {
        c.setup(b.records);
    }
    b.Minimal();
    const std::vector<u32> words = b.Emit();
    const std::vector<Capability> capabilities = Capabilities(words);
    const std::vector<std::string> extensions = Extensions(words);
    for (const Capability capability : c.present) {
        // The capability's number is printed on failure, since the enumeration has no readable
        // output of its own here.
        EXPECT_TRUE(Contains(capabilities, capability)) << static_cast<u32>(capability);
    }
    for (const Capability capability : c.absent) {
        EXPECT_FALSE(Contains(capabilities, capability)) << static_cast<u32>(capability);
    }
    for (const std::string& name : c.extensions) {
        EXPECT_TRUE(Contains(extensions, name)) << name;
    }
    for (const std::string& name : c.no_extensions) {
        EXPECT_FALSE(Contains(extensions, name)) << name;
    }
    // A capability asked for twice is written once.
    std::vector<Capability> sorted = capabilities;
    // Sorting a copy puts equal values side by side, so adjacent_find finds any repeat.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

INSTANTIATE_TEST_SUITE_P(Usage, StageCapabilities, ::testing::ValuesIn(CapabilityCases),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST(EmitModule, ClockWithoutSupportWarns) {
    TestHost::CapturedLog log;
    ProgramBuilder b{SwStage::Compute, HwStage::Compute};
    b.records.info.uses_shader_clock = true;
    b.Minimal();
    b.Emit();
    // Missing clock support is reported under the recompiler's log class and does not stop the
    // compile.
    EXPECT_EQ(Warnings(log, "Render.Recompiler",
                       "Shader requires support for ShaderClockKHR capability that your Vulkan "
                       "instance does not advertise. Results may vary"),
              1u);
}

// Opcodes that no usage flag stands for still get their declarations.
TEST(EmitModule, GroupAnyAndDebugPrintDeclareWhatTheyNeed) {
    // No usage flag is set in the records, so both declarations must come from emitting the
    // instructions themselves.
    ProgramBuilder b{SwStage::Compute, HwStage::Compute};
    IR::Block* const block = b.NewBlock();
    block->AppendNewInst(Opcode::GroupAny, {IR::Value{true}});
    const IR::Value zero{u32{0}};
    // The opcode takes the format and four arguments. The flags value 1 matches the single %u, and
    // the remaining zeros fill the fixed operand list.
    block->AppendNewInst(Opcode::DebugPrint, {IR::Value{"value %u"}, zero, zero, zero, zero})
        ->SetFlags(1);
    b.AddBlock(block);
    b.AddReturn();
    const std::vector<u32> words = b.Emit();
    EXPECT_TRUE(Contains(Capabilities(words), Capability::GroupNonUniformVote));
    EXPECT_TRUE(Contains(Extensions(words), std::string{"SPV_KHR_non_semantic_info"}));
}

// ---- Float controls ----------------------------------------------------------

struct FloatCase {
    const char* name;
    std::function<void(StageRecords&)> setup;
    // The complete list again, so every row starts with the builder's 64x1x1 LocalSize.
    std::vector<std::vector<u32>> modes;
    // The text must appear in exactly one warning line of the single compile. A null skips that
    // check and says nothing about the log.
    const char* warning; // logged on every compile, or null
};

// Switches on every per-width feature but leaves support_independent_denorm and
// support_independent_rounding alone. Rows set those themselves, because they decide whether
// 32-bit and 16/64-bit modes may differ.
void FullFloatSupport(Profile& p) {
    p.support_fp16_denorm_flush = p.support_fp32_denorm_flush = p.support_fp64_denorm_flush = true;
    p.support_fp16_denorm_preserve = p.support_fp32_denorm_preserve =
        p.support_fp64_denorm_preserve = true;
    p.support_fp16_round_to_zero = p.support_fp32_round_to_zero = p.support_fp64_round_to_zero =
        true;
    p.support_fp16_signed_zero_nan_inf_preserve = p.support_fp32_signed_zero_nan_inf_preserve =
        p.support_fp64_signed_zero_nan_inf_preserve = true;
}

// The expected rows show the order of emission: denorm modes first, then rounding, then signed
// zero preservation, and within each group width 32, then 16, then 64.
const FloatCase FloatCases[] = {
    {"Flush32", [](StageRecords& r) { FullFloatSupport(r.profile); },
     {Mode(ExecutionMode::LocalSize, {64, 1, 1}), Mode(ExecutionMode::DenormFlushToZero, {32}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {32})},
     nullptr},
    {"Preserve32IsUnknown",
     [](StageRecords& r) {
         FullFloatSupport(r.profile);
         // Denorm mode 3 is not accepted for 32 bits: it logs a warning and declares no denorm
         // mode, while signed zero preservation is still written.
         r.runtime_info.fp_denorm_mode32 = 3;
     },
     {Mode(ExecutionMode::LocalSize, {64, 1, 1}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {32})},
     "Unknown FP denorm mode 3"},
    {"Both16And64Widths",
     [](StageRecords& r) {
         FullFloatSupport(r.profile);
         // The 16 and 64-bit widths share one mode field. With fp16 in use, the denorm mode is
         // declared for both widths, but rounding and signed zero preservation just for 16.
         r.info.uses_fp16 = true;
         r.runtime_info.fp_round_mode32 = r.runtime_info.fp_round_mode64 = 3;
     },
     {Mode(ExecutionMode::LocalSize, {64, 1, 1}), Mode(ExecutionMode::DenormFlushToZero, {32}),
      Mode(ExecutionMode::DenormFlushToZero, {16}), Mode(ExecutionMode::DenormFlushToZero, {64}),
      Mode(ExecutionMode::RoundingModeRTZ, {32}), Mode(ExecutionMode::RoundingModeRTZ, {16}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {32}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {16})},
     nullptr},
    {"Preserve64WithIndependentDenorms",
     [](StageRecords& r) {
         FullFloatSupport(r.profile);
         r.profile.support_independent_denorm = true;
         r.info.uses_fp64 = true;
         // Mode 3 is accepted for the wide field and means preserve. It differs from the 32-bit
         // flush, which works here because independent denorms are supported.
         r.runtime_info.fp_denorm_mode64 = 3;
     },
     {Mode(ExecutionMode::LocalSize, {64, 1, 1}), Mode(ExecutionMode::DenormFlushToZero, {32}),
      Mode(ExecutionMode::DenormPreserve, {16}), Mode(ExecutionMode::DenormPreserve, {64}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {32}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {64})},
     nullptr},
    {"DifferentDenormsRefused",
     [](StageRecords& r) {
         FullFloatSupport(r.profile);
         r.info.uses_fp16 = true;
         // The same difference without independent support: the 16 and 64-bit denorm modes are
         // dropped and the 32-bit flush stays.
         r.runtime_info.fp_denorm_mode64 = 3;
     },
     {Mode(ExecutionMode::LocalSize, {64, 1, 1}), Mode(ExecutionMode::DenormFlushToZero, {32}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {32}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {16})},
     nullptr},
    {"UnknownWideDenorm",
     [](StageRecords& r) {
         FullFloatSupport(r.profile);
         r.profile.support_independent_denorm = true;
         r.info.uses_fp64 = true;
         // Mode 1 is unknown for the wide widths. Independent support is set so that the
         // difference from the 32-bit mode does not end the check earlier.
         r.runtime_info.fp_denorm_mode64 = 1;
     },
     {Mode(ExecutionMode::LocalSize, {64, 1, 1}), Mode(ExecutionMode::DenormFlushToZero, {32}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {32}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {64})},
     "Unknown Float16/64 denorm mode 1"},
    {"PlusInfUnimplemented",
     [](StageRecords& r) {
         FullFloatSupport(r.profile);
         // Rounding mode 1 is reported and yields no rounding row; the denorm and signed zero rows
         // are unaffected.
         r.runtime_info.fp_round_mode32 = 1;
     },
     {Mode(ExecutionMode::LocalSize, {64, 1, 1}), Mode(ExecutionMode::DenormFlushToZero, {32}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {32})},
     "Unimplemented FP rounding mode PlusInf"},
    {"DifferentRoundingRefused",
     [](StageRecords& r) {
         FullFloatSupport(r.profile);
         r.info.uses_fp64 = true;
         // Wide rounding differs from the 32-bit mode without independent support, so no rounding
         // row is written. The denorm fields agree, so all three flush rows remain.
         r.runtime_info.fp_round_mode64 = 3;
     },
     {Mode(ExecutionMode::LocalSize, {64, 1, 1}), Mode(ExecutionMode::DenormFlushToZero, {32}),
      Mode(ExecutionMode::DenormFlushToZero, {16}), Mode(ExecutionMode::DenormFlushToZero, {64}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {32}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {64})},
     nullptr},
    {"UnknownWideRounding",
     [](StageRecords& r) {
         FullFloatSupport(r.profile);
         r.profile.support_independent_rounding = true;
         r.info.uses_fp64 = true;
         // With independent rounding supported, the wide mode itself is examined, and 2 is
         // reported as unknown. Under the 32-bit field, mode 1 is called unimplemented instead.
         r.runtime_info.fp_round_mode64 = 2;
     },
     {Mode(ExecutionMode::LocalSize, {64, 1, 1}), Mode(ExecutionMode::DenormFlushToZero, {32}),
      Mode(ExecutionMode::DenormFlushToZero, {16}), Mode(ExecutionMode::DenormFlushToZero, {64}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {32}),
      Mode(ExecutionMode::SignedZeroInfNanPreserve, {64})},
     "Unknown Float16/64 rounding mode MinInf"},
};

class FloatControls : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatControls, FollowTheFloatModeFields) {
    const FloatCase& c = GetParam();
    // Must exist before the compile, since the warnings are logged during it.
    TestHost::CapturedLog log;
    ProgramBuilder b{SwStage::Compute, HwStage::Compute};
    c.setup(b.records);
    b.Minimal();
    const std::vector<u32> words = b.Emit();
    EXPECT_EQ(Modes(words), c.modes);
    EXPECT_TRUE(Contains(Extensions(words), std::string{"SPV_KHR_float_controls"}));
    if (c.warning) {
        EXPECT_EQ(Warnings(log, "Render.Vulkan", c.warning), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FloatControls, ::testing::ValuesIn(FloatCases),
                         [](const auto& info) { return std::string{info.param.name}; });

// Each once-warning in a fresh process: logged at the first compile that
// meets it, never at the second.
struct OnceCase {
    const char* text;
    // May be empty. The builder's profile then supports no float control, which is enough to set
    // off the plain 32-bit warnings.
    std::function<void(StageRecords&)> setup;
};

// Each setup has to steer past the checks that come before its warning. The Float64 flushing row
// uses fp16 because, as in Both16And64Widths, using either wide type makes the denorm code handle
// both widths.
const OnceCase OnceCases[] = {
    {"Float32 denorm flushing is not supported by the GPU", {}},
    {"Float32 and Float16/64 denorm modes are different but the GPU does not support that",
     [](StageRecords& r) {
         r.info.uses_fp16 = true;
         r.runtime_info.fp_denorm_mode64 = 3;
     }},
    {"Float16 denorm flushing is not supported by the GPU",
     [](StageRecords& r) { r.info.uses_fp16 = true; }},
    {"Float64 denorm flushing is not supported by the GPU",
     [](StageRecords& r) { r.info.uses_fp16 = true; }},
    {"Float16 denorm preserving is not supported by the GPU",
     [](StageRecords& r) {
         r.info.uses_fp64 = true;
         // Both fields are set to 3 so that they agree; otherwise the message about different
         // modes would take the place of the one about preserving.
         r.runtime_info.fp_denorm_mode32 = r.runtime_info.fp_denorm_mode64 = 3;
     }},
    {"Float64 denorm preserving is not supported by the GPU",
     [](StageRecords& r) {
         r.info.uses_fp64 = true;
         r.runtime_info.fp_denorm_mode32 = r.runtime_info.fp_denorm_mode64 = 3;
     }},
    {"Float32 rounding to zero is not supported by the GPU",
     [](StageRecords& r) { r.runtime_info.fp_round_mode32 = 3; }},
    {"Float32 and Float16/64 rounding modes are different but the GPU does not support that",
     [](StageRecords& r) {
         r.info.uses_fp16 = true;
         r.runtime_info.fp_round_mode64 = 3;
     }},
    {"Float16 rounding to zero is not supported by the GPU",
     [](StageRecords& r) {
         r.info.uses_fp16 = true;
         // The two rounding fields must match here for the same reason: a difference would end the
         // check before the 16-bit support is looked at.
         r.runtime_info.fp_round_mode32 = r.runtime_info.fp_round_mode64 = 3;
     }},
    {"Float64 rounding to zero is not supported by the GPU",
     [](StageRecords& r) {
         r.info.uses_fp64 = true;
         r.runtime_info.fp_round_mode32 = r.runtime_info.fp_round_mode64 = 3;
     }},
    {"Float32 signed zero/inf/nan preserve mode is not supported by the GPU", {}},
    {"Float16 signed zero/inf/nan preserve mode is not supported by the GPU",
     [](StageRecords& r) { r.info.uses_fp16 = true; }},
    {"Float64 signed zero/inf/nan preserve mode is not supported by the GPU",
     [](StageRecords& r) { r.info.uses_fp64 = true; }},
};

// The child's exit code: 0 when the text was logged exactly once in two compiles.
int CompileTwiceAndCount(const OnceCase& c) {
    TestHost::CapturedLog log;
    // Two compiles in one process tell a warning logged once from one logged each time: the count
    // is 1 for the first kind and 2 for the second.
    for (int i = 0; i < 2; ++i) {
        ProgramBuilder b{SwStage::Compute, HwStage::Compute};
        if (c.setup) {
            c.setup(b.records);
        }
        b.Minimal();
        (void)b.Compile();
    }
    const std::size_t count = Warnings(log, "Render.Vulkan", c.text);
    // gtest prints the child's stderr when a death test fails, so the actual count shows up in the
    // report.
    std::fprintf(stderr, "logged %zu times\n", count);
    return count == 1 ? 0 : 1;
}

TEST(EmitModuleDeathTest, EachOnceWarningIsLoggedOncePerProcess) {
    // The threadsafe style runs the test binary afresh for each child. A plain fork would inherit
    // the once-flags already used up by earlier tests in this process, and the warning would be
    // missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const OnceCase& c : OnceCases) {
        SCOPED_TRACE(c.text);
        // The compile runs while the argument of _Exit is evaluated, so inside the child. _Exit
        // skips static destructors and exit handlers, and the empty pattern accepts any output on
        // stderr.
        EXPECT_EXIT(std::_Exit(CompileTwiceAndCount(c)), ::testing::ExitedWithCode(0), "");
    }
}

// ---- Fatal paths -------------------------------------------------------------

TEST(EmitModuleFatal, InvalidStageFieldsEndTheCompile) {
    struct Row {
        SwStage logical;
        HwStage hw;
        std::function<void(StageRecords&)> setup;
        // The fatal message, with the line that names the kind of failure first, so a row cannot
        // pass on another check that happens to fail.
        const char* text;
    };
    // Each row changes one field from the builder's working defaults, so the failure can be put
    // down to that field. The two Int64 rows ask for a feature the zero profile does not support.
    const Row rows[] = {
        {SwStage::TessellationEval, HwStage::Vertex,
         [](StageRecords& r) { r.runtime_info.logical.tes.tess_type = 3; },
         "Unreachable code!\nTessellation primitive 3"},
        {SwStage::TessellationEval, HwStage::Vertex,
         [](StageRecords& r) { r.runtime_info.logical.tes.tess_partitioning = 4; },
         "Unreachable code!\nTessellation spacing 4"},
        {SwStage::Geometry, HwStage::Geometry,
         // The context's input declarations refuse it before the entry point.
         [](StageRecords& r) { r.runtime_info.hw.gs_info.in_primitive = 5; },
         "Unreachable code!"},
        {SwStage::Geometry, HwStage::Geometry,
         [](StageRecords& r) { r.runtime_info.hw.gs_info.out_primitive[0] = 3; },
         "Unreachable code!\nUnknown output primitive type 3"},
        {SwStage::Compute, HwStage::Compute,
         [](StageRecords& r) { r.info.uses_buffer_int64_atomics = true; },
         "Assertion Failed!\nShader requires support for atomic Int64 buffer operations that "
         "your Vulkan instance does not advertise"},
        {SwStage::Compute, HwStage::Compute,
         [](StageRecords& r) { r.info.uses_shared_int64_atomics = true; },
         "Assertion Failed!\nShader requires support for atomic Int64 shared memory operations "
         "that your Vulkan instance does not advertise"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_TRUE(FatalWith(
            [&] {
                // The builder is created inside the action, so each row starts from fresh pools
                // and records.
                ProgramBuilder b{row.logical, row.hw};
                row.setup(b.records);
                b.Minimal();
                (void)b.Compile();
            },
            row.text));
    }
}

// The context's interface declarations refuse it before the entry point.
TEST(EmitModuleFatal, StageOutsideTheEnumeration) {
    EXPECT_TRUE(FatalWith(
        [] {
            ProgramBuilder b{SwStage::Compute, HwStage::Compute};
            b.Minimal();
            // Changed after construction, so the builder sets itself up for a valid stage and the
            // compile alone meets the bad value.
            b.records.info.l_stage = static_cast<SwStage>(6);
            (void)b.Compile();
        },
        "Unreachable code!"));
}

// A phi that does not stand at the start of its block is never reached by
// the patching cursor.
TEST(EmitModuleFatal, PhiOffItsBlockStart) {
    EXPECT_TRUE(FatalWith(
        [] {
            ProgramBuilder b;
            IR::Block* const b0 = b.NewBlock();
            IR::Block* const b1 = b.NewBlock();
            // Fills the start of b1, so the phi inserted at the block's end lands after the
            // discard and no longer opens the block.
            b1->AppendNewInst(Opcode::Discard, {});
            IR::Inst* const phi =
                &*b1->PrependNewInst(b1->end(), Opcode::Phi, {}, static_cast<u32>(IR::Type::U32));
            phi->AddPhiOperand(b0, IR::Value{u32{1}});
            // Set as in the conditional discard test, so that the discard itself is properly
            // declared and the misplaced phi is what ends the compile.
            b.records.info.has_discard = true;
            b.AddBlock(b0);
            b.AddBlock(b1);
            b.AddReturn();
            (void)b.Compile();
        },
        "Assertion Failed!"));
}

} // namespace
} // namespace Shader::Backend::SPIRV::Test
