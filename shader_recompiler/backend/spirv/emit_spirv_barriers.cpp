/*
 * Emits one control barrier and two memory barriers, which share their semantics and differ in
 * scope, Workgroup or Device.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"

namespace Shader::Backend::SPIRV {
namespace {

constexpr u32 WorkgroupScope = 2;
constexpr u32 DeviceScope = 1;
constexpr u32 InvocationScope = 4;
// AcquireRelease | WorkgroupMemory.
constexpr u32 WorkgroupSemantics = 0x108;
// AcquireRelease | UniformMemory | WorkgroupMemory | AtomicCounterMemory | ImageMemory.
constexpr u32 AllMemorySemantics = 0xD48;

} // namespace

void EmitBarrier(EmitContext& ctx) {
    // Hull-stage invocations share their outputs, not workgroup memory.
    const bool hull = ctx.logical_stage == SwStage::TessellationControl;
    // Execution scope is Workgroup in both cases. For the hull stage only the memory operands
    // shrink, to Invocation scope with no semantics, leaving pure execution synchronisation.
    ctx.OpControlBarrier(ConstU32(ctx, WorkgroupScope),
                         ConstU32(ctx, hull ? InvocationScope : WorkgroupScope),
                         ConstU32(ctx, hull ? 0 : WorkgroupSemantics));
}

void EmitWorkgroupMemoryBarrier(EmitContext& ctx) {
    // SPIR-V wants scope and semantics as constant ids, hence the ConstU32 calls.
    ctx.OpMemoryBarrier(ConstU32(ctx, WorkgroupScope), ConstU32(ctx, AllMemorySemantics));
}

void EmitDeviceMemoryBarrier(EmitContext& ctx) {
    ctx.OpMemoryBarrier(ConstU32(ctx, DeviceScope), ConstU32(ctx, AllMemorySemantics));
}

} // namespace Shader::Backend::SPIRV
