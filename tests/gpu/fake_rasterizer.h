/*
 * Stands in for the rasterizer in tests: it does no rendering, but notes the calls it gets and
 * answers with fixed or preset values. Map and unmap calls go to one list and the text records to
 * another, so the order between a map and a draw is not kept. Tests drain the two lists with Take
 * and TakeEvents. Wait watches live in a third list, filled by arming and emptied by disarming or
 * firing, and one mutex guards the three.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/types.h"
#include "video_core/rasterizer_interface.h"

namespace GpuTest {

// Records every call in order: the map calls as records, the others as text
// ("Draw(true, 4)"). Answers ReadDataFromGds with `gds_value` and the
// command-processor thread with `cp_thread`.
class FakeRasterizer final : public VideoCore::RasterizerInterface {
public:
    // The defaulted equality lets a test compare a whole list at once, for example against {{true,
    // 0x1000, 0x4000}} after one MapMemory(0x1000, 0x4000).
    struct Call {
        bool map;
        u64 base;
        u64 size;
        bool operator==(const Call&) const = default;
    };

    void MapMemory(u64 base, u64 size) override {
        std::scoped_lock lock{mutex};
        calls.push_back({true, base, size});
    }
    void UnmapMemory(u64 base, u64 size) override {
        std::scoped_lock lock{mutex};
        calls.push_back({false, base, size});
    }

    void Draw(bool is_indexed, u32 index_offset) override {
        Record("Draw({}, {})", is_indexed, index_offset);
    }
    void DrawIndirect(bool is_indexed, u64 args_address, u32 offset, u32 stride, u32 max_count,
                      u64 count_address, u16 base_vertex_reg, u16 start_instance_reg) override {
        Record("DrawIndirect({}, {:#x}, {}, {}, {}, {:#x}, {}, {})", is_indexed, args_address,
               offset, stride, max_count, count_address, base_vertex_reg, start_instance_reg);
    }
    void DispatchDirect() override {
        Record("DispatchDirect()");
    }
    void DispatchIndirect(u64 address, u32 offset, u32 size) override {
        Record("DispatchIndirect({:#x}, {}, {})", address, offset, size);
    }
    void CopyBuffer(u64 dst, u64 src, u32 num_bytes, bool dst_gds, bool src_gds) override {
        // Addresses are written in hex and counts in decimal, so a 64-byte copy reads
        // "CopyBuffer(0x1000, 0x2000, 64, false, false)". Expected strings in tests depend on this
        // exact form.
        Record("CopyBuffer({:#x}, {:#x}, {}, {}, {})", dst, src, num_bytes, dst_gds, src_gds);
    }
    void FillBuffer(u64 address, u32 num_bytes, u32 value, bool is_gds) override {
        Record("FillBuffer({:#x}, {}, {:#x}, {})", address, num_bytes, value, is_gds);
    }
    u32 ReadDataFromGds(u32 gds_offset) override {
        Record("ReadDataFromGds({})", gds_offset);
        // The same value is returned for any offset. It is read without the lock, so set it before
        // another thread can call this.
        return gds_value;
    }
    void Flush() override {
        Record("Flush()");
    }
    void Finish() override {
        Record("Finish()");
    }
    void OnSubmit() override {
        Record("OnSubmit()");
    }
    void ProcessDownloadImages() override {
        Record("ProcessDownloadImages()");
    }
    void ScopeMarkerBegin(std::string_view label, bool from_guest) override {
        // The label is copied into the text during the call, so the caller's string need not live
        // any longer.
        Record("ScopeMarkerBegin({}, {})", label, from_guest);
    }
    void ScopeMarkerEnd(bool from_guest) override {
        Record("ScopeMarkerEnd({})", from_guest);
    }
    void ScopedMarkerInsertColor(std::string_view label, u32 color, bool from_guest) override {
        Record("ScopedMarkerInsertColor({}, {:#x}, {})", label, color, from_guest);
    }
    bool IsMapped(u64 addr, u64 size) override {
        Record("IsMapped({:#x}, {:#x})", addr, size);
        return false;
    }
    bool InvalidateMemory(u64 addr, u64 size, bool on_cp_thread) override {
        Record("InvalidateMemory({:#x}, {:#x}, {})", addr, size, on_cp_thread);
        return false;
    }
    bool ReadMemory(u64 addr, u64 size, bool on_cp_thread) override {
        Record("ReadMemory({:#x}, {:#x}, {})", addr, size, on_cp_thread);
        return false;
    }
    // Leaves no record: this method is const, while Record is not and locks a mutex that is not
    // mutable.
    u32 GetGpuCommandProcessorThread() const override {
        return cp_thread;
    }
    // Watches only with `watch_waits`; FireWaitWatch stands for a write
    // that fires the watch on an address.
    bool ArmWaitWatch(VideoCore::WaitWatch& watch) override {
        // A refusal leaves the watch untouched and unlisted. The flag is read before the mutex is
        // taken, which is why it is atomic.
        if (!watch_waits) {
            return false;
        }
        std::scoped_lock lock{mutex};
        watch.armed = true;
        armed.push_back(&watch);
        return true;
    }
    void DisarmWaitWatch(VideoCore::WaitWatch& watch) override {
        std::scoped_lock lock{mutex};
        // Disarming a watch that is not listed, perhaps because it has already fired, removes
        // nothing. As firing holds the same mutex, FireWaitWatch no longer touches this watch once
        // the call has returned, and its owner may then destroy it.
        std::erase(armed, &watch);
        watch.armed = false;
    }
    void FireWaitWatch(u64 address) {
        std::scoped_lock lock{mutex};
        std::erase_if(armed, [address](VideoCore::WaitWatch* watch) {
            if (watch->address != address) {
                return false;
            }
            // Runs with the mutex held, so Fire must not call back into a locking method of this
            // object on the same thread. Returning true drops the watch from the list, so a second
            // call for this address does not fire it again.
            watch->Fire();
            return true;
        });
    }
    size_t ArmedWaitWatches() {
        std::scoped_lock lock{mutex};
        return armed.size();
    }

    std::vector<Call> Take() {
        std::scoped_lock lock{mutex};
        // Swaps in an empty list, so each call returns what was recorded since the previous one.
        return std::exchange(calls, {});
    }
    std::vector<std::string> TakeEvents() {
        std::scoped_lock lock{mutex};
        return std::exchange(events, {});
    }

    u32 gds_value = 0;
    u32 cp_thread = 0;
    std::atomic<bool> watch_waits{false};

private:
    template <typename... Args>
    void Record(fmt::format_string<Args...> format, Args&&... args) {
        // Formatting happens before the lock is taken, so the mutex is held just for the append.
        std::string text = fmt::format(format, std::forward<Args>(args)...);
        std::scoped_lock lock{mutex};
        events.push_back(std::move(text));
    }

    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::string> events;
    // Pointers that are not owned: an armed watch must stay alive until it is fired or disarmed.
    std::vector<VideoCore::WaitWatch*> armed;
};

} // namespace GpuTest
