#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"

namespace Shader {
struct Info;
struct RuntimeInfo;
} // namespace Shader

// Hull and domain stages exchange their data through the LDS at offsets from
// the tessellation constants; the host has control point attributes and
// patch constants instead.
namespace Shader::Optimization {

/// The LDS region an access touches, kept in the low flags word of the LDS
/// instruction.
enum class AttributeRegionKind : u32 {
    InputControlPoint = 0,
    OutputControlPoint = 1,
    PatchConstant = 2,
};

/// Where the tessellation constants' descriptor lives: at table dword
/// `dword_offset` of the pointer in user-data registers `ptr_reg`, `ptr_reg` + 1,
/// or in the user-data registers from `dword_offset` when `ptr_reg` is 104.
struct TessConstantSharpLocation {
    u32 ptr_reg;
    u32 dword_offset;

    bool operator==(const TessConstantSharpLocation&) const = default;
};

/// The descriptor location a ReadConstBuffer reads through, or none.
std::optional<TessConstantSharpLocation> FindTessConstantSharp(IR::Inst* read);

/// Marks the LDS accesses whose addresses a region offset reaches.
class TessConstantUseWalker {
public:
    void MarkTessAttributeUsers(IR::Inst* read, AttributeRegionKind kind);
    void WalkUsersOfTessConstantHelper(IR::Use use, u32 kind, bool ambiguous);

private:
    struct PhiVisit {
        u32 walk_id;
        u16 operand;
    };
    std::unordered_map<const IR::Inst*, PhiVisit> phi_visits;
    u32 walk_id = 1;
};

/// Finds and reads the tessellation constants, bakes them into the program
/// and the RuntimeInfo, marks the LDS regions and folds the addresses.
void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info);

/// The region kind the transforms act on (the pass-through hull's single
/// output control point is stored as patch constants).
u32 GetAttributeRegionKind(IR::Inst* lds_inst, const Info& info, const RuntimeInfo& runtime_info);

/// Address helpers: whether a value is a known multiple of the stride, and
/// an address with such addends dropped (the same modulo the stride).
bool IsDivisibleByStride(IR::Value value, u32 stride);
bool TryOptimizeAddendInModulo(IR::Value value, u32 stride, std::vector<IR::U32>& kept);
IR::U32 TryOptimizeAddressModulo(IR::U32 address, u32 stride, IR::IREmitter& ir);

/// Reads the control point attribute at an LDS byte address: of the hull's
/// output control points when `read_output`, else of the input ones.
IR::F32 ReadTessControlPointAttribute(IR::U32 address, u32 stride, IR::IREmitter& ir,
                                      u32 extra_offset, bool read_output);

/// Rewrites a hull program's LDS accesses and factor stores.
void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info);

/// Rewrites a domain program's LDS loads into control point and patch reads.
void DomainShaderTransform(const IR::Program& program, const RuntimeInfo& runtime_info);

} // namespace Shader::Optimization
