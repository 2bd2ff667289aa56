#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/list.hpp>

#include "common/arena.h"
#include "common/assert.h"
#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class Block;

/// Record that `user`'s argument `operand` refers to the instruction holding it.
struct Use {
    Inst* user{};
    u32 operand{};

    friend constexpr bool operator==(const Use&, const Use&) = default;
};

/// A use record as an instruction keeps it: the user's address in the low 48
/// bits (all that x86-64 addresses use) and the operand in the high 16. Half
/// the size of a Use, so that use lists and instructions take fewer cache
/// lines: large programs are bound by memory traffic.
class PackedUse {
public:
    explicit PackedUse(const Use& use) {
        const u64 address = reinterpret_cast<u64>(use.user);
        if ((address >> OPERAND_SHIFT) != 0 || use.operand > MAX_OPERAND) [[unlikely]] {
            FailPack(use);
        }
        bits = address | u64{use.operand} << OPERAND_SHIFT;
    }

    [[nodiscard]] Use Unpack() const noexcept {
        return Use{reinterpret_cast<Inst*>(bits & ADDRESS_MASK),
                   static_cast<u32>(bits >> OPERAND_SHIFT)};
    }
    [[nodiscard]] Inst* User() const noexcept {
        return reinterpret_cast<Inst*>(bits & ADDRESS_MASK);
    }

    friend constexpr bool operator==(const PackedUse&, const PackedUse&) = default;

private:
    static constexpr u32 OPERAND_SHIFT = 48;
    static constexpr u64 ADDRESS_MASK = (u64{1} << OPERAND_SHIFT) - 1;
    static constexpr u32 MAX_OPERAND = 0xFFFF;

    [[noreturn]] static void FailPack(const Use& use);

    u64 bits;
};
static_assert(sizeof(PackedUse) == 8);

/// The use records of one instruction, oldest first: two inline, more in the
/// translation's arena (the heap outside one). Most instructions have one or
/// two uses, and 32-bit counts keep the list at 24 bytes.
class UseList {
public:
    UseList() noexcept : heap{nullptr} {}
    UseList(const UseList&) = delete;
    UseList& operator=(const UseList&) = delete;
    ~UseList() {
        if (OnHeap()) {
            Common::ArenaAllocator<PackedUse>{}.deallocate(heap, capacity);
        }
    }

    [[nodiscard]] bool empty() const noexcept {
        return count == 0;
    }
    [[nodiscard]] size_t size() const noexcept {
        return count;
    }
    [[nodiscard]] PackedUse* begin() noexcept {
        return Data();
    }
    [[nodiscard]] PackedUse* end() noexcept {
        return Data() + count;
    }
    [[nodiscard]] const PackedUse* begin() const noexcept {
        return Data();
    }
    [[nodiscard]] const PackedUse* end() const noexcept {
        return Data() + count;
    }
    [[nodiscard]] auto rbegin() const noexcept {
        return std::make_reverse_iterator(end());
    }
    [[nodiscard]] auto rend() const noexcept {
        return std::make_reverse_iterator(begin());
    }
    [[nodiscard]] const PackedUse& back() const noexcept {
        return Data()[count - 1];
    }

    void push_back(PackedUse use) {
        if (count == capacity) [[unlikely]] {
            Grow();
        }
        std::construct_at(Data() + count, use);
        ++count;
    }
    /// Removes the records in [first, last), keeping the others' order.
    void erase(PackedUse* first, PackedUse* last) noexcept {
        PackedUse* const tail = std::copy(last, end(), first);
        count = static_cast<u32>(tail - Data());
    }
    void erase(PackedUse* position) noexcept {
        erase(position, position + 1);
    }

private:
    static constexpr u32 INLINE_CAPACITY = 2;

    [[nodiscard]] bool OnHeap() const noexcept {
        return capacity > INLINE_CAPACITY;
    }
    [[nodiscard]] PackedUse* Data() noexcept {
        return OnHeap() ? heap : inline_uses;
    }
    [[nodiscard]] const PackedUse* Data() const noexcept {
        return OnHeap() ? heap : inline_uses;
    }
    void Grow();

    union {
        PackedUse* heap;
        PackedUse inline_uses[INLINE_CAPACITY];
    };
    u32 count{};
    u32 capacity{INLINE_CAPACITY};
};
static_assert(sizeof(UseList) == 24);

/// The link of an instruction in its block. Unchecked: the pool destroys
/// instructions all at once, and their blocks need not unlink them first.
using InstHook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>;

/// One SSA instruction. Created only by a block from its instruction pool
/// and never freed one by one; passes rewrite it through SetArg,
/// ReplaceUsesWith and Invalidate, which keep every use list exact.
class Inst : public InstHook {
public:
    using PhiPair = std::pair<Block*, Value>;
    // Phis are few: their pairs share the argument slots' room and go to the
    // translation's arena (the heap outside one) past the first.
    using PhiArgs = boost::container::small_vector<PhiPair, 1, Common::ArenaAllocator<PhiPair>>;
    // Kept newest last; Uses() presents them newest first.
    using UseStorage = UseList;

