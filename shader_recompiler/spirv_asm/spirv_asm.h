#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

namespace SpvAsm {

// A SPIR-V result id. 0 is no id: a thing that is not declared in the module.
struct Id {
    std::uint32_t value = 0;

    constexpr Id() = default;
    constexpr explicit Id(std::uint32_t v) : value{v} {}

    constexpr explicit operator bool() const {
        return value != 0;
    }
    constexpr bool IsValid() const {
        return value != 0;
    }
    friend constexpr bool operator==(Id, Id) = default;
    friend constexpr auto operator<=>(Id, Id) = default;
};
// The IR keeps an emitted instruction's Id in a 32-bit definition slot.
static_assert(std::is_trivially_copyable_v<Id> && sizeof(Id) == sizeof(std::uint32_t));

template <typename T>
concept LiteralWord = std::integral<T> || std::is_enum_v<T>;

// One word of an instruction operand list that mixes ids and literals
// (memory-access and loop-control parameters).
struct Operand {
    std::uint32_t word;

    constexpr Operand(Id id) : word{id.value} {}
    template <LiteralWord T>
    constexpr Operand(T v) : word{static_cast<std::uint32_t>(v)} {}
};

// A numeric constant value; Module::Constant encodes it for the width and
// signedness of the constant's type, so 1, 1u and 1ull name the same u32 constant.
class Literal {
public:
    enum class Kind : std::uint8_t { Unsigned, Signed, Float, Double };

    template <std::integral T>
        requires(!std::same_as<T, bool>)
    constexpr Literal(T v)
        : kind_{std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned},
          bits_{static_cast<std::uint64_t>(static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t,
                                                                          std::uint64_t>>(v))} {}
    constexpr Literal(float v) : kind_{Kind::Float}, float_{v} {}
    constexpr Literal(double v) : kind_{Kind::Double}, double_{v} {}

    constexpr Kind GetKind() const {
        return kind_;
    }
    constexpr std::uint64_t Bits() const {
        return bits_;
    }
    constexpr float Float() const {
        return float_;
    }
    constexpr double Double() const {
        return double_;
    }

private:
    Kind kind_;
    union {
        std::uint64_t bits_;
        float float_;
        double double_;
    };
};

// A read-only view of contiguous elements for list operands. Unlike std::span
// it also takes containers that only offer data() and size() (Boost's small
// and static vectors) and braced lists: `OpPhi(type, {value, parent})`.
template <typename T>
class Span {
public:
    constexpr Span() = default;
    constexpr Span(const T* data, std::size_t size) : data_{data}, size_{size} {}
    template <typename C>
        requires(!std::same_as<std::remove_cvref_t<C>, Span> && requires(const C& c) {
            { std::data(c) } -> std::convertible_to<const T*>;
            { std::size(c) } -> std::convertible_to<std::size_t>;
        })
    constexpr Span(const C& container) : data_{std::data(container)}, size_{std::size(container)} {}
    constexpr Span(std::initializer_list<T> list) : data_{list.begin()}, size_{list.size()} {}

    constexpr const T* data() const {
        return data_;
    }
    constexpr std::size_t size() const {
        return size_;
    }
    constexpr bool empty() const {
        return size_ == 0;
    }
    constexpr const T* begin() const {
        return data_;
    }
    constexpr const T* end() const {
        return data_ + size_;
    }
    constexpr const T& operator[](std::size_t i) const {
        return data_[i];
    }

private:
    const T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Extended instruction sets, imported on first use.
enum class ExtSet : std::uint8_t {
    GlslStd450,
    AmdShaderTrinaryMinmax,
    AmdGcnShader,
    AmdShaderExplicitVertexParameter,
    NonSemanticDebugPrintf,
};
inline constexpr std::size_t kExtSetCount = 5;
// Import names, in ExtSet order.
extern const char* const kExtInstSetNames[kExtSetCount];

inline constexpr std::uint32_t kSpirvMagic = 0x07230203;

// Builds one SPIR-V module in memory and assembles it to words.
//
// Instructions are appended to the section the SPIR-V logical layout gives
// them; Assemble() concatenates the sections in layout order. Types and
// constants are deduplicated: asking again for the same type or constant gives
// the same id. Struct, array and runtime-array types also have Distinct forms
// that always give a new id, for aggregates that need their own decorations.
//
// One module is built by one thread; shader backends derive their emit
// context from it and live as long as one module build.
//
// Misuse (a width without an encoding, a label placed twice, assembling with
// an open function...) is a bug of the caller, never of the guest: it is a
// fatal check of common/assert.h, which logs and ends the process, so that no
// exception leaves a recompiler thread.
class Module {
public:
    // `version` is the SPIR-V version word (0x10600 for 1.6).
    explicit Module(std::uint32_t version = 0x00010600);
    virtual ~Module();

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&&) noexcept;
    Module& operator=(Module&&) noexcept;

