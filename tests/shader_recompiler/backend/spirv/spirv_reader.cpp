// The grammar's result tables tell which instructions define an id.
#define SPV_ENABLE_UTILITY_CODE
#include "tests/shader_recompiler/backend/spirv/spirv_reader.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace SpirvTest {

namespace {

// Splits an assembled SPIR-V module into instructions once, in the constructor, then answers
// questions about it without changing that list. Lookups by result id go through an index map,
// while names, decorations and entry points are found by scanning the list in module order. Types
// are followed from id to id: a variable leads to its pointer type, that to the pointee, and the
// pointee is rendered recursively as text. Several queries report a wrong kind of id as a
// non-fatal test failure and return a fallback value, so the calling test keeps running.
constexpr std::size_t HeaderWords = 5;

// Unpacks a SPIR-V string, which stores four characters per word with the lowest byte first:
// 0x6E69616D gives "main". Reading stops at the NUL, so words after the string in the same span
// are ignored; with no NUL the whole span becomes text.
std::string LiteralString(std::span<const std::uint32_t> words) {
    std::string text;
    for (const std::uint32_t word : words) {
        for (int i = 0; i < 4; ++i) {
            const char c = static_cast<char>((word >> (8 * i)) & 0xFF);
            if (c == '\0') {
                return text;
            }
            text += c;
        }
    }
    return text;
}

// Classes not listed share the text "Other", so Function and Private pointers to the same type
// read alike in TypeText.
const char* StorageClassName(spv::StorageClass storage_class) {
    switch (storage_class) {
    case spv::StorageClass::UniformConstant:
        return "UniformConstant";
    case spv::StorageClass::Input:
        return "Input";
    case spv::StorageClass::Output:
        return "Output";
    case spv::StorageClass::Workgroup:
        return "Workgroup";
    case spv::StorageClass::PushConstant:
        return "PushConstant";
    case spv::StorageClass::StorageBuffer:
        return "StorageBuffer";
    case spv::StorageClass::Image:
        return "Image";
    case spv::StorageClass::PhysicalStorageBuffer:
        return "PhysicalStorageBuffer";
    default:
        return "Other";
    }
}

const char* DimName(spv::Dim dim) {
    switch (dim) {
    case spv::Dim::Dim1D:
        return "1D";
    case spv::Dim::Dim2D:
        return "2D";
    case spv::Dim::Dim3D:
        return "3D";
    case spv::Dim::Cube:
        return "Cube";
    default:
        return "other";
    }
}

} // namespace

Reader::Reader(std::span<const std::uint32_t> words) {
    // EXPECT_GE does not stop the constructor. A shorter input still leaves the reader empty,
    // because the loop condition is false from the start.
    EXPECT_GE(words.size(), HeaderWords);
    std::size_t at = HeaderWords;
    while (at < words.size()) {
        // The high half of the first word counts all words of the instruction, itself included.
        // 0x00030016 is opcode 22 with three words, so two operands.
        const std::uint32_t count = words[at] >> 16;
        // A zero count would never advance the loop, and an overlong one would read past the span.
        // Parsing stops here, but the instructions read so far stay available.
        if (count == 0 || at + count > words.size()) {
            ADD_FAILURE() << "malformed instruction at word " << at;
            return;
        }
        Instruction inst{static_cast<spv::Op>(words[at] & 0xFFFF),
                         {words.begin() + at + 1, words.begin() + at + count}};
        bool has_result = false;
        bool has_type = false;
        spv::HasResultAndType(inst.op, &has_result, &has_type);
        if (has_result) {
            // A result type comes before the result id when there is one: OpVariable has its id at
            // operand 1, OpTypeFloat at operand 0. The map holds the index the instruction is
            // about to get, so this must run before push_back; an index also survives the vector's
            // reallocation, unlike a pointer.
            definitions[inst.operands[has_type ? 1 : 0]] = instructions.size();
        }
        instructions.push_back(std::move(inst));
        at += count;
    }
}

std::vector<std::uint32_t> Reader::Named(const std::string& name) const {
    std::vector<std::uint32_t> ids;
    for (const Instruction& inst : instructions) {
        if (inst.op == spv::Op::OpName &&
            LiteralString(std::span(inst.operands).subspan(1)) == name) {
            ids.push_back(inst.operands[0]);
        }
    }
    return ids;
}

std::uint32_t Reader::Variable(const std::string& name) const {
    const std::vector<std::uint32_t> ids = Named(name);
    if (ids.size() != 1) {
        ADD_FAILURE() << ids.size() << " ids named \"" << name << "\"";
        return 0;
    }
    return ids[0];
}

