#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderdoc.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {
class Buffer;
}

namespace Vulkan {

enum class ScreenshotKind : u32 {
    Game = 0, // file tag "game"
    Hud = 1,  // file tag "hud"
};

// One finished GPU copy waiting to become PNG files. Made on a render thread,
// moved into a priority operation of the scheduler that recorded the copy and
// destroyed with it; the buffer then holds width * height * 4 bytes.
struct ScreenshotReadback {
    ScreenshotReadback();
    ~ScreenshotReadback();
    ScreenshotReadback(ScreenshotReadback&&) noexcept;
    ScreenshotReadback& operator=(ScreenshotReadback&&) noexcept;

    std::vector<std::filesystem::path> paths;
    std::unique_ptr<VideoCore::Buffer> buffer;
    u32 width = 0;
    u32 height = 0;
    vk::Format format = vk::Format::eUndefined;
    bool pq_encoded = false; // 10-bit PQ (HDR10) in BT.2020 primaries
    // Keeps the exit waiting until the files are written.
    VideoCore::ScreenshotWriteHold hold;
};

// "%Y%m%d_%H%M%S" of the local time, "_" and the milliseconds in three digits.
[[nodiscard]] std::string ScreenshotTimestamp(std::chrono::system_clock::time_point now);

// `count` paths "frame_{time}_{tag}_{sequence:06}.png" in the capture folder
// (ogpu_capture_dir), which is made when missing. The names share one time
// stamp and take consecutive numbers from one counter for both kinds. A
// folder that cannot be made is logged and gives no paths.
[[nodiscard]] std::vector<std::filesystem::path> BuildScreenshotPaths(ScreenshotKind kind,
                                                                      u32 count);
// The same with the folder, the clock and the counter given (tests).
[[nodiscard]] std::vector<std::filesystem::path> BuildScreenshotPaths(
    ScreenshotKind kind, u32 count, const std::filesystem::path& folder,
    std::chrono::system_clock::time_point now, std::atomic<u64>& sequence);

// Converts the buffer's pixels and writes the PNG files; reports only
// through the log. Runs on a scheduler's priority thread.
void SavePendingScreenshot(const ScreenshotReadback& readback);
// The same on mapped bytes (`mapped` is empty when the buffer is not
// host-visible).
void SaveScreenshotBytes(std::span<const std::filesystem::path> paths, std::span<const u8> mapped,
                         u32 width, u32 height, vk::Format format, bool pq_encoded);

// width * height pixels of `format` from the start of `pixels` as RGBA8 with
// opaque alpha; nothing (and a warning) for a format without a rule.
[[nodiscard]] std::optional<std::vector<u8>> ConvertReadbackToRgba8(std::span<const u8> pixels,
                                                                    u32 width, u32 height,
                                                                    vk::Format format,
                                                                    bool pq_encoded);

// One PNG file of tightly packed RGBA8 rows, written under a temporary name
// beside it and renamed when whole, so that no partial file ever has the
// name; false (and no file) when it cannot be opened, encoded or written.
[[nodiscard]] bool WritePng(const std::filesystem::path& path, std::span<const u8> rgba, u32 width,
                            u32 height);

// Entry v is v * 255 / 1023 rounded to nearest.
[[nodiscard]] const std::array<u8, 1024>& GetUnorm10ToU8Lut();
// Entry i is the PQ (ST 2084) decoding of i / 1023 in cd/m2.
[[nodiscard]] const std::array<float, 1024>& GetPqDecodeNitsLut();
// The sRGB transfer of x limited to [0, 1].
[[nodiscard]] float LinearToSrgb(float x);

} // namespace Vulkan
