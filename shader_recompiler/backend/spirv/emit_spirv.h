#pragma once

#include <vector>

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::IR {
class Inst;
struct Program;
} // namespace Shader::IR

namespace Shader::Backend::SPIRV {

// Emits one IR instruction into the open block of `ctx` and stores its
// result Id in the instruction's definition slot.
void EmitInst(EmitContext& ctx, IR::Inst* inst);

// The words of one SPIR-V module for a finished program: its entry function
// from the structured syntax list, the entry point with the stage's modes,
// the capabilities and extensions the shader and the device call for, and
// the float controls of the guest's float-mode fields. Advances `bindings`.
// May run on several threads at once for different programs; the only state
// shared between calls is the once-per-process warnings.
std::vector<u32> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                           const IR::Program& program, Bindings& bindings);

// Opcodes whose instructions need a declaration that no usage flag of the
// shader's facts stands for.
struct ExtraUsage {
    bool group_vote = false;  // OpGroupNonUniformAny
    bool debug_print = false; // the NonSemantic.DebugPrintf import
};

// The entry point over the context's interfaces, with the execution model
// and modes of the shader's logical stage, on the finished function `main`.
void DefineEntryPoint(EmitContext& ctx, Id main);

// The capabilities and extensions that the shader's facts, `extra` and the
// device's profile call for.
void SetupCapabilities(EmitContext& ctx, const ExtraUsage& extra);

// The geometry stage's input mode for the guest's primitive-type code; fatal
// for a code a geometry stage cannot receive.
spv::ExecutionMode GetInputPrimitiveType(u32 primitive);

} // namespace Shader::Backend::SPIRV
