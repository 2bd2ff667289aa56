/*
 * Numbers the shader outputs, stage parameters, system values and tessellation patch components
 * that IR instructions name, and sorts them by range. The range tests and the generic patch index
 * work on the enumerators' numeric values, so the numbering is part of the contract and not just a
 * list. Through the fmt formatters, which go by way of NameOf, both kinds of value can be put
 * straight into dumps and messages.
 */
#pragma once

#include <string>

#include <fmt/format.h>

#include "common/types.h"

namespace Shader::IR {

// The groups leave gaps: 10, 11 and 16-31 have no enumerator, so a cast from an arbitrary number
// below Max need not give a named attribute.
enum class Attribute : u64 {
    // Fragment shader outputs.
    RenderTarget0 = 0,
    RenderTarget1 = 1,
    RenderTarget2 = 2,
    RenderTarget3 = 3,
    RenderTarget4 = 4,
    RenderTarget5 = 5,
    RenderTarget6 = 6,
    RenderTarget7 = 7,
    Depth = 8,
    Null = 9,
    // Vertex shader position exports.
    Position0 = 12,
    Position1 = 13,
    Position2 = 14,
    Position3 = 15,
    // Generic parameters between stages.
    Param0 = 32,
    Param1 = 33,
    Param2 = 34,
    Param3 = 35,
    Param4 = 36,
    Param5 = 37,
    Param6 = 38,
    Param7 = 39,
    Param8 = 40,
    Param9 = 41,
    Param10 = 42,
    Param11 = 43,
    Param12 = 44,
    Param13 = 45,
    Param14 = 46,
    Param15 = 47,
    Param16 = 48,
    Param17 = 49,
    Param18 = 50,
    Param19 = 51,
    Param20 = 52,
    Param21 = 53,
    Param22 = 54,
    Param23 = 55,
    Param24 = 56,
    Param25 = 57,
    Param26 = 58,
    Param27 = 59,
    Param28 = 60,
    Param29 = 61,
    Param30 = 62,
    Param31 = 63,
    // System values.
    ClipDistance = 64,
    CullDistance = 65,
    RenderTargetIndex = 66,
    ViewportIndex = 67,
    VertexId = 68,
    PrimitiveId = 69,
    InstanceId = 70,
    IsFrontFace = 71,
    SampleIndex = 72,
    GlobalInvocationId = 73,
    WorkgroupId = 74,
    WorkgroupIndex = 75,
    LocalInvocationId = 76,
    LocalInvocationIndex = 77,
    FragCoord = 78,
    BaryCoordNoPersp = 79,
    BaryCoordNoPerspCentroid = 80,
    BaryCoordNoPerspSample = 81,
    BaryCoordSmooth = 82,
    BaryCoordSmoothCentroid = 83,
    BaryCoordSmoothSample = 84,
    BaryCoordPullModel = 85,
    InvocationId = 86,
    PatchVertices = 87,
    TessellationEvaluationPointU = 88,
    TessellationEvaluationPointV = 89,
    PackedHullInvocationInfo = 90,
    OffChipLdsBase = 91,
    TessFactorsBufferBase = 92,
    PointSize = 93,
    StencilRef = 94,
    SampleMask = 95,
    PackedAncillary = 96,
    SubgroupLtMask = 97,
    BaseVertex = 98,
    BaseInstance = 99,
    IsHelperInvocation = 100,
    // Follows the last value and so is 101; a new attribute goes above this line, or tables sized
    // by NUM_ATTRIBUTES would be too short for it.
    Max,
};

/// Number of attribute values that a per-attribute table needs (0-100).
inline constexpr size_t NUM_ATTRIBUTES = static_cast<size_t>(Attribute::Max);

enum class Patch : u64 {
    TessellationLodLeft = 0,
    TessellationLodTop = 1,
    TessellationLodRight = 2,
    TessellationLodBottom = 3,
    TessellationLodInteriorU = 4,
    TessellationLodInteriorV = 5,
    // From here on: generic patch components, value - 6.
    Component0 = 6,
};

constexpr bool IsPosition(Attribute attribute) {
    return attribute >= Attribute::Position0 && attribute <= Attribute::Position3;
}

// Holds for 32 to 63; subtracting Param0 from such a value gives the parameter number, e.g. 37 -
// 32 = 5.
constexpr bool IsParam(Attribute attribute) {
    return attribute >= Attribute::Param0 && attribute <= Attribute::Param31;
}

// There is no upper bound: every value from 6 up counts as generic.
constexpr bool IsGeneric(Patch patch) {
    return patch >= Patch::Component0;
}

// The patch must pass IsGeneric, since a lower value would wrap around in the unsigned
// subtraction; value 9 gives index 3.
constexpr u32 GenericPatchIndex(Patch patch) {
    return static_cast<u32>(static_cast<u64>(patch) - static_cast<u64>(Patch::Component0));
}

std::string NameOf(Attribute attribute);
std::string NameOf(Patch patch);

/// Moves an attribute by `num`; the result must stay within 0-63 (the
/// attributes below ClipDistance), anything else is fatal.
Attribute operator+(Attribute attribute, int num);

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Attribute> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Attribute attribute, FormatContext& ctx) const {
        // The name stays in a local because the base formatter reads it through a string_view.
        const std::string name = Shader::IR::NameOf(attribute);
        return fmt::formatter<std::string_view>::format(name, ctx);
    }
};

template <>
struct fmt::formatter<Shader::IR::Patch> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Patch patch, FormatContext& ctx) const {
        const std::string name = Shader::IR::NameOf(patch);
        return fmt::formatter<std::string_view>::format(name, ctx);
    }
};
