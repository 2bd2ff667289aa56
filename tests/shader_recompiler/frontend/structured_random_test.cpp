// Random reducible graphs, structured and run beside their first build.

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/frontend/structured_fixture.h"
#include "tests/shader_recompiler/support/ir_evaluator.h"

namespace Shader::Gcn::Test {
namespace {

// Encoder of the few scalar instructions the generator uses; every operand
// is a register below s104 or an inline constant 0..64.
namespace Encode {
// Turns seeds into random scalar machine programs, runs each as a plain control flow graph in the
// IR evaluator, then structures it and runs it again from equal inputs. Both runs must visit the
// same guest blocks in the same order and leave the same scalar registers and SCC.
// ProgramGenerator makes the words with the Encode helpers, which a separate test compares with
// assembled words. StructuredRandom::RunSeed drives one seed and depends on its order: the guest
// block set and the first trace are taken before Structure(), and CheckEdges gives blocks their
// conditions before the second run.
constexpr u32 Inline(u32 value) {
    return 128 + value;
}
// MovImm(20, 0) gives 0xBE940380: the register goes in from bit 16 up, and the low byte holds 128
// for the constant 0.
constexpr u32 MovImm(u32 sdst, u32 value) { // s_mov_b32
    return 0xBE800000u | sdst << 16 | 3u << 8 | Inline(value);
}
// The register is both destination and first source, so AddImm(30, 5) is 0x801E851E. The
// instruction also writes its carry to SCC, so the generator has to put the compare directly
// before a conditional branch.
constexpr u32 AddImm(u32 sdst, u32 value) { // s_add_u32 sdst, sdst, value
    return 0x80000000u | sdst << 16 | Inline(value) << 8 | sdst;
}
constexpr u32 CmpEq(u32 sreg, u32 value) { // s_cmp_eq_u32
    return 0xBF000000u | 6u << 16 | Inline(value) << 8 | sreg;
}
constexpr u32 CmpLt(u32 sreg, u32 value) { // s_cmp_lt_u32
    return 0xBF000000u | 10u << 16 | Inline(value) << 8 | sreg;
}
// The mask keeps the sign bits of a negative offset out of the opcode field: op 5 with -3 gives
// 0xBF85FFFD.
constexpr u32 Sopp(u32 op, s32 simm) {
    return 0xBF800000u | op << 16 | (static_cast<u32>(simm) & 0xFFFF);
}
constexpr u32 END = 1, BRANCH = 2, SCC0 = 4, SCC1 = 5;
} // namespace Encode

TEST(StructuredEncoder, MatchesTheAssembler) {
    const std::vector<u32> words{
        Encode::MovImm(20, 0),     Encode::AddImm(30, 5), Encode::CmpEq(40, 3),
        Encode::CmpLt(21, 2),      Encode::Sopp(Encode::SCC0, 2),
        Encode::Sopp(Encode::SCC1, -3), Encode::Sopp(Encode::BRANCH, 1),
        Encode::Sopp(Encode::END, 0)};
    // Checks one word of each kind, including a backward branch, so that a failing random program
    // can't be blamed on a wrong encoding.
    EXPECT_EQ(words, std::vector<u32>(Programs::ScfEncodings.begin(), Programs::ScfEncodings.end()));
}

// Emits a random structured program with labels, then resolves branches.
class ProgramGenerator {
public:
    // The words are complete once the constructor returns. Branch targets may lie ahead, so
    // offsets are filled in after the last label is placed. A seed names the same program only for
    // one compiler and standard library, since the distribution's algorithm and the order of the
    // Random calls within an argument list are left to them.
    explicit ProgramGenerator(u32 seed) : rng{seed} {
        const u32 end = NewLabel();
        // The final label is an exit from the start, so even top-level code can jump forward to
        // the closing s_endpgm.
        Sequence(0, {}, {end});
        Place(end);
        words.push_back(Encode::Sopp(Encode::END, 0));
        for (const Fixup& fixup : fixups) {
            // Offsets count words from the one after the branch: a branch at 4 to a label at 7
            // gets 2, and one back to 2 gets -3. The casts to signed come first so that backward
            // distances don't wrap.
            const s32 simm = static_cast<s32>(label_index[fixup.label]) -
                             static_cast<s32>(fixup.index) - 1;
            words[fixup.index] = Encode::Sopp(fixup.op, simm);
        }
    }

    std::vector<u32> words;
    // Inputs the conditions test, s40..s43.
    static constexpr u32 INPUT = 40, NUM_INPUTS = 4;

private:
    struct Fixup {
        u32 index;
        u32 op;
        u32 label;
    };

    // Gives 0 to bound - 1. The bound must not be 0, because bound - 1 would wrap to the largest
    // u32.
    u32 Random(u32 bound) {
        return std::uniform_int_distribution<u32>{0, bound - 1}(rng);
    }

