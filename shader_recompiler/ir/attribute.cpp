/*
 * Turns attribute and patch values into readable names and does bounded arithmetic on attributes.
 * Naming works on the numeric value: numbered groups get a prefix plus an offset, while system
 * values and tessellation levels index tables whose order must follow the enum values. Values that
 * fit no attribute group still get a printable placeholder.
 */
#include "shader_recompiler/ir/attribute.h"

#include <array>
#include <string_view>

#include "common/assert.h"

namespace Shader::IR {

namespace {

// Names of ClipDistance (64) to IsHelperInvocation (100).
constexpr std::array<std::string_view, 37> SYSTEM_VALUE_NAMES{
    "ClipDistance",
    "CullDistance",
    "RenderTargetIndex",
    "ViewportIndex",
    "VertexId",
    "PrimitiveId",
    "InstanceId",
    "IsFrontFace",
    "SampleIndex",
    "GlobalInvocationId",
    "WorkgroupId",
    "WorkgroupIndex",
    "LocalInvocationId",
    "LocalInvocationIndex",
    "FragCoord",
    "BaryCoordNoPersp",
    "BaryCoordNoPerspCentroid",
    "BaryCoordNoPerspSample",
    "BaryCoordSmooth",
    "BaryCoordSmoothCentroid",
    "BaryCoordSmoothSample",
    "BaryCoordPullModel",
    "InvocationId",
    "PatchVertices",
    "TessellationEvaluationPointU",
    "TessellationEvaluationPointV",
    "PackedHullInvocationInfo",
    "OffChipLdsBase",
    "TessFactorsBufferBase",
    "PointSize",
    "StencilRef",
    "SampleMask",
    "PackedAncillary",
    "SubgroupLtMask",
    "BaseVertex",
    "BaseInstance",
    "IsHelperInvocation",
};

// Indexed directly by the patch value, so entries 0 to 5 must stay in enum order.
constexpr std::array<std::string_view, 6> TESS_LEVEL_NAMES{
    "TessellationLodLeft",  "TessellationLodTop",       "TessellationLodRight",
    "TessellationLodBottom", "TessellationLodInteriorU", "TessellationLodInteriorV",
};

// The highest attribute that register arithmetic may reach (Param31).
constexpr s64 MAX_ARITHMETIC_ATTRIBUTE = 63;

} // namespace

std::string NameOf(Attribute attribute) {
    const u64 value = static_cast<u64>(attribute);
    if (value <= 7) {
        return fmt::format("RenderTarget{}", value);
    }
    if (attribute == Attribute::Depth) {
        return "Depth";
    }
    if (attribute == Attribute::Null) {
        return "Null";
    }
    if (IsPosition(attribute)) {
        // Subtracting the group's first value makes the printed number start at zero, as for Param
        // below.
        return fmt::format("Position{}", value - static_cast<u64>(Attribute::Position0));
    }
    if (IsParam(attribute)) {
        return fmt::format("Param{}", value - static_cast<u64>(Attribute::Param0));
    }
    const u64 first_system = static_cast<u64>(Attribute::ClipDistance);
    // The offset from ClipDistance is the table index: 68 gives 4, "VertexId", and 100 gives 36,
    // the last entry. 101 gives 37, which equals the table size and falls through to the reserved
    // text.
    if (value >= first_system && value - first_system < SYSTEM_VALUE_NAMES.size()) {
        return std::string{SYSTEM_VALUE_NAMES[value - first_system]};
    }
    return fmt::format("<reserved attribute {}>", value);
}

std::string NameOf(Patch patch) {
    const u64 value = static_cast<u64>(patch);
    if (value < TESS_LEVEL_NAMES.size()) {
        return std::string{TESS_LEVEL_NAMES[value]};
    }
    // Values from 6 upward are numbered by their generic patch index instead of the table.
    return fmt::format("Component{}", GenericPatchIndex(patch));
}

Attribute operator+(Attribute attribute, int num) {
    // The sum is signed and 64 bits wide, so a negative num can take it below zero, where the
    // check below sees it, instead of wrapping to a huge value.
    const s64 result = static_cast<s64>(attribute) + num;
    // 62 + 1 gives 63 and passes; 63 + 1 gives 64, which would already be the system value
    // ClipDistance.
    if (result > MAX_ARITHMETIC_ATTRIBUTE) {
        UNREACHABLE_MSG("Overflow on register arithmetic");
    }
    if (result < 0) {
        UNREACHABLE_MSG("Underflow on register arithmetic");
    }
    return static_cast<Attribute>(result);
}

} // namespace Shader::IR