    explicit Inst(IR::Opcode op_, u32 flags_) noexcept;
    explicit Inst(const Inst& base);
    ~Inst();

    Inst& operator=(const Inst&) = delete;
    Inst(Inst&&) = delete;
    Inst& operator=(Inst&&) = delete;

    [[nodiscard]] IR::Opcode GetOpcode() const noexcept {
        return op;
    }
    /// The result type: a phi's stored type, a virtual register's type for
    /// GetVirtualRegister, else the opcode table's.
    [[nodiscard]] IR::Type Type() const;

    [[nodiscard]] size_t NumArgs() const {
        return op == IR::Opcode::Phi ? phi_args.size() : NumArgsOf(op);
    }
    [[nodiscard]] Value Arg(size_t index) const {
        // The messages stay out of line so that this inlines.
        if (op == IR::Opcode::Phi) {
            if (index >= phi_args.size()) [[unlikely]] {
                FailArgIndex(index);
            }
            return phi_args[index].second;
        }
        if (index >= NumArgsOf(op)) [[unlikely]] {
            FailArgIndex(index);
        }
        return StoredArg(index);
    }
    void SetArg(size_t index, Value value);
    void ClearArgs();

    [[nodiscard]] bool HasUses() const noexcept {
        return !uses.empty();
    }
    [[nodiscard]] size_t UseCount() const noexcept {
        return uses.size();
    }
    /// Use records, newest first.
    [[nodiscard]] auto Uses() const noexcept {
        return std::ranges::subrange(uses.rbegin(), uses.rend()) |
               std::views::transform([](const PackedUse& use) { return use.Unpack(); });
    }

    void Use(Inst* used, u32 operand);
    void UndoUse(Inst* used, u32 operand);

    [[nodiscard]] bool MayHaveSideEffects() const noexcept;
    [[nodiscard]] bool AreAllArgsImmediates() const;

    void Invalidate();
    /// Invalidate, with the records of the arguments left to `forget`,
    /// called with each operand and argument index: for a caller that drops
    /// the records of many instructions from a long use list in one sweep
    /// (DropUsesIf). One by one, each record would be searched for in a list
    /// that may hold thousands (a value read all over a shader).
    template <typename Forget>
    void InvalidateKeepingRecords(Forget&& forget) {
        if (op == Opcode::Phi) {
            for (size_t index = 0; index < phi_args.size(); ++index) {
                if (Inst* const inst = phi_args[index].second.TryInstRecursive()) {
                    forget(inst, static_cast<u32>(index));
                }
            }
            ResetOperandStorage();
        } else {
            for (size_t index = 0; index < MAX_ARGS; ++index) {
                if (Inst* const inst = StoredArg(index).TryInstRecursive()) {
                    forget(inst, static_cast<u32>(index));
                }
                arg_payloads[index] = 0;
            }
            arg_tags = 0;
        }
        op = Opcode::Void;
    }
    /// Drops the use records whose user `is_gone` accepts, keeping the
    /// others' order.
    template <typename IsGone>
    void DropUsesIf(IsGone&& is_gone) {
        const auto gone = std::remove_if(uses.begin(), uses.end(), [&](const PackedUse& use) {
            return is_gone(use.User());
        });
        uses.erase(gone, uses.end());
    }
    void ReplaceUsesWith(Value replacement, bool preserve = false);
    /// ReplaceUsesWith on each instruction in turn, with the same result, but
    /// the records of their arguments leave each use list in one sweep. Made
    /// for the many phis that SSA construction drops at once: dropping them
    /// one by one searches a value read all over the program once per phi.
    static void ReplaceUsesWithAll(std::span<const std::pair<Inst*, Value>> replacements);
    void ReplaceOpcode(IR::Opcode opcode);

    [[nodiscard]] Block* PhiBlock(size_t index) const;
    void AddPhiOperand(Block* predecessor, const Value& value);

    [[nodiscard]] Block* GetParent() const {
        ASSERT(parent != nullptr);
        return parent;
    }
    void SetParent(Block* block) noexcept {
        parent = block;
    }

    [[nodiscard]] u64 Flags() const noexcept {
        return flags;
    }
    void SetFlags(u64 value) noexcept {
        flags = value;
    }
    /// The low 32 bits of the flags read as a record (BufferInstInfo, TextureInstInfo, ...).
    template <typename FlagsType>
        requires(sizeof(FlagsType) <= sizeof(u32) && std::is_trivially_copyable_v<FlagsType>)
    [[nodiscard]] FlagsType Flags() const noexcept {
        FlagsType ret{};
        const u32 low = static_cast<u32>(flags);
        std::memcpy(static_cast<void*>(&ret), &low, sizeof(ret));
        return ret;
    }
    template <typename FlagsType>
        requires(sizeof(FlagsType) <= sizeof(u32) && std::is_trivially_copyable_v<FlagsType>)
    void SetFlags(FlagsType value) noexcept {
        u32 low = 0;
        std::memcpy(&low, &value, sizeof(value));
        flags = (flags & ~u64{0xFFFFFFFF}) | low;
    }

