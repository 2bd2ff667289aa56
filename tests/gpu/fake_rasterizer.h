#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/rasterizer_interface.h"

namespace GpuTest {

// Records every map and unmap call in order.
class FakeRasterizer final : public VideoCore::RasterizerInterface {
public:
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

    std::vector<Call> Take() {
        std::scoped_lock lock{mutex};
        return std::exchange(calls, {});
    }

private:
    std::mutex mutex;
    std::vector<Call> calls;
};

} // namespace GpuTest
