/*
 * Emits SPIR-V atomic instructions on shared memory, buffers and storage images. The
 * read-modify-write emitters first build a pointer to the element, then call a module member
 * function chosen by the caller through AtomicOp, whose five ids are result type, pointer, scope,
 * semantics and value. The id they return holds the value that memory had before the operation.
 * Float minimum and maximum use a native instruction when the profile has one, and otherwise
 * branch between two integer atomics on the same bits. Increments, decrements and
 * compare-exchanges take a different operand list, so they call their instruction directly.
 */
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"

namespace Shader::Backend::SPIRV {
namespace {

using AtomicOp = Id (SpvAsm::Module::*)(Id, Id, Id, Id, Id);

// Relaxed atomics at Device scope; ordering comes from the barriers.
Id DeviceScope(EmitContext& ctx) {
    // SPIR-V takes the scope as the id of a constant, not as a literal, so the enum value has to
    // become a constant first.
    return ConstU32(ctx, static_cast<u32>(spv::Scope::Device));
}

// The width passed to SharedElementPointer must match the result type, because SPIR-V requires an
// atomic's result type to equal the type its pointer refers to. The zero operand is the relaxed
// memory semantics.
Id SharedAtomicU32(EmitContext& ctx, Id address, Id value, AtomicOp op) {
    const Id pointer = SharedElementPointer(ctx, address, 32);
    return (ctx.*op)(ctx.u32_types[0], pointer, DeviceScope(ctx), ctx.u32_zero, value);
}

// Same path as the 32-bit helper, with width 64 and u64_type changed together.
Id SharedAtomicU64(EmitContext& ctx, Id address, Id value, AtomicOp op) {
    const Id pointer = SharedElementPointer(ctx, address, 64);
    return (ctx.*op)(ctx.u64_type, pointer, DeviceScope(ctx), ctx.u32_zero, value);
}

// Builds a pointer to one 32-bit element. The address counts dwords, not bytes: offset_dwords is
// added to it unscaled and the sum is used directly as the element index.
Id BufferPointer32(EmitContext& ctx, u32 handle, Id address, bool is_float) {
    const BufferDefinition& buffer = ctx.buffers[handle];
    // The offset id is optional, and an invalid id must not reach OpIAdd. Without one, the address
    // is used as it came.
    if (buffer.offset_dwords.IsValid()) {
        address = ctx.OpIAdd(ctx.u32_types[0], address, buffer.offset_dwords);
    }
    // The view decides the pointee type, so is_float here has to agree with the result type the
    // caller gives the atomic.
    const auto& [variable, pointer_type] = is_float ? buffer.f32_view : buffer.u32_view;
    return ctx.OpAccessChain(pointer_type, variable, ctx.u32_zero, address);
}

// The is_float flag switches both the pointer view and the result type, which keeps the two in
// step. Only the native float path sets it; the integer fallback for floats leaves it false and
// passes raw bits.
Id BufferAtomicU32(EmitContext& ctx, u32 handle, Id address, Id value, AtomicOp op,
                   bool is_float = false) {
    const Id pointer = BufferPointer32(ctx, handle, address, is_float);
    const Id type = is_float ? ctx.f32_types[0] : ctx.u32_types[0];
    return (ctx.*op)(type, pointer, DeviceScope(ctx), ctx.u32_zero, value);
}

// Here the address counts qwords, so the offset added is offset_qwords. The index arithmetic
// itself stays 32-bit even though the element is 64-bit.
Id BufferAtomicU64(EmitContext& ctx, u32 handle, Id address, Id value, AtomicOp op) {
    const BufferDefinition& buffer = ctx.buffers[handle];
    if (buffer.offset_qwords.IsValid()) {
        address = ctx.OpIAdd(ctx.u32_types[0], address, buffer.offset_qwords);
    }
    const auto& [variable, pointer_type] = buffer.u64_view;
    const Id pointer = ctx.OpAccessChain(pointer_type, variable, ctx.u32_zero, address);
    return (ctx.*op)(ctx.u64_type, pointer, DeviceScope(ctx), ctx.u32_zero, value);
}

Id ImagePointer(EmitContext& ctx, u32 handle, Id coords, Id pointer_type) {
    // Only the low 16 bits of the handle select the image, so 0x00020003 uses entry 3; buffers are
    // indexed by the whole handle instead. The last operand is the sample number, which SPIR-V
    // requires to be 0 for an image that is not multisampled.
    return ctx.OpImageTexelPointer(pointer_type, ctx.images[handle & 0xFFFF].id, coords,
                                   ctx.u32_zero);
}

// Also serves the float fallback, which passes the float's bits as the value and accesses the
// texel through the same u32 pointer type.
Id ImageAtomicU32(EmitContext& ctx, u32 handle, Id coords, Id value, AtomicOp op) {
    const Id pointer = ImagePointer(ctx, handle, coords, ctx.image_u32_pointer);
    return (ctx.*op)(ctx.u32_types[0], pointer, DeviceScope(ctx), ctx.u32_zero, value);
}

// Float min/max through integer atomics: non-negative floats order like
// signed integers, negative ones in reverse like unsigned integers. Only the
// atomic that matches the value's sign runs, in its own block.
template <typename IntegerAtomic>
Id FloatMinMaxBySign(EmitContext& ctx, Id value, AtomicOp non_negative, AtomicOp negative,
                     const IntegerAtomic& atomic) {
    const Id u32 = ctx.u32_types[0];
    const Id bits = ctx.OpBitcast(u32, value);
    // Testing the sign bit rather than comparing with 0.0 sends -0.0 (0x80000000) to the negative
    // branch. In the other branch it would be the smallest signed integer, and a signed minimum
    // would let it replace a stored -1.0.
    const Id sign = ctx.OpBitFieldUExtract(u32, bits, ConstU32(ctx, 31u), ctx.u32_one);
    const Id is_negative = ctx.OpINotEqual(ctx.bool_types[0], sign, ctx.u32_zero);
    const Id positive_label = ctx.OpLabel();
    const Id negative_label = ctx.OpLabel();
    const Id merge_label = ctx.OpLabel();
    // SPIR-V requires the merge instruction to stand directly before the conditional branch, so
    // nothing may be emitted between these two calls.
    ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(is_negative, negative_label, positive_label);
    ctx.AddLabel(positive_label);
    // The callback builds its pointer inside the branch, so each block defines the ids it uses. It
    // must not open a block of its own, since the phi below names positive_label and
    // negative_label as the direct predecessors of the merge block.
    const Id positive_old = atomic(bits, non_negative);
    ctx.OpBranch(merge_label);
    ctx.AddLabel(negative_label);
    const Id negative_old = atomic(bits, negative);
    ctx.OpBranch(merge_label);
    // Later code is emitted into the merge block, so current_label has to follow.
    ctx.current_label = ctx.AddLabel(merge_label);
    // A phi must come before the other instructions of its block. It picks the old value from
    // whichever branch ran, still as integer bits, and the bitcast then turns it back into a
    // float.
    const Id old = ctx.OpPhi(u32, positive_old, positive_label, negative_old, negative_label);
    return ctx.OpBitcast(ctx.f32_types[0], old);
}

} // namespace

// Each use defines a 32-bit and a 64-bit emitter that differ only in the helper they call. The
// name is pasted into the function name, and op must be a module member with the AtomicOp
// signature.
#define SHARED_ATOMIC(name, op)                                                                    \
    Id EmitSharedAtomic##name##32(EmitContext& ctx, Id address, Id value) {                        \
        return SharedAtomicU32(ctx, address, value, &SpvAsm::Module::op);                          \
    }                                                                                              \
    Id EmitSharedAtomic##name##64(EmitContext& ctx, Id address, Id value) {                        \
        return SharedAtomicU64(ctx, address, value, &SpvAsm::Module::op);                          \
    }
