#pragma once

#include <deque>
#include <type_traits>
#include <utility>

#include "common/types.h"

namespace Common {

// Least-recently-used order of cached objects, addressed by the index that
// Insert returns. Items live in a deque (stable addresses) and form one
// intrusive list from the least recent item (first) to the most recent one
// (last); freed indices are reused. Not thread-safe; the owner guards it.
template <typename ObjectType, typename TickType = u64>
class LeastRecentlyUsedCache {
    struct Item {
        ObjectType obj{};
        TickType tick{};
        Item* next{};
        Item* prev{};
    };

public:
    LeastRecentlyUsedCache() = default;
    LeastRecentlyUsedCache(const LeastRecentlyUsedCache&) = delete;
    LeastRecentlyUsedCache& operator=(const LeastRecentlyUsedCache&) = delete;

    // Stores `obj` at the most recent end and returns its index.
    std::size_t Insert(ObjectType obj, TickType tick) {
        const std::size_t new_id = Build();
        Item& item = item_pool[new_id];
        item.obj = std::move(obj);
        item.tick = tick;
        Attach(item);
        return new_id;
    }

    // Raises the item's tick and moves it to the most recent end; a tick that
    // is not newer than the stored one changes nothing.
    void Touch(std::size_t id, TickType tick) {
        Item& item = item_pool[id];
        if (item.tick >= tick) {
            return;
        }
        item.tick = tick;
        if (&item == last_item) {
            return;
        }
        Detach(item);
        Attach(item);
    }

    void Free(std::size_t id) {
        Item& item = item_pool[id];
        Detach(item);
        item.prev = nullptr;
        item.next = nullptr;
        free_items.push_back(id);
    }

    // Visits items from the least recent while their tick is at most `tick`
    // (a signed comparison, so limits computed below zero visit nothing new).
    // `func(obj)` may free the visited item; returning true stops the walk.
    template <typename Func>
    void ForEachItemBelow(TickType tick, Func&& func) {
        using SignedTick = std::make_signed_t<TickType>;
        Item* iterator = first_item;
        while (iterator) {
            if (static_cast<SignedTick>(iterator->tick) > static_cast<SignedTick>(tick)) {
                return;
            }
            Item* next = iterator->next;
            if constexpr (std::is_same_v<std::invoke_result_t<Func, ObjectType>, bool>) {
                if (func(iterator->obj)) {
                    return;
                }
            } else {
                func(iterator->obj);
            }
            iterator = next;
        }
    }

    // The least recent object; the list must not be empty.
    [[nodiscard]] const ObjectType& Front() const {
        return first_item->obj;
    }

    [[nodiscard]] bool Empty() const noexcept {
        return first_item == nullptr;
    }

private:
    std::size_t Build() {
        if (free_items.empty()) {
            const std::size_t item_id = item_pool.size();
            item_pool.emplace_back();
            return item_id;
        }
        const std::size_t item_id = free_items.front();
        free_items.pop_front();
        item_pool[item_id] = Item{};
        return item_id;
    }

    void Attach(Item& item) {
        item.prev = last_item;
        item.next = nullptr;
        if (!first_item) {
            first_item = &item;
        }
        if (last_item) {
            last_item->next = &item;
        }
        last_item = &item;
    }

    void Detach(Item& item) {
        if (item.prev) {
            item.prev->next = item.next;
        }
        if (item.next) {
            item.next->prev = item.prev;
        }
        if (&item == first_item) {
            first_item = item.next;
        }
        if (&item == last_item) {
            last_item = item.prev;
        }
    }

    std::deque<Item> item_pool;
    std::deque<std::size_t> free_items;
    Item* first_item{};
    Item* last_item{};
};

} // namespace Common