    std::uint32_t Version() const {
        return version_;
    }
    // One more than the highest id handed out so far.
    std::uint32_t Bound() const {
        return next_id_;
    }

    // The module as words, sections in the order of the SPIR-V logical layout.
    // A fatal check when a function is still open or a deferred phi was never patched.
    std::vector<std::uint32_t> Assemble() const;

    // Deferred phis: for every deferred phi in emission order and every
    // (value, parent) pair in order, `patch(index, parent)` returns the pair's
    // final (value, parent). Patched phis are no longer deferred.
    using PhiPatch = std::function<std::pair<Id, Id>(std::size_t index, Id parent)>;
    void PatchDeferredPhi(const PhiPatch& patch);

    // Module-level declarations; capabilities and extensions are sets kept in
    // the order they were first added.
    void AddCapability(spv::Capability capability);
    void AddExtension(std::string_view name);
    void SetMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory);
    void AddEntryPoint(spv::ExecutionModel model, Id entry_point, std::string_view name,
                       Span<Id> interfaces = {});
    template <typename... Ts>
        requires(sizeof...(Ts) > 0 && (std::convertible_to<Ts, Id> && ...))
    void AddEntryPoint(spv::ExecutionModel model, Id entry_point, std::string_view name, Ts&&... interfaces) {
        const Id ids[]{static_cast<Id>(interfaces)...};
        AddEntryPoint(model, entry_point, name, Span<Id>(ids));
    }
    void AddExecutionMode(Id entry_point, spv::ExecutionMode mode, Span<std::uint32_t> literals = {});
    template <LiteralWord... Ts>
        requires(sizeof...(Ts) > 0)
    void AddExecutionMode(Id entry_point, spv::ExecutionMode mode, Ts... literals) {
        const std::uint32_t words[]{static_cast<std::uint32_t>(literals)...};
        AddExecutionMode(entry_point, mode, Span<std::uint32_t>(words));
    }
    void AddExecutionModeId(Id entry_point, spv::ExecutionMode mode, Span<Id> operands);

    // Debug information. Name and MemberName return their target.
    Id String(std::string_view text);
    Id Name(Id target, std::string_view name);
    Id MemberName(Id type, std::uint32_t member, std::string_view name);

    // Annotations; both return their target.
    Id Decorate(Id target, spv::Decoration decoration, Span<std::uint32_t> literals = {});
    template <LiteralWord... Ts>
        requires(sizeof...(Ts) > 0)
    Id Decorate(Id target, spv::Decoration decoration, Ts... literals) {
        const std::uint32_t words[]{static_cast<std::uint32_t>(literals)...};
        return Decorate(target, decoration, Span<std::uint32_t>(words));
    }
    Id MemberDecorate(Id type, std::uint32_t member, spv::Decoration decoration,
                      Span<std::uint32_t> literals = {});
    template <LiteralWord... Ts>
        requires(sizeof...(Ts) > 0)
    Id MemberDecorate(Id type, std::uint32_t member, spv::Decoration decoration, Ts... literals) {
        const std::uint32_t words[]{static_cast<std::uint32_t>(literals)...};
        return MemberDecorate(type, member, decoration, Span<std::uint32_t>(words));
    }

