#pragma once

#include <vector>

#include "common/types.h"

namespace Vulkan {

// Bytes [first, last] of one buffer, last included. The buffer is its
// object's address, compared as a number.
struct AddressRange {
    u64 buffer;
    u64 first;
    u64 last;
};

enum class Access : u32 {
    Read = 1,
    Write = 2,
};

// The buffer ranges read and written since the last barrier. 64 small
// red-black trees of disjoint ranges, chosen by a hash of the buffer (reads
// in 0-31, writes in 32-63), linked by 21-bit node indices; node t + 1 is the
// fixed root of tree t. Removals skip the fix-up and mark the tree
// unbalanced instead: the trees live only until the next Clear, which hands
// the grown trees' nodes back without visiting them. Owned by the runtime,
// one thread at a time.
class BarrierTracker {
public:
    // Node links are 21 bits: indices from 1 to 2^21 - 1.
    static constexpr u64 MaxNodes = 1ull << 21;

    BarrierTracker();

    // True when a range of that kind on the same buffer overlaps.
    [[nodiscard]] bool FindRange(const AddressRange& range, Access access) const;

    // Records the range, merged with every overlapping one of its kind.
    // Ranges that only touch stay apart. At most one node is taken.
    void InsertRange(const AddressRange& range, Access access);

    // Forgets every range, in time proportional to the grown trees.
    void Clear();

    // True when the next insertion could need a node index past the links'
    // width; the owner clears first.
    [[nodiscard]] bool Full() const noexcept {
        return free_nodes.empty() && nodes.size() >= MaxNodes;
    }

    // For tests: the size of the node array (null node and roots included).
    [[nodiscard]] std::size_t NodeCount() const noexcept {
        return nodes.size();
    }

    [[nodiscard]] static u32 TreeIndex(u64 buffer, Access access) noexcept;

private:
    // Header: [0] colour (1 red; on a root, 1 = unbalanced), [21:1] left,
    // [42:22] right, [63:43] parent.
    struct Node {
        u64 header;
        AddressRange range;
    };

    [[nodiscard]] u32 AllocateNode();
    void FreeNode(u32 index);
    [[nodiscard]] u32 FindNode(const AddressRange& range, u32 root) const;
    [[nodiscard]] u32 Search(const AddressRange& range, u32 root) const;
    u32 InsertNode(const AddressRange& range, u32 root);
    void RemoveNode(u32 index, u32 root);
    void RotateLeft(u32 x, u32 root);
    void RotateRight(u32 x, u32 root);
    void RebalancePostInsert(u32 n, u32 root);

    [[nodiscard]] bool TreeUsed(u32 root) const noexcept {
        return ((used_trees >> (root - 1)) & 1) != 0;
    }

    [[nodiscard]] u32 Left(u32 n) const noexcept;
    [[nodiscard]] u32 Right(u32 n) const noexcept;
    [[nodiscard]] u32 Parent(u32 n) const noexcept;
    [[nodiscard]] bool IsRed(u32 n) const noexcept;
    void SetLeft(u32 n, u32 child) noexcept;
    void SetRight(u32 n, u32 child) noexcept;
    void SetParent(u32 n, u32 parent) noexcept;
    void SetRed(u32 n, bool red) noexcept;

    u64 used_trees = 0;
    u64 grown_trees = 0;
    std::vector<Node> nodes;
    std::vector<u32> free_nodes;
};

} // namespace Vulkan