    u32 NewLabel() {
        // ~0u stands for a label without a place yet; each label has to be placed before the
        // constructor resolves the fixups.
        label_index.push_back(~0u);
        return static_cast<u32>(label_index.size() - 1);
    }
    void Place(u32 label) {
        // Binds the label to the next word emitted, so a word must still follow it; the closing
        // s_endpgm provides that for the last one.
        label_index[label] = static_cast<u32>(words.size());
    }
    void Branch(u32 op, u32 label) {
        fixups.push_back({static_cast<u32>(words.size()), op, label});
        words.push_back(0);
    }
    // Makes the block change a register; after a conditional branch it also
    // keeps the branch's two successors apart.
    void Mark() {
        // Changes s30 to s33, apart from the loop counters and the inputs, so marks can't alter
        // the path taken. Their sums show up in the final register comparison.
        words.push_back(Encode::AddImm(30 + Random(4), 1 + Random(60)));
    }
    void InputTest() {
        // Compares with 0 to 2, the range SetInputs draws from, so a test can go either way.
        words.push_back(Encode::CmpEq(INPUT + Random(NUM_INPUTS), Random(3)));
    }

    // loop_ends: the end label of each enclosing loop, with its counter;
    // exits: labels after enclosing constructs, reachable by a forward jump.
    void Sequence(u32 depth, std::vector<std::pair<u32, u32>> loop_ends,
                  std::vector<u32> exits) {
        const u32 count = 1 + Random(3);
        for (u32 i = 0; i < count; ++i) {
            Mark();
            // At depth 3 only the choices without a nested Sequence are left, which ends the
            // recursion.
            const u32 choice = depth < 3 ? Random(8) : 5 + Random(3);
            switch (choice) {
            case 0:
            case 1: { // if, maybe with an else arm
                const u32 other = NewLabel();
                const u32 end = NewLabel();
                InputTest();
                // The branch skips the first arm when the compare failed. Without an else arm,
                // `other` and `end` land on the same word.
                Branch(Encode::SCC0, other);
                auto inner = exits;
                inner.push_back(end);
                Sequence(depth + 1, loop_ends, inner);
                if (Random(2)) {
                    // The first arm has to jump over the else arm that follows it.
                    Branch(Encode::BRANCH, end);
                    Place(other);
                    Sequence(depth + 1, loop_ends, inner);
                } else {
                    Place(other);
                }
                Place(end);
                break;
            }
            case 2:
            case 3: { // counted loop
                // One counter per depth, s20 to s22, so nested loops don't disturb each other;
                // loops side by side share one and reset it.
                const u32 counter = 20 + depth;
                const u32 top = NewLabel();
                const u32 end = NewLabel();
                words.push_back(Encode::MovImm(counter, 0));
                // The label comes after the reset, or the back edge would clear the counter and
                // the loop would not end.
                Place(top);
                auto inner_loops = loop_ends;
                inner_loops.emplace_back(end, counter);
                auto inner = exits;
                inner.push_back(end);
                Sequence(depth + 1, inner_loops, inner);
                words.push_back(Encode::AddImm(counter, 1));
                // The test is at the bottom, so a body that reaches it has run at least once. A
                // bound of 1 stops after the first pass (1 < 1 fails), a bound of 3 after the
                // third.
                words.push_back(Encode::CmpLt(counter, 1 + Random(3)));
                Branch(Encode::SCC1, top);
                Place(end);
                break;
            }
            case 4: // a jump to the next instruction, which ends the block
                if (Random(2)) {
                    const u32 next = NewLabel();
                    Branch(Encode::BRANCH, next);
                    Place(next);
                }
                break;
            case 5: // break out of one of the enclosing loops
                if (!loop_ends.empty()) {
                    // May pick an outer loop as well; the counter compared is that of the loop
                    // being left, for instance 1 to leave on its second pass.
                    const auto [end, counter] = loop_ends[Random(loop_ends.size())];
                    words.push_back(Encode::CmpEq(counter, Random(3)));
                    Branch(Encode::SCC1, end);
                    Mark();
                }
                break;
            case 6: { // early end
                const u32 skip = NewLabel();
                InputTest();
                Branch(Encode::SCC0, skip);
                words.push_back(Encode::Sopp(Encode::END, 0));
                Place(skip);
                break;
            }
            case 7: // forward jump out of one or more enclosing constructs
                if (!exits.empty()) {
                    InputTest();
                    Branch(Encode::SCC1, exits[Random(exits.size())]);
                    Mark();
                }
                break;
            }
        }
    }

    std::mt19937 rng;
    std::vector<u32> label_index;
    std::vector<Fixup> fixups;
};

class StructuredRandom : public StructuredBuild {
protected:
    // Depends only on the seed, so both runs of a program start alike. All lanes get the same
    // inputs.
    void SetInputs(IR::Test::Evaluator& eval, u32 seed) {
        for (u32 c = 0; c < 3; ++c) {
            eval.SetInput(IR::Attribute::LocalInvocationId, c, 0u);
        }
        std::mt19937 rng{seed * 7919u};
        std::array<u32, ProgramGenerator::NUM_INPUTS> inputs{};
        for (u32& input : inputs) {
            input = rng() % 3;
        }
        for (u32 lane = 0; lane < eval.NumLanes(); ++lane) {
            for (u32 i = 0; i < inputs.size(); ++i) {
                eval.Lane(lane).sgpr[ProgramGenerator::INPUT + i] = inputs[i];
            }
        }
    }

