#include "shader_recompiler/spirv_asm/spirv_asm.h"

#include <algorithm>
#include <cstring>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"

namespace SpvAsm {

namespace {

// Operand words of one declaration; shader structs, signatures, composites and
// interface lists are short, so building them allocates nothing.
using IdWords = boost::container::small_vector<std::uint32_t, 16>;

constexpr std::uint8_t kLabelAllocated = 1;
constexpr std::uint8_t kLabelPlaced = 2;

std::uint32_t Header(spv::Op op, std::size_t word_count) {
    ASSERT_MSG(word_count <= 0xFFFF, "SpvAsm: instruction {} of {} words, above 65535", static_cast<unsigned>(op),
               word_count);
    return (static_cast<std::uint32_t>(word_count) << 16) | static_cast<std::uint32_t>(op);
}

void Append(std::vector<std::uint32_t>& out, const std::vector<std::uint32_t>& section) {
    out.insert(out.end(), section.begin(), section.end());
}

} // namespace

Module::Module(std::uint32_t version) : version_{version} {}

Module::~Module() = default;
Module::Module(Module&&) noexcept = default;
Module& Module::operator=(Module&&) noexcept = default;

void Module::CheckLength(spv::Op op, std::uint32_t word_count) {
    ASSERT_MSG(word_count <= 0xFFFF, "SpvAsm: instruction {} of {} words, above 65535", static_cast<unsigned>(op),
               word_count);
}

std::uint32_t* Module::WriteString(std::uint32_t* w, std::string_view s) {
    // Nul-terminated UTF-8, padded with nuls to a whole word.
    const std::uint32_t words = StringWordCount(s);
    std::memset(w, 0, words * sizeof(std::uint32_t));
    std::memcpy(w, s.data(), s.size());
    return w + words;
}

void Module::AppendInstruction(std::vector<std::uint32_t>& section, spv::Op op,
                               Span<std::uint32_t> operands, std::string_view text, bool has_text,
                               Span<std::uint32_t> tail) {
    const std::size_t count = 1 + operands.size() + (has_text ? StringWordCount(text) : 0) + tail.size();
    const std::size_t at = section.size();
    section.resize(at + count);
    std::uint32_t* w = section.data() + at;
    *w++ = Header(op, count);
    w = std::copy(operands.begin(), operands.end(), w);
    if (has_text) {
        w = WriteString(w, text);
    }
    std::copy(tail.begin(), tail.end(), w);
}

std::vector<std::uint32_t> Module::Assemble() const {
    ASSERT_MSG(!function_.open, "SpvAsm: Assemble with an open function");
    ASSERT_MSG(deferred_phis_.empty(), "SpvAsm: Assemble with {} unpatched deferred phis", deferred_phis_.size());
    std::vector<std::uint32_t> words;
    words.reserve(5 + capabilities_.size() * 2 + ext_imports_.size() + entry_points_.size() +
                  execution_modes_.size() + debug_strings_.size() + debug_names_.size() + annotations_.size() +
                  declarations_.size() + code_.size() + 3 + extensions_.size() * 8);
    words.insert(words.end(), {kSpirvMagic, version_, 0u, next_id_, 0u});
    for (const spv::Capability capability : capabilities_) {
        words.push_back(Header(spv::Op::OpCapability, 2));
        words.push_back(static_cast<std::uint32_t>(capability));
    }
    for (const std::string& extension : extensions_) {
        AppendInstruction(words, spv::Op::OpExtension, {}, extension, true);
    }
    Append(words, ext_imports_);
    // Without an explicit choice the module is a plain Vulkan shader module.
    words.push_back(Header(spv::Op::OpMemoryModel, 3));
    words.push_back(static_cast<std::uint32_t>(addressing_model_));
    words.push_back(static_cast<std::uint32_t>(memory_model_));
    Append(words, entry_points_);
    Append(words, execution_modes_);
    Append(words, debug_strings_);
    Append(words, debug_names_);
    Append(words, annotations_);
    Append(words, declarations_);
    Append(words, code_);
    return words;
}

void Module::PatchDeferredPhi(const PhiPatch& patch) {
    for (const std::size_t at : deferred_phis_) {
        const std::uint32_t count = code_[at] >> 16;
        // [header, result type, result, (value, parent)...]
        for (std::uint32_t i = 3, index = 0; i + 1 < count; i += 2, ++index) {
            const auto [value, parent] = patch(index, Id{code_[at + i + 1]});
            code_[at + i] = value.value;
            code_[at + i + 1] = parent.value;
        }
    }
    deferred_phis_.clear();
}

void Module::AddCapability(spv::Capability capability) {
    if (std::find(capabilities_.begin(), capabilities_.end(), capability) == capabilities_.end()) {
        capabilities_.push_back(capability);
    }
}

void Module::AddExtension(std::string_view name) {
    if (std::find(extensions_.begin(), extensions_.end(), name) == extensions_.end()) {
        extensions_.emplace_back(name);
    }
}

void Module::SetMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory) {
    addressing_model_ = addressing;
    memory_model_ = memory;
}

