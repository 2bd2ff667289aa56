#pragma once

#include <array>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/reg.h"

namespace Shader::IR::Test {

// One lane's value of an IR value: up to four components, each the raw bits
// of its scalar (U1 as 0/1, F32 as its bits, U64 and F64 whole).
struct Word {
    std::array<u64, 4> c{};

    u32 U32(std::size_t i = 0) const {
        return static_cast<u32>(c[i]);
    }
    f32 F32(std::size_t i = 0) const;
    f64 F64(std::size_t i = 0) const;
    bool operator==(const Word&) const = default;
};

// The registers and variables of one invocation.
struct LaneState {
    std::array<u32, NUM_SCALAR_REGS> sgpr{};
    std::array<u32, NUM_VECTOR_REGS> vgpr{};
    bool scc{};
    bool exec{};
    bool vcc{};
    u32 vcc_lo{};
    u32 vcc_hi{};
    u32 m0{};
    std::map<u32, bool> goto_vars;
    std::map<u32, Word> virtual_regs;
    // SetAttribute results by (attribute, component), as bits.
    std::map<std::pair<Attribute, u32>, u32> outputs;
    u32 emitted_vertices{};
    u32 emitted_primitives{};
    bool discarded{};
};

// A reference interpreter of IR programs for tests. Runs a workgroup of
// lanes grouped into subgroups: the lanes waiting at a block run it together,
// instruction by instruction in lockstep, and the waiting block earliest in
// the block list runs next. Between barriers the subgroups of a group run
// one after another. Works on either IR build: SSA values (phis pick
// the argument of the lane's predecessor) and register accesses alike. An
// opcode it does not know fails the running test with its name.
class Evaluator {
public:
    explicit Evaluator(u32 num_lanes = 64, u32 subgroup_size = 64);

    // Runs from blocks.front() until every lane has left through a block
    // without successors. Block conditions decide two-way ends.
    void Run(std::span<Block* const> blocks);

    LaneState& Lane(u32 lane) {
        return lanes[lane].state;
    }
    const LaneState& Lane(u32 lane) const {
        return lanes[lane].state;
    }
    u32 NumLanes() const {
        return static_cast<u32>(lanes.size());
    }

    // Inputs: an attribute component, the same for every lane or per lane
    // (bits; F32 attributes as float bits).
    void SetInput(Attribute attribute, u32 comp, u32 bits);
    void SetInput(Attribute attribute, u32 comp, std::vector<u32> per_lane);
    void SetInputF32(Attribute attribute, u32 comp, f32 value);
    // One vertex's value of an attribute component, per lane, for reads that
    // name a vertex; reads of a vertex without one fall back to the input.
    void SetVertexInput(Attribute attribute, u32 comp, u32 vertex, std::vector<u32> per_lane);

    std::vector<u32> user_data;
    std::map<Patch, u32> patches;
    std::vector<u8> shared_memory = std::vector<u8>(64 * 1024);
    // Raw buffers by their list index (the handle of a buffer access).
    std::vector<std::vector<u8>> buffers;
    // Handles of buffers whose addresses count elements of the access width,
    // as storage buffers are indexed on the host, rather than bytes.
    std::set<u32> element_indexed;
    // Append and consume counters of the global data share by dword index.
    std::map<u32, u32> gds_counters;
    // Guest address that code offset 0 has (GetPcLo).
    u32 code_base{};
    // What Memtime reads.
    u64 clock{};

    // The blocks run, in order; each entry is a group run.
    std::vector<const Block*> trace;
    // Bound on group runs, against programs that never end.
    u32 max_steps = 100000;

private:
    struct LaneRecord {
        LaneState state;
        std::unordered_map<const Inst*, Word> values;
        const Block* current{};
        const Block* previous{};
        bool done{};
    };

    Word ArgOf(LaneRecord& lane, const Value& value) const;
    void RunBlock(const Block& block, std::span<LaneRecord*> group);
    void Execute(const Inst& inst, std::span<LaneRecord*> group);
    Word ExecuteLane(const Inst& inst, LaneRecord& lane, u32 lane_index, bool& known);
    bool ExecuteSubgroup(const Inst& inst, std::span<LaneRecord*> group);
    u32 LaneIndex(const LaneRecord& lane) const;

    std::vector<LaneRecord> lanes;
    u32 subgroup_size;
    std::map<std::pair<Attribute, u32>, std::vector<u32>> inputs;
    std::map<std::tuple<Attribute, u32, u32>, std::vector<u32>> vertex_inputs;
};

// Half-precision conversions (round to nearest even), for tests that build
// expected values.
u16 F32ToF16(f32 value);
f32 F16ToF32(u16 bits);

} // namespace Shader::IR::Test
