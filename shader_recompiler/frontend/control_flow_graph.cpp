#include "shader_recompiler/frontend/control_flow_graph.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"

namespace Shader::Gcn {

namespace {

// Only a branch tests anything: a block cut by a label after a V_CMPX falls
// through, and the divergence split gives the V_CMPX its own Execnz test.
IR::Condition MakeCondition(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_CBRANCH_SCC0:
        return IR::Condition::Scc0;
    case Opcode::S_CBRANCH_SCC1:
        return IR::Condition::Scc1;
    case Opcode::S_CBRANCH_VCCZ:
        return IR::Condition::Vccz;
    case Opcode::S_CBRANCH_VCCNZ:
        return IR::Condition::Vccnz;
    case Opcode::S_CBRANCH_EXECZ:
        return IR::Condition::Execz;
    case Opcode::S_CBRANCH_EXECNZ:
        return IR::Condition::Execnz;
    default:
        return IR::Condition::True;
    }
}

bool WritesExec(const GcnInst& inst) {
    return inst.dst[0].field == OperandField::ExecLo;
}

// Instructions that run the same whatever EXEC holds: a scope of only these
// needs no block of its own.
bool IgnoresExec(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::ScalarALU:
    case InstCategory::ScalarMemory:
    case InstCategory::FlowControl:
        return true;
    default:
        break;
    }
    return inst.opcode == Opcode::V_READLANE_B32 || inst.opcode == Opcode::V_WRITELANE_B32 ||
           inst.opcode == Opcode::V_READFIRSTLANE_B32;
}

// EXEC is restored (S_MOV_B64 exec, or S_OR_B64 exec, exec, saved as
// compilers end an if), inverted for an else branch (S_ANDN2_B64 exec), or the
// narrowed lanes are skipped or the program ends.
bool ClosesScope(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_MOV_B64:
    case Opcode::S_OR_B64:
    case Opcode::S_ANDN2_B64:
        return WritesExec(inst);
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_ENDPGM:
        return true;
    default:
        return false;
    }
}

// S_AND_SAVEEXEC_B64 and V_CMPX narrow EXEC whatever is open; S_ANDN2_B64 exec
// only starts a scope of its own when none is open (else it closes one).
bool OpensScope(const GcnInst& inst, bool scope_open) {
    if (inst.opcode == Opcode::S_AND_SAVEEXEC_B64 || inst.IsCmpx()) {
        return true;
    }
    return !scope_open && inst.opcode == Opcode::S_ANDN2_B64 && WritesExec(inst);
}

} // namespace

std::optional<u32> ResolveSetPcTarget(std::span<const GcnInst> insts, u32 index,
                                      std::span<const u32> pc_of_index) {
    if (index < 3) {
        return std::nullopt;
    }
    const GcnInst& setpc = insts[index];
    const GcnInst& getpc = insts[index - 3];
    const GcnInst& add = insts[index - 2];
    if (getpc.opcode != Opcode::S_GETPC_B64) {
        return std::nullopt;
    }
    if (add.opcode != Opcode::S_ADD_U32 && add.opcode != Opcode::S_SUB_U32) {
        return std::nullopt;
    }
    const u32 reg = setpc.src[0].code;
    if (getpc.dst[0].code != reg || add.dst[0].code != reg) {
        return std::nullopt;
    }
    if (add.src_count < 2 || add.src[1].field != OperandField::Literal) {
        return std::nullopt;
    }
    // S_GETPC_B64 gives the offset of the instruction after it.
    const u32 base = pc_of_index[index - 3] + getpc.length;
    const u32 literal = add.src[1].code;
    const u32 target =
        (add.opcode == Opcode::S_ADD_U32 ? base + literal : base - literal) & ~3u;
    LOG_DEBUG(Render_Recompiler, "SetPC target: {} + {} = {}", base, literal, target);
    return target;
}

CFG::CFG(Common::ObjectPool<Block>& block_pool_, std::span<const GcnInst> insts_)
    : insts{insts_}, block_pool{block_pool_} {
    EmitLabels();
    EmitBlocks();
    LinkBlocks();
    SplitDivergenceScopes();
    RemoveUnreachableBlocks();
}

void CFG::AddLabel(Label address) {
    // Duplicates go when the labels are sorted.
    label_offsets.push_back(address);
}

u32 CFG::TargetOf(u32 index) const {
    const GcnInst& inst = insts[index];
    if (inst.opcode == Opcode::S_CBRANCH_EXECZ) {
        return SkipTarget(index);
    }
    if (inst.opcode != Opcode::S_SETPC_B64) {
        return inst.BranchTarget(pc_of_index[index]);
    }
    const auto target = ResolveSetPcTarget(insts, index, pc_of_index);
    if (!target) {
        UNREACHABLE_MSG("S_SETPC_B64 without a resolvable offset at PC {:#x} (Index {}): "
                        "Involved instructions not recognized or invalid pattern",
                        pc_of_index[index], index);
    }
    return *target;
}