    // Types (deduplicated).
    Id TypeVoid();
    Id TypeBool();
    Id TypeInt(int width, bool is_signed);
    Id TypeFloat(int width);
    Id TypeVector(Id component_type, int component_count);
    Id TypeMatrix(Id column_type, int column_count);
    Id TypeImage(Id sampled_type, spv::Dim dim, int depth, bool arrayed, bool ms, int sampled,
                 spv::ImageFormat format, std::optional<spv::AccessQualifier> access = std::nullopt);
    Id TypeSampler();
    Id TypeSampledImage(Id image_type);
    Id TypeArray(Id element_type, Id length);
    Id TypeRuntimeArray(Id element_type);
    Id TypeStruct(Span<Id> members = {});
    template <typename... Ts>
        requires(sizeof...(Ts) > 0 && (std::convertible_to<Ts, Id> && ...))
    Id TypeStruct(Ts&&... members) {
        const Id ids[]{static_cast<Id>(members)...};
        return TypeStruct(Span<Id>(ids));
    }
    Id TypePointer(spv::StorageClass storage_class, Id type);
    Id TypeFunction(Id return_type, Span<Id> parameters = {});
    template <typename... Ts>
        requires(sizeof...(Ts) > 0 && (std::convertible_to<Ts, Id> && ...))
    Id TypeFunction(Id return_type, Ts&&... parameters) {
        const Id ids[]{static_cast<Id>(parameters)...};
        return TypeFunction(return_type, Span<Id>(ids));
    }
    // Aggregates that are never shared with another request.
    Id TypeStructDistinct(Span<Id> members);
    Id TypeArrayDistinct(Id element_type, Id length);
    Id TypeRuntimeArrayDistinct(Id element_type);

    // Constants (deduplicated). `Constant` takes a scalar int or float type.
    Id ConstantTrue(Id bool_type);
    Id ConstantFalse(Id bool_type);
    Id Constant(Id type, Literal value);
    Id ConstantComposite(Id type, Span<Id> constituents);
    template <typename... Ts>
        requires(sizeof...(Ts) > 0 && (std::convertible_to<Ts, Id> && ...))
    Id ConstantComposite(Id type, Ts&&... constituents) {
        const Id ids[]{static_cast<Id>(constituents)...};
        return ConstantComposite(type, Span<Id>(ids));
    }
    Id ConstantNull(Id type);

    // Variables. Globals go to the declaration section; locals (storage class
    // Function) are moved to the start of the open function's first block.
    Id AddGlobalVariable(Id pointer_type, spv::StorageClass storage_class,
                         std::optional<Id> initializer = std::nullopt);
    Id AddLocalVariable(Id pointer_type, spv::StorageClass storage_class,
                        std::optional<Id> initializer = std::nullopt);

    // Functions and blocks. OpLabel only allocates a label; AddLabel places it.
    Id OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type);
    void OpFunctionEnd();
    Id OpLabel();
    Id AddLabel(Id label);
    Id AddLabel() {
        return AddLabel(OpLabel());
    }
    void OpBranchConditional(Id condition, Id true_label, Id false_label, std::uint32_t true_weight = 0,
                             std::uint32_t false_weight = 0);
    // 32-bit selector: one literal per target label.
    void OpSwitch(Id selector, Id default_label, Span<std::uint32_t> literals,
                  Span<Id> labels);

    // Phi with (value, parent) pairs flattened into `operands`.
    Id OpPhi(Id result_type, Span<Id> operands);
    template <typename... Ts>
        requires(sizeof...(Ts) > 0 && (std::convertible_to<Ts, Id> && ...))
    Id OpPhi(Id result_type, Ts&&... operands) {
        const Id ids[]{static_cast<Id>(operands)...};
        return OpPhi(result_type, Span<Id>(ids));
    }
    // Phi with one pair per parent block whose values PatchDeferredPhi fills in.
    Id DeferredOpPhi(Id result_type, Span<Id> parents);
    template <typename... Ts>
        requires(sizeof...(Ts) > 0 && (std::convertible_to<Ts, Id> && ...))
    Id DeferredOpPhi(Id result_type, Ts&&... parents) {
        const Id ids[]{static_cast<Id>(parents)...};
        return DeferredOpPhi(result_type, Span<Id>(ids));
    }

    // An extended instruction of a set, imported on first use.
    Id OpExtInst(Id result_type, ExtSet set, std::uint32_t instruction, Span<Id> operands);

    // The instruction wrappers generated from the grammar (function code).
