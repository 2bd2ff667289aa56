// Types and constants: deduplicated declarations of the module.
#include "shader_recompiler/spirv_asm/spirv_asm.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"

namespace SpvAsm {

namespace {

// Operand words of one declaration; shader structs, signatures, composites and
// interface lists are short, so building them allocates nothing.
using IdWords = boost::container::small_vector<std::uint32_t, 16>;

// IEEE binary16 bits of `value`, rounded to nearest even.
std::uint16_t ToHalf(float value) {
    const std::uint32_t f = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (f >> 16) & 0x8000;
    const std::uint32_t abs = f & 0x7FFFFFFF;
    if (abs >= 0x7F800000) { // inf or nan; keep nans quiet and non-zero
        return static_cast<std::uint16_t>(sign | 0x7C00 | (abs > 0x7F800000 ? 0x200 | ((abs >> 13) & 0x3FF) : 0));
    }
    if (abs >= 0x477FF000) { // rounds to above the largest half
        return static_cast<std::uint16_t>(sign | 0x7C00);
    }
    if (abs < 0x38800000) { // half denormal or zero
        // Shift the full significand into the denormal position with rounding.
        const std::uint32_t exponent = abs >> 23;
        if (exponent < 102) {
            return static_cast<std::uint16_t>(sign);
        }
        const std::uint32_t mantissa = (abs & 0x7FFFFF) | 0x800000;
        const std::uint32_t shift = 126 - exponent; // 14..24
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1))) {
            ++half;
        }
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = ((abs - 0x38000000) >> 13);
    const std::uint32_t rest = abs & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) {
        ++half;
    }
    return static_cast<std::uint16_t>(sign | half);
}

std::uint32_t Word(Id id) {
    return id.value;
}

} // namespace

void Module::RecordType(Id id, spv::Op op, std::uint8_t width, bool is_signed) {
    if (type_info_.size() <= id.value) {
        type_info_.resize(std::max<std::size_t>(id.value + 1, type_info_.size() * 2));
    }
    type_info_[id.value] = TypeInfo{op, width, is_signed};
}

const Module::TypeInfo& Module::GetTypeInfo(Id type) const {
    static const TypeInfo none{};
    return type.value < type_info_.size() ? type_info_[type.value] : none;
}

Id Module::Declare(spv::Op op, std::optional<Id> result_type, Span<std::uint32_t> operands) {
    key_scratch_.clear();
    key_scratch_.push_back(static_cast<char32_t>(op));
    if (result_type) {
        key_scratch_.push_back(static_cast<char32_t>(result_type->value));
    }
    for (const std::uint32_t word : operands) {
        key_scratch_.push_back(static_cast<char32_t>(word));
    }
    if (const auto it = declared_.find(std::u32string_view(key_scratch_)); it != declared_.end()) {
        return it->second;
    }
    const Id id = AllocateId();
    const std::size_t count = 2 + (result_type ? 1 : 0) + operands.size();
    const std::size_t at = declarations_.size();
    declarations_.resize(at + count);
    std::uint32_t* w = declarations_.data() + at;
    *w++ = (static_cast<std::uint32_t>(count) << 16) | static_cast<std::uint32_t>(op);
    if (result_type) {
        *w++ = result_type->value;
    }
    *w++ = id.value;
    std::copy(operands.begin(), operands.end(), w);
    declared_.emplace(key_scratch_, id);
    return id;
}

Id Module::DeclareDistinct(spv::Op op, Span<std::uint32_t> operands) {
    const Id id = AllocateId();
    const std::size_t count = 2 + operands.size();
    declarations_.push_back((static_cast<std::uint32_t>(count) << 16) | static_cast<std::uint32_t>(op));
    declarations_.push_back(id.value);
    declarations_.insert(declarations_.end(), operands.begin(), operands.end());
    return id;
}

Id Module::TypeVoid() {
    return Declare(spv::Op::OpTypeVoid, std::nullopt, {});
}

Id Module::TypeBool() {
    const Id id = Declare(spv::Op::OpTypeBool, std::nullopt, {});
    RecordType(id, spv::Op::OpTypeBool);
    return id;
}