// Signedness lies in the opcode, not in the type: SMin and UMin both work on the unsigned u32 and
// u64 types.
SHARED_ATOMIC(IAdd, OpAtomicIAdd)
SHARED_ATOMIC(ISub, OpAtomicISub)
SHARED_ATOMIC(SMin, OpAtomicSMin)
SHARED_ATOMIC(UMin, OpAtomicUMin)
SHARED_ATOMIC(SMax, OpAtomicSMax)
SHARED_ATOMIC(UMax, OpAtomicUMax)
SHARED_ATOMIC(And, OpAtomicAnd)
SHARED_ATOMIC(Or, OpAtomicOr)
SHARED_ATOMIC(Xor, OpAtomicXor)
#undef SHARED_ATOMIC

Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id compare) {
    // Compare-exchange takes two semantics operands, for the equal and the unequal case, and then
    // the new value before the comparator. Memory changes only if it held compare; the old value
    // is returned either way, so a caller detects success by comparing the result with compare.
    const Id pointer = SharedElementPointer(ctx, address, 32);
    return ctx.OpAtomicCompareExchange(ctx.u32_types[0], pointer, DeviceScope(ctx), ctx.u32_zero,
                                       ctx.u32_zero, value, compare);
}
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id compare) {
    const Id pointer = SharedElementPointer(ctx, address, 64);
    return ctx.OpAtomicCompareExchange(ctx.u64_type, pointer, DeviceScope(ctx), ctx.u32_zero,
                                       ctx.u32_zero, value, compare);
}
Id EmitSharedAtomicInc32(EmitContext& ctx, Id address) {
    // Increment has no value operand and so does not fit AtomicOp. The sum wraps, taking
    // 0xFFFFFFFF to 0.
    return ctx.OpAtomicIIncrement(ctx.u32_types[0], SharedElementPointer(ctx, address, 32), DeviceScope(ctx), ctx.u32_zero);
}
Id EmitSharedAtomicInc64(EmitContext& ctx, Id address) {
    return ctx.OpAtomicIIncrement(ctx.u64_type, SharedElementPointer(ctx, address, 64), DeviceScope(ctx), ctx.u32_zero);
}
Id EmitSharedAtomicDec32(EmitContext& ctx, Id address) {
    // Wraps the other way, from 0 to 0xFFFFFFFF.
    return ctx.OpAtomicIDecrement(ctx.u32_types[0], SharedElementPointer(ctx, address, 32), DeviceScope(ctx), ctx.u32_zero);
}
Id EmitSharedAtomicDec64(EmitContext& ctx, Id address) {
    return ctx.OpAtomicIDecrement(ctx.u64_type, SharedElementPointer(ctx, address, 64), DeviceScope(ctx), ctx.u32_zero);
}

