/*
 * Emits loads and stores of 16, 32 and 64-bit elements in workgroup shared memory. The load and
 * write functions all go through SharedElementPointer, which turns a byte address into a typed
 * element pointer.
 */
#include <bit>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"

namespace Shader::Backend::SPIRV {

// The shift is log2 of the element size in bytes, and the low address bits are dropped: byte
// address 13 gives 32-bit element 3.
Id SharedElementPointer(EmitContext& ctx, Id address, u32 bits) {
    Id variable;
    Id pointer_type;
    u32 shift = 0;
    switch (bits) {
    case 16:
        variable = ctx.shared_memory_u16;
        pointer_type = ctx.shared_u16_pointer;
        shift = 1;
        break;
    case 32:
        variable = ctx.shared_memory_u32;
        pointer_type = ctx.shared_u32_pointer;
        shift = 2;
        break;
    case 64:
        variable = ctx.shared_memory_u64;
        pointer_type = ctx.shared_u64_pointer;
        shift = 3;
        break;
    default:
        UNREACHABLE_MSG("Shared memory element of {} bits", bits);
    }
    const Id index = ctx.OpShiftRightLogical(ctx.u32_types[0], address, ConstU32(ctx, shift));
    // With several element types the views are blocks over one aliased array.
    if (std::popcount(static_cast<u32>(ctx.info.shared_types)) > 1) {
        // The extra zero selects the block's only array member; the chain's depth has to match how
        // the variable was declared.
        return ctx.OpAccessChain(pointer_type, variable, ctx.u32_zero, index);
    }
    return ctx.OpAccessChain(pointer_type, variable, index);
}

Id EmitLoadSharedU16(EmitContext& ctx, Id address) {
    // The result stays a 16-bit value, so code that needs 32 bits must widen it.
    return ctx.OpLoad(ctx.u16_type, SharedElementPointer(ctx, address, 16));
}
Id EmitLoadSharedU32(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.u32_types[0], SharedElementPointer(ctx, address, 32));
}
Id EmitLoadSharedU64(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.u64_type, SharedElementPointer(ctx, address, 64));
}
void EmitWriteSharedU16(EmitContext& ctx, Id address, Id value) {
    // The value must already have the 16-bit type, as OpStore does no conversion.
    ctx.OpStore(SharedElementPointer(ctx, address, 16), value);
}
void EmitWriteSharedU32(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedElementPointer(ctx, address, 32), value);
}
void EmitWriteSharedU64(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedElementPointer(ctx, address, 64), value);
}

} // namespace Shader::Backend::SPIRV
