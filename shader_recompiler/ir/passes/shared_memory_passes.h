#pragma once

#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/ir/type.h"

namespace Shader {
struct Profile;
struct RuntimeInfo;
} // namespace Shader

// Adapt a compute program's workgroup memory to what the device offers.
namespace Shader::Optimization {

enum class SharedAccess { None, Load, Write, Atomic };

/// What a shared memory instruction does, and its width in bits (0 for none).
SharedAccess SharedAccessKind(IR::Opcode op);
u32 SharedAccessBits(IR::Opcode op);

/// The access widths of every shared memory operation (U16, U32, U64 bits).
IR::Type CalculateSharedMemoryTypes(IR::Program& program);

/// U64 when a 64-bit shared atomic occurs, else no bits.
IR::Type CalculateSpecialSharedAtomicTypes(IR::Program& program);

/// Without explicit workgroup layouts: 16-bit accesses become 32-bit ones,
/// and 64-bit ones too when no 64-bit atomic needs the wide view.
void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile);

/// Moves shared memory into a storage buffer, one region per workgroup, when
/// the device cannot hold it or cannot alias the widths in use.
void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info,
                               const Profile& profile);

/// Inserts workgroup barriers between conflicting shared accesses of
/// single-wave workgroups, on devices that ask for them.
void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime_info,
                             const Profile& profile);

} // namespace Shader::Optimization
