#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

// The second build gives every block new predecessors, so phis, which are
// tied to predecessor lists, go back to storage before it. A phi made for a
// register reads that register, whose writes are all still in place; any
// other phi gets a virtual register that each predecessor writes at its end.
namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::RegTag;
using IR::Value;

Value ReadStorage(IR::IREmitter& ir, const RegTag& tag) {
    switch (tag.kind) {
    case RegTag::Scc:
        return ir.GetScc();
    case RegTag::Exec:
        return ir.GetExec();
    case RegTag::VccLo:
        return ir.GetVccLo();
    case RegTag::VccHi:
        return ir.GetVccHi();
    case RegTag::M0:
        return ir.GetM0();
    case RegTag::Virtual:
        return ir.GetVirtualReg(IR::VirtualReg{tag.index, tag.type});
    default:
        if (tag.kind == RegTag::Scalar) {
            return ir.GetScalarReg(IR::ScalarReg{tag.index});
        }
        if (tag.kind == RegTag::Vector) {
            return ir.GetVectorReg(IR::VectorReg{tag.index});
        }
        UNREACHABLE_MSG("Unknown reg type {}", tag.kind);
    }
}

} // namespace

void LowerPhisToRegsPass(IR::Program& program) {
    for (auto block_it = program.post_order_blocks.rbegin();
         block_it != program.post_order_blocks.rend(); ++block_it) {
        Block* const block = *block_it;
        auto& instructions = block->Instructions();
        for (auto inst_it = instructions.begin(); inst_it != instructions.end();) {
            Inst& inst = *inst_it++;
            if (inst.GetOpcode() == Opcode::Void) {
                continue;
            }
            if (inst.GetOpcode() != Opcode::Phi) {
                break;
            }
            IR::IREmitter ir{*block, Block::InstructionList::s_iterator_to(inst)};
            const RegTag& tag = inst.GetRegTag();
            Value value;
            if (tag.kind == RegTag::None) {
                const IR::VirtualReg reg{program.next_virtual_reg++, inst.Type()};
                for (size_t i = 0; i < inst.NumArgs(); ++i) {
                    IR::IREmitter pred_ir{*inst.PhiBlock(i)};
                    pred_ir.SetVirtualReg(reg, inst.Arg(i));
                }
                value = ir.GetVirtualReg(reg);
            } else {
                value = ReadStorage(ir, tag);
            }
            inst.ReplaceUsesWith(value);
            // Unlinked rather than left as a Void for the later walks; the
            // read above went in before it.
            instructions.erase(Block::InstructionList::s_iterator_to(inst));
        }
    }
}

} // namespace Shader::Optimization