std::vector<std::uint32_t> Reader::BuiltIns(spv::BuiltIn builtin) const {
    std::vector<std::uint32_t> ids;
    for (const Instruction& inst : instructions) {
        // The size test comes first so that operand 2 can be read even though some decorations
        // carry no literal.
        if (inst.op == spv::Op::OpDecorate && inst.operands.size() == 3 &&
            inst.operands[1] == static_cast<std::uint32_t>(spv::Decoration::BuiltIn) &&
            inst.operands[2] == static_cast<std::uint32_t>(builtin)) {
            ids.push_back(inst.operands[0]);
        }
    }
    return ids;
}

std::string Reader::NameOf(std::uint32_t id) const {
    for (const Instruction& inst : instructions) {
        if (inst.op == spv::Op::OpName && inst.operands[0] == id) {
            return LiteralString(std::span(inst.operands).subspan(1));
        }
    }
    return {};
}

// The pointer refers to an element of the reader's own vector, so it must not outlive the reader.
// An id without a definition gives null, which callers have to check.
const Reader::Instruction* Reader::Find(std::uint32_t id) const {
    const auto it = definitions.find(id);
    return it == definitions.end() ? nullptr : &instructions[it->second];
}

spv::StorageClass Reader::StorageClassOf(std::uint32_t variable) const {
    const Instruction* inst = Find(variable);
    if (!inst || inst->op != spv::Op::OpVariable) {
        ADD_FAILURE() << "id " << variable << " is not a variable";
        return spv::StorageClass::Max;
    }
    // OpVariable's operands are pointer type, result id, storage class and an optional
    // initializer.
    return static_cast<spv::StorageClass>(inst->operands[2]);
}

std::uint32_t Reader::PointeeOf(std::uint32_t variable) const {
    const Instruction* inst = Find(variable);
    if (!inst || inst->op != spv::Op::OpVariable) {
        ADD_FAILURE() << "id " << variable << " is not a variable";
        return 0;
    }
    // The variable's type is a pointer, whose operands are its id, storage class and pointee type.
    const Instruction* pointer = Find(inst->operands[0]);
    return pointer ? pointer->operands[2] : 0;
}

bool Reader::HasInitializer(std::uint32_t variable) const {
    const Instruction* inst = Find(variable);
    // A fourth operand is the initializer. Unlike StorageClassOf, an id that is no variable gives
    // plain false and no test failure.
    return inst && inst->op == spv::Op::OpVariable && inst->operands.size() > 3;
}

std::optional<std::vector<std::uint32_t>> Reader::Decoration(std::uint32_t id,
                                                             spv::Decoration decoration) const {
    for (const Instruction& inst : instructions) {
        if (inst.op == spv::Op::OpDecorate && inst.operands[0] == id &&
            inst.operands[1] == static_cast<std::uint32_t>(decoration)) {
            // A decoration without literals yields an empty vector, distinct from nullopt, which
            // is what lets Has detect it.
            return std::vector<std::uint32_t>(inst.operands.begin() + 2, inst.operands.end());
        }
    }
    return std::nullopt;
}

long long Reader::Literal(std::uint32_t id, spv::Decoration decoration) const {
    const auto literals = Decoration(id, decoration);
    // The wide return type keeps -1 apart from every 32-bit literal: 0xFFFFFFFF comes back as
    // 4294967295. A decoration with no literal or several also gives -1.
    return literals && literals->size() == 1 ? static_cast<long long>((*literals)[0]) : -1;
}

std::optional<std::vector<std::uint32_t>>
Reader::MemberDecoration(std::uint32_t type, std::uint32_t member,
                         spv::Decoration decoration) const {
    for (const Instruction& inst : instructions) {
        if (inst.op == spv::Op::OpMemberDecorate && inst.operands[0] == type &&
            inst.operands[1] == member &&
            inst.operands[2] == static_cast<std::uint32_t>(decoration)) {
            return std::vector<std::uint32_t>(inst.operands.begin() + 3, inst.operands.end());
        }
    }
    return std::nullopt;
}

std::string Reader::MemberNameOf(std::uint32_t type, std::uint32_t member) const {
    for (const Instruction& inst : instructions) {
        if (inst.op == spv::Op::OpMemberName && inst.operands[0] == type &&
            inst.operands[1] == member) {
            return LiteralString(std::span(inst.operands).subspan(2));
        }
    }
    return {};
}

std::uint32_t Reader::ConstantValue(std::uint32_t id) const {
    const Instruction* inst = Find(id);
    if (!inst || inst->op != spv::Op::OpConstant) {
        ADD_FAILURE() << "id " << id << " is not a constant";
        return 0;
    }
    // Operands 0 and 1 are the type and the result id; the value starts at operand 2.
    return inst->operands[2];
}

std::vector<std::uint32_t> Reader::Members(std::uint32_t struct_type) const {
    const Instruction* inst = Find(struct_type);
    if (!inst || inst->op != spv::Op::OpTypeStruct) {
        return {};
    }
    return {inst->operands.begin() + 1, inst->operands.end()};
}

