#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

// A small reader of assembled SPIR-V modules for tests: finds variables by
// their debug names or built-ins and tells their storage class, type,
// decorations and the layout of their structs, so that tests check the module
// the GPU would get rather than the builder's members.
namespace SpirvTest {

class Reader {
public:
    struct Instruction {
        spv::Op op{};
        std::vector<std::uint32_t> operands; // every word after the opcode word
    };

    explicit Reader(std::span<const std::uint32_t> words);

    // Every id named `name`, in declaration order.
    std::vector<std::uint32_t> Named(const std::string& name) const;
    // The one id named `name`; 0 (and a test failure) when there is not exactly one.
    std::uint32_t Variable(const std::string& name) const;
    // The variables decorated with `builtin` (member built-ins are not counted).
    std::vector<std::uint32_t> BuiltIns(spv::BuiltIn builtin) const;
    std::string NameOf(std::uint32_t id) const;

    // Of a variable.
    spv::StorageClass StorageClassOf(std::uint32_t variable) const;
    std::uint32_t PointeeOf(std::uint32_t variable) const;
    bool HasInitializer(std::uint32_t variable) const;

    // Decorations of an id: the literals of the first `decoration`, or none.
    std::optional<std::vector<std::uint32_t>> Decoration(std::uint32_t id,
                                                         spv::Decoration decoration) const;
    bool Has(std::uint32_t id, spv::Decoration decoration) const {
        return Decoration(id, decoration).has_value();
    }
    // The single literal of a decoration, or -1 when it is absent.
    long long Literal(std::uint32_t id, spv::Decoration decoration) const;
    std::optional<std::vector<std::uint32_t>>
    MemberDecoration(std::uint32_t type, std::uint32_t member, spv::Decoration decoration) const;
    std::string MemberNameOf(std::uint32_t type, std::uint32_t member) const;

    // A type as text: "f32", "u32x4", "f32x4[3]", "u32[]", "{f32,i32}",
    // "image(f32,2D,arrayed,ms,sampled=1,Unknown)", "sampled(...)", "sampler",
    // "ptr(Input,f32)".
    std::string TypeText(std::uint32_t type) const;
    // The text of a variable's pointee type.
    std::string VariableType(std::uint32_t variable) const {
        return TypeText(PointeeOf(variable));
    }
    const Instruction* Find(std::uint32_t id) const;
    // The members of a struct type.
    std::vector<std::uint32_t> Members(std::uint32_t struct_type) const;
    // The value of a 32-bit integer constant.
    std::uint32_t ConstantValue(std::uint32_t id) const;

    // Instructions with opcode `op`, in module order.
    std::vector<const Instruction*> All(spv::Op op) const;
    // The instructions of the first entry point's function, OpFunction to
    // OpFunctionEnd excluded.
    std::vector<const Instruction*> EntryBody() const;
    // The interface ids of the first entry point.
    std::vector<std::uint32_t> EntryPointInterface() const;
    std::vector<spv::Capability> Capabilities() const;
    std::vector<std::string> Strings() const;

private:
    std::vector<Instruction> instructions;
    std::map<std::uint32_t, std::size_t> definitions; // result id -> instruction
};

} // namespace SpirvTest
