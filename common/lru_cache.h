#pragma once

#include <deque>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Common {

// Least-recently-used order of cached objects, addressed by the index that
// Insert returns. Items live in a vector and form one list, linked by index,
// from the least recent item (first) to the most recent one (last), so a
// touch reaches its item with one dependent load. Freed indices are reused,
// oldest first. Not thread-safe; the owner guards it.
template <typename ObjectType, typename TickType = u64>
class LeastRecentlyUsedCache {
    static constexpr std::size_t None = ~std::size_t{0};

    struct Item {
        ObjectType obj{};
        TickType tick{};
        std::size_t next = None;
        std::size_t prev = None;
    };

public:
    LeastRecentlyUsedCache() = default;
    LeastRecentlyUsedCache(const LeastRecentlyUsedCache&) = delete;
    LeastRecentlyUsedCache& operator=(const LeastRecentlyUsedCache&) = delete;

    // Stores `obj` at the most recent end and returns its index.
    std::size_t Insert(ObjectType obj, TickType tick) {
        const std::size_t id = Build();
        items[id].obj = std::move(obj);
        items[id].tick = tick;
        Attach(id);
        return id;
    }

    // Raises the item's tick and moves it to the most recent end; a tick that
    // is not newer than the stored one changes nothing.
    void Touch(std::size_t id, TickType tick) {
        Item& item = items[id];
        if (item.tick >= tick) {
            return;
        }
        item.tick = tick;
        if (id == last_item) {
            return;
        }
        Detach(id);
        Attach(id);
    }

    void Free(std::size_t id) {
        Detach(id);
        items[id].prev = None;
        items[id].next = None;
        free_items.push_back(id);
    }

    // Visits items from the least recent while their tick is at most `tick`
    // (a signed comparison, so limits computed below zero visit nothing new).
    // `func(obj)` may free the visited item; returning true stops the walk.
    template <typename Func>
    void ForEachItemBelow(TickType tick, Func&& func) {
        using SignedTick = std::make_signed_t<TickType>;
        std::size_t iterator = first_item;
        while (iterator != None) {
            const Item& item = items[iterator];
            if (static_cast<SignedTick>(item.tick) > static_cast<SignedTick>(tick)) {
                return;
            }
            const std::size_t next = item.next;
            // A copy: a visitor that inserts may move the items.
            const ObjectType obj = item.obj;
            if constexpr (std::is_same_v<std::invoke_result_t<Func, ObjectType>, bool>) {
                if (func(obj)) {
                    return;
                }
            } else {
                func(obj);
            }
            iterator = next;
        }
    }

    // The least recent object; the list must not be empty.
    [[nodiscard]] const ObjectType& Front() const {
        return items[first_item].obj;
    }

    [[nodiscard]] bool Empty() const noexcept {
        return first_item == None;
    }

private:
    std::size_t Build() {
        if (free_items.empty()) {
            items.emplace_back();
            return items.size() - 1;
        }
        const std::size_t id = free_items.front();
        free_items.pop_front();
        items[id] = Item{};
        return id;
    }

    void Attach(std::size_t id) {
        Item& item = items[id];
        item.prev = last_item;
        item.next = None;
        if (first_item == None) {
            first_item = id;
        }
        if (last_item != None) {
            items[last_item].next = id;
        }
        last_item = id;
    }

    void Detach(std::size_t id) {
        const Item& item = items[id];
        if (item.prev != None) {
            items[item.prev].next = item.next;
        }
        if (item.next != None) {
            items[item.next].prev = item.prev;
        }
        if (id == first_item) {
            first_item = item.next;
        }
        if (id == last_item) {
            last_item = item.prev;
        }
    }

    std::vector<Item> items;
    std::deque<std::size_t> free_items;
    std::size_t first_item = None;
    std::size_t last_item = None;
};

} // namespace Common
