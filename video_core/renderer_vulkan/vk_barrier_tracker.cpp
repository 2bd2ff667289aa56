#include "video_core/renderer_vulkan/vk_barrier_tracker.h"

#include <algorithm>

namespace Vulkan {

bool BarrierTracker::FindRange(const AddressRange& range, Access access) const {
    const RangeMap& map = Map(access);
    const auto it = map.find(range.buffer);
    if (it == map.end()) {
        return false;
    }
    const std::vector<Span>& spans = it->second;
    // The first span that ends at or after the range's start.
    const auto span = std::lower_bound(spans.begin(), spans.end(), range.first,
                                       [](const Span& s, u64 first) { return s.last < first; });
    return span != spans.end() && span->first <= range.last;
}

void BarrierTracker::InsertRange(const AddressRange& range, Access access) {
    std::vector<Span>& spans = (access == Access::Read ? reads : writes)[range.buffer];
    Span merged{range.first, range.last};
    // Spans touching the new one: those ending at first - 1 or later and
    // starting at last + 1 or earlier.
    auto begin = std::lower_bound(spans.begin(), spans.end(), merged.first, [](const Span& s, u64 first) {
        return s.last + 1 < first;
    });
    auto end = begin;
    while (end != spans.end() && end->first <= merged.last + 1) {
        merged.first = std::min(merged.first, end->first);
        merged.last = std::max(merged.last, end->last);
        ++end;
    }
    const auto at = spans.erase(begin, end);
    spans.insert(at, merged);
}

void BarrierTracker::Clear() {
    reads.clear();
    writes.clear();
}

} // namespace Vulkan