// The unnamed IR::Inst parameter is part of the emitter signature but plays no part in the code
// produced.
#define BUFFER_ATOMIC32(name, op)                                                                  \
    Id EmitBufferAtomic##name##32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) { \
        return BufferAtomicU32(ctx, handle, address, value, &SpvAsm::Module::op);                  \
    }
#define BUFFER_ATOMIC64(name, op)                                                                  \
    Id EmitBufferAtomic##name##64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) { \
        return BufferAtomicU64(ctx, handle, address, value, &SpvAsm::Module::op);                  \
    }
// 64-bit forms are defined just for IAdd and the integer minimum and maximum operations.
BUFFER_ATOMIC32(IAdd, OpAtomicIAdd)
BUFFER_ATOMIC64(IAdd, OpAtomicIAdd)
BUFFER_ATOMIC32(ISub, OpAtomicISub)
BUFFER_ATOMIC32(SMin, OpAtomicSMin)
BUFFER_ATOMIC64(SMin, OpAtomicSMin)
BUFFER_ATOMIC32(UMin, OpAtomicUMin)
BUFFER_ATOMIC64(UMin, OpAtomicUMin)
BUFFER_ATOMIC32(SMax, OpAtomicSMax)
BUFFER_ATOMIC64(SMax, OpAtomicSMax)
BUFFER_ATOMIC32(UMax, OpAtomicUMax)
BUFFER_ATOMIC64(UMax, OpAtomicUMax)
BUFFER_ATOMIC32(And, OpAtomicAnd)
BUFFER_ATOMIC32(Or, OpAtomicOr)
BUFFER_ATOMIC32(Xor, OpAtomicXor)
BUFFER_ATOMIC32(Swap, OpAtomicExchange)
#undef BUFFER_ATOMIC32
#undef BUFFER_ATOMIC64

namespace {
// The native instruction goes through the float view; the fallback goes through the u32 view with
// the value's bits. The fallback splits the current block, so code emitted after this call may
// land in a different block from code emitted before it.
Id BufferFloatMinMax(EmitContext& ctx, u32 handle, Id address, Id value, AtomicOp native,
                     AtomicOp non_negative, AtomicOp negative) {
    if (ctx.profile.supports_buffer_fp32_atomic_min_max) {
        return BufferAtomicU32(ctx, handle, address, value, native, true);
    }
    return FloatMinMaxBySign(ctx, value, non_negative, negative, [&](Id bits, AtomicOp op) {
        return BufferAtomicU32(ctx, handle, address, bits, op);
    });
}
Id ImageFloatMinMax(EmitContext& ctx, u32 handle, Id coords, Id value, AtomicOp native,
                    AtomicOp non_negative, AtomicOp negative) {
    if (ctx.profile.supports_image_fp32_atomic_min_max) {
        // The native atomic returns a float, so the pointer type must be the f32 one, not the u32
        // one that ImageAtomicU32 uses.
        const Id pointer = ImagePointer(ctx, handle, coords, ctx.image_f32_pointer);
        return (ctx.*native)(ctx.f32_types[0], pointer, DeviceScope(ctx), ctx.u32_zero, value);
    }
    return FloatMinMaxBySign(ctx, value, non_negative, negative, [&](Id bits, AtomicOp op) {
        return ImageAtomicU32(ctx, handle, coords, bits, op);
    });
}
} // namespace

