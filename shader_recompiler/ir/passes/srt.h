#pragma once

#include <map>
#include <unordered_map>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Optimization {

// Value numbers of the flattening pass: equal numbers mean the same dword of
// guest memory, read the same way. Lives for one run of the pass.
class SrtGvnTable {
public:
    u32 GetValueNumber(IR::Value value);
    u32 ComputeInstValueNumber(IR::Inst* inst);

private:
    using InstVector = boost::container::small_vector<u32, 8>;
    struct HashInstVector {
        size_t operator()(const InstVector& key) const;
    };

    std::unordered_map<IR::Value, u32> value_ids;
    u32 next_number{};
    std::unordered_map<InstVector, u32, HashInstVector> inst_ids;
};

// The flattening pass's working record for one program.
struct PassInfo {
    // Offsets of one pointer: immediates first in ascending order, then
    // computed offsets in block and instruction order.
    struct PointerListCompare {
        bool operator()(const IR::Value& a, const IR::Value& b) const;
    };
    using PointerOffsets = std::map<IR::Value, IR::Inst*, PointerListCompare>;

    SrtGvnTable gvn_table;
    // Value number -> the first read entered with it.
    std::unordered_map<u32, IR::Inst*> canonical_reads;
    // The canonical producer of a pointer's low dword -> its reads by offset.
    std::unordered_map<IR::Inst*, PointerOffsets> pointer_uses;
    // Root pointers by the user-data register of their low dword.
    boost::container::small_flat_map<IR::ScalarReg, IR::Inst*, 1> srt_roots;
    u16 next_flat_slot{};

    // The canonical read of `inst`'s value number, entered when absent.
    IR::Inst* CanonicalOf(IR::Inst* inst);
};

} // namespace Shader::Optimization