void Module::AddEntryPoint(spv::ExecutionModel model, Id entry_point, std::string_view name,
                           Span<Id> interfaces) {
    const std::uint32_t head[]{static_cast<std::uint32_t>(model), entry_point.value};
    IdWords tail(interfaces.size());
    std::transform(interfaces.begin(), interfaces.end(), tail.begin(), [](Id id) { return id.value; });
    AppendInstruction(entry_points_, spv::Op::OpEntryPoint, head, name, true, tail);
}

void Module::AddExecutionMode(Id entry_point, spv::ExecutionMode mode, Span<std::uint32_t> literals) {
    const std::uint32_t head[]{entry_point.value, static_cast<std::uint32_t>(mode)};
    AppendInstruction(execution_modes_, spv::Op::OpExecutionMode, head, {}, false, literals);
}

void Module::AddExecutionModeId(Id entry_point, spv::ExecutionMode mode, Span<Id> operands) {
    const std::uint32_t head[]{entry_point.value, static_cast<std::uint32_t>(mode)};
    IdWords tail(operands.size());
    std::transform(operands.begin(), operands.end(), tail.begin(), [](Id id) { return id.value; });
    AppendInstruction(execution_modes_, spv::Op::OpExecutionModeId, head, {}, false, tail);
}

Id Module::String(std::string_view text) {
    const Id id = AllocateId();
    const std::uint32_t head[]{id.value};
    AppendInstruction(debug_strings_, spv::Op::OpString, head, text, true);
    return id;
}

Id Module::Name(Id target, std::string_view name) {
    const std::uint32_t head[]{target.value};
    AppendInstruction(debug_names_, spv::Op::OpName, head, name, true);
    return target;
}

Id Module::MemberName(Id type, std::uint32_t member, std::string_view name) {
    const std::uint32_t head[]{type.value, member};
    AppendInstruction(debug_names_, spv::Op::OpMemberName, head, name, true);
    return type;
}

Id Module::Decorate(Id target, spv::Decoration decoration, Span<std::uint32_t> literals) {
    const std::uint32_t head[]{target.value, static_cast<std::uint32_t>(decoration)};
    AppendInstruction(annotations_, spv::Op::OpDecorate, head, {}, false, literals);
    return target;
}

Id Module::MemberDecorate(Id type, std::uint32_t member, spv::Decoration decoration,
                          Span<std::uint32_t> literals) {
    const std::uint32_t head[]{type.value, member, static_cast<std::uint32_t>(decoration)};
    AppendInstruction(annotations_, spv::Op::OpMemberDecorate, head, {}, false, literals);
    return type;
}

Id Module::AddGlobalVariable(Id pointer_type, spv::StorageClass storage_class, std::optional<Id> initializer) {
    ASSERT_MSG(storage_class != spv::StorageClass::Function,
               "SpvAsm: a global variable cannot have storage class Function");
    const Id id = AllocateId();
    std::uint32_t operands[]{pointer_type.value, id.value, static_cast<std::uint32_t>(storage_class),
                             initializer ? initializer->value : 0u};
    AppendInstruction(declarations_, spv::Op::OpVariable, Span<std::uint32_t>(operands, initializer ? 4 : 3));
    return id;
}

Id Module::AddLocalVariable(Id pointer_type, spv::StorageClass storage_class, std::optional<Id> initializer) {
    RequireFunction("AddLocalVariable");
    ASSERT_MSG(storage_class == spv::StorageClass::Function,
               "SpvAsm: a local variable must have storage class Function");
    const Id id = AllocateId();
    std::uint32_t operands[]{pointer_type.value, id.value, static_cast<std::uint32_t>(storage_class),
                             initializer ? initializer->value : 0u};
    AppendInstruction(function_.locals, spv::Op::OpVariable, Span<std::uint32_t>(operands, initializer ? 4 : 3));
    return id;
}

void Module::RequireFunction(const char* what) const {
    ASSERT_MSG(function_.open, "SpvAsm: {} outside a function", what);
}

Id Module::OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type) {
    ASSERT_MSG(!function_.open, "SpvAsm: OpFunction inside a function");
    function_.open = true;
    function_.first_block = 0;
    function_.locals.clear();
    const Id id = AllocateId();
    std::uint32_t* w = BeginInstruction(spv::Op::OpFunction, 5);
    w[0] = result_type.value;
    w[1] = id.value;
    w[2] = static_cast<std::uint32_t>(control);
    w[3] = function_type.value;
    return id;
}