std::string Reader::TypeText(std::uint32_t type) const {
    const Instruction* inst = Find(type);
    if (!inst) {
        // An undefined id stays visible in the text. When PointeeOf fails and returns 0,
        // VariableType gives "?0".
        return fmt::format("?{}", type);
    }
    const auto& w = inst->operands;
    switch (inst->op) {
    case spv::Op::OpTypeVoid:
        return "void";
    case spv::Op::OpTypeBool:
        return "bool";
    case spv::Op::OpTypeInt:
        return fmt::format("{}{}", w[2] != 0 ? "i" : "u", w[1]);
    case spv::Op::OpTypeFloat:
        return fmt::format("f{}", w[1]);
    case spv::Op::OpTypeVector:
        return fmt::format("{}x{}", TypeText(w[1]), w[2]);
    case spv::Op::OpTypeArray:
        // An array's length is the id of a constant, whereas a vector's component count above is a
        // literal. Four f32 in an array of three read "f32x4[3]".
        return fmt::format("{}[{}]", TypeText(w[1]), ConstantValue(w[2]));
    case spv::Op::OpTypeRuntimeArray:
        return fmt::format("{}[]", TypeText(w[1]));
    case spv::Op::OpTypeStruct: {
        std::string text = "{";
        for (std::size_t i = 1; i < w.size(); ++i) {
            text += (i > 1 ? "," : "") + TypeText(w[i]);
        }
        return text + "}";
    }
    case spv::Op::OpTypePointer:
        return fmt::format("ptr({},{})", StorageClassName(static_cast<spv::StorageClass>(w[1])),
                           TypeText(w[2]));
    case spv::Op::OpTypeImage:
        // Operand 3, the depth flag, is left out, so images differing in it alone give the same
        // text. Format 0 prints as Unknown, others as their number.
        return fmt::format("image({},{}{}{},sampled={},{})", TypeText(w[1]),
                           DimName(static_cast<spv::Dim>(w[2])), w[4] != 0 ? ",arrayed" : "",
                           w[5] != 0 ? ",ms" : "", w[6],
                           w[7] == 0 ? std::string{"Unknown"} : std::to_string(w[7]));
    case spv::Op::OpTypeSampledImage:
        return fmt::format("sampled({})", TypeText(w[1]));
    case spv::Op::OpTypeSampler:
        return "sampler";
    default:
        return fmt::format("op{}", static_cast<std::uint32_t>(inst->op));
    }
}

std::vector<const Reader::Instruction*> Reader::All(spv::Op op) const {
    std::vector<const Instruction*> found;
    for (const Instruction& inst : instructions) {
        if (inst.op == op) {
            found.push_back(&inst);
        }
    }
    return found;
}

// Includes the function's parameters and labels. Without an entry point the body is empty.
std::vector<const Reader::Instruction*> Reader::EntryBody() const {
    const auto entries = All(spv::Op::OpEntryPoint);
    std::vector<const Instruction*> body;
    if (entries.empty()) {
        return body;
    }
    const std::uint32_t function = entries.front()->operands[1];
    bool inside = false;
    for (const Instruction& inst : instructions) {
        if (inst.op == spv::Op::OpFunction) {
            // Set anew at each OpFunction, by comparing its result id with the one the entry point
            // names.
            inside = inst.operands[1] == function;
        } else if (inst.op == spv::Op::OpFunctionEnd) {
            inside = false;
        } else if (inside) {
            body.push_back(&inst);
        }
    }
    return body;
}

std::vector<std::uint32_t> Reader::EntryPointInterface() const {
    for (const Instruction& inst : instructions) {
        if (inst.op != spv::Op::OpEntryPoint) {
            continue;
        }
        // Model, function, name (words up to its NUL), then the interface.
        std::size_t at = 2;
        // The name's last word holds the NUL and zero padding, so its top byte is zero. "main"
        // fills one word and needs a second, all-zero one: the loop stops at operand 3 and the
        // interface starts at 4.
        while (at < inst.operands.size() && (inst.operands[at] >> 24) != 0) {
            ++at;
        }
        return {inst.operands.begin() + at + 1, inst.operands.end()};
    }
    return {};
}

std::vector<spv::Capability> Reader::Capabilities() const {
    std::vector<spv::Capability> capabilities;
    for (const Instruction* inst : All(spv::Op::OpCapability)) {
        capabilities.push_back(static_cast<spv::Capability>(inst->operands[0]));
    }
    return capabilities;
}

std::vector<std::string> Reader::Strings() const {
    std::vector<std::string> strings;
    for (const Instruction* inst : All(spv::Op::OpString)) {
        // Operand 0 is the string's result id; the text follows it.
        strings.push_back(LiteralString(std::span(inst->operands).subspan(1)));
    }
    return strings;
}

} // namespace SpirvTest
