/*
 * Keeps sets of byte ranges, disjoint within one buffer and access kind, and answers whether a new
 * range hits one of them. A hash picks one of 64 trees; InsertRange then adds a node, widens the
 * one it meets, or folds several into one by removing and reinserting. The trees share one node
 * array and one free list, while two bit masks tell which roots hold a range and which have had
 * children attached. Clear puts whole subtrees on the free list and AllocateNode takes them apart
 * later, so the links of a freed node still matter.
 */
#include "video_core/renderer_vulkan/vk_barrier_tracker.h"

#include <algorithm>
#include <utility>

#include "common/assert.h"

namespace Vulkan {

namespace {

// MaxNodes is a power of two, so this is 21 one bits. The three links fill the header above the
// colour bit exactly: 1 + 21 = 22, 22 + 21 = 43, 43 + 21 = 64.
constexpr u64 LinkMask = BarrierTracker::MaxNodes - 1;
constexpr u32 LeftShift = 1;
constexpr u32 RightShift = 22;
constexpr u32 ParentShift = 43;
constexpr u32 TreeCount = 64;

[[nodiscard]] bool Overlaps(const AddressRange& a, const AddressRange& b) noexcept {
    // Both ends are inclusive, so [0, 15] and [16, 31] do not overlap while [0, 16] and [16, 31]
    // do.
    return a.buffer == b.buffer && a.last >= b.first && b.last >= a.first;
}

// The search order: by buffer, then by first byte.
[[nodiscard]] bool GoRight(const AddressRange& node, const AddressRange& key) noexcept {
    return node.buffer == key.buffer ? node.first < key.first : node.buffer < key.buffer;
}

// The value must fit in 21 bits; a larger one would spill into the next field, as only this field
// is cleared first.
[[nodiscard]] u64 SetField(u64 header, u32 shift, u32 value) noexcept {
    return (header & ~(LinkMask << shift)) | (static_cast<u64>(value) << shift);
}

} // namespace

u32 BarrierTracker::TreeIndex(u64 buffer, Access access) noexcept {
    const u64 m = buffer * 93887ull;
    const u64 h = m ^ (m >> 16);
    // A hash of 5 gives tree 5 for reads and tree 37 for writes, with roots at nodes 6 and 38.
    // Different buffers can share a tree, which is why the search order compares the buffer first.
    return static_cast<u32>(h & 31) | (access == Access::Write ? 32u : 0u);
}

BarrierTracker::BarrierTracker() {
    // Node 0 stands for "no link" and is never handed out. The free list is still empty here, so
    // the 64 allocations that follow get indices 1 to 64 in order, the fixed roots.
    nodes.push_back({});
    for (u32 tree = 0; tree < TreeCount; ++tree) {
        (void)AllocateNode();
    }
}

u32 BarrierTracker::Left(u32 n) const noexcept {
    return static_cast<u32>((nodes[n].header >> LeftShift) & LinkMask);
}
u32 BarrierTracker::Right(u32 n) const noexcept {
    return static_cast<u32>((nodes[n].header >> RightShift) & LinkMask);
}
u32 BarrierTracker::Parent(u32 n) const noexcept {
    return static_cast<u32>((nodes[n].header >> ParentShift) & LinkMask);
}
bool BarrierTracker::IsRed(u32 n) const noexcept {
    return (nodes[n].header & 1) != 0;
}
void BarrierTracker::SetLeft(u32 n, u32 child) noexcept {
    nodes[n].header = SetField(nodes[n].header, LeftShift, child);
}
void BarrierTracker::SetRight(u32 n, u32 child) noexcept {
    nodes[n].header = SetField(nodes[n].header, RightShift, child);
}
void BarrierTracker::SetParent(u32 n, u32 parent) noexcept {
    nodes[n].header = SetField(nodes[n].header, ParentShift, parent);
}
void BarrierTracker::SetRed(u32 n, bool red) noexcept {
    nodes[n].header = (nodes[n].header & ~1ull) | (red ? 1ull : 0ull);
}

// One path down is enough because the ranges of a tree are disjoint: a range that misses this node
// lies wholly on one side of it. Equal first bytes in one buffer would overlap, so the strict
// comparison in GoRight never meets a tie here.
u32 BarrierTracker::Search(const AddressRange& range, u32 root) const {
    u32 n = root;
    while (n != 0) {
        const AddressRange& at = nodes[n].range;
        if (Overlaps(at, range)) {
            return n;
        }
        n = GoRight(at, range) ? Right(n) : Left(n);
    }
    return 0;
}

bool BarrierTracker::FindRange(const AddressRange& range, Access access) const {
    const u32 root = TreeIndex(range.buffer, access) + 1;
    // The used bit has to be tested first, since the root of an emptied tree still holds its old
    // range.
    return TreeUsed(root) && Search(range, root) != 0;
}

u32 BarrierTracker::FindNode(const AddressRange& range, u32 root) const {
    if (root == 0 || !TreeUsed(root)) {
        return 0;
    }
    return Search(range, root);
}

u32 BarrierTracker::AllocateNode() {
    if (!free_nodes.empty()) {
        const u32 index = free_nodes.back();
        free_nodes.pop_back();
        // A released node may still carry its subtree: give it back one level
        // at a time.
        FreeNode(Left(index));
        FreeNode(Right(index));
        // Cleared only after both links have been read, as they are the sole record of the subtree
        // below this node.
        nodes[index].header = 0;
        return index;
    }
    // The owner clears before the links would overflow (see Full).
    ASSERT(nodes.size() < MaxNodes);
    nodes.push_back({});
    return static_cast<u32>(nodes.size() - 1);
}

void BarrierTracker::FreeNode(u32 index) {
    if (index != 0) {
        free_nodes.push_back(index);
    }
}

// Returns 0 once the range is stored, or the index of a node that overlaps it, in which case
// nothing has changed and the caller has to merge.
u32 BarrierTracker::InsertNode(const AddressRange& range, u32 root) {
    const u64 bit = 1ull << (root - 1);
    if ((used_trees & bit) == 0) {
        used_trees |= bit;
        // Drops an unbalanced mark that may remain from before the tree was emptied.
        nodes[root].header = 0;
        nodes[root].range = range;
        return 0;
    }
    u32 parent = root;
    bool right = false;
    for (u32 n = root; n != 0;) {
        const AddressRange& at = nodes[n].range;
        if (Overlaps(at, range)) {
            return n;
        }
        parent = n;
        right = GoRight(at, range);
        n = right ? Right(n) : Left(n);
    }
    const u32 n = AllocateNode();
    if (right) {
        SetRight(parent, n);
    } else {
        SetLeft(parent, n);
    }
    nodes[n].header = (static_cast<u64>(parent) << ParentShift) | 1;
    nodes[n].range = range;
    // A child of the root needs no repair. A set bit on the root means that a removal has upset
    // the black heights, so the tree is then used as a plain search tree.
    if (parent != root && (nodes[root].header & 1) == 0) {
        RebalancePostInsert(n, root);
    }
    grown_trees |= bit;
    return 0;
}

// Turns x(a, c(b, d)) into x(c(a, b), d). Swapping the ranges keeps the order a, x, b, c, d, and
// neither the parent of x nor the parent link of b has to change, so a root stays at its fixed
// index.
void BarrierTracker::RotateLeft(u32 x, u32 root) {
    const u32 c = Right(x);
    const u32 a = Left(x);
    const u32 b = Left(c);
    const u32 d = Right(c);
    // x keeps the top position and takes c's range; c moves down to the left
    // with x's range.
    SetLeft(x, c);
    SetRight(x, d);
    SetLeft(c, a);
    SetRight(c, b);
    if (a != 0) {
        SetParent(a, c);
    }
    if (d != 0) {
        SetParent(d, x);
    }
    std::swap(nodes[x].range, nodes[c].range);
    const bool x_red = IsRed(x);
    // Colours move with the ranges, except that the root is never made red: its bit would read as
    // the unbalanced mark.
    SetRed(x, x != root && IsRed(c));
    SetRed(c, x_red);
}

// Mirror of RotateLeft: x(c(a, b), d) becomes x(a, c(b, d)), again with x on top.
void BarrierTracker::RotateRight(u32 x, u32 root) {
    const u32 c = Left(x);
    const u32 a = Left(c);
    const u32 b = Right(c);
    const u32 d = Right(x);
    SetRight(x, c);
    SetLeft(x, a);
    SetLeft(c, b);
    SetRight(c, d);
    if (a != 0) {
        SetParent(a, x);
    }
    if (d != 0) {
        SetParent(d, c);
    }
    std::swap(nodes[x].range, nodes[c].range);
    const bool x_red = IsRed(x);
    SetRed(x, x != root && IsRed(c));
    SetRed(c, x_red);
}

void BarrierTracker::RebalancePostInsert(u32 n, u32 root) {
    while (n != root) {
        const u32 p = Parent(n);
        if (!IsRed(p)) {
            break;
        }
        // A red node is never the root, so p has a parent.
        const u32 g = Parent(p);
        const bool p_is_right = Right(g) == p;
        const u32 u = p_is_right ? Left(g) : Right(g);
        // With a red uncle, recolouring is enough here, but g may now clash with its own parent,
        // so the loop goes on from g.
        if (u != 0 && IsRed(u)) {
            SetRed(p, false);
            SetRed(u, false);
            SetRed(g, true);
            n = g;
            continue;
        }
        // Rotations keep indices in place, so after the inner rotation node p
        // holds the range that moved up, as the outer step expects.
        if (p_is_right) {
            if (Left(p) == n) {
                RotateRight(p, root);
            }
            SetRed(p, false);
            SetRed(g, true);
            RotateLeft(g, root);
        } else {
            if (Right(p) == n) {
                RotateLeft(p, root);
            }
            SetRed(p, false);
            SetRed(g, true);
            RotateRight(g, root);
        }
        break;
    }
    // Recolouring can reach the root and leave it red, which later insertions would take for the
    // unbalanced mark.
    SetRed(root, false);
}

void BarrierTracker::RemoveNode(u32 index, u32 root) {
    for (;;) {
        const u32 left = Left(index);
        const u32 right = Right(index);
        if (left != 0 && right != 0) {
            u32 successor = right;
            while (Left(successor) != 0) {
                successor = Left(successor);
            }
            // The successor has no left child, so the next pass removes it by one of the simpler
            // cases. Ranges change nodes here, so an index found before a removal may not be used
            // after it.
            nodes[index].range = nodes[successor].range;
            index = successor;
            continue;
        }
        if (index != root && !IsRed(index)) {
            // No fix-up: later insertions into this tree skip balancing.
            SetRed(root, true);
        }
        if (left != 0 || right != 0) {
            const u32 child = left != 0 ? left : right;
            const u32 child_left = Left(child);
            const u32 child_right = Right(child);
            // The child's contents move up into this node, which keeps its index and parent link;
            // that also lets a root with one child stay in place.
            nodes[index].range = nodes[child].range;
            SetLeft(index, child_left);
            SetRight(index, child_right);
            if (child_left != 0) {
                SetParent(child_left, index);
            }
            if (child_right != 0) {
                SetParent(child_right, index);
            }
            if (index != root) {
                SetRed(index, IsRed(child));
            }
            // The former links now belong to live nodes; left in the header, they would be put on
            // the free list when this node is reused.
            nodes[child].header = 0;
            FreeNode(child);
            return;
        }
        if (index == root) {
            const u64 bit = ~(1ull << (root - 1));
            // A root is never put on the free list; clearing its bits is what empties the tree.
            used_trees &= bit;
            grown_trees &= bit;
            return;
        }
        const u32 parent = Parent(index);
        if (Left(parent) == index) {
            SetLeft(parent, 0);
        } else {
            SetRight(parent, 0);
        }
        nodes[index].header = 0;
        FreeNode(index);
        return;
    }
}

void BarrierTracker::InsertRange(const AddressRange& range, Access access) {
    const u32 root = TreeIndex(range.buffer, access) + 1;
    u32 c = InsertNode(range, root);
    if (c == 0) {
        return;
    }
    const AddressRange found = nodes[c].range;
    if (range.first >= found.first && range.last <= found.last) {
        return;
    }
    u32 other = 0;
    if (range.first < found.first) {
        // Only the part outside the found range is searched. The subtraction cannot wrap, because
        // found.first is greater than range.first here.
        other = FindNode({range.buffer, range.first, found.first - 1}, root);
    }
    if (other == 0 && range.last > found.last) {
        other = FindNode({range.buffer, found.last + 1, range.last}, root);
    }
    if (other == 0) {
        // Nothing lies in the parts it grows into, so the order holds.
        nodes[c].range.first = std::min(found.first, range.first);
        nodes[c].range.last = std::max(found.last, range.last);
        return;
    }
    // With [16, 31] and [48, 63] stored, inserting [24, 55] removes both and stores [16, 63]. At
    // least two ranges go, which frees at least one node, so the final insertion does not grow the
    // array.
    AddressRange merged = range;
    for (;;) {
        merged.first = std::min(merged.first, nodes[c].range.first);
        merged.last = std::max(merged.last, nodes[c].range.last);
        RemoveNode(c, root);
        // Searching for the original range is enough: whatever merged covers beyond it came from a
        // removed range, which overlapped no other.
        c = FindNode(range, root);
        if (c == 0) {
            (void)InsertNode(merged, root);
            return;
        }
    }
}

void BarrierTracker::Clear() {
    used_trees = 0;
    // Each step clears the lowest set bit. Trees that hold only a root need no visit, since
    // dropping their used bit empties them.
    for (u64 grown = grown_trees; grown != 0; grown &= grown - 1) {
        const u32 root = static_cast<u32>(__builtin_ctzll(grown)) + 1;
        if (nodes[root].header != 0) {
            // At most two entries per tree are pushed, however large it is; deeper nodes stay
            // linked below them until AllocateNode reaches them.
            FreeNode(Left(root));
            FreeNode(Right(root));
            nodes[root].header = 0;
        }
    }
    grown_trees = 0;
}

} // namespace Vulkan
