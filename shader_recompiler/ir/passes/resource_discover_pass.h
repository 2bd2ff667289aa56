#pragma once

#include <array>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"
#include "shader_recompiler/records/info.h"

namespace Shader {
struct Profile;
namespace IR {
class Block;
class Inst;
struct Program;
} // namespace IR
} // namespace Shader

namespace Shader::Optimization {

// One descriptor as the shader builds it: the IR value of every dword, and
// the guest's run-time modification of it when one of the known patterns was
// found (the values are then those before the modification).
struct SharpReference {
    std::array<IR::Value, 8> dwords{};
    u32 num_dwords{};
    SharpPatch pattern{SharpPatch::None};
    // StrideOr: the bits ORed into dword 1.
    u32 pattern_bits{};
    // DisableAnisoLod0: the image dword whose mip levels the guest tests.
    IR::Value pattern_value{};
};

// One resource-using instruction with its descriptors.
struct ResourceDiscovery {
    IR::Inst* inst{};
    SharpReference sharp;   // buffer or image; empty for GDS accesses
    SharpReference sampler; // ImageSampleRaw only
};

using ResourceDiscoveries = boost::container::small_vector<ResourceDiscovery, 32>;

// Finds every instruction that uses a resource descriptor, traces the
// descriptor dwords to their sources and marks the constant-buffer reads that
// supply them. Changes no operand.
ResourceDiscoveries ResourceDiscoverPass(IR::Program& program, const Profile& profile);

// The resource uses: buffer accesses (with ReadConstBuffer), image accesses
// and accesses of the global data share.
bool IsBufferOpcode(IR::Opcode op);
bool IsImageOpcode(IR::Opcode op);
bool IsGdsAccess(const IR::Inst& inst);

void DiscoverBufferSharp(IR::Block& block, IR::Inst& inst, ResourceDiscoveries& discoveries);
void DiscoverImageSharp(IR::Block& block, IR::Inst& inst, ResourceDiscoveries& discoveries);

// The pattern tests: the replacement value(s) and whether the pattern holds
// (the input unchanged when it does not).
std::pair<IR::Value, u32> CheckStridePatchPattern(const IR::Value& dword1, bool& found);
IR::Value CheckInlineCbufPattern(const IR::Value& dword0, bool& found);
std::pair<IR::Value, IR::Value> CheckCubeTo2DArrayPattern(const IR::Value& dword3,
                                                          const IR::Value& dword4, bool& found);
IR::Value CheckForceClampToWrapPattern(const IR::Value& dword0, bool& found);
IR::Value CheckForceClampToLastTexelPattern(const IR::Value& dword0, bool& found);
IR::Value CheckClearAnisoRatioAndThresholdPattern(const IR::Value& dword0, bool& found);
std::pair<IR::Value, IR::Value> CheckDisableAnisoLod0Pattern(const IR::Value& dword0,
                                                             bool& found);

// Checks that every dword comes from constant memory or user data, and marks
// the ReadConstBuffer sources as descriptor sources.
void MarkReadConstBufferSharpSources(const SharpReference& sharp);

} // namespace Shader::Optimization
