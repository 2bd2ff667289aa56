/*
 * Builds small SPIR-V modules, one for each family of instructions, and returns them as word
 * vectors for the assembler's tests. Builder adds a shared set of types and constants to the
 * assembler module, along with helpers for buffers, inputs and the main function. A typical
 * builder adds capabilities, declares types and globals, opens main, emits the body, adds
 * execution modes and then assembles. Many builders collect their results in a list and fold them
 * into one stored value, so that each result has a use. BuildFamilyModules gathers the modules
 * under names, and the three builders after it take parameters and can be called on their own.
 */
#include "tests/shader_recompiler/spirv_asm/spirv_asm_modules.h"

#include <algorithm>
#include <unordered_map>

#include "shader_recompiler/spirv_asm/spirv_asm.h"

namespace SpvAsmTest {

namespace {

using SpvAsm::Id;
using spv::Capability;
using spv::Decoration;
using spv::StorageClass;

// What every test module shares; derives from the module like the backend's
// emit context does.
class Builder : public SpvAsm::Module {
public:
    // The version word keeps the major number in bits 16 to 23 and the minor in bits 8 to 15, so
    // the default is SPIR-V 1.6. The ids created here are shared by all builders, whatever stage
    // they target.
    explicit Builder(std::uint32_t version = 0x00010600) : Module(version) {
        AddCapability(Capability::Shader);
        void_type = Name(TypeVoid(), "void");
        bool_type = Name(TypeBool(), "bool");
        u32 = Name(TypeInt(32, false), "u32");
        s32 = Name(TypeInt(32, true), "s32");
        f32 = Name(TypeFloat(32), "f32");
        uvec2 = TypeVector(u32, 2);
        uvec3 = TypeVector(u32, 3);
        uvec4 = TypeVector(u32, 4);
        ivec2 = TypeVector(s32, 2);
        vec2 = TypeVector(f32, 2);
        vec3 = TypeVector(f32, 3);
        vec4 = TypeVector(f32, 4);
        bvec2 = TypeVector(bool_type, 2);
        u32_zero = Constant(u32, 0u);
        u32_one = Constant(u32, 1u);
        f32_zero = Constant(f32, 0.0f);
        f32_one = Constant(f32, 1.0f);
        true_value = ConstantTrue(bool_type);
        false_value = ConstantFalse(bool_type);
        void_function = TypeFunction(void_type);
    }

    // A storage buffer of u32 words at set 0, binding `binding`.
    Id DefineBuffer(std::uint32_t binding, Id element, std::uint32_t stride, const char* name) {
        // A runtime array in a buffer needs an explicit stride, which must equal the element size
        // in bytes. Types are deduplicated, so a second call with the same element type would
        // decorate the same ids again; callers use each element type once per module, and
        // BackendFragment has its own helper for shared types.
        const Id array = Decorate(TypeRuntimeArray(element), Decoration::ArrayStride, stride);
        const Id block = Decorate(TypeStruct(array), Decoration::Block);
        MemberDecorate(block, 0, Decoration::Offset, 0u);
        const Id var = AddGlobalVariable(TypePointer(StorageClass::StorageBuffer, block), StorageClass::StorageBuffer);
        Decorate(var, Decoration::DescriptorSet, 0u);
        Decorate(var, Decoration::Binding, binding);
        // From SPIR-V 1.4 on, the entry point lists each global variable it uses, not just inputs
        // and outputs, so buffers are collected here too.
        interfaces.push_back(Name(var, name));
        return var;
    }

    // The first index, zero, picks the only member of the block, which is the runtime array, and
    // the second picks the element. The element type must be the one the buffer was defined with.
    Id BufferPointer(Id buffer, Id element, Id index) {
        return OpAccessChain(TypePointer(StorageClass::StorageBuffer, element), buffer, u32_zero, index);
    }

    // Declares a built-in input and adds it to the interface list, so callers must not add it a
    // second time. The returned id can take further decorations, such as the Flat that
    // BackendFragment puts on its sample id.
    Id Input(Id type, spv::BuiltIn builtin) {
        const Id var = AddGlobalVariable(TypePointer(StorageClass::Input, type), StorageClass::Input);
        Decorate(var, Decoration::BuiltIn, builtin);
        interfaces.push_back(var);
        return var;
    }

    // Opens main and its first block. The label is not returned, so builders that name the entry
    // block in a phi open main by hand. Constants and pointer types can still be requested after
    // this call.
    Id BeginMain() {
        main = Name(OpFunction(void_type, spv::FunctionControlMask::MaskNone, void_function), "main");
        AddLabel();
        return main;
    }

    // Closes the block that is currently open, so that block must not have a terminator yet. The
    // entry point is added last because it takes the interface list as it stands at this moment.
    std::vector<std::uint32_t> EndMain(spv::ExecutionModel model) {
        OpReturn();
        OpFunctionEnd();
        AddEntryPoint(model, main, "main", interfaces);
        return Assemble();
    }

    // The execution mode has to be added before EndMain, because EndMain assembles the words. The
    // group size of 8 also bounds the local invocation index that Memory uses to index its shared
    // array.
    std::vector<std::uint32_t> EndCompute() {
        AddExecutionMode(main, spv::ExecutionMode::LocalSize, 8u, 1u, 1u);
        return EndMain(spv::ExecutionModel::GLCompute);
    }

