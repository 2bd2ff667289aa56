#pragma once

// The GPU library started once per test process with test start steps that
// register two fake exports behind the wrapped keys, and a fake rasterizer.

#include <cstdint>
#include <string>

#include "tests/gpu/fake_rasterizer.h"

namespace gpu_host_test {

// What the fake real functions received last, and what they return.
struct FakeCalls {
    uint64_t args[10];
    int calls;
    uint64_t result;
};
extern FakeCalls g_submit_flip;
extern FakeCalls g_set_flip_rate;

inline constexpr char kSubmitFlipKey[] = "xbxNatawohc#libSceGnmDriver";
inline constexpr char kSetFlipRateKey[] = "CBiu4mCE1DA#libSceVideoOut";
inline constexpr char kPlainKey[] = "PlainExport#libSceGnmDriver";

// Starts the GPU library (once) and returns the fake rasterizer.
GpuTest::FakeRasterizer& start_gpu();

// Opens the runtime log on a fresh file for the current test.
class LogFile {
public:
    LogFile();
    std::string text() const;
    bool contains(const std::string& line) const;

private:
    std::string path_;
};

} // namespace gpu_host_test