// Compilers skip an if body whose lanes are all off with S_CBRANCH_EXECZ to
// the label that the body itself ends with an S_BRANCH to. Taking the skip to
// that S_BRANCH instead (the same place) joins both paths before it: a loop
// whose latch is that label then keeps one back edge, and a barrier there is
// reached by every lane in the same iteration.
u32 CFG::SkipTarget(u32 index) const {
    const GcnInst& skip = insts[index];
    const u32 target = skip.BranchTarget(pc_of_index[index]);
    for (u32 i = index + 1; i < insts.size(); ++i) {
        const GcnInst& inst = insts[i];
        if (!inst.IsTerminateInstruction()) {
            continue;
        }
        const bool joins = inst.opcode == Opcode::S_BRANCH &&
                           inst.BranchTarget(pc_of_index[i]) == target;
        return joins ? pc_of_index[i] : target;
    }
    return target;
}

void CFG::EmitLabels() {
    label_offsets.reserve(32);
    pc_of_index.reserve(insts.size() + 1);
    AddLabel(0);
    u32 pc = 0;
    for (const GcnInst& inst : insts) {
        pc_of_index.push_back(pc);
        pc += inst.length;
    }
    pc_of_index.push_back(pc);
    for (u32 i = 0; i < insts.size(); ++i) {
        const GcnInst& inst = insts[i];
        const u32 next = pc_of_index[i + 1];
        if (inst.IsUnconditionalBranch()) {
            AddLabel(TargetOf(i));
            AddLabel(next);
        } else if (inst.IsConditionalBranch()) {
            const u32 target = TargetOf(i);
            if (target != next) {
                AddLabel(target);
                AddLabel(next);
            }
        } else if (inst.opcode == Opcode::S_ENDPGM) {
            AddLabel(next);
        }
    }
    std::sort(label_offsets.begin(), label_offsets.end());
    label_offsets.erase(std::unique(label_offsets.begin(), label_offsets.end()),
                        label_offsets.end());
}

void CFG::EmitBlocks() {
    // Labels ascend, so one walk over the offsets finds every index. A label
    // that is no instruction's offset (inside one, or past the end) is fatal.
    u32 index = 0;
    const auto next_index = [&](u32 offset) {
        while (index < pc_of_index.size() && pc_of_index[index] < offset) {
            ++index;
        }
        ASSERT(index < pc_of_index.size() && pc_of_index[index] == offset);
        return index;
    };
    u32 begin_index = next_index(label_offsets.front());
    for (std::size_t i = 0; i + 1 < label_offsets.size(); ++i) {
        const Label start = label_offsets[i];
        const Label end = label_offsets[i + 1];
        const u32 end_index = next_index(end);
        Block* block = block_pool.Create();
        block->begin = start;
        block->end = end;
        block->begin_index = begin_index;
        block->end_index = end_index - 1;
        begin_index = end_index;
        block->end_inst = insts[block->end_index];
        block->cond = MakeCondition(block->end_inst);
        // Labels ascend, so each block goes at the end: no tree search.
        blocks.insert_unique(blocks.end(), *block);
    }
}

void CFG::LinkBlocks() {
    const auto add_edge = [](Block*& slot, Block* target) {
        slot = target;
        ++target->pred_count;
    };
    // Until the divergence split, the blocks are the labels' in their order:
    // a branch target is found by a search of the label list, which is one
    // array, where a search of the tree met a cold block at every level.
    std::vector<Block*> by_label;
    by_label.reserve(blocks.size());
    for (Block& block : blocks) {
        by_label.push_back(&block);
    }
    const auto block_at = [&](u32 offset) {
        const auto label = std::ranges::lower_bound(label_offsets, offset);
        const size_t index = static_cast<size_t>(label - label_offsets.begin());
        ASSERT_MSG(index < by_label.size() && by_label[index]->begin == offset, "");
        return by_label[index];
    };
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        Block& block = *it;
        // The blocks still tile the code, so the one at `end` is the next.
        const auto following = [&] {
            const auto next = std::next(it);
            ASSERT_MSG(next != blocks.end() && next->begin == block.end, "");
            return &*next;
        };
        const GcnInst& last = block.end_inst;
        block.end_kind = EndClass::Branch;
        if (!last.IsTerminateInstruction()) {
            add_edge(block.branch_true, following());
            continue;
        }
        if (last.IsUnconditionalBranch()) {
            add_edge(block.branch_true, block_at(TargetOf(block.end_index)));
        } else if (last.IsConditionalBranch()) {
            const u32 target = TargetOf(block.end_index);
            if (target == block.end) {
                add_edge(block.branch_true, following());
                block.cond = IR::Condition::True;
            } else {
                add_edge(block.branch_true, block_at(target));
                add_edge(block.branch_false, following());
            }
        } else if (last.opcode == Opcode::S_ENDPGM) {
            block.end_kind = EndClass::Exit;
        } else {
            // Forks and joins need a stack of masks this translator does not keep.
            UNREACHABLE();
        }
    }
}