#include "shader_recompiler/spirv_asm/spirv_asm_ops.inc"

private:
    struct TypeInfo {
        spv::Op op = spv::Op::OpNop;
        std::uint8_t width = 0;
        bool is_signed = false;
    };
    struct FunctionState {
        bool open = false;
        std::size_t first_block = 0; // code offset after the first OpLabel, 0 if none yet
        std::vector<std::uint32_t> locals;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::u32string_view key) const noexcept {
            return std::hash<std::u32string_view>{}(key);
        }
    };

    Id AllocateId() {
        return Id{next_id_++};
    }
    // Appends an instruction of `word_count` words to the function code and
    // returns where its first operand goes.
    std::uint32_t* BeginInstruction(spv::Op op, std::uint32_t word_count) {
        if (word_count > 0xFFFF) [[unlikely]] {
            CheckLength(op, word_count);
        }
        const std::size_t at = code_.size();
        code_.resize(at + word_count);
        std::uint32_t* w = code_.data() + at;
        *w = (word_count << 16) | static_cast<std::uint32_t>(op);
        return w + 1;
    }
    // Fatal check (common/assert.h) of the 16-bit word count of an instruction.
    static void CheckLength(spv::Op op, std::uint32_t word_count);
    static constexpr std::uint32_t StringWordCount(std::string_view s) {
        return static_cast<std::uint32_t>(s.size() / 4 + 1);
    }
    static std::uint32_t* WriteString(std::uint32_t* w, std::string_view s);
    static void AppendInstruction(std::vector<std::uint32_t>& section, spv::Op op,
                                  Span<std::uint32_t> operands, std::string_view text = {},
                                  bool has_text = false, Span<std::uint32_t> tail = {});

    Id ExtInstSet(ExtSet set);
    // Deduplicated declaration: `key` is the opcode, the result type (constants)
    // and the operands; the instruction is written on first request.
    Id Declare(spv::Op op, std::optional<Id> result_type, Span<std::uint32_t> operands);
    Id DeclareDistinct(spv::Op op, Span<std::uint32_t> operands);
    void RecordType(Id id, spv::Op op, std::uint8_t width = 0, bool is_signed = false);
    const TypeInfo& GetTypeInfo(Id type) const;
    void RequireFunction(const char* what) const;

    std::uint32_t version_;
    std::uint32_t next_id_ = 1;

    std::vector<spv::Capability> capabilities_;
    std::vector<std::string> extensions_;
    std::vector<std::uint32_t> ext_imports_;
    Id ext_sets_[kExtSetCount];
    spv::AddressingModel addressing_model_ = spv::AddressingModel::Logical;
    spv::MemoryModel memory_model_ = spv::MemoryModel::GLSL450;
    std::vector<std::uint32_t> entry_points_;
    std::vector<std::uint32_t> execution_modes_;
    std::vector<std::uint32_t> debug_strings_;
    std::vector<std::uint32_t> debug_names_;
    std::vector<std::uint32_t> annotations_;
    std::vector<std::uint32_t> declarations_;
    std::vector<std::uint32_t> code_;

    std::unordered_map<std::u32string, Id, KeyHash, std::equal_to<>> declared_;
    std::u32string key_scratch_;
    std::vector<TypeInfo> type_info_;
    // Per id: 1 = label allocated, 2 = label placed.
    std::vector<std::uint8_t> label_state_;
    FunctionState function_;
    // Code offsets of the deferred phis, in emission order.
    std::vector<std::size_t> deferred_phis_;
};

} // namespace SpvAsm

template <>
struct std::hash<SpvAsm::Id> {
    std::size_t operator()(SpvAsm::Id id) const noexcept {
        return std::hash<std::uint32_t>{}(id.value);
    }
};