Id Module::TypeInt(int width, bool is_signed) {
    ASSERT_MSG(width == 8 || width == 16 || width == 32 || width == 64,
               "SpvAsm: integer width {} is not 8, 16, 32 or 64", width);
    const std::uint32_t operands[]{static_cast<std::uint32_t>(width), is_signed ? 1u : 0u};
    const Id id = Declare(spv::Op::OpTypeInt, std::nullopt, operands);
    RecordType(id, spv::Op::OpTypeInt, static_cast<std::uint8_t>(width), is_signed);
    return id;
}

Id Module::TypeFloat(int width) {
    ASSERT_MSG(width == 16 || width == 32 || width == 64, "SpvAsm: float width {} is not 16, 32 or 64", width);
    const std::uint32_t operands[]{static_cast<std::uint32_t>(width)};
    const Id id = Declare(spv::Op::OpTypeFloat, std::nullopt, operands);
    RecordType(id, spv::Op::OpTypeFloat, static_cast<std::uint8_t>(width));
    return id;
}

Id Module::TypeVector(Id component_type, int component_count) {
    ASSERT_MSG(component_count == 2 || component_count == 3 || component_count == 4 || component_count == 8 ||
                   component_count == 16,
               "SpvAsm: vector component count {} is not 2, 3, 4, 8 or 16", component_count);
    const std::uint32_t operands[]{Word(component_type), static_cast<std::uint32_t>(component_count)};
    return Declare(spv::Op::OpTypeVector, std::nullopt, operands);
}

Id Module::TypeMatrix(Id column_type, int column_count) {
    const std::uint32_t operands[]{Word(column_type), static_cast<std::uint32_t>(column_count)};
    return Declare(spv::Op::OpTypeMatrix, std::nullopt, operands);
}

Id Module::TypeImage(Id sampled_type, spv::Dim dim, int depth, bool arrayed, bool ms, int sampled,
                     spv::ImageFormat format, std::optional<spv::AccessQualifier> access) {
    const std::uint32_t operands[]{Word(sampled_type),
                                   static_cast<std::uint32_t>(dim),
                                   static_cast<std::uint32_t>(depth),
                                   arrayed ? 1u : 0u,
                                   ms ? 1u : 0u,
                                   static_cast<std::uint32_t>(sampled),
                                   static_cast<std::uint32_t>(format),
                                   access ? static_cast<std::uint32_t>(*access) : 0u};
    return Declare(spv::Op::OpTypeImage, std::nullopt, Span<std::uint32_t>(operands, access ? 8 : 7));
}

Id Module::TypeSampler() {
    return Declare(spv::Op::OpTypeSampler, std::nullopt, {});
}

Id Module::TypeSampledImage(Id image_type) {
    const std::uint32_t operands[]{Word(image_type)};
    return Declare(spv::Op::OpTypeSampledImage, std::nullopt, operands);
}

Id Module::TypeArray(Id element_type, Id length) {
    const std::uint32_t operands[]{Word(element_type), Word(length)};
    return Declare(spv::Op::OpTypeArray, std::nullopt, operands);
}

Id Module::TypeRuntimeArray(Id element_type) {
    const std::uint32_t operands[]{Word(element_type)};
    return Declare(spv::Op::OpTypeRuntimeArray, std::nullopt, operands);
}

Id Module::TypeStruct(Span<Id> members) {
    IdWords operands(members.size());
    std::transform(members.begin(), members.end(), operands.begin(), Word);
    return Declare(spv::Op::OpTypeStruct, std::nullopt, operands);
}

Id Module::TypePointer(spv::StorageClass storage_class, Id type) {
    const std::uint32_t operands[]{static_cast<std::uint32_t>(storage_class), Word(type)};
    return Declare(spv::Op::OpTypePointer, std::nullopt, operands);
}

