/*
 * Sets up the SPIR-V module for one shader and supplies the helpers that the instruction emitters
 * call. The constructor declares the shared types and constants first, then the push block,
 * inputs, outputs, memory and resources, because the later steps use the Ids of the earlier ones.
 * Variables made through the helpers are also recorded in interfaces, the list of globals for the
 * entry point. During emission, Def turns IR values into Ids.
 */
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

#include <bit>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/records/push_data.h"

namespace Shader::Backend::SPIRV {

// Maps ClipDist0 to component 0, ClipDist1 to 1 and so on, which relies on the enum values being
// consecutive. For a slot below ClipDist0 the unsigned subtraction wraps, but the first assertion
// stops before the index is used.
u32 EmulatedClipDistanceComponent(Output output) {
    const u32 index = static_cast<u32>(output) - static_cast<u32>(Output::ClipDist0);
    ASSERT_MSG(output >= Output::ClipDist0 && output <= Output::ClipDist7,
               "output slot {} is not a clip distance", static_cast<u32>(output));
    ASSERT_MSG(index < MaxEmulatedClipDistances,
               "emulated clip distance {} does not fit the {}-component clip-distance varying",
               index, MaxEmulatedClipDistances);
    return index;
}

// The module is constructed with the SPIR-V version from the profile. info is held by reference,
// so its usage flags must be final before construction: they decide here which types and
// capabilities exist.
EmitContext::EmitContext(const Profile& profile_, const RuntimeInfo& runtime_info_, Info& info_,
                         Bindings& bindings_)
    : SpvAsm::Module(profile_.supported_spirv), info{info_}, runtime_info{runtime_info_},
      profile{profile_}, stage{info_.stage}, logical_stage{info_.l_stage}, bindings{bindings_} {
    // Raw 64-bit addresses need the physical addressing model. The same flag guards
    // physical_u32_pointer in DefineArithmeticTypes, so the pointer type exists only in modules
    // that can use it.
    SetMemoryModel(info.uses_dma ? spv::AddressingModel::PhysicalStorageBuffer64
                                 : spv::AddressingModel::Logical,
                   spv::MemoryModel::GLSL450);
    // Stores the program hash as text with a 0x prefix. The returned Id is dropped, as no
    // instruction refers to it.
    String(fmt::format("{:#x}", info.pgm_hash));
    AddCapability(spv::Capability::Shader);
    DefineArithmeticTypes();
    DefinePushDataBlock();
    DefineInputs();
    DefineOutputs();
    DefineSharedMemory();
    DefineBuffers();
    DefineImagesAndSamplers();
    DefineFunctions();
}

EmitContext::~EmitContext() = default;

// An instruction's result is the Id stored when it was emitted, so it has to be emitted before its
// users ask for it. Immediates become constants of the matching type.
Id EmitContext::Def(const IR::Value& value) {
    if (value.IsInst()) {
        return Id{value.Inst()->Definition()};
    }
    switch (value.Type()) {
    case IR::Type::Void:
        // A void value gives the null Id, which tests as false.
        return Id{};
    case IR::Type::U1:
        return value.U1() ? true_value : false_value;
    case IR::Type::U32:
        return Constant(u32_types[0], value.U32());
    case IR::Type::U64:
        return Constant(u64_type, value.U64());
    case IR::Type::F32:
        return Constant(f32_types[0], value.F32());
    case IR::Type::F64:
        // f64_types is filled only when info.uses_fp64 is set, so a 64-bit float immediate
        // requires that flag.
        return Constant(f64_types[0], value.F64());
    case IR::Type::StringLiteral:
        return String(value.StringLiteral());
    default:
        UNREACHABLE_MSG("Immediate type {}", value.Type());
    }
}

Id EmitContext::DefineVariable(Id type, spv::BuiltIn builtin, spv::StorageClass storage_class,
                               Id initializer) {
    const Id pointer_type = TypePointer(storage_class, type);
    // A null initializer means the variable is declared without one.
    const Id id = initializer ? AddGlobalVariable(pointer_type, storage_class, initializer)
                              : AddGlobalVariable(pointer_type, storage_class);
    Decorate(id, spv::Decoration::BuiltIn, builtin);
    // These two built-ins need their own capability, which no usage flag
    // of the shader implies.
    if (builtin == spv::BuiltIn::ClipDistance) {
        AddCapability(spv::Capability::ClipDistance);
    } else if (builtin == spv::BuiltIn::CullDistance) {
        AddCapability(spv::Capability::CullDistance);
    }
    interfaces.push_back(id);
    return id;
}

Id EmitContext::DefineInput(Id type, u32 location) {
    return DefineLocated(type, location, spv::StorageClass::Input);
}

Id EmitContext::DefineOutput(Id type, u32 location) {
    return DefineLocated(type, location, spv::StorageClass::Output);
}

// Inputs and outputs share this path and differ only in storage class. The location is taken as
// given, without a check for one already in use.
Id EmitContext::DefineLocated(Id type, u32 location, spv::StorageClass storage_class) {
    const Id id = AddGlobalVariable(TypePointer(storage_class, type), storage_class);
    Decorate(id, spv::Decoration::Location, location);
    interfaces.push_back(id);
    return id;
}

// The index counts 32-bit words, not bytes. The zero before it selects the block's array member.
Id EmitContext::EmitFlatbufferLoad(Id index) {
    ASSERT(flat_buffer_index < buffers.size() &&
           buffers[flat_buffer_index].buffer_type == BufferType::Flatbuf);
    const auto [variable, pointer_type] = buffers[flat_buffer_index].u32_view;
    const Id pointer = OpAccessChain(pointer_type, variable, u32_zero, index);
    return OpLoad(u32_types[0], pointer);
}

// Slot n - 1 of each type array holds the n-component type, so u32_types[0] is the scalar and
// u32_types[3] the four-component vector.
void EmitContext::DefineArithmeticTypes() {
    void_type = Name(TypeVoid(), "void_id");
    bool_types[0] = Name(TypeBool(), "bool_id");
    u8_type = Name(TypeInt(8, false), "u8_id");
    s8_type = Name(TypeInt(8, true), "i8_id");
    u16_type = Name(TypeInt(16, false), "u16_id");
    s16_type = Name(TypeInt(16, true), "i16_id");
    // Without the flag the 16-bit float slots stay null Ids, and so do the 64-bit ones below. Code
    // may use them only in shaders whose info sets the flag.
    if (info.uses_fp16) {
        f16_types[0] = Name(TypeFloat(16), "f16_id");
    }
    if (info.uses_fp64) {
        f64_types[0] = Name(TypeFloat(64), "f64_id");
    }
    f32_types[0] = Name(TypeFloat(32), "f32_id");
    s32_types[0] = Name(TypeInt(32, true), "i32_id");
    u32_types[0] = Name(TypeInt(32, false), "u32_id");
    u64_type = Name(TypeInt(64, false), "u64_id");

    for (int n = 2; n <= 4; ++n) {
        const std::size_t at = static_cast<std::size_t>(n - 1);
        if (info.uses_fp16) {
            f16_types[at] = Name(TypeVector(f16_types[0], n), fmt::format("f16vec{}_id", n));
        }
        if (info.uses_fp64) {
            f64_types[at] = Name(TypeVector(f64_types[0], n), fmt::format("f64vec{}_id", n));
        }
        f32_types[at] = Name(TypeVector(f32_types[0], n), fmt::format("f32vec{}_id", n));
        s32_types[at] = Name(TypeVector(s32_types[0], n), fmt::format("i32vec{}_id", n));
        u32_types[at] = Name(TypeVector(u32_types[0], n), fmt::format("u32vec{}_id", n));
        bool_types[at] = Name(TypeVector(bool_types[0], n), fmt::format("bvec{}_id", n));
    }

    true_value = ConstantTrue(bool_types[0]);
    false_value = ConstantFalse(bool_types[0]);
    u8_one = Constant(u8_type, 1u);
    u8_zero = Constant(u8_type, 0u);
    u16_zero = Constant(u16_type, 0u);
    u32_one = Constant(u32_types[0], 1u);
    u32_zero = Constant(u32_types[0], 0u);
    f32_zero = Constant(f32_types[0], 0.0f);
    u64_one = Constant(u64_type, u64{1});
    u64_zero = Constant(u64_type, u64{0});
    // 2 * pi rounded to f32.
    two_pi_f32 = Constant(f32_types[0], std::bit_cast<f32>(0x40C90FDBu));

    input_f32_pointer = Name(TypePointer(spv::StorageClass::Input, f32_types[0]), "input_f32");
    input_u32_pointer = Name(TypePointer(spv::StorageClass::Input, u32_types[0]), "input_u32");
    input_s32_pointer = Name(TypePointer(spv::StorageClass::Input, s32_types[0]), "input_s32");
    output_f32_pointer = Name(TypePointer(spv::StorageClass::Output, f32_types[0]), "output_f32");
    output_u32_pointer = Name(TypePointer(spv::StorageClass::Output, u32_types[0]), "output_u32");
    output_s32_pointer = Name(TypePointer(spv::StorageClass::Output, s32_types[0]), "output_s32");

    // Two equal members are the result shape of SPIR-V's extended multiplies, low word first and
    // high word second.
    full_result_s32x2 = Name(TypeStruct(s32_types[0], s32_types[0]), "full_result_i32x2");
    full_result_u32x2 = Name(TypeStruct(u32_types[0], u32_types[0]), "full_result_u32x2");
    // The fraction followed by a signed exponent, the result layout of the FrexpStruct
    // instruction.
    frexp_result_f32 = Name(TypeStruct(f32_types[0], s32_types[0]), "frexp_result_f32");
    if (info.uses_fp64) {
        frexp_result_f64 = Name(TypeStruct(f64_types[0], s32_types[0]), "frexp_result_f64");
    }

    if (info.uses_dma) {
        physical_u32_pointer = TypePointer(spv::StorageClass::PhysicalStorageBuffer, u32_types[0]);
    }
}

// Member order matters as much as the offsets, since shader code addresses the fields by member
// number. A field inserted before yscale would shift the offsets and scales that the clip-space
// conversion reads as members 0 to 3.
void EmitContext::DefinePushDataBlock() {
    // The layout of the host's push-constant record.
    struct Member {
        const char* name;
        Id type;
        u32 offset;
    };
    // Offsets come from the host struct itself, so moving a field there moves it here too. The
    // assertion guards what offsets cannot show: 64 bytes fill four vectors, and 40 bytes fill two
    // vectors of 16 and one of 8. Byte 24 of ud_regs, for example, is component 2 of ud_regs1.
    constexpr u32 UdRegs = offsetof(PushData, ud_regs);
    constexpr u32 BufOffsets = offsetof(PushData, buf_offsets);
    static_assert(sizeof(PushData::ud_regs) == 4 * 16 && sizeof(PushData::buf_offsets) == 40);
    const Member members[]{
        {"xoffset", f32_types[0], offsetof(PushData, xoffset)},
        {"yoffset", f32_types[0], offsetof(PushData, yoffset)},
        {"xscale", f32_types[0], offsetof(PushData, xscale)},
        {"yscale", f32_types[0], offsetof(PushData, yscale)},
        {"ud_regs0", u32_types[3], UdRegs},
        {"ud_regs1", u32_types[3], UdRegs + 16},
        {"ud_regs2", u32_types[3], UdRegs + 32},
        {"ud_regs3", u32_types[3], UdRegs + 48},
        {"buf_offsets0", u32_types[3], BufOffsets},
        {"buf_offsets1", u32_types[3], BufOffsets + 16},
        {"buf_offsets2", u32_types[1], BufOffsets + 32},
    };
    std::array<Id, std::size(members)> types{};
    for (std::size_t i = 0; i < std::size(members); ++i) {
        types[i] = members[i].type;
    }
    // The block gets a struct type of its own, because Block and Offset decorations attach to the
    // type's Id and would affect any other use of it.
    const Id struct_type = Name(TypeStructDistinct(types), "AuxData");
    Decorate(struct_type, spv::Decoration::Block);
    for (u32 i = 0; i < std::size(members); ++i) {
        MemberName(struct_type, i, members[i].name);
        MemberDecorate(struct_type, i, spv::Decoration::Offset, members[i].offset);
    }
    const Id pointer_type = TypePointer(spv::StorageClass::PushConstant, struct_type);
    push_data_block = AddGlobalVariable(pointer_type, spv::StorageClass::PushConstant);
    Name(push_data_block, "push_data");
    interfaces.push_back(push_data_block);
}

// Formats other than Uint and Sint reach the shader as floats, normalized ones included. Returns
// the whole array, so the caller indexes it with the component count minus one.
const VectorIds& EmitContext::GetAttributeType(AmdGpu::NumberFormat format) const {
    switch (format) {
    case AmdGpu::NumberFormat::Uint:
        return u32_types;
    case AmdGpu::NumberFormat::Sint:
        return s32_types;
    default:
        return f32_types;
    }
}

// Describes a variable that already exists and emits nothing. The format cases must agree with
// GetAttributeType, or the component type would not match the declared variable.
AttributeInfo EmitContext::GetAttributeInfo(AmdGpu::NumberFormat format, Id variable,
                                            u32 num_components, bool output, bool loaded,
                                            bool per_vertex) {
    AttributeInfo attribute;
    // Only the first Id is filled in here.
    attribute.id[0] = variable;
    attribute.num_components = num_components;
    attribute.is_loaded = loaded;
    attribute.is_per_vertex = per_vertex;
    switch (format) {
    case AmdGpu::NumberFormat::Uint:
        attribute.component_type = u32_types[0];
        // The pointer type carries the storage class, so output must reflect how the variable was
        // declared; an access chain with the other class would be invalid.
        attribute.pointer_type = output ? output_u32_pointer : input_u32_pointer;
        attribute.is_integer = true;
        break;
    case AmdGpu::NumberFormat::Sint:
        attribute.component_type = s32_types[0];
        attribute.pointer_type = output ? output_s32_pointer : input_s32_pointer;
        attribute.is_integer = true;
        break;
    default:
        attribute.component_type = f32_types[0];
        attribute.pointer_type = output ? output_f32_pointer : input_f32_pointer;
        break;
    }
    return attribute;
}

} // namespace Shader::Backend::SPIRV