void Module::OpFunctionEnd() {
    RequireFunction("OpFunctionEnd");
    if (!function_.locals.empty()) {
        // OpVariable of storage class Function must open the first block.
        ASSERT_MSG(function_.first_block != 0, "SpvAsm: local variables in a function without blocks");
        const std::size_t at = function_.first_block;
        const std::size_t shift = function_.locals.size();
        code_.insert(code_.begin() + static_cast<std::ptrdiff_t>(at), function_.locals.begin(),
                     function_.locals.end());
        for (std::size_t& phi : deferred_phis_) {
            if (phi >= at) {
                phi += shift;
            }
        }
        function_.locals.clear();
    }
    BeginInstruction(spv::Op::OpFunctionEnd, 1);
    function_.open = false;
}

Id Module::OpLabel() {
    const Id id = AllocateId();
    if (label_state_.size() <= id.value) {
        label_state_.resize(std::max<std::size_t>(id.value + 1, label_state_.size() * 2));
    }
    label_state_[id.value] = kLabelAllocated;
    return id;
}

Id Module::AddLabel(Id label) {
    RequireFunction("AddLabel");
    ASSERT_MSG(label.value < label_state_.size() && label_state_[label.value] == kLabelAllocated,
               "SpvAsm: AddLabel of id {}, which is not an unplaced label", label.value);
    label_state_[label.value] = kLabelPlaced;
    std::uint32_t* w = BeginInstruction(spv::Op::OpLabel, 2);
    *w = label.value;
    if (function_.first_block == 0) {
        function_.first_block = code_.size();
    }
    return label;
}

void Module::OpBranchConditional(Id condition, Id true_label, Id false_label, std::uint32_t true_weight,
                                 std::uint32_t false_weight) {
    const bool weights = true_weight != 0 || false_weight != 0;
    std::uint32_t* w = BeginInstruction(spv::Op::OpBranchConditional, weights ? 6 : 4);
    w[0] = condition.value;
    w[1] = true_label.value;
    w[2] = false_label.value;
    if (weights) {
        w[3] = true_weight;
        w[4] = false_weight;
    }
}

void Module::OpSwitch(Id selector, Id default_label, Span<std::uint32_t> literals,
                      Span<Id> labels) {
    ASSERT_MSG(literals.size() == labels.size(), "SpvAsm: OpSwitch needs one literal per label");
    std::uint32_t* w =
        BeginInstruction(spv::Op::OpSwitch, static_cast<std::uint32_t>(3 + literals.size() * 2));
    *w++ = selector.value;
    *w++ = default_label.value;
    for (std::size_t i = 0; i < literals.size(); ++i) {
        *w++ = literals[i];
        *w++ = labels[i].value;
    }
}

Id Module::OpPhi(Id result_type, Span<Id> operands) {
    ASSERT_MSG(operands.size() % 2 == 0, "SpvAsm: OpPhi operands come in value and parent pairs");
    const Id id = AllocateId();
    std::uint32_t* w = BeginInstruction(spv::Op::OpPhi, static_cast<std::uint32_t>(3 + operands.size()));
    *w++ = result_type.value;
    *w++ = id.value;
    for (const Id operand : operands) {
        *w++ = operand.value;
    }
    return id;
}

Id Module::DeferredOpPhi(Id result_type, Span<Id> parents) {
    deferred_phis_.push_back(code_.size());
    const Id id = AllocateId();
    std::uint32_t* w = BeginInstruction(spv::Op::OpPhi, static_cast<std::uint32_t>(3 + parents.size() * 2));
    *w++ = result_type.value;
    *w++ = id.value;
    for (const Id parent : parents) {
        *w++ = 0; // value, filled in by PatchDeferredPhi
        *w++ = parent.value;
    }
    return id;
}

Id Module::ExtInstSet(ExtSet set) {
    const auto index = static_cast<std::size_t>(set);
    if (!ext_sets_[index]) {
        const std::string_view name = kExtInstSetNames[index];
        // Non-semantic sets need this extension before SPIR-V 1.6 made it core.
        if (name.starts_with("NonSemantic.") && version_ < 0x00010600) {
            AddExtension("SPV_KHR_non_semantic_info");
        }
        // Vendor sets are defined by the extension of the same name, which
        // drivers expect to be declared.
        if (name.starts_with("SPV_")) {
            AddExtension(name);
        }
        ext_sets_[index] = AllocateId();
        const std::uint32_t head[]{ext_sets_[index].value};
        AppendInstruction(ext_imports_, spv::Op::OpExtInstImport, head, name, true);
    }
    return ext_sets_[index];
}

Id Module::OpExtInst(Id result_type, ExtSet set, std::uint32_t instruction, Span<Id> operands) {
    const Id set_id = ExtInstSet(set);
    const Id id = AllocateId();
    std::uint32_t* w = BeginInstruction(spv::Op::OpExtInst, static_cast<std::uint32_t>(5 + operands.size()));
    *w++ = result_type.value;
    *w++ = id.value;
    *w++ = set_id.value;
    *w++ = instruction;
    for (const Id operand : operands) {
        *w++ = operand.value;
    }
    return id;
}

} // namespace SpvAsm