Id Module::TypeFunction(Id return_type, Span<Id> parameters) {
    IdWords operands(1 + parameters.size());
    operands[0] = Word(return_type);
    std::transform(parameters.begin(), parameters.end(), operands.begin() + 1, Word);
    return Declare(spv::Op::OpTypeFunction, std::nullopt, operands);
}

Id Module::TypeStructDistinct(Span<Id> members) {
    IdWords operands(members.size());
    std::transform(members.begin(), members.end(), operands.begin(), Word);
    return DeclareDistinct(spv::Op::OpTypeStruct, operands);
}

Id Module::TypeArrayDistinct(Id element_type, Id length) {
    const std::uint32_t operands[]{Word(element_type), Word(length)};
    return DeclareDistinct(spv::Op::OpTypeArray, operands);
}

Id Module::TypeRuntimeArrayDistinct(Id element_type) {
    const std::uint32_t operands[]{Word(element_type)};
    return DeclareDistinct(spv::Op::OpTypeRuntimeArray, operands);
}

Id Module::ConstantTrue(Id bool_type) {
    return Declare(spv::Op::OpConstantTrue, bool_type, {});
}

Id Module::ConstantFalse(Id bool_type) {
    return Declare(spv::Op::OpConstantFalse, bool_type, {});
}

Id Module::Constant(Id type, Literal value) {
    const TypeInfo& info = GetTypeInfo(type);
    ASSERT_MSG(info.op == spv::Op::OpTypeInt || info.op == spv::Op::OpTypeFloat,
               "SpvAsm: Constant of id {}, which is not a scalar integer or float type", type.value);
    std::uint32_t words[2]{};
    std::size_t count = 1;
    const bool is_float_literal =
        value.GetKind() == Literal::Kind::Float || value.GetKind() == Literal::Kind::Double;
    if (info.op == spv::Op::OpTypeInt) {
        ASSERT_MSG(!is_float_literal, "SpvAsm: floating-point literal for the integer constant type {}", type.value);
        const std::uint64_t bits = value.Bits();
        if (info.width == 64) {
            words[0] = static_cast<std::uint32_t>(bits);
            words[1] = static_cast<std::uint32_t>(bits >> 32);
            count = 2;
        } else if (info.width == 32) {
            words[0] = static_cast<std::uint32_t>(bits);
        } else {
            // Narrow types: the value sits in the low bits, sign-extended for
            // signed types and zero-extended otherwise.
            const unsigned shift = 32 - info.width;
            const auto low = static_cast<std::uint32_t>(bits) << shift;
            words[0] = info.is_signed ? static_cast<std::uint32_t>(static_cast<std::int32_t>(low) >> shift)
                                      : low >> shift;
        }
    } else {
        double number = 0.0;
        switch (value.GetKind()) {
        case Literal::Kind::Float:
            number = value.Float();
            break;
        case Literal::Kind::Double:
            number = value.Double();
            break;
        case Literal::Kind::Signed:
            number = static_cast<double>(static_cast<std::int64_t>(value.Bits()));
            break;
        case Literal::Kind::Unsigned:
            number = static_cast<double>(value.Bits());
            break;
        }
        if (info.width == 64) {
            const auto bits = std::bit_cast<std::uint64_t>(number);
            words[0] = static_cast<std::uint32_t>(bits);
            words[1] = static_cast<std::uint32_t>(bits >> 32);
            count = 2;
        } else {
            // A float literal keeps its exact bits (NaN payloads included).
            const float single =
                value.GetKind() == Literal::Kind::Float ? value.Float() : static_cast<float>(number);
            words[0] = info.width == 32 ? std::bit_cast<std::uint32_t>(single) : ToHalf(single);
        }
    }
    return Declare(spv::Op::OpConstant, type, Span<std::uint32_t>(words, count));
}

Id Module::ConstantComposite(Id type, Span<Id> constituents) {
    IdWords operands(constituents.size());
    std::transform(constituents.begin(), constituents.end(), operands.begin(), Word);
    return Declare(spv::Op::OpConstantComposite, type, operands);
}

Id Module::ConstantNull(Id type) {
    return Declare(spv::Op::OpConstantNull, type, {});
}

} // namespace SpvAsm