    // Within this class and through its objects, u32, s32 and f32 are SPIR-V type ids, not C++
    // number types.
    Id void_type, bool_type, u32, s32, f32, uvec2, uvec3, uvec4, ivec2, vec2, vec3, vec4, bvec2;
    // All of these are set by the constructor except main, which BeginMain or the builder itself
    // sets; execution modes and the entry point refer to it.
    Id u32_zero, u32_one, f32_zero, f32_one, true_value, false_value, void_function, main;
    // Global variables in declaration order, copied into the entry point. A variable used by main
    // but absent from this list would make the module invalid.
    std::vector<Id> interfaces;
};

// Emits integer, floating-point, conversion, packing and composite instructions. Integer results
// gather in u as u32 and float results in f as f32; f is summed and converted into u, and u is
// folded into one stored word.
std::vector<std::uint32_t> Arithmetic() {
    Builder b;
    // Types of 8, 16 and 64 bits may only be declared when the matching capability is present.
    for (const Capability c : {Capability::Int8, Capability::Int16, Capability::Int64, Capability::Float16,
                               Capability::Float64}) {
        b.AddCapability(c);
    }
    const Id u8 = b.Name(b.TypeInt(8, false), "u8");
    const Id s8 = b.Name(b.TypeInt(8, true), "s8");
    const Id u16 = b.TypeInt(16, false);
    const Id s16 = b.TypeInt(16, true);
    const Id u64 = b.TypeInt(64, false);
    const Id f16 = b.TypeFloat(16);
    const Id f64 = b.TypeFloat(64);
    const Id dvec2 = b.TypeVector(f64, 2);
    // Extended integer instructions return a struct of two equal members, with the low part or sum
    // first and the high part or carry second. The signed multiplication needs signed members,
    // hence the second struct.
    const Id carry_type = b.TypeStruct(b.u32, b.u32);
    const Id wide_signed = b.TypeStruct(b.s32, b.s32);
    // The frexp struct holds the significand as a float and the exponent as an integer.
    const Id frexp_type = b.TypeStruct(b.f32, b.s32);
    // Constants of every width, for the encodings.
    b.Constant(u8, 255u);
    // Constants narrower than a word fill a whole word: signed ones are sign-extended, so -1 is
    // stored as 0xFFFFFFFF, while the unsigned 255 is stored as 0x000000FF. The 64-bit constants
    // take two words, low word first.
    b.Constant(s8, -1);
    b.Constant(u16, 0xFFFFu);
    b.Constant(s16, -2);
    b.Constant(f16, 1.5f);
    b.Constant(f64, 2.25);
    const Id u64_one = b.Constant(u64, 1ull);
    const Id two_pi = b.Constant(b.f32, 6.2831853f);
    const Id c5 = b.Constant(b.u32, 5u);
    const Id c3 = b.Constant(b.u32, 3u);
    const Id buffer = b.DefineBuffer(0, b.u32, 4, "ssbo");

    b.BeginMain();
    // The operands come from memory, so the instructions work on values that are not known when
    // the module is built.
    const Id x = b.OpLoad(b.u32, b.BufferPointer(buffer, b.u32, b.u32_zero));
    const Id y = b.OpLoad(b.u32, b.BufferPointer(buffer, b.u32, b.u32_one));
    std::vector<Id> u;
    u.push_back(b.OpIAdd(b.u32, x, y));
    u.push_back(b.OpISub(b.u32, x, y));
    u.push_back(b.OpIMul(b.u32, x, y));
    // Dividing by the constant 5 keeps the unsigned division and remainder defined for any x.
    u.push_back(b.OpUDiv(b.u32, x, c5));
    u.push_back(b.OpUMod(b.u32, x, c5));
    // Signed instructions get signed views of the same bits, and their results are cast back so
    // that the list u holds a single type for the final fold.
    const Id sx = b.OpBitcast(b.s32, x);
    const Id sy = b.OpBitcast(b.s32, y);
    u.push_back(b.OpBitcast(b.u32, b.OpSDiv(b.s32, sx, sy)));
    u.push_back(b.OpBitcast(b.u32, b.OpSMod(b.s32, sx, sy)));
    u.push_back(b.OpBitcast(b.u32, b.OpSRem(b.s32, sx, sy)));
    u.push_back(b.OpBitcast(b.u32, b.OpSNegate(b.s32, sx)));
    u.push_back(b.OpShiftLeftLogical(b.u32, x, c3));
    u.push_back(b.OpShiftRightLogical(b.u32, x, c3));
    // On a signed value this shift fills with the sign bit, while the logical shift above fills
    // with zeros.
    u.push_back(b.OpBitcast(b.u32, b.OpShiftRightArithmetic(b.s32, sx, c3)));
    u.push_back(b.OpBitwiseAnd(b.u32, x, y));
    u.push_back(b.OpBitwiseOr(b.u32, x, y));
    u.push_back(b.OpBitwiseXor(b.u32, x, y));
    u.push_back(b.OpNot(b.u32, x));
    // Offset 3 and count 5 address bits 3 to 7. With x = 0 and y = 0x1F the insert gives 0xF8;
    // extracting that field again gives 31 unsigned and -1 signed.
    u.push_back(b.OpBitFieldInsert(b.u32, x, y, c3, c5));
    u.push_back(b.OpBitFieldUExtract(b.u32, x, c3, c5));
    u.push_back(b.OpBitcast(b.u32, b.OpBitFieldSExtract(b.s32, sx, c3, c5)));
    u.push_back(b.OpBitReverse(b.u32, x));
    u.push_back(b.OpBitCount(b.u32, x));
    const Id carry = b.OpIAddCarry(carry_type, x, y);
    // Member 1 is the carry: for x = 0xFFFFFFFF and y = 1 the sum wraps to 0 and the carry is 1.
    // The two multiplications below take member 1 as the high word of the product.
    u.push_back(b.OpCompositeExtract(b.u32, carry, 1u));
    u.push_back(b.OpCompositeExtract(b.u32, b.OpUMulExtended(carry_type, x, y), 1u));
    u.push_back(b.OpBitcast(b.u32, b.OpCompositeExtract(b.s32, b.OpSMulExtended(wide_signed, sx, sy), 1u)));
    // Comparisons and logic.
    std::vector<Id> conditions{
        b.OpIEqual(b.bool_type, x, y),         b.OpINotEqual(b.bool_type, x, y),
        b.OpULessThan(b.bool_type, x, y),      b.OpULessThanEqual(b.bool_type, x, y),
        b.OpUGreaterThan(b.bool_type, x, y),   b.OpUGreaterThanEqual(b.bool_type, x, y),
        b.OpSLessThan(b.bool_type, sx, sy),    b.OpSLessThanEqual(b.bool_type, sx, sy),
        b.OpSGreaterThan(b.bool_type, sx, sy), b.OpSGreaterThanEqual(b.bool_type, sx, sy),
    };
    // Starting with true lets the loop join all comparisons with a logical AND, which gives each
    // comparison a use.
    Id condition = b.true_value;
    for (const Id c : conditions) {
        condition = b.OpLogicalAnd(b.bool_type, condition, c);
    }
    // OR with the negation of false makes the value true, and comparing it with its own equality
    // to true then makes it false, so the select yields y. The point is that each logic
    // instruction is emitted and consumed.
    condition = b.OpLogicalOr(b.bool_type, condition, b.OpLogicalNot(b.bool_type, b.false_value));
    condition = b.OpLogicalNotEqual(b.bool_type, condition, b.OpLogicalEqual(b.bool_type, condition, b.true_value));
    u.push_back(b.OpSelect(b.u32, condition, x, y));
    // Floating point.
    const Id fx = b.OpConvertUToF(b.f32, x);
    // The signed conversion gives fy a negative value when the top bit of y is set, whereas fx is
    // never negative.
    const Id fy = b.OpConvertSToF(b.f32, sy);
    std::vector<Id> f;
    // NoContraction forbids merging this operation with a neighbour, such as a multiplication and
    // an addition into one fused step with different rounding. Decorate returns the id it
    // decorated, so the call can wrap the instruction.
    f.push_back(b.Decorate(b.OpFAdd(b.f32, fx, fy), Decoration::NoContraction));
    f.push_back(b.Decorate(b.OpFSub(b.f32, fx, fy), Decoration::NoContraction));
    f.push_back(b.Decorate(b.OpFMul(b.f32, fx, two_pi), Decoration::NoContraction));
    f.push_back(b.Decorate(b.OpFDiv(b.f32, fx, fy), Decoration::NoContraction));
    f.push_back(b.OpFNegate(b.f32, fx));
    f.push_back(b.OpFAbs(b.f32, fx));
    f.push_back(b.OpFloor(b.f32, fx));
    f.push_back(b.OpCeil(b.f32, fx));
    f.push_back(b.OpTrunc(b.f32, fx));
    f.push_back(b.OpRoundEven(b.f32, fx));
    f.push_back(b.OpFract(b.f32, fx));
    f.push_back(b.OpSin(b.f32, fx));
    f.push_back(b.OpCos(b.f32, fx));
    f.push_back(b.OpExp2(b.f32, fx));
    f.push_back(b.OpLog2(b.f32, fx));
    f.push_back(b.OpPow(b.f32, fx, fy));
    f.push_back(b.OpSqrt(b.f32, fx));
    f.push_back(b.OpInverseSqrt(b.f32, fx));
    f.push_back(b.OpFMin(b.f32, fx, fy));
    f.push_back(b.OpFMax(b.f32, fx, fy));
    f.push_back(b.OpNMin(b.f32, fx, fy));
    f.push_back(b.OpFClamp(b.f32, fx, b.f32_zero, b.f32_one));
    f.push_back(b.Decorate(b.OpFma(b.f32, fx, fy, b.f32_one), Decoration::NoContraction));
    f.push_back(b.OpLdexp(b.f32, fx, sy));
    const Id frexp = b.OpFrexpStruct(frexp_type, fx);
    f.push_back(b.OpCompositeExtract(b.f32, frexp, 0u));
    // Converts to another width and back. The 16-bit trip can lose precision or overflow to
    // infinity, and the 64-bit trip is exact.
    f.push_back(b.OpFConvert(b.f32, b.OpFConvert(f16, fx)));
    f.push_back(b.OpFConvert(b.f32, b.OpFConvert(f64, fx)));
    Id fsum = b.f32_zero;
    for (const Id v : f) {
        fsum = b.OpFAdd(b.f32, fsum, v);
    }
    // The ordered comparison is false when an operand is NaN and the unordered one is true, so the
    // two forms differ in more than the relation they test.
    const Id fcompare = b.OpLogicalAnd(
        b.bool_type, b.OpFOrdLessThan(b.bool_type, fx, fy),
        b.OpLogicalOr(b.bool_type, b.OpFUnordGreaterThanEqual(b.bool_type, fx, fy),
                      b.OpLogicalOr(b.bool_type, b.OpIsNan(b.bool_type, fx), b.OpIsInf(b.bool_type, fy))));
    u.push_back(b.OpSelect(b.u32, fcompare, b.OpConvertFToU(b.u32, fsum),
                           b.OpBitcast(b.u32, b.OpConvertFToS(b.s32, fsum))));
    // Integer extended instructions and conversions.
    u.push_back(b.OpUMin(b.u32, x, y));
    u.push_back(b.OpUMax(b.u32, x, y));
    // Limits x to the range 1 to 5, so 9 becomes 5.
    u.push_back(b.OpUClamp(b.u32, x, b.u32_one, c5));
    u.push_back(b.OpBitcast(b.u32, b.OpSMin(b.s32, sx, sy)));
    u.push_back(b.OpBitcast(b.u32, b.OpSMax(b.s32, sx, sy)));
    // Using sy as both bounds keeps the minimum from exceeding the maximum, a case in which the
    // result would be undefined.
    u.push_back(b.OpBitcast(b.u32, b.OpSClamp(b.s32, sx, sy, sy)));
    u.push_back(b.OpBitcast(b.u32, b.OpSAbs(b.s32, sx)));
    // The bit searches return all ones when they find no bit, as for x = 0.
    u.push_back(b.OpFindILsb(b.u32, x));
    u.push_back(b.OpFindUMsb(b.u32, x));
    u.push_back(b.OpBitcast(b.u32, b.OpFindSMsb(b.s32, sx)));
    // Narrowing keeps the low bits and widening fills with zeros, so 0x1FF becomes 0xFF. The
    // signed pairs below fill with the sign bit instead: 0x8000 through 16 bits becomes
    // 0xFFFF8000.
    u.push_back(b.OpUConvert(b.u32, b.OpUConvert(u8, x)));
    u.push_back(b.OpUConvert(b.u32, b.OpUConvert(u16, x)));
    u.push_back(b.OpBitcast(b.u32, b.OpSConvert(b.s32, b.OpSConvert(s16, sx))));
    u.push_back(b.OpBitcast(b.u32, b.OpSConvert(b.s32, b.OpSConvert(s8, sx))));
    const Id wide = b.OpIAdd(u64, b.OpUConvert(u64, x), u64_one);
    // Component 1 is the high word. For x = 0xFFFFFFFF the 64-bit sum is 0x100000000, so this word
    // is 1, which a 32-bit addition would have lost.
    u.push_back(b.OpCompositeExtract(b.u32, b.OpBitcast(b.uvec2, wide), 1u));
    // Packing.
    const Id pair = b.OpCompositeConstruct(b.vec2, fx, fy);
    u.push_back(b.OpPackHalf2x16(b.u32, pair));
    // Unpacking the raw word first supplies vector operands without extra constants; packing in
    // another format then turns the vector back into a u32 for the list.
    u.push_back(b.OpPackUnorm2x16(b.u32, b.OpUnpackHalf2x16(b.vec2, x)));
    u.push_back(b.OpPackSnorm4x8(b.u32, b.OpUnpackUnorm4x8(b.vec4, x)));
    // The first component becomes the low half of the double, so component 0 after unpacking is x
    // again.
    const Id dbl = b.OpPackDouble2x32(f64, b.OpCompositeConstruct(b.uvec2, x, y));
    u.push_back(b.OpCompositeExtract(b.u32, b.OpUnpackDouble2x32(b.uvec2, dbl), 0u));
    // Two doubles and four words both take 128 bits, which is what allows this bitcast between
    // vectors of different lengths.
    u.push_back(b.OpCompositeExtract(b.u32, b.OpBitcast(b.uvec4, b.OpCompositeConstruct(dvec2, dbl, dbl)), 0u));
    // Composites and undefined values.
    const Id v4 = b.OpCompositeConstruct(b.uvec4, x, y, x, y);
    // Component 2 is replaced by an undefined value, leaving (x, y, undefined, y).
    const Id v4b = b.OpCompositeInsert(b.uvec4, b.OpUndef(b.u32), v4, 2u);
    // Indices 0 to 3 pick from the first vector and 4 to 7 from the second, so the result is (y,
    // x, y, x). Index 6, the undefined component, is not picked.
    const Id shuffled = b.OpVectorShuffle(b.uvec4, v4, v4b, 3u, 2u, 5u, 4u);
    u.push_back(b.OpCompositeExtract(b.u32, shuffled, 3u));
    const Id scaled = b.OpVectorTimesScalar(b.vec2, pair, two_pi);
    u.push_back(b.OpBitcast(b.u32, b.OpCompositeExtract(b.f32, scaled, 1u)));
    // The vector (1, 5) is a module constant, and its component 1 is 5.
    u.push_back(b.OpCompositeExtract(b.u32, b.ConstantComposite(b.uvec2, b.u32_one, c5), 1u));
    const Id bools = b.OpFOrdEqual(b.bvec2, pair, scaled);
    u.push_back(b.OpSelect(b.u32, b.OpCompositeExtract(b.bool_type, bools, 0u), x, y));

    // XOR with zero leaves a value unchanged, so zero is the neutral start of the fold.
    Id total = b.u32_zero;
    for (const Id v : u) {
        total = b.OpBitwiseXor(b.u32, total, v);
    }
    b.OpStore(b.BufferPointer(buffer, b.u32, c3), total);
    return b.EndCompute();
}

// Exercises calls, a loop with deferred phis, an unreachable branch and a switch, using one
// storage buffer. Word 0 is the input and word 1 takes the result.
std::vector<std::uint32_t> ControlFlow() {
    Builder b;
    const Id buffer = b.DefineBuffer(0, b.u32, 4, "ssbo");
    const Id c10 = b.Constant(b.u32, 10u);

    // u32 add_twice(u32 a, u32 b) { return a + b + b; }
    const Id helper_type = b.TypeFunction(b.u32, b.u32, b.u32);
    // The helper is emitted in full before main starts, because SPIR-V functions cannot nest. The
    // parameters must come directly after the function and before its first label.
    const Id helper = b.Name(b.OpFunction(b.u32, spv::FunctionControlMask::Inline, helper_type), "add_twice");
    const Id pa = b.OpFunctionParameter(b.u32);
    const Id pb = b.OpFunctionParameter(b.u32);
    b.AddLabel();
    b.OpReturnValue(b.OpIAdd(b.u32, b.OpIAdd(b.u32, pa, pb), pb));
    b.OpFunctionEnd();

    // Opened by hand because the loop phis name the entry block as a parent, and BeginMain does
    // not return that label.
    b.main = b.Name(b.OpFunction(b.void_type, spv::FunctionControlMask::MaskNone, b.void_function), "main");
    const Id entry = b.AddLabel();
    // OpLabel only reserves an id; the block begins where AddLabel places it. Reserving first lets
    // branches and merges name blocks that are emitted later.
    const Id header = b.OpLabel();
    const Id body = b.OpLabel();
    const Id continue_block = b.OpLabel();
    const Id merge = b.OpLabel();
    const Id x = b.OpLoad(b.u32, b.BufferPointer(buffer, b.u32, b.u32_zero));
    // Declared mid-block: the assembler moves it to the start of the first block.
    const Id counter = b.AddLocalVariable(b.TypePointer(StorageClass::Function, b.u32), StorageClass::Function,
                                          b.u32_zero);
    b.OpBranch(header);

    // Loop: the phi names a value of the continue block, emitted later.
    b.AddLabel(header);
    // Phis have to be the first instructions of their block. Their parents are given here, and
    // their values are filled in by the patch once they exist.
    const Id i = b.DeferredOpPhi(b.u32, entry, continue_block);
    const Id sum = b.DeferredOpPhi(b.u32, entry, continue_block);
    const Id in_range = b.OpULessThan(b.bool_type, i, c10);
    // The merge instruction must come directly before the branch that ends the header, with
    // nothing in between.
    b.OpLoopMerge(merge, continue_block, spv::LoopControlMask::MaskNone);
    b.OpBranchConditional(in_range, body, merge);
    b.AddLabel(body);
    // Each pass adds twice i, so after i has run from 0 to 9 the sum is x + 90.
    const Id added = b.OpFunctionCall(b.u32, helper, sum, i);
    // Counts the passes in memory as well as in the phi, so the variable holds 10 when the loop
    // ends.
    b.OpStore(counter, b.OpIAdd(b.u32, b.OpLoad(b.u32, counter), b.u32_one));
    b.OpBranch(continue_block);
    b.AddLabel(continue_block);
    const Id next = b.OpIAdd(b.u32, i, b.u32_one);
    b.OpBranch(header);
    b.AddLabel(merge);
    int visited = 0;
    // The patch runs after next and added have been emitted. The callback is called once per
    // operand, phi by phi in order of creation, with index counting the operands within one phi.
    b.PatchDeferredPhi([&](std::size_t index, Id parent) -> std::pair<Id, Id> {
        // i and sum patch in turn; each gets (initial from entry, update from continue).
        const bool is_i = (visited / 2) == 0;
        // Calls 0 and 1 belong to i and calls 2 and 3 to sum, so the number of earlier calls
        // divided by 2 names the phi.
        ++visited;
        if (index == 0) {
            return {is_i ? b.u32_zero : x, parent};
        }
        return {is_i ? next : added, parent};
    });

    // Selection with an unreachable branch.
    const Id then_block = b.OpLabel();
    const Id after_if = b.OpLabel();
    const Id is_ten = b.OpIEqual(b.bool_type, sum, c10);
    b.OpSelectionMerge(after_if, spv::SelectionControlMask::MaskNone);
    // The last two arguments are branch weights, which mark the first target as unlikely.
    b.OpBranchConditional(is_ten, then_block, after_if, 1, 99);
    b.AddLabel(then_block);
    // Ends the block with no successor, so after_if is reached only by the other edge.
    b.OpUnreachable();
    b.AddLabel(after_if);

    // Switch.
    const Id case1 = b.OpLabel();
    const Id case2 = b.OpLabel();
    const Id after_switch = b.OpLabel();
    const std::uint32_t literals[]{1, 2};
    const Id targets[]{case1, case2};
    // The remainder is 0, 1 or 2. Cases 1 and 2 have their own blocks, and 0 takes the default,
    // which is the merge block itself.
    const Id selector = b.OpUMod(b.u32, sum, b.Constant(b.u32, 3u));
    b.OpSelectionMerge(after_switch, spv::SelectionControlMask::MaskNone);
    // Literals and targets pair up by position, so the two arrays must have the same length.
    b.OpSwitch(selector, after_switch, literals, targets);
    b.AddLabel(case1);
    b.OpStore(counter, b.u32_one);
    b.OpBranch(after_switch);
    b.AddLabel(case2);
    b.OpStore(counter, c10);
    b.OpBranch(after_switch);
    b.AddLabel(after_switch);
    // Each predecessor has one pair, and the default edge comes from after_if, the block that
    // holds the switch. With the counter added, the stored word is 0 + 10 by default, 1 + 1 in
    // case 1 and 10 + 10 in case 2.
    const Id phi = b.OpPhi(b.u32, b.u32_zero, after_if, b.u32_one, case1, c10, case2);
    b.OpStore(b.BufferPointer(buffer, b.u32, b.u32_one), b.OpIAdd(b.u32, phi, b.OpLoad(b.u32, counter)));
    return b.EndCompute();
}

// Exercises storage classes, access decorations, barriers, atomics and memory operands. The
// results are added up as u32 and stored in the first buffer.
std::vector<std::uint32_t> Memory() {
    Builder b;
    for (const Capability c : {Capability::Int8, Capability::Int16, Capability::Int64, Capability::Int64Atomics,
                               Capability::StorageBuffer8BitAccess, Capability::StorageBuffer16BitAccess}) {
        b.AddCapability(c);
    }
    const Id u8 = b.TypeInt(8, false);
    const Id u16 = b.TypeInt(16, false);
    const Id u64 = b.TypeInt(64, false);
    // Four buffers with different element types, each stride equal to the element size. Being
    // distinct types, they get array and block types of their own.
    const Id buffer = b.DefineBuffer(0, b.u32, 4, "ssbo_u32");
    const Id bytes = b.DefineBuffer(1, u8, 1, "ssbo_u8");
    const Id halves = b.DefineBuffer(2, u16, 2, "ssbo_u16");
    const Id quads = b.DefineBuffer(3, u64, 8, "ssbo_u64");
    // Decorates the variable, not its type, so other variables are not affected. The 8-bit buffer
    // on the next line is only read in this shader.
    b.Decorate(quads, Decoration::Coherent);
    b.Decorate(bytes, Decoration::NonWritable);

    // Push constants: { f32, uvec4 }.
    const Id push_block = b.Name(b.TypeStruct(b.f32, b.uvec4), "AuxData");
    b.Decorate(push_block, Decoration::Block);
    b.MemberName(push_block, 0, "scale");
    b.MemberName(push_block, 1, "ud_regs");
    b.MemberDecorate(push_block, 0, Decoration::Offset, 0u);
    // A four-component vector is aligned to 16 bytes, so bytes 4 to 15 after the float stay
    // unused.
    b.MemberDecorate(push_block, 1, Decoration::Offset, 16u);
    const Id push_data = b.AddGlobalVariable(b.TypePointer(StorageClass::PushConstant, push_block),
                                             StorageClass::PushConstant);
    b.interfaces.push_back(b.Name(push_data, "push_data"));

    // Shared memory and a private variable with an initialiser.
    const Id c64 = b.Constant(b.u32, 64u);
    // An array length is the id of a constant, not a plain number.
    const Id shared_array = b.TypeArray(b.u32, c64);
    const Id shared = b.AddGlobalVariable(b.TypePointer(StorageClass::Workgroup, shared_array),
                                          StorageClass::Workgroup);
    b.interfaces.push_back(b.Name(shared, "shared_mem_u32"));
    // The initialiser must be a constant id. The second private variable has none and gets its
    // value from the copy in main.
    const Id private_var = b.AddGlobalVariable(b.TypePointer(StorageClass::Private, b.u32), StorageClass::Private,
                                               b.Constant(b.u32, 7u));
    b.interfaces.push_back(private_var);
    const Id private_copy = b.AddGlobalVariable(b.TypePointer(StorageClass::Private, b.u32), StorageClass::Private);
    b.interfaces.push_back(private_copy);
    const Id local_id = b.Input(b.uvec3, spv::BuiltIn::LocalInvocationId);
    const Id local_index = b.Input(b.u32, spv::BuiltIn::LocalInvocationIndex);
    const Id group_id = b.Input(b.uvec3, spv::BuiltIn::WorkgroupId);
    const Id group_count = b.Input(b.uvec3, spv::BuiltIn::NumWorkgroups);

    // Scopes are passed as constant ids: 1 is the device and 2 the workgroup. Buffer atomics below
    // use the device scope, and shared-memory atomics the workgroup scope.
    const Id device = b.Constant(b.u32, 1u);
    const Id workgroup = b.Constant(b.u32, 2u);
    // Memory semantics of zero mean relaxed: the operation is atomic but does not order other
    // accesses.
    const Id relaxed = b.u32_zero;
    b.BeginMain();
    const Id index = b.OpLoad(b.u32, local_index);
    const Id lid = b.OpCompositeExtract(b.u32, b.OpLoad(b.uvec3, local_id), 0u);
    const Id gid = b.OpCompositeExtract(b.u32, b.OpLoad(b.uvec3, group_id), 0u);
    const Id count = b.OpCompositeExtract(b.u32, b.OpLoad(b.uvec3, group_count), 0u);
    // Member 1 of the block is the vector, and index 2 picks its third component.
    const Id ud = b.OpLoad(b.u32, b.OpAccessChain(b.TypePointer(StorageClass::PushConstant, b.u32), push_data,
                                                 b.u32_one, b.Constant(b.u32, 2u)));
    // The local index runs from 0 to 7 for the group size set by EndCompute, so it stays within
    // the 64 elements and each invocation has its own element.
    const Id shared_ptr = b.OpAccessChain(b.TypePointer(StorageClass::Workgroup, b.u32), shared, index);
    b.OpStore(shared_ptr, ud);
    // The semantics 0x108 combine acquire-release (0x8) with workgroup memory (0x100). The barrier
    // below uses 0x48, which is acquire-release with uniform memory (0x40) and also covers storage
    // buffers.
    b.OpControlBarrier(workgroup, workgroup, b.Constant(b.u32, 0x108u));
    b.OpMemoryBarrier(device, b.Constant(b.u32, 0x48u));
    std::vector<Id> r;
    // An atomic returns the value held before the operation, and these results go into the final
    // sum.
    r.push_back(b.OpAtomicIAdd(b.u32, shared_ptr, workgroup, relaxed, lid));
    r.push_back(b.OpAtomicISub(b.u32, shared_ptr, workgroup, relaxed, lid));
    r.push_back(b.OpAtomicUMin(b.u32, shared_ptr, workgroup, relaxed, gid));
    r.push_back(b.OpAtomicUMax(b.u32, shared_ptr, workgroup, relaxed, gid));
    r.push_back(b.OpAtomicAnd(b.u32, shared_ptr, workgroup, relaxed, count));
    r.push_back(b.OpAtomicOr(b.u32, shared_ptr, workgroup, relaxed, count));
    r.push_back(b.OpAtomicXor(b.u32, shared_ptr, workgroup, relaxed, count));
    r.push_back(b.OpAtomicIIncrement(b.u32, shared_ptr, workgroup, relaxed));
    r.push_back(b.OpAtomicIDecrement(b.u32, shared_ptr, workgroup, relaxed));
    const Id buffer_ptr = b.BufferPointer(buffer, b.u32, index);
    r.push_back(b.OpAtomicExchange(b.u32, buffer_ptr, device, relaxed, ud));
    // The two relaxed operands are the semantics for a successful and a failed comparison, which
    // are given separately.
    r.push_back(b.OpAtomicCompareExchange(b.u32, buffer_ptr, device, relaxed, relaxed, ud, lid));
    // Signedness comes from the opcode, not from the u32 operands.
    r.push_back(b.OpAtomicSMin(b.u32, buffer_ptr, device, relaxed, lid));
    r.push_back(b.OpAtomicSMax(b.u32, buffer_ptr, device, relaxed, lid));
    // A 64-bit atomic needs its own capability in addition to the 64-bit integer type. The old
    // value is narrowed to u32 afterwards to fit the list.
    const Id wide = b.OpAtomicIAdd(u64, b.BufferPointer(quads, u64, index), device, relaxed, b.OpUConvert(u64, lid));
    r.push_back(b.OpUConvert(b.u32, wide));
    r.push_back(b.OpUConvert(b.u32, b.OpLoad(u8, b.BufferPointer(bytes, u8, index))));
    // Stores the low 16 bits of the id; 16-bit storage access is enabled by its own capability,
    // not by the integer type alone.
    b.OpStore(b.BufferPointer(halves, u16, index), b.OpUConvert(u16, lid));
    r.push_back(b.OpLoad(b.u32, private_var, spv::MemoryAccessMask::Aligned, 4u));
    // Only the source access given: the target access is written as None.
    const SpvAsm::Operand alignment[]{4u};
    // A single memory operand on a copy would apply to both pointers. When only the source has
    // one, the target's place must still be filled so that the second is read as the source's.
    b.OpCopyMemory(private_copy, private_var, std::nullopt, {}, spv::MemoryAccessMask::Aligned, alignment);
    r.push_back(b.OpLoad(b.u32, private_copy));
    Id total = b.u32_zero;
    for (const Id v : r) {
        total = b.OpIAdd(b.u32, total, v);
    }
    // Only the Aligned bit takes an extra operand, so one number follows the two combined flags.
    b.OpStore(buffer_ptr, total, spv::MemoryAccessMask::Aligned | spv::MemoryAccessMask::Nontemporal, 4u);
    return b.EndCompute();
}

// Reads a 64-bit address from a buffer, turns it into a pointer and increments the word found
// there.
std::vector<std::uint32_t> PhysicalStorage() {
    Builder b;
    b.AddCapability(Capability::Int64);
    b.AddCapability(Capability::PhysicalStorageBufferAddresses);
    b.AddExtension("SPV_KHR_physical_storage_buffer");
    // Physical pointers need this addressing model together with the capability and the extension
    // added above.
    b.SetMemoryModel(spv::AddressingModel::PhysicalStorageBuffer64, spv::MemoryModel::GLSL450);
    const Id u64 = b.TypeInt(64, false);
    // A pointer in this storage class is a plain 64-bit address, so no variable or binding stands
    // behind it.
    const Id physical_u32 = b.TypePointer(StorageClass::PhysicalStorageBuffer, b.u32);
    const Id buffer = b.DefineBuffer(0, u64, 8, "bda_pagetable");
    b.BeginMain();
    const Id address = b.OpLoad(u64, b.BufferPointer(buffer, u64, b.u32_zero));
    const Id pointer = b.OpConvertUToPtr(physical_u32, address);
    // Accesses through a physical pointer must state their alignment, so both the load and the
    // store carry the Aligned operand with 4 bytes.
    const Id value = b.OpLoad(b.u32, pointer, spv::MemoryAccessMask::Aligned, 4u);
    b.OpStore(pointer, b.OpIAdd(b.u32, value, b.u32_one), spv::MemoryAccessMask::Aligned, 4u);
    return b.EndCompute();
}

// A fragment shader that samples, gathers, fetches, queries, reads and writes images. Each result
// is brought to vec4, and the sum goes to the colour output.
std::vector<std::uint32_t> Images() {
    Builder b;
    for (const Capability c : {Capability::Image1D, Capability::Sampled1D, Capability::ImageQuery,
                               Capability::StorageImageExtendedFormats, Capability::StorageImageReadWithoutFormat,
                               Capability::StorageImageWriteWithoutFormat, Capability::ImageGatherExtended,
                               Capability::DemoteToHelperInvocation}) {
        b.AddCapability(c);
    }
    std::uint32_t binding = 0;
    // Each call takes the next binding, so the order of the calls below sets the numbers: the six
    // images get 0 to 5 and the sampler gets 6. The array of mips uses just one of them.
    const auto uniform = [&](Id type, const char* name) {
        const Id var = b.AddGlobalVariable(b.TypePointer(StorageClass::UniformConstant, type),
                                           StorageClass::UniformConstant);
        b.Decorate(var, Decoration::DescriptorSet, 0u);
        b.Decorate(var, Decoration::Binding, binding++);
        b.interfaces.push_back(b.Name(var, name));
        return var;
    };
    // The arguments after the dimension are depth, arrayed, multisampled and sampled. In the last,
    // 1 means use with a sampler and 2 means a storage image.
    const Id image2d = b.TypeImage(b.f32, spv::Dim::Dim2D, 0, false, false, 1, spv::ImageFormat::Unknown);
    const Id image1d = b.TypeImage(b.f32, spv::Dim::Dim1D, 0, false, false, 1, spv::ImageFormat::Unknown);
    const Id image_ms = b.TypeImage(b.f32, spv::Dim::Dim2D, 0, false, true, 1, spv::ImageFormat::Unknown);
    const Id image_array = b.TypeImage(b.u32, spv::Dim::Dim2D, 0, true, false, 1, spv::ImageFormat::Unknown);
    const Id storage = b.TypeImage(b.u32, spv::Dim::Dim2D, 0, false, false, 2, spv::ImageFormat::R32ui);
    // With an unknown format the shader may read and write only because of the two WithoutFormat
    // capabilities.
    const Id storage_any = b.TypeImage(b.f32, spv::Dim::Dim2D, 0, false, false, 2, spv::ImageFormat::Unknown);
    const Id sampler_type = b.TypeSampler();
    // An array of per-mip storage images, as the write fallback declares it.
    const Id mips = b.TypeArray(storage_any, b.Constant(b.u32, 4u));
    const Id tex = uniform(image2d, "fs_img0");
    const Id tex1d = uniform(image1d, "fs_img1");
    const Id tex_ms = uniform(image_ms, "fs_img2");
    const Id tex_array = uniform(image_array, "fs_img3");
    const Id img = uniform(storage, "fs_img4");
    const Id img_mips = uniform(mips, "fs_img5");
    const Id samp = uniform(sampler_type, "fs_samp0");
    const Id frag_coord = b.Input(b.vec4, spv::BuiltIn::FragCoord);
    const Id flat_in = b.AddGlobalVariable(b.TypePointer(StorageClass::Input, b.u32), StorageClass::Input);
    b.Decorate(flat_in, Decoration::Location, 0u);
    // Integer inputs cannot be interpolated, so a fragment shader has to declare them Flat.
    b.Decorate(flat_in, Decoration::Flat);
    b.interfaces.push_back(flat_in);
    const Id color = b.AddGlobalVariable(b.TypePointer(StorageClass::Output, b.vec4), StorageClass::Output);
    b.Decorate(b.Name(color, "frag_color0"), Decoration::Location, 0u);
    b.interfaces.push_back(color);

    b.BeginMain();
    const Id coord4 = b.OpLoad(b.vec4, frag_coord);
    // Both sources are the same vector, so indices 0 and 1 simply take x and y.
    const Id uv = b.OpVectorShuffle(b.vec2, coord4, coord4, 0u, 1u);
    const Id lod = b.OpCompositeExtract(b.f32, coord4, 2u);
    const Id sampler = b.OpLoad(sampler_type, samp);
    // Joins image and sampler anew for each use, because a sampled image must be consumed in the
    // block that creates it and cannot be kept across blocks.
    const auto sampled = [&](Id image_type, Id var) {
        return b.OpSampledImage(b.TypeSampledImage(image_type), b.OpLoad(image_type, var), sampler);
    };
    // ConstOffset demands a constant, so the offset (1, -1) is built outside the function body.
    const Id offset = b.ConstantComposite(b.ivec2, b.Constant(b.s32, 1), b.Constant(b.s32, -1));
    std::vector<Id> v;
    // Extra operands follow the order of the mask bits from lowest to highest: the bias value
    // first, then the offset.
    v.push_back(b.OpImageSampleImplicitLod(b.vec4, sampled(image2d, tex), uv,
                                           spv::ImageOperandsMask::Bias | spv::ImageOperandsMask::ConstOffset, lod,
                                           offset));
    v.push_back(b.OpImageSampleExplicitLod(b.vec4, sampled(image2d, tex), uv, spv::ImageOperandsMask::Lod, lod));
    // Grad takes two operands, the x and y derivatives, and the offset follows them.
    const Id grad_ops[]{uv, uv, offset};
    v.push_back(b.OpImageSampleExplicitLod(b.vec4, sampled(image2d, tex), uv,
                                           spv::ImageOperandsMask::Grad | spv::ImageOperandsMask::ConstOffset,
                                           grad_ops));
    // A runtime offset is only allowed on gathers.
    v.push_back(b.OpImageGather(b.vec4, sampled(image2d, tex), uv, b.u32_zero, spv::ImageOperandsMask::Offset,
                                b.OpConvertFToS(b.ivec2, uv)));
    v.push_back(b.OpImageSampleImplicitLod(b.vec4, sampled(image1d, tex1d), lod));
    // A depth comparison returns one float instead of a vector, so the two results are packed into
    // a vec4 for the sum.
    const Id dref = b.OpImageSampleDrefImplicitLod(b.f32, sampled(image2d, tex), uv, lod);
    const Id dref_lod =
        b.OpImageSampleDrefExplicitLod(b.f32, sampled(image2d, tex), uv, lod, spv::ImageOperandsMask::Lod, b.f32_zero);
    v.push_back(b.OpCompositeConstruct(b.vec4, dref, dref_lod, b.f32_zero, b.f32_zero));
    v.push_back(b.OpImageGather(b.vec4, sampled(image2d, tex), uv, b.u32_one, spv::ImageOperandsMask::ConstOffset,
                                offset));
    v.push_back(b.OpImageDrefGather(b.vec4, sampled(image2d, tex), uv, lod));
    // Fetches, reads and writes address texels by integer coordinates and use no sampler.
    const Id texel = b.OpConvertFToS(b.ivec2, uv);
    v.push_back(b.OpImageFetch(b.vec4, b.OpLoad(image2d, tex), texel, spv::ImageOperandsMask::Lod,
                               b.Constant(b.s32, 0)));
    // A multisampled image has no mip levels, so the fetch names a sample instead of a level.
    v.push_back(b.OpImageFetch(b.vec4, b.OpLoad(image_ms, tex_ms), texel, spv::ImageOperandsMask::Sample,
                               b.Constant(b.s32, 1)));
    // The third component selects the layer. This image has an unsigned texel type, so the sample
    // yields uvec4 and is converted before it joins the sum.
    const Id array_coord = b.OpCompositeConstruct(b.vec3, uv, lod);
    v.push_back(b.OpConvertUToF(b.vec4, b.OpImageSampleImplicitLod(b.uvec4, sampled(image_array, tex_array),
                                                                   array_coord)));
    const Id size = b.OpImageQuerySizeLod(b.uvec2, b.OpLoad(image2d, tex), b.u32_zero);
    const Id levels = b.OpImageQueryLevels(b.u32, b.OpLoad(image2d, tex));
    const Id samples = b.OpImageQuerySamples(b.u32, b.OpLoad(image_ms, tex_ms));
    // Storage images are queried without a level, unlike the sampled image above, which needs one.
    const Id storage_size = b.OpImageQuerySize(b.uvec2, b.OpLoad(storage, img));
    const Id lod_query = b.OpImageQueryLod(b.vec2, sampled(image2d, tex), uv);
    // A composite may mix vectors and scalars as long as the components add up: two from the size
    // plus one each from levels and samples.
    v.push_back(b.OpConvertUToF(b.vec4, b.OpCompositeConstruct(b.uvec4, size, levels, samples)));
    v.push_back(b.OpConvertUToF(b.vec4, b.OpCompositeConstruct(b.uvec4, storage_size, storage_size)));
    v.push_back(b.OpCompositeConstruct(b.vec4, lod_query, lod_query));
    // Storage images: read, write, texel-pointer atomics, per-mip write.
    const Id read = b.OpImageRead(b.uvec4, b.OpLoad(storage, img), texel);
    b.OpImageWrite(b.OpLoad(storage, img), texel, read);
    // Takes the image variable itself, not a loaded image, because an atomic needs a pointer to
    // the texel. The last operand is the sample, which is zero for a single-sampled image.
    const Id texel_pointer = b.OpImageTexelPointer(b.TypePointer(StorageClass::Image, b.u32), img, texel, b.u32_zero);
    const Id old = b.OpAtomicIAdd(b.u32, texel_pointer, b.Constant(b.u32, 1u), b.u32_zero, b.u32_one);
    // Element 2 of the array stands for one mip level, and the image is loaded through a pointer
    // to that element alone.
    const Id mip = b.OpLoad(storage_any, b.OpAccessChain(b.TypePointer(StorageClass::UniformConstant, storage_any),
                                                         img_mips, b.Constant(b.u32, 2u)));
    b.OpImageWrite(mip, texel, b.OpImageRead(b.vec4, mip, texel));
    v.push_back(b.OpConvertUToF(b.vec4, b.OpCompositeConstruct(b.uvec4, old, old, old, old)));
    // Derivatives compare neighbouring pixels, so they exist here because this is a fragment
    // shader.
    const Id derivative = b.OpFAdd(b.f32, b.OpDPdx(b.f32, lod), b.OpFwidth(b.f32, b.OpDPdy(b.f32, lod)));
    Id sum = b.OpCompositeConstruct(b.vec4, derivative, derivative, derivative, derivative);
    for (const Id value : v) {
        sum = b.OpFAdd(b.vec4, sum, value);
    }
    b.OpStore(color, sum);
    // Demote to helper invocation inside a selection.
    const Id demote = b.OpLabel();
    const Id merge = b.OpLabel();
    // Demotes when the flat input is zero.
    const Id discard = b.OpIEqual(b.bool_type, b.OpLoad(b.u32, flat_in), b.u32_zero);
    b.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    b.OpBranchConditional(discard, demote, merge);
    b.AddLabel(demote);
    // Demotion does not end the block: the invocation goes on as a helper whose outputs are
    // discarded, so the branch to the merge block is still needed.
    b.OpDemoteToHelperInvocation();
    b.OpBranch(merge);
    b.AddLabel(merge);
    // Fragment entry points for Vulkan must declare the upper-left origin.
    b.AddExecutionMode(b.main, spv::ExecutionMode::OriginUpperLeft);
    return b.EndMain(spv::ExecutionModel::Fragment);
}

// Exercises ballots, broadcasts, shuffles, votes and the shader clock in a compute shader. Each
// invocation reads and writes the buffer word numbered by its subgroup id.
std::vector<std::uint32_t> Subgroup() {
    Builder b;
    for (const Capability c : {Capability::GroupNonUniform, Capability::GroupNonUniformBallot,
                               Capability::GroupNonUniformShuffle, Capability::GroupNonUniformQuad,
                               Capability::GroupNonUniformVote, Capability::Int64, Capability::ShaderClockKHR}) {
        b.AddCapability(c);
    }
    b.AddExtension("SPV_KHR_shader_clock");
    const Id u64 = b.TypeInt(64, false);
    const Id buffer = b.DefineBuffer(0, b.u32, 4, "ssbo");
    const Id lane = b.Input(b.u32, spv::BuiltIn::SubgroupLocalInvocationId);
    b.Decorate(lane, Decoration::Flat);
    const Id lt_mask = b.Input(b.uvec4, spv::BuiltIn::SubgroupLtMask);
    // The scope constant 3 is the subgroup.
    const Id subgroup = b.Constant(b.u32, 3u);
    b.BeginMain();
    const Id id = b.OpLoad(b.u32, lane);
    const Id value = b.OpLoad(b.u32, b.BufferPointer(buffer, b.u32, id));
    const Id predicate = b.OpINotEqual(b.bool_type, value, b.u32_zero);
    // Yields one bit per invocation, set where the loaded value is not zero, spread over four
    // words.
    const Id ballot = b.OpGroupNonUniformBallot(b.uvec4, subgroup, predicate);
    std::vector<Id> r;
    r.push_back(b.OpGroupNonUniformBallotFindLSB(b.u32, subgroup, ballot));
    // The mask holds the bits of the invocations below this one, so this invocation's own bit is
    // clear and the select gives 0.
    r.push_back(b.OpSelect(b.u32, b.OpGroupNonUniformInverseBallot(b.bool_type, subgroup, b.OpLoad(b.uvec4, lt_mask)),
                           b.u32_one, b.u32_zero));
    r.push_back(b.OpGroupNonUniformBroadcastFirst(b.u32, subgroup, value));
    // The index of a plain broadcast is a constant here, 2. The shuffle below takes zero, so all
    // invocations read from invocation 0.
    r.push_back(b.OpGroupNonUniformBroadcast(b.u32, subgroup, value, b.Constant(b.u32, 2u)));
    r.push_back(b.OpGroupNonUniformShuffle(b.u32, subgroup, value, b.u32_zero));
    // XOR with 1 swaps neighbours: 0 with 1, 2 with 3.
    r.push_back(b.OpGroupNonUniformShuffleXor(b.u32, subgroup, value, b.u32_one));
    r.push_back(b.OpGroupNonUniformQuadBroadcast(b.u32, subgroup, value, b.u32_one));
    r.push_back(b.OpSelect(b.u32, b.OpGroupNonUniformAny(b.bool_type, subgroup, predicate), b.u32_one, b.u32_zero));
    // Elect is true for just one active invocation of the subgroup.
    r.push_back(b.OpSelect(b.u32, b.OpGroupNonUniformElect(b.bool_type, subgroup), b.u32_one, b.u32_zero));
    // The clock value has 64 bits, and only its low word joins the sum.
    r.push_back(b.OpUConvert(b.u32, b.OpReadClockKHR(u64, subgroup)));
    Id total = b.u32_zero;
    for (const Id v : r) {
        total = b.OpIAdd(b.u32, total, v);
    }
    b.OpStore(b.BufferPointer(buffer, b.u32, id), total);
    return b.EndCompute();
}

// Uses the AMD trinary, cube-face, timer and vertex-interpolation instructions, and the debug
// printf.
std::vector<std::uint32_t> VendorExtensions() {
    Builder b;
    b.AddCapability(Capability::Int64);
    // The trinary and GCN sets declare their extensions on first use.
    b.AddExtension("SPV_AMD_shader_explicit_vertex_parameter");
    const Id u64 = b.TypeInt(64, false);
    const Id attr = b.AddGlobalVariable(b.TypePointer(StorageClass::Input, b.vec4), StorageClass::Input);
    b.Decorate(b.Name(attr, "fs_in_attr0"), Decoration::Location, 0u);
    // Lets the shader read the attribute at a chosen vertex, as OpInterpolateAtVertexAMD does
    // below.
    b.Decorate(attr, Decoration::ExplicitInterpAMD);
    b.interfaces.push_back(attr);
    const Id color = b.AddGlobalVariable(b.TypePointer(StorageClass::Output, b.vec4), StorageClass::Output);
    b.Decorate(color, Decoration::Location, 0u);
    b.interfaces.push_back(color);
    b.BeginMain();
    const Id v = b.OpLoad(b.vec4, attr);
    const Id x = b.OpCompositeExtract(b.f32, v, 0u);
    const Id y = b.OpCompositeExtract(b.f32, v, 1u);
    const Id z = b.OpCompositeExtract(b.f32, v, 2u);
    const Id ux = b.OpConvertFToU(b.u32, x);
    const Id sx = b.OpConvertFToS(b.s32, x);
    const Id fmin = b.OpFMin3AMD(b.f32, x, y, z);
    const Id fmid = b.OpFMid3AMD(b.f32, x, y, z);
    const Id fmax = b.OpFMax3AMD(b.f32, x, y, z);
    // The same operand is passed three times, so the result equals ux. What matters is the
    // unsigned form of the instruction; the signed one follows.
    const Id umax = b.OpUMax3AMD(b.u32, ux, ux, ux);
    const Id smid = b.OpSMid3AMD(b.s32, sx, sx, sx);
    // The cube helpers take a direction of three components, so w is dropped by the shuffle.
    const Id face = b.OpCubeFaceIndexAMD(b.f32, b.OpVectorShuffle(b.vec3, v, v, 0u, 1u, 2u));
    const Id face_coord = b.OpCubeFaceCoordAMD(b.vec2, b.OpVectorShuffle(b.vec3, v, v, 0u, 1u, 2u));
    const Id time = b.OpTimeAMD(u64);
    const Id vertex1 = b.OpInterpolateAtVertexAMD(b.vec4, attr, b.u32_one);
    // The four arguments must match the four format specifiers in order and type; %lu takes the
    // 64-bit time. For fmin, fmid, fmax and time this call is the only use.
    b.OpDebugPrintf(b.String("min %f mid %f max %f time %lu"), fmin, fmid, fmax, time);
    const Id sum = b.OpFAdd(b.f32, b.OpFAdd(b.f32, face, b.OpCompositeExtract(b.f32, face_coord, 0u)),
                            b.OpFAdd(b.f32, b.OpConvertUToF(b.f32, umax), b.OpConvertSToF(b.f32, smid)));
    b.OpStore(color, b.OpVectorTimesScalar(b.vec4, vertex1, sum));
    b.AddExecutionMode(b.main, spv::ExecutionMode::OriginUpperLeft);
    return b.EndMain(spv::ExecutionModel::Fragment);
}

// The per-vertex block of the tessellation stages.
Id PerVertex(Builder& b) {
    // Gives the clip and cull arrays a single element each, the length being the id of the
    // constant 1.
    const Id array1 = b.TypeArray(b.f32, b.u32_one);
    const Id block = b.Name(b.TypeStruct(b.vec4, b.f32, array1, array1), "gl_PerVertex");
    b.Decorate(block, Decoration::Block);
    // The built-ins are set member by member. The decoration names the member by its index, so the
    // order here must follow the struct.
    b.MemberDecorate(block, 0, Decoration::BuiltIn, spv::BuiltIn::Position);
    b.MemberDecorate(block, 1, Decoration::BuiltIn, spv::BuiltIn::PointSize);
    b.MemberDecorate(block, 2, Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
    b.MemberDecorate(block, 3, Decoration::BuiltIn, spv::BuiltIn::CullDistance);
    return block;
}

// A tessellation control shader for patches of four vertices. It copies each output position from
// an input vertex chosen through a small table and sets all tessellation levels to 1.
std::vector<std::uint32_t> TessControl() {
    Builder b(0x00010500);
    b.AddCapability(Capability::Tessellation);
    const Id block = PerVertex(b);
    const Id c4 = b.Constant(b.u32, 4u);
    // Inputs and outputs are arrays because this stage sees a whole patch. The input array has 32
    // elements, and the output length of 4 must agree with the OutputVertices mode set at the end.
    const Id gl_in = b.AddGlobalVariable(b.TypePointer(StorageClass::Input, b.TypeArray(block, b.Constant(b.u32, 32u))),
                                         StorageClass::Input);
    const Id gl_out = b.AddGlobalVariable(b.TypePointer(StorageClass::Output, b.TypeArray(block, c4)),
                                          StorageClass::Output);
    const Id inner = b.AddGlobalVariable(
        b.TypePointer(StorageClass::Output, b.TypeArray(b.f32, b.Constant(b.u32, 2u))), StorageClass::Output);
    b.Decorate(inner, Decoration::BuiltIn, spv::BuiltIn::TessLevelInner);
    // Patch marks a value that exists once per patch and not once per vertex. The inner levels
    // have two elements and the outer ones four.
    b.Decorate(inner, Decoration::Patch);
    const Id outer = b.AddGlobalVariable(b.TypePointer(StorageClass::Output, b.TypeArray(b.f32, c4)),
                                         StorageClass::Output);
    b.Decorate(outer, Decoration::BuiltIn, spv::BuiltIn::TessLevelOuter);
    b.Decorate(outer, Decoration::Patch);
    const Id invocation = b.Input(b.s32, spv::BuiltIn::InvocationId);
    // The invocation id was already added by Input, so only the variables declared by hand are
    // added here.
    b.interfaces.insert(b.interfaces.end(), {gl_in, gl_out, inner, outer});
    const Id int_array = b.TypeArray(b.s32, b.Constant(b.s32, 4));
    // Invocations 0, 1, 2 and 3 read input vertices 1, 2, 0 and 3.
    const Id order = b.ConstantComposite(int_array, b.Constant(b.s32, 1), b.Constant(b.s32, 2), b.Constant(b.s32, 0),
                                         b.Constant(b.s32, 3));
    b.BeginMain();
    const Id id = b.OpLoad(b.s32, invocation);
    // A constant array cannot be indexed by a run-time value, so the table is copied into a local
    // variable that an access chain can index.
    const Id lookup = b.AddLocalVariable(b.TypePointer(StorageClass::Function, int_array), StorageClass::Function,
                                         order);
    // This C++ loop runs while the module is built and emits four separate stores, not a loop in
    // the shader.
    for (std::uint32_t i = 0; i < 4; ++i) {
        b.OpStore(b.OpAccessChain(b.TypePointer(StorageClass::Output, b.f32), outer, b.Constant(b.u32, i)), b.f32_one);
    }
    for (std::uint32_t i = 0; i < 2; ++i) {
        b.OpStore(b.OpAccessChain(b.TypePointer(StorageClass::Output, b.f32), inner, b.Constant(b.u32, i)), b.f32_one);
    }
    const Id source = b.OpLoad(b.s32, b.OpAccessChain(b.TypePointer(StorageClass::Function, b.s32), lookup, id));
    const Id zero = b.Constant(b.s32, 0);
    const Id position = b.OpLoad(b.vec4, b.OpAccessChain(b.TypePointer(StorageClass::Input, b.vec4), gl_in, source, zero));
    // A control invocation may only write its own output vertex, so the index here is the
    // invocation id and not the looked-up source.
    b.OpStore(b.OpAccessChain(b.TypePointer(StorageClass::Output, b.vec4), gl_out, id, zero), position);
    b.AddExecutionMode(b.main, spv::ExecutionMode::OutputVertices, 4u);
    return b.EndMain(spv::ExecutionModel::TessellationControl);
}

// A tessellation evaluation shader that passes on the position of one input vertex picked by the
// tessellation coordinate.
std::vector<std::uint32_t> TessEval() {
    Builder b(0x00010500);
    b.AddCapability(Capability::Tessellation);
    const Id block = PerVertex(b);
    const Id gl_in = b.AddGlobalVariable(b.TypePointer(StorageClass::Input, b.TypeArray(block, b.Constant(b.u32, 32u))),
                                         StorageClass::Input);
    // Not an array, unlike the inputs, because each invocation produces one vertex.
    const Id gl_out = b.AddGlobalVariable(b.TypePointer(StorageClass::Output, block), StorageClass::Output);
    const Id tess_coord = b.Input(b.vec3, spv::BuiltIn::TessCoord);
    b.interfaces.insert(b.interfaces.end(), {gl_in, gl_out});
    b.BeginMain();
    const Id input_f32 = b.TypePointer(StorageClass::Input, b.f32);
    const Id u = b.OpLoad(b.f32, b.OpAccessChain(input_f32, tess_coord, b.Constant(b.s32, 0)));
    const Id v = b.OpLoad(b.f32, b.OpAccessChain(input_f32, tess_coord, b.Constant(b.s32, 1)));
    // Computes int(v) * 2 + int(u), so the corners (0,0), (1,0), (0,1) and (1,1) pick vertices 0
    // to 3. Fractions are cut off, so interior points select vertex 0.
    const Id index = b.OpIAdd(b.s32, b.OpIMul(b.s32, b.OpConvertFToS(b.s32, v), b.Constant(b.s32, 2)),
                              b.OpConvertFToS(b.s32, u));
    const Id zero = b.Constant(b.s32, 0);
    const Id position = b.OpLoad(b.vec4, b.OpAccessChain(b.TypePointer(StorageClass::Input, b.vec4), gl_in, index, zero));
    b.OpStore(b.OpAccessChain(b.TypePointer(StorageClass::Output, b.vec4), gl_out, zero), position);
    b.AddExecutionMode(b.main, spv::ExecutionMode::Quads);
    b.AddExecutionMode(b.main, spv::ExecutionMode::SpacingEqual);
    b.AddExecutionMode(b.main, spv::ExecutionMode::VertexOrderCw);
    return b.EndMain(spv::ExecutionModel::TessellationEvaluation);
}

// A geometry shader that turns one input point into one output point, with the position scaled by
// the primitive id.
std::vector<std::uint32_t> Geometry() {
    Builder b;
    b.AddCapability(Capability::Geometry);
    const Id block = b.Name(b.TypeStruct(b.vec4), "gl_PerVertex");
    b.Decorate(block, Decoration::Block);
    b.MemberDecorate(block, 0, Decoration::BuiltIn, spv::BuiltIn::Position);
    // The length of one matches the InputPoints mode, as a point has a single vertex.
    const Id gl_in = b.AddGlobalVariable(b.TypePointer(StorageClass::Input, b.TypeArray(block, b.u32_one)),
                                         StorageClass::Input);
    // The output is a plain variable with the built-in on it, while the input uses a block; both
    // forms are covered this way.
    const Id position = b.AddGlobalVariable(b.TypePointer(StorageClass::Output, b.vec4), StorageClass::Output);
    b.Decorate(position, Decoration::BuiltIn, spv::BuiltIn::Position);
    const Id primitive = b.Input(b.s32, spv::BuiltIn::PrimitiveId);
    b.interfaces.insert(b.interfaces.end(), {gl_in, position});
    b.BeginMain();
    const Id zero = b.Constant(b.s32, 0);
    const Id p = b.OpLoad(b.vec4, b.OpAccessChain(b.TypePointer(StorageClass::Input, b.vec4), gl_in, zero, zero));
    const Id shift = b.OpConvertSToF(b.f32, b.OpLoad(b.s32, primitive));
    b.OpStore(position, b.OpVectorTimesScalar(b.vec4, p, shift));
    // Emitting takes the current output values, so the position must be stored first. One emit
    // agrees with the OutputVertices limit of 1.
    b.OpEmitVertex();
    b.OpEndPrimitive();
    b.AddExecutionMode(b.main, spv::ExecutionMode::InputPoints);
    b.AddExecutionMode(b.main, spv::ExecutionMode::OutputPoints);
    b.AddExecutionMode(b.main, spv::ExecutionMode::OutputVertices, 1u);
    b.AddExecutionMode(b.main, spv::ExecutionMode::Invocations, 1u);
    return b.EndMain(spv::ExecutionModel::Geometry);
}

// A vertex shader that covers draw parameters, a uniform block, attributes and the built-in
// outputs, including layer and viewport.
std::vector<std::uint32_t> Vertex() {
    Builder b;
    // The last two capabilities allow writing the layer and the viewport index from this stage,
    // and the first allows reading the base vertex.
    for (const Capability c : {Capability::DrawParameters, Capability::ShaderLayer, Capability::ShaderViewportIndex}) {
        b.AddCapability(c);
    }
    b.AddExtension("SPV_KHR_shader_draw_parameters");
    const Id vertex_index = b.Input(b.s32, spv::BuiltIn::VertexIndex);
    const Id instance_index = b.Input(b.s32, spv::BuiltIn::InstanceIndex);
    const Id base_vertex = b.Input(b.s32, spv::BuiltIn::BaseVertex);
    // The counterpart of Builder::Input for outputs: declares, decorates and adds to the interface
    // list.
    const auto output = [&](Id type, spv::BuiltIn builtin) {
        const Id var = b.AddGlobalVariable(b.TypePointer(StorageClass::Output, type), StorageClass::Output);
        b.Decorate(var, Decoration::BuiltIn, builtin);
        b.interfaces.push_back(var);
        return var;
    };
    const Id position = output(b.vec4, spv::BuiltIn::Position);
    const Id point_size = output(b.f32, spv::BuiltIn::PointSize);
    const Id layer = output(b.s32, spv::BuiltIn::Layer);
    const Id viewport = output(b.s32, spv::BuiltIn::ViewportIndex);
    // A uniform buffer block.
    const Id ubo_block = b.TypeStruct(b.vec4);
    b.Decorate(ubo_block, Decoration::Block);
    b.MemberDecorate(ubo_block, 0, Decoration::Offset, 0u);
    const Id ubo = b.AddGlobalVariable(b.TypePointer(StorageClass::Uniform, ubo_block), StorageClass::Uniform);
    b.Decorate(ubo, Decoration::DescriptorSet, 0u);
    b.Decorate(ubo, Decoration::Binding, 0u);
    b.interfaces.push_back(ubo);
    const Id attr = b.AddGlobalVariable(b.TypePointer(StorageClass::Input, b.vec4), StorageClass::Input);
    b.Decorate(b.Name(attr, "vs_in_attr0"), Decoration::Location, 0u);
    b.interfaces.push_back(attr);
    const Id out_attr = b.AddGlobalVariable(b.TypePointer(StorageClass::Output, b.vec4), StorageClass::Output);
    b.Decorate(b.Name(out_attr, "out_attr0"), Decoration::Location, 0u);
    b.interfaces.push_back(out_attr);
    // The initialiser gives all eight distances a defined value, since main stores only element 1.
    // It must have the variable's own type, which relies on both TypeArray calls returning the
    // same id.
    const Id clip = b.AddGlobalVariable(b.TypePointer(StorageClass::Output, b.TypeArray(b.f32, b.Constant(b.u32, 8u))),
                                        StorageClass::Output,
                                        b.ConstantComposite(b.TypeArray(b.f32, b.Constant(b.u32, 8u)),
                                                            std::vector<Id>(8, b.f32_zero)));
    b.Decorate(clip, Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
    // Capabilities may be added at any time before assembly, even after variables that depend on
    // them.
    b.AddCapability(Capability::ClipDistance);
    b.interfaces.push_back(clip);
    b.BeginMain();
    // The uniform block holds the vector directly, so one index is enough, unlike the two a
    // storage buffer needs.
    const Id base = b.OpLoad(b.vec4, b.OpAccessChain(b.TypePointer(StorageClass::Uniform, b.vec4), ubo, b.u32_zero));
    const Id index = b.OpIAdd(b.s32, b.OpLoad(b.s32, vertex_index), b.OpLoad(b.s32, base_vertex));
    b.OpStore(position, b.OpFAdd(b.vec4, base, b.OpLoad(b.vec4, attr)));
    b.OpStore(point_size, b.OpConvertSToF(b.f32, index));
    b.OpStore(layer, b.OpLoad(b.s32, instance_index));
    b.OpStore(viewport, b.Constant(b.s32, 0));
    b.OpStore(out_attr, base);
    b.OpStore(b.OpAccessChain(b.TypePointer(StorageClass::Output, b.f32), clip, b.u32_one), b.f32_one);
    return b.EndMain(spv::ExecutionModel::Vertex);
}

// A fragment shader laid out the way the backend's emit context builds one:
// the push-constant block, buffer views that share one deduplicated runtime
// array and block struct (decorated once), interpolation and dual-source
// decorations, a conditional demote that splits its block, and a deferred phi
// whose parent the patch step moves to the block the split ended in.
std::vector<std::uint32_t> BackendFragment() {
    // Main is opened and closed by hand here, because the labels are reserved first and the phi is
    // patched only after the function has ended.
    Builder b;
    for (const Capability c : {Capability::DemoteToHelperInvocation, Capability::InterpolationFunction,
                               Capability::SampleRateShading, Capability::AtomicFloat32MinMaxEXT}) {
        b.AddCapability(c);
    }
    b.AddExtension("SPV_EXT_shader_atomic_float_min_max");
    const Id s32vec = b.TypeVector(b.s32, 4);

    // "AuxData": eleven members, 120 bytes.
    const Id members[]{b.f32, b.f32, b.f32, b.f32, b.uvec4, b.uvec4, b.uvec4, b.uvec4, b.uvec4, b.uvec4, b.uvec2};
    const char* const member_names[]{"xoffset", "yoffset", "xscale", "yscale", "ud_regs0", "ud_regs1",
                                     "ud_regs2", "ud_regs3", "buf_offsets0", "buf_offsets1", "buf_offsets2"};
    // Four floats 4 bytes apart, six vectors 16 bytes apart from offset 16, and the pair at 112,
    // which ends at byte 120.
    const std::uint32_t offsets[]{0, 4, 8, 12, 16, 32, 48, 64, 80, 96, 112};
    const Id aux = b.Decorate(b.Name(b.TypeStruct(members), "AuxData"), Decoration::Block);
    // The loop bound must match the length of the member, name and offset arrays, which are read
    // in step.
    for (std::uint32_t i = 0; i < 11; ++i) {
        b.MemberName(aux, i, member_names[i]);
        b.MemberDecorate(aux, i, Decoration::Offset, offsets[i]);
    }
    const Id push_data =
        b.AddGlobalVariable(b.TypePointer(StorageClass::PushConstant, aux), StorageClass::PushConstant);
    b.interfaces.push_back(b.Name(push_data, "push_data"));

    // Buffer views: a u32 and an f32 view of buffer 0 share binding 0; buffer
    // 1 reuses the u32 array and block, whose decorations exist once.
    std::vector<Id> decorated;
    const auto view = [&](Id element, std::uint32_t binding, bool written, const char* name) {
        const Id array = b.TypeRuntimeArray(element);
        const Id block = b.TypeStruct(array);
        // The block type follows from the array type, so looking up the array id covers both. The
        // third view asks for the u32 array again, gets the same id and skips the decorations,
        // which must not be repeated.
        if (std::find(decorated.begin(), decorated.end(), array) == decorated.end()) {
            b.Decorate(array, Decoration::ArrayStride, 4u);
            b.Decorate(block, Decoration::Block);
            b.MemberName(block, 0, "data");
            b.MemberDecorate(block, 0, Decoration::Offset, 0u);
            decorated.push_back(array);
        }
        const Id var =
            b.AddGlobalVariable(b.TypePointer(StorageClass::StorageBuffer, block), StorageClass::StorageBuffer);
        // Bindings belong to the variable and not to its type, so they are set for each view, even
        // where the types are shared.
        b.Decorate(var, Decoration::Binding, binding);
        b.Decorate(var, Decoration::DescriptorSet, 0u);
        if (!written) {
            b.Decorate(var, Decoration::NonWritable);
        }
        b.interfaces.push_back(b.Name(var, name));
        return var;
    };
    const Id buf0_u32 = view(b.u32, 0, false, "ssbo_1");
    const Id buf0_f32 = view(b.f32, 0, false, "ssbo_1");
    const Id buf1_u32 = view(b.u32, 1, true, "ssbo_2");

    // Returns the variable so that the interpolation decorations can be wrapped around the call.
    const auto input = [&](Id type, std::uint32_t location, const char* name) {
        const Id var = b.AddGlobalVariable(b.TypePointer(StorageClass::Input, type), StorageClass::Input);
        b.Decorate(b.Name(var, name), Decoration::Location, location);
        b.interfaces.push_back(var);
        return var;
    };
    const Id smooth = input(b.vec4, 0, "fs_in_attr0");
    b.Decorate(input(b.vec4, 1, "fs_in_attr1"), Decoration::NoPerspective);
    const Id centroid = b.Decorate(input(b.vec4, 2, "fs_in_attr2"), Decoration::Centroid);
    // The inner Decorate returns the variable, so a second decoration can be put on it in the same
    // statement.
    b.Decorate(b.Decorate(input(b.vec4, 3, "fs_in_attr3"), Decoration::NoPerspective), Decoration::Sample);
    const Id flat = b.Decorate(input(b.uvec4, 4, "fs_in_attr4"), Decoration::Flat);
    const Id sample_id = b.Decorate(b.Input(b.u32, spv::BuiltIn::SampleId), Decoration::Flat);
    const Id frag_depth = b.AddGlobalVariable(b.TypePointer(StorageClass::Output, b.f32), StorageClass::Output);
    b.Decorate(frag_depth, Decoration::BuiltIn, spv::BuiltIn::FragDepth);
    b.interfaces.push_back(frag_depth);
    Id colors[2];
    for (std::uint32_t j = 0; j < 2; ++j) {
        colors[j] = b.AddGlobalVariable(b.TypePointer(StorageClass::Output, b.vec4), StorageClass::Output);
        b.Decorate(colors[j], Decoration::Location, 0u);
        // Both colours use location 0 and differ in their index, 0 and 1, which is how the two
        // sources of dual-source blending are told apart.
        b.Decorate(colors[j], Decoration::Index, j);
        b.interfaces.push_back(b.Name(colors[j], j == 0 ? "frag_color0" : "frag_color1"));
    }

    b.main = b.Name(b.OpFunction(b.void_type, spv::FunctionControlMask::MaskNone, b.void_function), "main");
    // All labels first, as the driver allocates one per IR block.
    const Id block0 = b.OpLabel();
    const Id block1 = b.OpLabel();
    const Id block2 = b.OpLabel();
    // Maps the label that starts an IR block to the label of the SPIR-V block in which it ends.
    // The two differ when a block is split on the way.
    std::unordered_map<std::uint32_t, Id> exit_labels;

    Id current = b.AddLabel(block0);
    const Id attr = b.OpLoad(b.vec4, smooth);
    const Id x = b.OpCompositeExtract(b.f32, attr, 0u);
    // Member 5 is ud_regs1, and the second index takes its component 1. The result is used as the
    // index into both views of buffer 0.
    const Id udreg = b.OpLoad(b.u32, b.OpAccessChain(b.TypePointer(StorageClass::PushConstant, b.u32), push_data,
                                                    b.Constant(b.u32, 5u), b.u32_one));
    const Id word = b.OpLoad(b.u32, b.BufferPointer(buf0_u32, b.u32, udreg));
    const Id real = b.OpLoad(b.f32, b.BufferPointer(buf0_f32, b.f32, udreg));
    const Id old_max = b.OpAtomicFMaxEXT(b.f32, b.BufferPointer(buf0_f32, b.f32, b.u32_one), b.u32_one, b.u32_zero, x);
    // Conditional discard: its own selection, continuing in the merge block.
    const Id demote = b.OpLabel();
    const Id demote_merge = b.OpLabel();
    const Id negative = b.OpFOrdLessThan(b.bool_type, x, b.f32_zero);
    b.OpSelectionMerge(demote_merge, spv::SelectionControlMask::MaskNone);
    b.OpBranchConditional(negative, demote, demote_merge);
    b.AddLabel(demote);
    b.OpDemoteToHelperInvocationEXT();
    b.OpBranch(demote_merge);
    // The rest of IR block 0 is emitted into this merge block.
    current = b.AddLabel(demote_merge);
    // Without this entry the phi would name block0 as its parent, though block0 now ends at the
    // demote test and no longer branches to block2.
    exit_labels[block0.value] = current;
    // If node.
    const Id taken = b.OpINotEqual(b.bool_type, word, b.u32_zero);
    // Without an else part, the merge block is also the false target.
    b.OpSelectionMerge(block2, spv::SelectionControlMask::MaskNone);
    b.OpBranchConditional(taken, block1, block2);

    current = b.AddLabel(block1);
    // The interpolation functions take the input variable itself, not a loaded value, as they
    // evaluate it at another position.
    const Id at_centroid = b.OpInterpolateAtCentroid(b.vec4, centroid);
    const Id at_sample = b.OpInterpolateAtSample(b.vec4, smooth, b.OpLoad(b.u32, sample_id));
    const Id y = b.OpCompositeExtract(b.f32, b.OpFAdd(b.vec4, at_centroid, at_sample), 1u);
    // Nothing split this block, so it ends where it began and maps to itself.
    exit_labels[block1.value] = current;
    b.OpBranch(block2); // EndIf

    b.AddLabel(block2);
    // The parents are given as IR blocks, in the order that the patch uses as its index.
    const Id phi = b.DeferredOpPhi(b.f32, block0, block1);
    const Id flags = b.OpLoad(b.uvec4, flat);
    const Id f0 = b.OpCompositeExtract(b.u32, flags, 0u);
    const Id f1 = b.OpCompositeExtract(b.u32, flags, 1u);
    const Id f2 = b.OpCompositeExtract(b.u32, flags, 2u);
    std::vector<Id> u;
    u.push_back(b.OpUMin3AMD(b.u32, f0, f1, f2));
    u.push_back(b.OpUMid3AMD(b.u32, f0, f1, f2));
    const Id s0 = b.OpBitcast(b.s32, f0);
    const Id s1 = b.OpBitcast(b.s32, f1);
    // s0 is passed twice, since the signed three-operand forms only need operands of the right
    // type.
    u.push_back(b.OpBitcast(b.u32, b.OpSMin3AMD(b.s32, s0, s1, s0)));
    u.push_back(b.OpBitcast(b.u32, b.OpSMax3AMD(b.s32, s0, s1, s0)));
    const Id pair = b.OpCompositeConstruct(b.vec2, x, real);
    u.push_back(b.OpPackSnorm2x16(b.u32, b.OpUnpackSnorm2x16(b.vec2, f0)));
    u.push_back(b.OpPackUnorm2x16(b.u32, b.OpUnpackUnorm2x16(b.vec2, f1)));
    u.push_back(b.OpPackUnorm4x8(b.u32, b.OpUnpackSnorm4x8(b.vec4, f2)));
    u.push_back(b.OpPackSnorm2x16(b.u32, pair));
    // Asks for the struct type in the middle of the body, which works because types are kept apart
    // from function code. Member 1 is the exponent.
    const Id exponent = b.OpCompositeExtract(b.s32, b.OpFrexpStruct(b.TypeStruct(b.f32, b.s32), x), 1u);
    u.push_back(b.OpBitcast(b.u32, exponent));
    u.push_back(b.OpBitcast(b.u32, old_max));
    Id total = b.u32_zero;
    for (const Id v : u) {
        total = b.OpBitwiseXor(b.u32, total, v);
    }
    b.OpStore(b.BufferPointer(buf1_u32, b.u32, b.u32_zero), total);
    const Id offset = b.ConstantComposite(s32vec, b.Constant(b.s32, -1), b.Constant(b.s32, 2), b.Constant(b.s32, 0),
                                          b.Constant(b.s32, 1));
    // Converts a constant with a negative component, giving the colour (-1, 2, 0, 1).
    b.OpStore(colors[0], b.OpConvertSToF(b.vec4, offset));
    b.OpStore(colors[1], b.OpVectorTimesScalar(b.vec4, attr, phi));
    b.OpStore(frag_depth, phi);
    b.OpReturn();
    b.OpFunctionEnd();
    // The patch callback maps each phi operand to its value and to the block
    // in which its predecessor really ends.
    const Id values[]{x, y};
    // Operand 0 becomes x from the block where the demote test rejoined, and operand 1 becomes y
    // from block1. The at call throws for a parent with no recorded exit, so a missing entry
    // cannot pass unnoticed.
    b.PatchDeferredPhi([&](std::size_t index, Id parent) -> std::pair<Id, Id> {
        return {values[index], exit_labels.at(parent.value)};
    });
    b.AddExecutionMode(b.main, spv::ExecutionMode::OriginUpperLeft);
    // Needed because the shader writes its own depth.
    b.AddExecutionMode(b.main, spv::ExecutionMode::DepthReplacing);
    // EndMain is not used, since it would emit a second return and function end. The patch has to
    // be finished before Assemble runs.
    b.AddEntryPoint(spv::ExecutionModel::Fragment, b.main, "main", b.interfaces);
    return b.Assemble();
}

// The clip-distance discard shader of the auxiliary stages: SPIR-V 1.5, where
// the demote instruction and the debug-printf set need their extensions.
std::vector<std::uint32_t> AuxDiscardFragment() {
    // The lower version is passed on purpose: demotion became part of the core in 1.6, so the
    // extension and the EXT names belong with 1.5.
    Builder b(0x00010500);
    b.AddExtension("SPV_EXT_demote_to_helper_invocation");
    b.AddCapability(Capability::DemoteToHelperInvocationEXT);
    const Id clip = b.AddGlobalVariable(b.TypePointer(StorageClass::Input, b.vec4), StorageClass::Input);
    b.Decorate(b.Name(clip, "ccdist0_in"), Decoration::Location, 1u);
    b.interfaces.push_back(clip);
    b.BeginMain();
    const Id loaded = b.Name(b.OpLoad(b.vec4, clip), "ccdist0");
    // Runs at build time and emits two selections in a row, with fresh labels for each. The second
    // test is emitted into the merge block of the first.
    for (std::uint32_t component = 0; component < 2; ++component) {
        const Id plane = b.Name(b.OpCompositeExtract(b.f32, loaded, component), component == 0 ? "plane4" : "plane5");
        const Id less = b.OpFOrdLessThan(b.bool_type, plane, b.f32_zero);
        const Id demote = b.OpLabel();
        const Id merge = b.OpLabel();
        b.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
        // A negative distance demotes, while zero and NaN do not, because the ordered less-than is
        // false for both.
        b.OpBranchConditional(less, demote, merge);
        b.AddLabel(demote);
        b.OpDemoteToHelperInvocationEXT();
        b.OpBranch(merge);
        b.AddLabel(merge);
    }
    // By now the open block is the merge block of the last test, so the print is reached whether
    // or not the invocation was demoted.
    b.OpDebugPrintf(b.String("clip %f"), b.OpCompositeExtract(b.f32, loaded, 0u));
    b.AddExecutionMode(b.main, spv::ExecutionMode::OriginUpperLeft);
    return b.EndMain(spv::ExecutionModel::Fragment);
}

// A small multiplication shader whose purpose is its execution modes for denormals, rounding and
// special values.
std::vector<std::uint32_t> FloatControls() {
    Builder b;
    b.AddExtension("SPV_KHR_float_controls");
    // Each of the modes needs its own capability, and the 16-bit and 64-bit float types are
    // enabled because two modes name those widths.
    for (const Capability c : {Capability::Float16, Capability::Float64, Capability::DenormFlushToZero,
                               Capability::DenormPreserve, Capability::RoundingModeRTZ,
                               Capability::SignedZeroInfNanPreserve}) {
        b.AddCapability(c);
    }
    const Id buffer = b.DefineBuffer(0, b.f32, 4, "ssbo");
    b.BeginMain();
    const Id x = b.OpLoad(b.f32, b.BufferPointer(buffer, b.f32, b.u32_zero));
    b.OpStore(b.BufferPointer(buffer, b.f32, b.u32_one), b.OpFMul(b.f32, x, x));
    // The number is the float width the mode applies to. Denormals are flushed for 32 bits and
    // kept for 16 and 64, so no width is given both behaviours.
    b.AddExecutionMode(b.main, spv::ExecutionMode::DenormFlushToZero, 32u);
    b.AddExecutionMode(b.main, spv::ExecutionMode::DenormPreserve, 16u);
    b.AddExecutionMode(b.main, spv::ExecutionMode::DenormPreserve, 64u);
    b.AddExecutionMode(b.main, spv::ExecutionMode::RoundingModeRTZ, 32u);
    b.AddExecutionMode(b.main, spv::ExecutionMode::SignedZeroInfNanPreserve, 32u);
    return b.EndCompute();
}

} // namespace

// Builds all modules anew on each call. The name identifies a module in the list, so each must be
// unique.
std::vector<NamedModule> BuildFamilyModules() {
    std::vector<NamedModule> modules;
    modules.push_back({"arithmetic", Arithmetic()});
    modules.push_back({"control_flow", ControlFlow()});
    modules.push_back({"memory", Memory()});
    modules.push_back({"physical_storage", PhysicalStorage()});
    modules.push_back({"images", Images()});
    modules.push_back({"subgroup", Subgroup()});
    modules.push_back({"vendor_extensions", VendorExtensions()});
    modules.push_back({"tess_control", TessControl()});
    modules.push_back({"tess_eval", TessEval()});
    modules.push_back({"geometry", Geometry()});
    modules.push_back({"vertex", Vertex()});
    modules.push_back({"float_controls", FloatControls()});
    modules.push_back({"backend_fragment", BackendFragment()});
    modules.push_back({"aux_discard_fragment", AuxDiscardFragment()});
    // The last three come from the parameterised builders with fixed arguments, so they do not
    // change from run to run.
    modules.push_back({"store_constant", BuildStoreConstantShader(3, 0xC0FFEE)});
    modules.push_back({"loop", BuildLoopShader(10)});
    modules.push_back({"large", BuildLargeModule(10000)});
    return modules;
}

// Writes value to word index of buffer 0 and does nothing else. The index is not checked here, so
// the bound buffer must be long enough.
std::vector<std::uint32_t> BuildStoreConstantShader(std::uint32_t index, std::uint32_t value) {
    Builder b;
    const Id buffer = b.DefineBuffer(0, b.u32, 4, "ssbo");
    b.BeginMain();
    b.OpStore(b.BufferPointer(buffer, b.u32, b.Constant(b.u32, index)), b.Constant(b.u32, value));
    // One invocation per group, unlike the eight of EndCompute, so the word is written once per
    // group.
    b.AddExecutionMode(b.main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    return b.EndMain(spv::ExecutionModel::GLCompute);
}

// Writes three words: the sum of 0 to count - 1, the position of the highest set bit of count, and
// 2 * count + 1. For count = 10 these are 45, 3 and 21. For count = 0 they are 0, 0xFFFFFFFF and
// 1, as the body does not run and there is no bit to find.
std::vector<std::uint32_t> BuildLoopShader(std::uint32_t count) {
    Builder b;
    const Id buffer = b.DefineBuffer(0, b.u32, 4, "ssbo");
    const Id limit = b.Constant(b.u32, count);

    // u32 twice_plus_one(u32 x) { return x + x + 1; }
    const Id helper = b.OpFunction(b.u32, spv::FunctionControlMask::DontInline, b.TypeFunction(b.u32, b.u32));
    const Id x = b.OpFunctionParameter(b.u32);
    b.AddLabel();
    b.OpReturnValue(b.OpIAdd(b.u32, b.OpIAdd(b.u32, x, x), b.u32_one));
    b.OpFunctionEnd();

    b.main = b.OpFunction(b.void_type, spv::FunctionControlMask::MaskNone, b.void_function);
    // The entry label is kept because both phis name it as a parent.
    const Id entry = b.AddLabel();
    const Id header = b.OpLabel();
    const Id body = b.OpLabel();
    const Id continue_block = b.OpLabel();
    const Id merge = b.OpLabel();
    b.OpBranch(header);
    b.AddLabel(header);
    const Id i = b.DeferredOpPhi(b.u32, entry, continue_block);
    const Id sum = b.DeferredOpPhi(b.u32, entry, continue_block);
    // The test is in the header, so a count of zero leaves the loop before the body runs.
    const Id more = b.OpULessThan(b.bool_type, i, limit);
    b.OpLoopMerge(merge, continue_block, spv::LoopControlMask::MaskNone);
    b.OpBranchConditional(more, body, merge);
    b.AddLabel(body);
    const Id next_sum = b.OpIAdd(b.u32, sum, i);
    b.OpBranch(continue_block);
    b.AddLabel(continue_block);
    const Id next_i = b.OpIAdd(b.u32, i, b.u32_one);
    b.OpBranch(header);
    b.AddLabel(merge);
    // Operands in emission order: (i from entry, i from continue), then sum.
    const Id values[]{b.u32_zero, next_i, b.u32_zero, next_sum};
    std::size_t operand = 0;
    // The counter goes through the values in the order the callback is called, so the index
    // argument is not needed. Creating the phis in another order would mean reordering the array.
    b.PatchDeferredPhi([&](std::size_t, Id parent) -> std::pair<Id, Id> { return {values[operand++], parent}; });
    // In the merge block the phi holds its value from the last header pass, which is the complete
    // sum.
    b.OpStore(b.BufferPointer(buffer, b.u32, b.u32_zero), sum);
    b.OpStore(b.BufferPointer(buffer, b.u32, b.u32_one), b.OpFindUMsb(b.u32, limit));
    b.OpStore(b.BufferPointer(buffer, b.u32, b.Constant(b.u32, 2u)), b.OpFunctionCall(b.u32, helper, limit));
    b.AddExecutionMode(b.main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    return b.EndMain(spv::ExecutionModel::GLCompute);
}

// Produces a straight run of arithmetic whose length follows from the argument, for tests that
// need a big module. Everything stays in one block.
std::vector<std::uint32_t> BuildLargeModule(std::uint32_t instruction_count) {
    Builder b;
    const Id buffer = b.DefineBuffer(0, b.u32, 4, "ssbo");
    b.BeginMain();
    Id value = b.OpLoad(b.u32, b.BufferPointer(buffer, b.u32, b.u32_zero));
    const Id fvalue = b.OpConvertUToF(b.f32, value);
    Id f = fvalue;
    // Each pass adds four instructions to the body, so 10000 gives 2500 passes. A remainder is
    // dropped, and a count below 4 gives no passes. Types, constants and decorations come on top
    // of the count.
    for (std::uint32_t i = 0; i < instruction_count / 4; ++i) {
        // Constants repeat, so most lookups hit the deduplication table.
        value = b.OpIAdd(b.u32, value, b.Constant(b.u32, i % 64));
        // The same constant in each pass, so after the first pass this lookup finds an existing
        // id.
        value = b.OpBitwiseXor(b.u32, value, b.Constant(b.u32, 0x9E3779B9u));
        // The factors run from 1 to 16, sixteen different constants. Each product gets a
        // decoration, so the decoration section grows along with the code.
        f = b.Decorate(b.OpFMul(b.f32, f, b.Constant(b.f32, 1.0f + static_cast<float>(i % 16))),
                       Decoration::NoContraction);
        // Caps the value at the starting one. As the factors are at least 1, f stays at fvalue and
        // does not grow towards infinity, which would make the conversion below undefined.
        f = b.OpFMin(b.f32, f, fvalue);
    }
    // Joins the integer and the float chain, so both long chains lead to a stored result.
    b.OpStore(b.BufferPointer(buffer, b.u32, b.u32_one), b.OpIAdd(b.u32, value, b.OpConvertFToU(b.u32, f)));
    return b.EndCompute();
}

} // namespace SpvAsmTest