    // The guest blocks of a run, in order.
    std::vector<const IR::Block*> GuestTrace(const IR::Test::Evaluator& eval) const {
        std::vector<const IR::Block*> trace;
        for (const IR::Block* block : eval.trace) {
            // Drops blocks that structuring added but keeps repeated visits, so loop pass counts
            // are compared too.
            if (guest_blocks.contains(block)) {
                trace.push_back(block);
            }
        }
        return trace;
    }

    // Each block's edges against the syntax node that made them; gives the
    // two-way blocks the condition of their node for the evaluator.
    void CheckEdges() {
        using Type = IR::AbstractSyntaxNode::Type;
        std::set<const IR::Block*> two_way;
        // The block that holds the condition's instruction must end in the two-way branch, with
        // the successor for a true condition first.
        const auto expect = [&](const IR::U1& cond, IR::Block* taken, IR::Block* other) {
            IR::Block* const block = cond.Inst()->GetParent();
            EXPECT_EQ(std::vector<IR::Block*>(block->ImmSuccessors().begin(),
                                              block->ImmSuccessors().end()),
                      (std::vector<IR::Block*>{taken, other}));
            block->SetCond(cond);
            two_way.insert(block);
        };
        // Clears the conditions of the first build, so that the second run uses just those taken
        // from the syntax nodes.
        for (IR::Block* block : program.blocks) {
            block->SetCond(IR::Value{});
        }
        for (const IR::AbstractSyntaxNode& node : program.syntax_list) {
            const auto& data = node.data;
            switch (node.type) {
            case Type::If:
                expect(data.if_node.cond, data.if_node.body, data.if_node.merge);
                break;
            case Type::Break:
                expect(data.break_node.cond, data.break_node.merge, data.break_node.skip);
                break;
            case Type::Repeat:
                expect(data.repeat.cond, data.repeat.loop_header, data.repeat.merge);
                break;
            default:
                break;
            }
        }
        for (const IR::Block* block : program.blocks) {
            if (!two_way.contains(block)) {
                // A block without a condition can't choose between two successors.
                EXPECT_LE(block->ImmSuccessors().size(), 1u);
            }
        }
    }

    void RunSeed(u32 seed, std::string& stage);

    std::set<const IR::Block*> guest_blocks;
    // A member, so that the test body can still print the graph after a fatal stop has unwound
    // RunSeed.
    std::string dot;
};

TEST_F(StructuredRandom, RunsLikeTheGraph) {
    // A fatal stop fails the seed instead of ending the program.
    const Common::Host::FatalCallback previous = Common::Host::fatal_callback;
    // Throwing leaves RunSeed at once; `stage`, passed by reference, then tells how far it came.
    Common::Host::fatal_callback = [](const char*) { throw TestHost::FatalReached{}; };
    for (u32 seed = 1; seed <= 300; ++seed) {
        std::string stage = "first build";
        try {
            RunSeed(seed, stage);
        } catch (const TestHost::FatalReached&) {
            ADD_FAILURE() << "seed " << seed << ": fatal stop in the " << stage << "\n" << dot;
        }
        if (HasFailure()) {
            break;
        }
    }
    Common::Host::fatal_callback = previous;
}

void StructuredRandom::RunSeed(u32 seed, std::string& stage) {
    {
        pools.ReleaseContents();
        cfg.reset();
        cfg_pool.ReleaseContents();
        program.blocks.clear();
        program.syntax_list.clear();
        const ProgramGenerator generator{seed};
        Build(generator.words);
        // A fatal assertion inside Build only returns from Build, so it has to be checked here.
        ASSERT_FALSE(HasFatalFailure());
        dot = cfg->Dot();
        // Taken before Structure(), while the list holds nothing but the blocks of the first
        // build.
        guest_blocks = {program.blocks.begin(), program.blocks.end()};

        IR::Test::Evaluator graph_run{1, 1};
        SetInputs(graph_run, seed);
        graph_run.Run(program.blocks);
        const auto graph_trace = GuestTrace(graph_run);

        stage = "structuring";
        Structure();
        stage = "structured run";
        SCOPED_TRACE(fmt::format("seed {}\n{}\n{}", seed, dot, Text()));
        std::set<const IR::Block*> listed;
        for (const IR::Block* block : program.blocks) {
            EXPECT_TRUE(listed.insert(block).second) << "block listed twice";
        }
        for (const IR::Block* block : guest_blocks) {
            EXPECT_TRUE(listed.contains(block)) << "guest block missing";
        }
        CheckEdges();

        IR::Test::Evaluator structured_run{1, 1};
        SetInputs(structured_run, seed);
        structured_run.Run(program.blocks);
        EXPECT_EQ(GuestTrace(structured_run), graph_trace);
        EXPECT_EQ(structured_run.Lane(0).sgpr, graph_run.Lane(0).sgpr);
        EXPECT_EQ(structured_run.Lane(0).scc, graph_run.Lane(0).scc);
    }
}

} // namespace
} // namespace Shader::Gcn::Test
