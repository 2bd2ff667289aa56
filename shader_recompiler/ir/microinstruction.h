#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/list.hpp>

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
    using PhiArgs = boost::container::small_vector<PhiPair, 2>;
    // Kept newest last; Uses() presents them newest first.
    using UseStorage = boost::container::small_vector<PackedUse, 4>;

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
        return args[index];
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

    [[nodiscard]] const RegTag& GetRegTag() const noexcept {
        return reg_tag;
    }
    void SetRegTag(const RegTag& tag) noexcept {
        reg_tag = tag;
    }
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
    void ResetOperandStorage();
    // Points every use of this instruction at `replacement`.
    void MoveUsesTo(Value replacement);
    [[noreturn]] void FailArgIndex(size_t index) const;

    // What walks over the instructions read most (the link, opcode, parent
    // and whether there are uses) shares the first cache line, and the
    // arguments follow the use records.
    IR::Opcode op{};
    u32 pass_mark{};
    Block* parent{};
    UseStorage uses;
    union {
        std::array<Value, 6> args;
        PhiArgs phi_args;
    };
    u64 flags{};
    u32 scc_index{};
    u32 definition{};
    RegTag reg_tag{};
};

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
