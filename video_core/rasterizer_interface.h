#pragma once

#include <atomic>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/types.h"

namespace VideoCore {

// A command-processor wait's watch on the guest page of `address`. The first
// write there lifts it, so that the write goes through, and then calls
// `wake`; the wait tests again and arms it anew while it still holds.
struct WaitWatch {
    void Fire() noexcept {
        armed.store(false, std::memory_order_release);
        wake(context);
    }

    u64 address = 0;
    void (*wake)(void* context) = nullptr;
    void* context = nullptr;
    std::atomic<bool> armed{false};
};

// What the command processor and the memory views drive. Vulkan::Rasterizer
// implements it; tests use a recording fake. The map calls come with the
// mapping list's mutex held, so they must not call back into it. Everything
// else is called on the command-processor thread.
class RasterizerInterface {
public:
    virtual ~RasterizerInterface() = default;

    // Makes a guest range visible to the GPU side (buffer cache, page tracking).
    virtual void MapMemory(u64 base, u64 size) = 0;
    virtual void UnmapMemory(u64 base, u64 size) = 0;

    // Draws and dispatches from the current register state.
    virtual void Draw(bool is_indexed, u32 index_offset) = 0;
    virtual void DrawIndirect(bool is_indexed, u64 args_address, u32 offset, u32 stride,
                              u32 max_count, u64 count_address, u16 base_vertex_reg,
                              u16 start_instance_reg) = 0;
    virtual void DispatchDirect() = 0;
    virtual void DispatchIndirect(u64 address, u32 offset, u32 size) = 0;

    // DMA and the global data share.
    virtual void CopyBuffer(u64 dst, u64 src, u32 num_bytes, bool dst_gds, bool src_gds) = 0;
    virtual void FillBuffer(u64 address, u32 num_bytes, u32 value, bool is_gds) = 0;
    virtual u32 ReadDataFromGds(u32 gds_offset) = 0;

    // End-of-frame and fence-time work; Finish waits for all GPU work.
    virtual void Flush() = 0;
    virtual void Finish() = 0;
    virtual void OnSubmit() = 0;
    virtual void ProcessDownloadImages() = 0;

    // Debug labels; `from_guest` tells the game's own labels from the host's.
    virtual void ScopeMarkerBegin(std::string_view label, bool from_guest) = 0;
    virtual void ScopeMarkerEnd(bool from_guest) = 0;
    virtual void ScopedMarkerInsertColor(std::string_view label, u32 color, bool from_guest) = 0;

    // Guest memory as the page tracking and the fault handler see it. True
    // when [addr, addr + size) lies wholly in GPU-mapped memory (and, for the
    // two fault entry points, the caches took the access). `on_cp_thread`
    // tells whether the caller is the command-processor thread. These come
    // from any thread.
    [[nodiscard]] virtual bool IsMapped(u64 addr, u64 size) = 0;
    virtual bool InvalidateMemory(u64 addr, u64 size, bool on_cp_thread) = 0;
    virtual bool ReadMemory(u64 addr, u64 size, bool on_cp_thread) = 0;

    // Native id of the command-processor thread, so that the fault handler can
    // tell whether a fault came from it.
    [[nodiscard]] virtual u32 GetGpuCommandProcessorThread() const = 0;

    // Arms `watch` (a write to its page fires it); false when the page cannot
    // be watched, and the wait polls. Disarm is a no-op for a watch that fired
    // or was never armed.
    virtual bool ArmWaitWatch(WaitWatch& /*watch*/) {
        return false;
    }
    virtual void DisarmWaitWatch(WaitWatch& /*watch*/) {}
};

// Opens the host label; out of line, so that the label's string is no
// temporary of the caller's frame (a packet loop's, which then would keep
// its locals in memory for the unwinder).
[[gnu::noinline]] inline void BeginScopeMarker(RasterizerInterface& rasterizer,
                                               fmt::string_view label, fmt::format_args args) {
    rasterizer.ScopeMarkerBegin(fmt::vformat(label, args), false);
}

// Runs `op` inside a host debug label formatted from `label` and `args` (the
// packet's address among them) when host markers are on; otherwise only runs
// it, without formatting anything. Always inline: in a packet loop the call
// would cost more than the draw's own.
template <typename Op, typename... Args>
[[gnu::always_inline]] inline void ScopeMarker(RasterizerInterface& rasterizer, bool host_markers,
                                               Op&& op, fmt::format_string<Args...> label,
                                               Args&&... args) {
    if (!host_markers) [[likely]] {
        std::forward<Op>(op)();
        return;
    }
    BeginScopeMarker(rasterizer, label, fmt::make_format_args(args...));
    std::forward<Op>(op)();
    rasterizer.ScopeMarkerEnd(false);
}

} // namespace VideoCore
