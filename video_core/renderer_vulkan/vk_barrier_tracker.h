#pragma once

#include <vector>

#include <tsl/robin_map.h>

#include "common/types.h"

namespace Vulkan {

// Bytes [first, last] of one buffer, last included.
struct AddressRange {
    u64 buffer;
    u64 first;
    u64 last;
};

enum class Access : u32 {
    Read = 1,
    Write = 2,
};

// The buffer ranges read and written since the last barrier, by access kind.
class BarrierTracker {
public:
    // True when a recorded range of that kind on the same buffer overlaps.
    [[nodiscard]] bool FindRange(const AddressRange& range, Access access) const;

    // Records the range, merged with overlapping or adjacent ones of its kind.
    void InsertRange(const AddressRange& range, Access access);

    void Clear();

    [[nodiscard]] bool Empty() const noexcept {
        return reads.empty() && writes.empty();
    }

private:
    struct Span {
        u64 first;
        u64 last;
    };
    // Sorted, disjoint and non-adjacent spans per buffer.
    using RangeMap = tsl::robin_map<u64, std::vector<Span>>;

    [[nodiscard]] const RangeMap& Map(Access access) const {
        return access == Access::Read ? reads : writes;
    }

    RangeMap reads;
    RangeMap writes;
};

} // namespace Vulkan
