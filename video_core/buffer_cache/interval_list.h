#pragma once

#include <algorithm>
#include <concepts>
#include <vector>

#include "common/types.h"

namespace VideoCore {

// A half-open range [start, end) with nothing else.
struct Interval {
    u64 start;
    u64 end;
};

// An element continues another when it is the same thing carried further:
// plain intervals always do; elements with a payload say so themselves.
template <typename T>
concept HasPayload = requires(const T& a, const T& b) {
    { T::Continues(a, b) } -> std::convertible_to<bool>;
    { T::Split(a, u64{}) } -> std::convertible_to<T>;
};

// Sorted, pairwise disjoint elements with u64 `start` < `end`. Add unions an
// element in; touching neighbours that continue each other are joined.
template <typename T>
class IntervalList {
public:
    using Iterator = typename std::vector<T>::const_iterator;

    // x overwrites what it overlaps; an element with x.start >= x.end is ignored.
    void Add(const T& x) {
        if (x.start >= x.end) {
            return;
        }
        auto q = std::upper_bound(items.begin(), items.end(), x.start,
                                  [](u64 value, const T& e) { return value < e.end; });
        auto p = std::upper_bound(q, items.end(), x.end,
                                  [](u64 value, const T& e) { return value < e.start; });
        const std::size_t first = static_cast<std::size_t>(q - items.begin());
        std::size_t last = first;
        if (q == p) {
            items.insert(q, x);
        } else {
            std::vector<T> replacement;
            if (q->start < x.start) {
                T head = *q;
                head.end = x.start;
                replacement.push_back(head);
            }
            replacement.push_back(x);
            const T& back = *(p - 1);
            if (x.end < back.end) {
                replacement.push_back(Tail(back, x.end));
            }
            items.erase(q, p);
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(first), replacement.begin(),
                         replacement.end());
            last = first + replacement.size() - 1;
        }
        // Join around what was inserted: one neighbour on each side.
        std::size_t i = first == 0 ? 0 : first - 1;
        std::size_t hi = std::min(items.size() - 1, last + 1);
        while (i < hi) {
            if (items[i].end == items[i + 1].start && Joins(items[i], items[i + 1])) {
                items[i].end = items[i + 1].end;
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                --hi;
            } else {
                ++i;
            }
        }
    }

    // The first element whose end exceeds `page`.
    [[nodiscard]] Iterator FirstEndingAfter(u64 page) const {
        return std::upper_bound(items.begin(), items.end(), page,
                                [](u64 value, const T& e) { return value < e.end; });
    }

    // Collects the parts of [first, end) no element covers, in ascending
    // order, and returns how many units they hold.
    u64 Gaps(u64 first, u64 end, IntervalList<Interval>& gaps) const {
        u64 missing = 0;
        u64 cursor = first;
        for (auto it = FirstEndingAfter(first); it != items.end() && it->start < end; ++it) {
            if (it->start > cursor) {
                gaps.Add({cursor, it->start});
                missing += it->start - cursor;
            }
            cursor = std::max(cursor, it->end);
        }
        if (cursor < end) {
            gaps.Add({cursor, end});
            missing += end - cursor;
        }
        return missing;
    }

    [[nodiscard]] Iterator begin() const {
        return items.begin();
    }
    [[nodiscard]] Iterator end() const {
        return items.end();
    }
    [[nodiscard]] std::size_t size() const {
        return items.size();
    }
    [[nodiscard]] bool empty() const {
        return items.empty();
    }
    [[nodiscard]] const T& operator[](std::size_t i) const {
        return items[i];
    }

private:
    static bool Joins(const T& a, const T& b) {
        if constexpr (HasPayload<T>) {
            return T::Continues(a, b);
        } else {
            return true;
        }
    }
    // The part of `e` from `from` on, its payload carried along.
    static T Tail(const T& e, u64 from) {
        if constexpr (HasPayload<T>) {
            return T::Split(e, from);
        } else {
            T tail = e;
            tail.start = from;
            return tail;
        }
    }

    std::vector<T> items;
};

} // namespace VideoCore
