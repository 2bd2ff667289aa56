#pragma once

#include <string_view>
#include <unordered_set>
#include <vector>

#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/ir/value.h"

namespace Shader {
struct Profile;
struct RuntimeInfo;
} // namespace Shader

namespace Shader::IR {
class IREmitter;
}

// The IR passes. Each rewrites the program in place; the recompiler driver
// runs them in its one fixed order.
namespace Shader::Optimization {

/// Replaces every read of registers, flags, goto variables and virtual
/// registers by the value that reaches it, with phis at joins; trivial phis go.
void SsaRewritePass(IR::Program& program);

/// Before the second build: every phi becomes a read of the register it was
/// made for, or of a new virtual register that each predecessor writes.
void LowerPhisToRegsPass(IR::Program& program);

/// After the second build: values used where their definition does not
/// dominate are routed through new virtual registers.
void SsaRepairPass(IR::Program& program);

/// Folds immediates and identities; `blocks` is the post-order list.
void ConstantPropagationPass(std::vector<IR::Block*>& blocks);

/// A construct whose arguments extract elements 0, 1, ... in order from one
/// vector (by `extract`) is replaced by that vector.
void FoldCompositeConstruct(IR::Inst& inst, IR::Opcode extract);

/// Removes every instruction that cannot reach one with side effects.
void DeadCodeEliminationPass(IR::Program& program);

/// Merges phi groups that copy each other and moves a unary operation found on
/// every edge of a group to after its phis.
void PhiSimplificationPass(IR::Program& program);

/// Later casts, unpacks and ballots of a block with the same argument as an
/// earlier one give way to it.
void MergeLocalCopies(IR::Block& block);

/// Checks the program's structure (types, use lists, links, phis, edges and,
/// in SSA form, dominance, for which it recomputes the blocks' immediate
/// dominators); a fault is fatal with `after` (the pass just run) and the dump.
void ValidateProgram(const IR::Program& program, std::string_view after, bool is_ssa);

/// For hosts without 64-bit floats: 64-bit float operations become 32-bit
/// ones and binary64 bits are converted where they become floats and back.
/// Runs before SSA construction (no phis).
void LowerFp64ToFp32(IR::Program& program);

/// The binary64 bits (low word, high word) of an F32 value, as a U32x2.
IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::Value& value);

/// Float class tests, masked bit counts and packed ancillary extracts become
/// operations the backend has.
void LowerHardwareIntrinsics(IR::Program& program);

/// A read-lane of a constant lane becomes the value that a chain of
/// write-lanes (through phis) put there.
void ReadLaneEliminationPass(IR::Program& program);

/// Tests of lane masks by this lane (InverseBallot) become boolean logic on
/// the conditions the masks were built from.
void InverseBallotEliminationPass(IR::Program& program);

/// Whether a search over the operands (phi operands included) from the
/// condition reaches the invocation id, or LaneId too when `lane_id`: then
/// lanes of one wave may take different sides.
bool DependsOnInvocation(const IR::U1& condition, bool lane_id);

/// The blocks that every lane of the workgroup runs together: inside no loop
/// and no `If` whose condition depends on the invocation; none when the list
/// does not close its loops and ifs.
std::unordered_set<const IR::Block*> FindUniformBlocks(const IR::AbstractSyntaxList& syntax_list);

/// Compute programs on hosts whose subgroups are narrower than the 64-lane
/// wave: ballots, constant-lane reads and the lane mask below the lane are
/// rebuilt for the whole wave through scratch slots in shared memory.
void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile);

} // namespace Shader::Optimization
