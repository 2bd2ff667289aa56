/*
 * Turns a finished GPU readback into PNG files on disk. SavePendingScreenshot makes the mapped
 * bytes readable and hands them to SaveScreenshotBytes, which checks their size, converts them to
 * RGBA8, encodes the first file and copies it to the remaining paths. A file is made under a
 * temporary name and takes its real one in Commit, so a failed write shows as a log line and not
 * as a broken picture. 10-bit pixels go through lookup tables; the PQ ones are built on first use
 * and only read afterwards, so threads can share them.
 */
#include "video_core/renderer_vulkan/presenter/vk_screenshot.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fmt/format.h>
// The encoder is private to this file.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "common/host_hooks.h"
#include "common/io_file.h"
#include "common/log.h"
#include "common/path_util.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {

// The special members are defined here because destroying the unique_ptr member needs the complete
// Buffer type, which the header only forward declares.
ScreenshotReadback::ScreenshotReadback() = default;
ScreenshotReadback::~ScreenshotReadback() = default;
ScreenshotReadback::ScreenshotReadback(ScreenshotReadback&&) noexcept = default;
ScreenshotReadback& ScreenshotReadback::operator=(ScreenshotReadback&&) noexcept = default;

namespace {

constexpr std::array<u8, 1024> MakeUnorm10ToU8Lut() {
    std::array<u8, 1024> lut{};
    for (u32 v = 0; v < lut.size(); ++v) {
        // Adding 511, half of 1023, turns the truncating division into rounding: code 2 gives 1021
        // / 1023 = 0, code 3 gives 1276 / 1023 = 1, and code 1023 gives 261376 / 1023 = 255.
        lut[v] = static_cast<u8>((v * 255 + 511) / 1023);
    }
    return lut;
}

constexpr std::array<u8, 1024> kUnorm10ToU8 = MakeUnorm10ToU8Lut();

std::array<float, 1024> MakePqDecodeNitsLut() {
    // SMPTE ST 2084 constants.
    constexpr float inv_m2 = 1.0f / 78.84375f;
    constexpr float inv_m1 = 1.0f / 0.1593017578125f;
    constexpr float c1 = 0.8359375f;
    constexpr float c2 = 18.8515625f;
    constexpr float c3 = 18.6875f;
    std::array<float, 1024> lut{};
    for (u32 i = 0; i < lut.size(); ++i) {
        const float e = static_cast<float>(i) / 1023.0f;
        const float p = std::pow(e, inv_m2);
        const float n = p - c1;
        // Code 0 lands here with n = -0.8359375; a negative base under the fractional power would
        // give NaN.
        if (n < 0.0f) {
            lut[i] = 0.0f;
            continue;
        }
        float d = c2 - c3 * p;
        if (d < 1e-6f) {
            d = 1e-6f;
        }
        lut[i] = 10000.0f * std::pow(n / d, inv_m1);
    }
    return lut;
}

// 100 nits and above map to 1.0: the picture is meant for an SDR file.
float ToneMap(float nits) {
    // The primaries matrix yields negative light for colours outside BT.709: pure BT.2020 green at
    // 100 nits has a red part of -58.76.
    if (nits < 0.0f) {
        return 0.0f;
    }
    // Light relative to 100 nits, bent by 2x / (x + 1): 50 nits gives 1 / 1.5 = 0.667, 100 nits
    // gives 1, and 300 nits gives 1.5, which is cut to 1.
    const float x = nits / 100.0f;
    const float t = (x + x) / (x + 1.0f);
    return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

u8 Quantise(float e) {
    if (e < 0.0f) {
        return 0;
    }
    if (e > 1.0f) {
        return 255;
    }
    return static_cast<u8>(e * 255.0f + 0.5f);
}

// Quantise(LinearToSrgb(t)) for t in [0, 1] without a pow per channel: the
// result only grows with t, so the smallest t of every byte value is found
// once, and a table over t starts each lookup at most one byte short of it.
class SrgbQuantiser {
public:
    SrgbQuantiser() {
        for (u32 b = 1; b < 256; ++b) {
            // Bisect over the bit patterns of the floats in [0, 1].
            u32 lo = 0;
            // Bit patterns of non-negative floats sort like their values, so the search ends on
            // the exact smallest float that reaches byte b. The top, 1.0, reaches 255, so an
            // answer exists for each b.
            u32 hi = std::bit_cast<u32>(1.0f);
            while (lo < hi) {
                const u32 mid = lo + (hi - lo) / 2;
                if (Quantise(LinearToSrgb(std::bit_cast<float>(mid))) >= b) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            first[b] = std::bit_cast<float>(lo);
        }
        first[256] = 2.0f; // above every t
        u32 b = 0;
        for (u32 i = 0; i < kCells; ++i) {
            const float t = static_cast<float>(i) / kCells;
            while (first[b + 1] <= t) {
                ++b;
            }
            cell_start[i] = static_cast<u8>(b);
        }
    }

    u8 operator()(float t) const {
        // t must lie in [0, 1], as ToneMap leaves it. 0.5 reads cell 8192; 1.0 would be cell
        // 16384, which the mask wraps to 0, so that case is set to 255 below.
        u32 b = cell_start[static_cast<u32>(t * kCells) & (kCells - 1)];
        if (t >= 1.0f) {
            b = 255;
        }
        while (first[b + 1] <= t) {
            ++b;
        }
        return static_cast<u8>(b);
    }

private:
    // A power of two, which the index mask needs and which keeps i / kCells and t * kCells exact
    // in float.
    static constexpr u32 kCells = 1u << 14;
    std::array<float, 257> first{};
    std::array<u8, kCells> cell_start{};
};

const SrgbQuantiser& GetSrgbQuantiser() {
    static const SrgbQuantiser quantiser;
    return quantiser;
}

// The codes index 1024-entry tables and so must be below 1024. Each matrix row adds up to about 1,
// so greys stay grey. The alpha byte is left to the caller.
void PqToSrgb8(u32 r_code, u32 g_code, u32 b_code, u8* out) {
    const auto& nits = GetPqDecodeNitsLut();
    const auto& quantise = GetSrgbQuantiser();
    const float r = nits[r_code];
    const float g = nits[g_code];
    const float b = nits[b_code];
    // BT.2020 to BT.709 primaries.
    const float r709 = 1.6605f * r - 0.5876f * g - 0.0728f * b;
    const float g709 = -0.1246f * r + 1.1329f * g - 0.0083f * b;
    const float b709 = -0.0182f * r - 0.1006f * g + 1.1187f * b;
    out[0] = quantise(ToneMap(r709));
    out[1] = quantise(ToneMap(g709));
    out[2] = quantise(ToneMap(b709));
}

// Bit offsets of the red and blue 10-bit fields; green is always at 10.
template <u32 RShift, u32 BShift>
void Convert10Bit(const u8* src, u8* dst, std::size_t pixels, bool pq_encoded) {
    for (std::size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
        u32 v;
        std::memcpy(&v, src, sizeof(v));
        const u32 r = (v >> RShift) & 0x3ff;
        const u32 g = (v >> 10) & 0x3ff;
        const u32 b = (v >> BShift) & 0x3ff;
        if (pq_encoded) {
            PqToSrgb8(r, g, b, dst);
        } else {
            dst[0] = kUnorm10ToU8[r];
            dst[1] = kUnorm10ToU8[g];
            dst[2] = kUnorm10ToU8[b];
        }
        dst[3] = 255;
    }
}

// Passed through the encoder's void pointer. The callback cannot return an error, so failed stays
// set after one bad write, whatever the later ones do.
struct PngSink {
    const Common::FS::IOFile* file;
    bool failed;
};

void PngWrite(void* context, void* data, int size) {
    auto* sink = static_cast<PngSink*>(context);
    const auto count = static_cast<std::size_t>(size);
    if (sink->file->WriteRaw<u8>(data, count) != count || !sink->file->Flush()) {
        sink->failed = true;
    }
}

void LogSaved(const std::filesystem::path& path) {
    LOG_INFO(Render_Vulkan, "Saved screenshot: {}", Common::FS::PathToUTF8String(path));
}

void LogSaveFailed(const std::filesystem::path& path) {
    LOG_ERROR(Render_Vulkan, "Failed saving screenshot to {}", Common::FS::PathToUTF8String(path));
}

// Where a file is made before it takes its name: an exit during the write
// leaves at most this, never a short file under the screenshot's name.
std::filesystem::path PartialName(const std::filesystem::path& path) {
    std::filesystem::path part = path;
    part += ".part";
    return part;
}

// Gives a whole file its name, or removes what was made of it.
bool Commit(const std::filesystem::path& part, const std::filesystem::path& path, bool whole) {
    std::error_code ec;
    if (whole) {
        // The file must be closed by now. A failed rename falls through to the removal of the
        // temporary file, and ec keeps both calls from throwing on file system errors.
        std::filesystem::rename(part, path, ec);
        if (!ec) {
            return true;
        }
    }
    std::filesystem::remove(part, ec);
    return false;
}

} // namespace

const std::array<u8, 1024>& GetUnorm10ToU8Lut() {
    return kUnorm10ToU8;
}

const std::array<float, 1024>& GetPqDecodeNitsLut() {
    static const std::array<float, 1024> lut = MakePqDecodeNitsLut();
    return lut;
}

// Linear near zero and a power curve above; the pieces meet at about 0.04045. SrgbQuantiser
// searches this function by bisection, so the result must not fall as x grows.
float LinearToSrgb(float x) {
    if (x < 0.0f) {
        return 0.0f;
    }
    if (x > 1.0f) {
        x = 1.0f;
    }
    if (x <= 0.0031308f) {
        return 12.92f * x;
    }
    return 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

std::string ScreenshotTimestamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto seconds = time_point_cast<std::chrono::seconds>(now);
    const auto millis = duration_cast<milliseconds>(now - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_s(&local, &t);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local);
    return fmt::format("{}_{:03}", std::string_view{text, length}, millis);
}

std::vector<std::filesystem::path> BuildScreenshotPaths(ScreenshotKind kind, u32 count) {
    static std::atomic<u64> screenshot_sequence{0};
    return BuildScreenshotPaths(kind, count, std::filesystem::path{Common::Host::CaptureDir()},
                                std::chrono::system_clock::now(), screenshot_sequence);
}

std::vector<std::filesystem::path> BuildScreenshotPaths(ScreenshotKind kind, u32 count,
                                                        const std::filesystem::path& folder,
                                                        std::chrono::system_clock::time_point now,
                                                        std::atomic<u64>& sequence) {
    std::vector<std::filesystem::path> paths;
    if (count == 0) {
        return paths;
    }
    // A render thread calls this: a folder that cannot be made must not end
    // the process, only this screenshot.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        LogSaveFailed(folder);
        return paths;
    }
    const std::string stamp = ScreenshotTimestamp(now);
    const char* tag = kind != ScreenshotKind::Game ? "hud" : "game";
    // Takes the whole run of numbers in one atomic step: with the counter at 7 and a count of 3,
    // this call owns 7 to 9 even when another thread asks at the same time.
    const u64 first = sequence.fetch_add(count);
    paths.reserve(count);
    for (u32 i = 0; i < count; ++i) {
        paths.push_back(folder / fmt::format("{}_{}_{}_{:06}.png", "frame", stamp, tag, first + i));
    }
    return paths;
}

std::optional<std::vector<u8>> ConvertReadbackToRgba8(std::span<const u8> pixels, u32 width,
                                                      u32 height, vk::Format format,
                                                      bool pq_encoded) {
    // pixels must hold count * 4 bytes; SaveScreenshotBytes checks that before the call.
    // pq_encoded matters to the 10-bit formats alone, and 8-bit values are taken as stored.
    const std::size_t count = static_cast<std::size_t>(width) * height;
    std::vector<u8> rgba(count * 4);
    const u8* src = pixels.data();
    u8* dst = rgba.data();
    switch (format) {
    case vk::Format::eR8G8B8A8Unorm:
    case vk::Format::eR8G8B8A8Srgb:
        std::memcpy(dst, src, rgba.size());
        for (std::size_t i = 0; i < count; ++i) {
            dst[i * 4 + 3] = 255;
        }
        break;
    case vk::Format::eB8G8R8A8Unorm:
    case vk::Format::eB8G8R8A8Srgb:
        for (std::size_t i = 0; i < count; ++i, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = 255;
        }
        break;
    case vk::Format::eA2R10G10B10UnormPack32:
        // The format name lists fields from the top bit down: two bits of alpha, then red at 20,
        // green at 10 and blue at 0.
        Convert10Bit<20, 0>(src, dst, count, pq_encoded);
        break;
    case vk::Format::eA2B10G10R10UnormPack32:
        Convert10Bit<0, 20>(src, dst, count, pq_encoded);
        break;
    default:
        LOG_WARNING(Render_Vulkan, "Unsupported screenshot format: {}", vk::to_string(format));
        return std::nullopt;
    }
    return rgba;
}

bool WritePng(const std::filesystem::path& path, std::span<const u8> rgba, u32 width, u32 height) {
    const std::filesystem::path part = PartialName(path);
    bool written = false;
    {
        Common::FS::IOFile file{part, Common::FS::FileAccessMode::Write,
                                Common::FS::FileType::BinaryFile,
                                Common::FS::FileShareFlag::ShareReadOnly};
        if (!file.IsOpen()) {
            return false;
        }
        PngSink sink{&file, false};
        // Stride 0 means tightly packed rows. A nonzero result says that the encoding worked, not
        // that the bytes reached the file, so the sink is checked too.
        const int encoded = stbi_write_png_to_func(&PngWrite, &sink, static_cast<int>(width),
                                                   static_cast<int>(height), 4, rgba.data(), 0);
        // Closed before Commit, since Windows can refuse to rename an open file.
        file.Close();
        written = encoded != 0 && !sink.failed;
    }
    return Commit(part, path, written);
}

void SaveScreenshotBytes(std::span<const std::filesystem::path> paths, std::span<const u8> mapped,
                         u32 width, u32 height, vk::Format format, bool pq_encoded) {
    if (paths.empty()) {
        return;
    }
    // Widened first, as the product can pass 32 bits. A readback without a buffer arrives as an
    // empty span and is stopped here when the picture has a size.
    const u64 need = static_cast<u64>(width) * height * 4;
    if (mapped.size() < need) {
        LOG_ERROR(Render_Vulkan, "Screenshot readback buffer size mismatch (have {}, need {})",
                  mapped.size(), need);
        return;
    }
    const auto rgba = ConvertReadbackToRgba8(mapped, width, height, format, pq_encoded);
    if (!rgba) {
        return;
    }
    if (!WritePng(paths[0], *rgba, width, height)) {
        LogSaveFailed(paths[0]);
        return;
    }
    LogSaved(paths[0]);
    // One encode per readback; the other files are copies of the first.
    for (const auto& path : paths.subspan(1)) {
        const std::filesystem::path part = PartialName(path);
        std::error_code ec;
        const bool copied = std::filesystem::copy_file(
            paths[0], part, std::filesystem::copy_options::overwrite_existing, ec);
        // When the copy or its rename fails, the picture is encoded again from memory; one failed
        // path does not stop the others.
        if (!Commit(part, path, copied) && !WritePng(path, *rgba, width, height)) {
            LogSaveFailed(path);
            continue;
        }
        LogSaved(path);
    }
}

void SavePendingScreenshot(const ScreenshotReadback& readback) {
    std::span<const u8> mapped;
    if (readback.buffer) {
        // Host reads of non-coherent memory may return stale data until the range is invalidated.
        readback.buffer->Invalidate(0, readback.buffer->SizeBytes());
        mapped = readback.buffer->Mapping();
    }
    SaveScreenshotBytes(readback.paths, mapped, readback.width, readback.height, readback.format,
                        readback.pq_encoded);
}

} // namespace Vulkan