void CFG::SplitDivergenceScopes() {
    // Splits the scope opened at `opener` and closed before `close` (exclusive)
    // when it holds instructions that depend on EXEC; returns whether it did.
    const auto split = [this](Block& block, u32 opener, u32 close) {
        u32 first = opener + 1;
        while (first < close && IgnoresExec(insts[first])) {
            ++first;
        }
        if (first >= close) {
            return false;
        }
        u32 last = close - 1;
        while (IgnoresExec(insts[last])) {
            --last;
        }
        Block* body = block_pool.Create();
        body->begin = pc_of_index[first];
        body->end = pc_of_index[last];
        body->begin_index = first;
        body->end_index = last;
        body->end_inst = insts[last];
        body->pred_count = 1;
        body->cond = IR::Condition::True;
        body->end_kind = EndClass::Branch;

        Block* after;
        if (last < block.end_index) {
            Block* tail = block_pool.Create();
            tail->begin = pc_of_index[last + 1];
            tail->end = block.end;
            tail->begin_index = last + 1;
            tail->end_index = block.end_index;
            tail->end_inst = block.end_inst;
            tail->cond = block.cond;
            tail->end_kind = block.end_kind;
            tail->branch_true = block.branch_true;
            tail->branch_false = block.branch_false;
            tail->pred_count = 2;
            blocks.insert(*tail);
            after = tail;
        } else {
            ASSERT(block.cond == IR::Condition::True && block.branch_true != nullptr);
            after = block.branch_true;
            ++after->pred_count;
        }
        body->branch_true = after;
        blocks.insert(*body);

        block.end_index = first - 1;
        block.end = pc_of_index[first - 1];
        block.end_inst = insts[first - 1];
        block.cond = IR::Condition::Execnz;
        block.end_kind = EndClass::Branch;
        block.branch_true = body;
        block.branch_false = after;
        return true;
    };

    // The set is ordered by begin and the new blocks start after the split
    // one, so the walk reaches them in turn.
    for (Block& block : blocks) {
        std::optional<u32> opener;
        for (u32 i = block.begin_index; i <= block.end_index; ++i) {
            const GcnInst& inst = insts[i];
            if (opener && ClosesScope(inst)) {
                if (i == *opener + 1) {
                    opener.reset();
                    continue;
                }
                if (split(block, *opener, i)) {
                    break;
                }
                opener = OpensScope(inst, false) ? std::optional{i} : std::nullopt;
                continue;
            }
            if (OpensScope(inst, opener.has_value())) {
                opener = i;
            }
            if (opener && i == block.end_index) {
                split(block, *opener, i + 1);
                break;
            }
        }
    }
}

void CFG::RemoveUnreachableBlocks() {
    if (blocks.empty()) {
        return;
    }
    // One pass: successors of a removed block keep their counts.
    for (auto it = std::next(blocks.begin()); it != blocks.end();) {
        if (it->pred_count == 0) {
            LOG_WARNING(Render_Recompiler, "Removing unreachable block begin={:#x}", it->begin);
            it = blocks.erase(it);
        } else {
            ++it;
        }
    }
}

std::string CFG::Dot() const {
    const auto name = [](const Block* block) { return fmt::format("\"{:#x}\"", block->begin); };
    std::string dot{"digraph shader {\n"};
    dot += fmt::format("\tsubgraph cluster_{} {{\n", 0);
    dot += "\t\tnode [style=filled];\n";
    u32 exit_number = 0;
    for (const Block& block : blocks) {
        const std::string source = name(&block);
        dot += fmt::format("\t\t{};\n", source);
        if (block.end_kind == EndClass::Exit) {
            dot += fmt::format("\t\t{}->N{};\n", source, exit_number);
            dot += fmt::format("\t\tN{} [label=\"Exit\"][shape=square][style=stripped];\n",
                               exit_number);
            ++exit_number;
            continue;
        }
        const auto edge = [&](const Block* target, bool taken) {
            if (target == nullptr) {
                return;
            }
            dot += fmt::format("\t\t{}->{}", source, name(target));
            if (taken && block.cond > IR::Condition::True) {
                dot += fmt::format(" [label=\"{}\"]", block.cond);
            }
            dot += '\n';
        };
        if (block.cond != IR::Condition::False) {
            edge(block.branch_true, true);
            if (block.cond != IR::Condition::True) {
                edge(block.branch_false, false);
            }
        } else {
            edge(block.branch_false, false);
        }
    }
    dot += "\t\tlabel = \"main\";\n\t}\n";
    if (blocks.empty()) {
        dot += "Start;\n";
    } else {
        dot += fmt::format("\tStart -> {};\n", name(&*blocks.begin()));
    }
    dot += "\tStart [shape=diamond];\n}\n";
    return dot;
}

} // namespace Shader::Gcn
