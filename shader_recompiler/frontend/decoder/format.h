#pragma once

#include <array>
#include <span>

#include "common/types.h"
#include "shader_recompiler/frontend/decoder/instruction.h"

namespace Shader::Gcn {

// One row of an encoding's format table. A row whose source or destination
// type is Undefined is incomplete: the decoder refuses such an instruction.
struct InstFormat {
    u32 inst_class{};
    InstCategory category{};
    u32 src_count{};
    u32 dst_count{};
    ScalarType src_type{};
    ScalarType dst_type{};

    bool IsComplete() const {
        return src_type != ScalarType::Undefined && dst_type != ScalarType::Undefined;
    }
    bool operator==(const InstFormat&) const = default;
};

// The whole table of an encoding, indexed by the op number within the encoding
// (for VOP3 the VOP3 opcode-space number). Fatal for an encoding without one.
std::span<const InstFormat> InstructionFormatTable(InstEncoding encoding);

// Row `index` of the encoding's table; an index past the table gives an
// incomplete (all-zero) row rather than reading beyond it.
InstFormat InstructionFormat(InstEncoding encoding, u32 index);

} // namespace Shader::Gcn
