#pragma once

#include <array>
#include <memory>

#include "common/object_pool.h"
#include "common/types.h"

namespace VideoCore {

// A two-level table over a guest address space of 2^AddressSpaceBits bytes in
// pages of 2^PageBits bytes. First-level slots point at leaves of
// 2^SecondLevelBits entries, made zero-initialised on first use from a pool of
// chunks and kept until the table goes. Traits: AddressSpaceBits, PageBits,
// FirstLevelBits, SecondLevelBits and the Entry type.
template <typename Traits>
class MultiLevelPageTable {
public:
    using Entry = typename Traits::Entry;
    static constexpr u64 AddressSpaceBits = Traits::AddressSpaceBits;
    static constexpr u64 PageBits = Traits::PageBits;
    static constexpr u64 FirstLevelBits = Traits::FirstLevelBits;
    static constexpr u64 SecondLevelBits = Traits::SecondLevelBits;
    static constexpr u64 AddressEnd = u64{1} << AddressSpaceBits;
    static constexpr u64 PageCount = AddressEnd >> PageBits;
    static constexpr u64 FirstLevelSize = u64{1} << FirstLevelBits;
    static constexpr u64 SecondLevelSize = u64{1} << SecondLevelBits;
    static_assert(FirstLevelBits + SecondLevelBits + PageBits == AddressSpaceBits);

    using Leaf = std::array<Entry, SecondLevelSize>;

    MultiLevelPageTable() : leaves{SecondLevelSize} {}
    MultiLevelPageTable(const MultiLevelPageTable&) = delete;
    MultiLevelPageTable& operator=(const MultiLevelPageTable&) = delete;

    // The page's entry, making its leaf when missing. `page` < PageCount.
    [[nodiscard]] Entry& operator[](u64 page) {
        Leaf*& leaf = first_level[page >> SecondLevelBits];
        if (!leaf) {
            leaf = leaves.Create();
        }
        return (*leaf)[page & (SecondLevelSize - 1)];
    }

    // The page's entry, or null when its leaf was never made.
    [[nodiscard]] Entry* Find(u64 page) const {
        Leaf* leaf = first_level[page >> SecondLevelBits];
        return leaf ? &(*leaf)[page & (SecondLevelSize - 1)] : nullptr;
    }

private:
    std::array<Leaf*, FirstLevelSize> first_level{};
    Common::ObjectPool<Leaf> leaves;
};

} // namespace VideoCore