Id EmitBufferAtomicFMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferFloatMinMax(ctx, handle, address, value, &SpvAsm::Module::OpAtomicFMinEXT,
                             &SpvAsm::Module::OpAtomicSMin, &SpvAsm::Module::OpAtomicUMax);
}
// Mirror of the minimum. For the value -1.0 (0xBF800000) against a stored -2.0 (0xC0000000), the
// unsigned minimum keeps 0xBF800000, and a stored non-negative float is smaller still and stays.
Id EmitBufferAtomicFMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferFloatMinMax(ctx, handle, address, value, &SpvAsm::Module::OpAtomicFMaxEXT,
                             &SpvAsm::Module::OpAtomicSMax, &SpvAsm::Module::OpAtomicUMin);
}
Id EmitBufferAtomicInc32(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return ctx.OpAtomicIIncrement(ctx.u32_types[0], BufferPointer32(ctx, handle, address, false),
                                  DeviceScope(ctx), ctx.u32_zero);
}
Id EmitBufferAtomicDec32(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return ctx.OpAtomicIDecrement(ctx.u32_types[0], BufferPointer32(ctx, handle, address, false),
                                  DeviceScope(ctx), ctx.u32_zero);
}
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value, Id compare) {
    return ctx.OpAtomicCompareExchange(ctx.u32_types[0], BufferPointer32(ctx, handle, address, false),
                                       DeviceScope(ctx), ctx.u32_zero, ctx.u32_zero, value, compare);
}
// SPIR-V compare-exchange works on integers, so the floats are exchanged as bits. Equality is
// therefore bitwise: 0.0 and -0.0 do not match, while a NaN matches an identical NaN pattern.
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value, Id compare) {
    const Id u32 = ctx.u32_types[0];
    const Id old = ctx.OpAtomicCompareExchange(u32, BufferPointer32(ctx, handle, address, false),
                                               DeviceScope(ctx), ctx.u32_zero, ctx.u32_zero,
                                               ctx.OpBitcast(u32, value), ctx.OpBitcast(u32, compare));
    return ctx.OpBitcast(ctx.f32_types[0], old);
}

#define IMAGE_ATOMIC(name, op)                                                                     \
    Id EmitImageAtomic##name##32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {   \
        return ImageAtomicU32(ctx, handle, coords, value, &SpvAsm::Module::op);                    \
    }
// Image forms are 32-bit throughout.
IMAGE_ATOMIC(IAdd, OpAtomicIAdd)
IMAGE_ATOMIC(SMin, OpAtomicSMin)
IMAGE_ATOMIC(UMin, OpAtomicUMin)
IMAGE_ATOMIC(SMax, OpAtomicSMax)
IMAGE_ATOMIC(UMax, OpAtomicUMax)
IMAGE_ATOMIC(And, OpAtomicAnd)
IMAGE_ATOMIC(Or, OpAtomicOr)
IMAGE_ATOMIC(Xor, OpAtomicXor)
IMAGE_ATOMIC(Exchange, OpAtomicExchange)
#undef IMAGE_ATOMIC

Id EmitImageAtomicFMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageFloatMinMax(ctx, handle, coords, value, &SpvAsm::Module::OpAtomicFMaxEXT,
                            &SpvAsm::Module::OpAtomicSMax, &SpvAsm::Module::OpAtomicUMin);
}
Id EmitImageAtomicFMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageFloatMinMax(ctx, handle, coords, value, &SpvAsm::Module::OpAtomicFMinEXT,
                            &SpvAsm::Module::OpAtomicSMin, &SpvAsm::Module::OpAtomicUMax);
}
// Needs the u32 texel pointer because the exchange yields u32; value and compare are passed on as
// integers, with no bitcast.
Id EmitImageAtomicCmpSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value, Id compare) {
    const Id pointer = ImagePointer(ctx, handle, coords, ctx.image_u32_pointer);
    return ctx.OpAtomicCompareExchange(ctx.u32_types[0], pointer, DeviceScope(ctx), ctx.u32_zero,
                                       ctx.u32_zero, value, compare);
}

void EmitImageAtomicInc32(EmitContext&, IR::Inst*, u32, Id, Id) { UNREACHABLE_MSG("SPIR-V Instruction"); }
void EmitImageAtomicDec32(EmitContext&, IR::Inst*, u32, Id, Id) { UNREACHABLE_MSG("SPIR-V Instruction"); }
void EmitDataAppend(EmitContext&, Id, Id) { UNREACHABLE_MSG("SPIR-V Instruction"); }
void EmitDataConsume(EmitContext&, Id, Id) { UNREACHABLE_MSG("SPIR-V Instruction"); }

} // namespace Shader::Backend::SPIRV