    [[nodiscard]] RegTag GetRegTag() const noexcept {
        return RegTag{reg_kind_and_type & REG_KIND_MASK, reg_index,
                      DecodeType(reg_kind_and_type >> REG_KIND_BITS)};
    }
    void SetRegTag(const RegTag& tag);
    [[nodiscard]] u32 SccIndex() const noexcept {
        return scc_index;
    }
    void SetSccIndex(u32 index) noexcept {
        scc_index = index;
    }

    /// Slot for the backend (the SPIR-V id of the result), 0 at construction.
    u32 Definition() const noexcept {
        return definition;
    }
    void SetDefinition(u32 value) noexcept {
        definition = value;
    }

    /// A word one pass may use for its own marks while it runs (liveness in
    /// dead code elimination); no pass may expect it kept from another.
    u32 PassMark() const noexcept {
        return pass_mark;
    }
    void SetPassMark(u32 value) noexcept {
        pass_mark = value;
    }

private:
    static constexpr size_t MAX_ARGS = 6;
    // A value's tag is one type bit or none, kept as its position plus one.
    static constexpr u32 TYPE_CODE_BITS = 5;
    static constexpr u32 TYPE_CODE_MASK = (1u << TYPE_CODE_BITS) - 1;
    static constexpr u32 REG_KIND_BITS = 9;
    static constexpr u32 REG_KIND_MASK = (1u << REG_KIND_BITS) - 1;
    static_assert(RegTag::None <= REG_KIND_MASK);
    static_assert(REG_KIND_BITS + TYPE_CODE_BITS <= 16);
    static_assert(MAX_ARGS * TYPE_CODE_BITS <= 32);

    [[nodiscard]] static u32 EncodeType(IR::Type type);
    [[nodiscard]] static IR::Type DecodeType(u32 code) noexcept {
        return static_cast<IR::Type>((1u << code) >> 1);
    }
    [[nodiscard]] IR::Type ArgTag(size_t index) const noexcept {
        return DecodeType((arg_tags >> (index * TYPE_CODE_BITS)) & TYPE_CODE_MASK);
    }
    // Any of the six slots, past the opcode's arguments too (those are empty).
    [[nodiscard]] Value StoredArg(size_t index) const noexcept {
        return Value::FromRaw(ArgTag(index), arg_payloads[index]);
    }
    void StoreArg(size_t index, const Value& value);
    void ResetOperandStorage();
    // Points every use of this instruction at `replacement`.
    void MoveUsesTo(Value replacement);
    [[noreturn]] void FailArgIndex(size_t index) const;

    // What walks over the instructions read most (the link, parent, opcode
    // and use list) shares the first cache line, and the arguments follow
    // the use records. An argument is its tag's code here and its payload
    // below: a third less room than whole values, and large programs are
    // bound by memory traffic.
    Block* parent{};
    IR::Opcode op{};
    u16 reg_kind_and_type = RegTag::None;
    u32 arg_tags{};
    UseStorage uses;
    union {
        std::array<u64, MAX_ARGS> arg_payloads;
        PhiArgs phi_args;
    };
    u64 flags{};
    u32 pass_mark{};
    u32 definition{};
    u32 scc_index{};
    u32 reg_index{};
};
static_assert(sizeof(Inst) == 128);

/// Node traits of the instruction lists. Each step to the next instruction
/// also prefetches the pool memory some instructions further on: the builds
/// create a block's instructions in list order, so that memory mostly holds
/// the instructions a walk meets next; large programs do not fit in the
/// caches, and the walks of every pass would otherwise wait for each one.
struct InstNodeTraits : boost::intrusive::list_node_traits<void*> {
    static node_ptr get_next(const const_node_ptr& node) noexcept {
        return Prefetched(node->next_);
    }
    static node_ptr get_next(const node_ptr& node) noexcept {
        return Prefetched(node->next_);
    }

private:
    static constexpr size_t PREFETCH_DISTANCE = 16 * sizeof(Inst);
    static constexpr size_t CACHE_LINE = 64;

    static node_ptr Prefetched(node_ptr next) noexcept {
        // Prefetching never faults, wherever the address lies.
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(next) + PREFETCH_DISTANCE;
        __builtin_prefetch(reinterpret_cast<const void*>(ahead));
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + CACHE_LINE));
        return next;
    }
};

using InstList = boost::intrusive::list<
    Inst, boost::intrusive::value_traits<
              boost::intrusive::bhtraits<Inst, InstNodeTraits, boost::intrusive::normal_link,
                                         boost::intrusive::dft_tag,
                                         boost::intrusive::ListBaseHookId>>>;

} // namespace Shader::IR
