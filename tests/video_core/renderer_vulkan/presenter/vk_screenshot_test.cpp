/*
 * Checks the screenshot code from file names through pixel conversion to the PNG on disk, with
 * small byte arrays in place of a GPU readback. The conversion tests compare pixels with fixed
 * values or a reference formula, and the save tests decode the written file or compare its bytes.
 * Tests that write files do so in a temporary folder of their own. The pending-write and request
 * counters belong to the process, so their tests take a starting value or drain them before they
 * count.
 */
#include "video_core/renderer_vulkan/presenter/vk_screenshot.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "tests/common/test_host.h"
#include "tests/video_core/renderer_vulkan/presenter/png_read.h"
#include "video_core/renderdoc.h"

namespace {

namespace fs = std::filesystem;
using Vulkan::ScreenshotKind;

// The local time of a calendar date plus milliseconds, so that the names
// come out the same in any time zone.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second, int millis) {
    // std::tm counts years from 1900 and months from 0, so January 2024 is stored as 124 and 0.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out daylight saving; a fixed 0 or 1 would shift the hour
    // for dates in the other half of the year.
    tm.tm_isdst = -1;
    // time_t is used for whole seconds here, so the milliseconds are added after the conversion.
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
           std::chrono::milliseconds{millis};
}

// A folder of a fixed name under the system's temporary directory, emptied on entry so that files
// of an aborted run cannot satisfy a test. Two users of one name at the same time would delete
// each other's files, hence a different name in each test.
class TempFolder {
public:
    explicit TempFolder(const char* name) : path{fs::temp_directory_path() / name} {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() {
        // The overload with an error code does not report failure by throwing, which in a
        // destructor would end the process.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

using PresenterTest::DecodePng;
using PresenterTest::ReadFile;

bool Logged(const TestHost::CapturedLog& log, const std::string& text) {
    return log.Text().find(text) != std::string::npos;
}

// Milliseconds 42 and 7 need one and two leading zeros; without the padding names would no longer
// sort by time.
TEST(ScreenshotNames, TimestampHasLocalTimeAndThreeDigitMilliseconds) {
    EXPECT_EQ(Vulkan::ScreenshotTimestamp(LocalTime(2024, 1, 31, 23, 59, 59, 42)),
              "20240131_235959_042");
    EXPECT_EQ(Vulkan::ScreenshotTimestamp(LocalTime(2024, 1, 31, 23, 59, 59, 7)),
              "20240131_235959_007");
}

TEST(ScreenshotNames, OneStampOneCounterForBothKinds) {
    TempFolder temp{"orvand_shot_names"};
    // Neither "a" nor "b" exists yet, so the call has to create nested folders.
    const fs::path folder = temp.path / "a" / "b";
    // One fixed time for every call, so that the names can differ only in kind and counter.
    const auto now = LocalTime(2024, 1, 31, 23, 59, 59, 42);
    std::atomic<u64> sequence{0};

    // A count of 0 must return before the folder is made and before the counter moves.
    EXPECT_TRUE(
        Vulkan::BuildScreenshotPaths(ScreenshotKind::Game, 0, folder, now, sequence).empty());
    EXPECT_FALSE(fs::exists(folder)) << "nothing asked, nothing made";
    EXPECT_EQ(sequence.load(), 0u);

    // The counter advances by the number of paths: game takes 0 and 1, so hud goes on with 2
    // although the kind has changed.
    const auto game = Vulkan::BuildScreenshotPaths(ScreenshotKind::Game, 2, folder, now, sequence);
    const auto hud = Vulkan::BuildScreenshotPaths(ScreenshotKind::Hud, 1, folder, now, sequence);
    EXPECT_TRUE(fs::is_directory(folder));
    // The sizes are asserted, not just expected, because the lines below index into the vectors.
    ASSERT_EQ(game.size(), 2u);
    ASSERT_EQ(hud.size(), 1u);
    EXPECT_EQ(game[0], folder / "frame_20240131_235959_042_game_000000.png");
    EXPECT_EQ(game[1], folder / "frame_20240131_235959_042_game_000001.png");
    EXPECT_EQ(hud[0], folder / "frame_20240131_235959_042_hud_000002.png");

    // Six digits are a minimum width: a seven-digit number is written in full, not cut.
    sequence = 1234567;
    const auto wide = Vulkan::BuildScreenshotPaths(ScreenshotKind::Hud, 1, folder, now, sequence);
    EXPECT_EQ(wide.at(0).filename(), "frame_20240131_235959_042_hud_1234567.png");
}

TEST(ScreenshotNames, UncreatableFolderGivesNoPathsAndAnError) {
    TempFolder temp{"orvand_shot_blocked"};
    // A plain file as the parent makes folder creation fail for any user, where a permission bit
    // would not stop an administrator.
    const fs::path blocker = temp.path / "file";
    std::ofstream{blocker} << "x";
    TestHost::CapturedLog log;
    std::atomic<u64> sequence{0};
    const auto paths = Vulkan::BuildScreenshotPaths(ScreenshotKind::Game, 3, blocker / "shots",
                                                    std::chrono::system_clock::now(), sequence);
    EXPECT_TRUE(paths.empty());
    EXPECT_TRUE(Logged(log, "Failed saving screenshot to")) << log.Text();
}

// The 10-bit table rounds to nearest: 3 * 255 / 1023 is 0.75 and gives 1, 512 * 255 / 1023 is
// 127.6 and gives 128. Truncation would give 0 and 127.
TEST(ScreenshotTables, UnormAndPqEntries) {
    const auto& lut = Vulkan::GetUnorm10ToU8Lut();
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[3], 1);
    EXPECT_EQ(lut[512], 128);
    EXPECT_EQ(lut[1023], 255);
    const auto& nits = Vulkan::GetPqDecodeNitsLut();
    EXPECT_EQ(nits[0], 0.0f);
    EXPECT_NEAR(nits[1023], 10000.0f, 0.5f);
    // ST 2084: code 520 of 1023 is close to 100 cd/m2.
    EXPECT_NEAR(nits[520], 100.0f, 3.0f);
    // Input outside 0 to 1 is clamped at both ends, and 0.002 lies on the straight part of the
    // sRGB curve near black.
    EXPECT_EQ(Vulkan::LinearToSrgb(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(Vulkan::LinearToSrgb(0.002f), 12.92f * 0.002f);
    EXPECT_FLOAT_EQ(Vulkan::LinearToSrgb(4.0f), 1.0f);
}

// Packs three 10-bit fields under two set alpha bits: Pack10(1023, 512, 0) is 0xFFF80000. The
// arguments are not masked, so a value above 1023 would spill into the next field.
u32 Pack10(u32 hi, u32 mid, u32 lo) {
    return (3u << 30) | (hi << 20) | (mid << 10) | lo;
}

TEST(ScreenshotConvert, EachFormatToOpaqueRgba) {
    constexpr vk::Format A2R10 = vk::Format::eA2R10G10B10UnormPack32;
    constexpr vk::Format A2B10 = vk::Format::eA2B10G10R10UnormPack32;
    struct Case {
        vk::Format format;
        bool pq;
        u32 pixel; // little-endian source word
        std::array<u8, 4> rgba;
    };
    // The word 0x281e140a lies in memory as 10, 20, 30, 40. Read as BGRA that is red 30, green 20,
    // blue 10; read as RGBA, red 10 and blue 30. The source alpha of 40 or 0 must not survive, and
    // the Srgb formats give the same bytes as Unorm because their data is already encoded.
    const Case cases[] = {
        {vk::Format::eB8G8R8A8Unorm, false, 0x281e140a, {30, 20, 10, 255}},
        {vk::Format::eB8G8R8A8Srgb, false, 0x281e140a, {30, 20, 10, 255}},
        {vk::Format::eR8G8B8A8Unorm, false, 0x281e140a, {10, 20, 30, 255}},
        {vk::Format::eR8G8B8A8Srgb, false, 0x001e140a, {10, 20, 30, 255}},
        // A2R10G10B10: red in the high field.
        {vk::Format::eA2R10G10B10UnormPack32, false, Pack10(1023, 512, 0), {255, 128, 0, 255}},
        // A2B10G10R10: red in the low field.
        {vk::Format::eA2B10G10R10UnormPack32, false, Pack10(1023, 512, 0), {0, 128, 255, 255}},
        // PQ: code 0 is black, peak white saturates.
        {vk::Format::eA2R10G10B10UnormPack32, true, Pack10(0, 0, 0), {0, 0, 0, 255}},
        {A2R10, true, Pack10(1023, 1023, 1023), {255, 255, 255, 255}},
        {A2B10, true, Pack10(1023, 1023, 1023), {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vk::to_string(c.format) + (c.pq ? " pq" : ""));
        u8 src[4];
        std::memcpy(src, &c.pixel, 4);
        const auto rgba = Vulkan::ConvertReadbackToRgba8(src, 1, 1, c.format, c.pq);
        // Stops the test before an empty optional is dereferenced.
        ASSERT_TRUE(rgba.has_value());
        EXPECT_EQ(*rgba, std::vector<u8>(c.rgba.begin(), c.rgba.end()));
    }
}

TEST(ScreenshotConvert, PqGreyIsToneMappedBelowWhite) {
    // A 50-nit grey (code 449 decodes to about 50 cd/m2) maps to 2/3 before
    // the sRGB curve: about 212 of 255; the conversion of equal channels stays grey.
    const u32 code = 449;
    const float nits = Vulkan::GetPqDecodeNitsLut()[code];
    const float x = nits / 100.0f;
    const float t = 2.0f * x / (x + 1.0f);
    const u8 expected = static_cast<u8>(Vulkan::LinearToSrgb(t) * 255.0f + 0.5f);
    const u32 pixel = Pack10(code, code, code);
    u8 src[4];
    std::memcpy(src, &pixel, 4);
    const auto rgba =
        Vulkan::ConvertReadbackToRgba8(src, 1, 1, vk::Format::eA2R10G10B10UnormPack32, true);
    ASSERT_TRUE(rgba.has_value());
    // The expected value leaves out the colour matrix, whose rows add up to 1 only within about
    // 0.0001, so a difference of one step is allowed.
    EXPECT_NEAR((*rgba)[0], expected, 1);
    EXPECT_NEAR((*rgba)[1], expected, 1);
    EXPECT_NEAR((*rgba)[2], expected, 1);
    // The expected value comes from the same table and curve as the result, so a shift in either
    // would go unseen without these fixed bounds.
    EXPECT_GT(expected, 190);
    EXPECT_LT(expected, 230);
}

// The HDR10 tone map step by step in single precision, as a reference.
u8 ReferencePqChannel(float r, float g, float b, int channel) {
    // The negative coefficients mean that a strongly coloured pixel can give a negative channel,
    // which the branch below has to handle.
    const float rows[3][3] = {{1.6605f, -0.5876f, -0.0728f},
                              {-0.1246f, 1.1329f, -0.0083f},
                              {-0.0182f, -0.1006f, 1.1187f}};
    const float y = rows[channel][0] * r + rows[channel][1] * g + rows[channel][2] * b;
    // Negative light stays black. Without the branch y = -200 would give x = -2 and -4 / -1 = 4,
    // which clamps to full white, and y = -100 would divide by zero.
    float t = 0.0f;
    if (y >= 0.0f) {
        const float x = y / 100.0f;
        // At 100 nits x is 1 and the result 2 / 2 = 1, so anything brighter is clamped to white.
        t = std::min(std::max((x + x) / (x + 1.0f), 0.0f), 1.0f);
    }
    const float e = Vulkan::LinearToSrgb(t);
    // The ends are handled before the cast, since converting a float outside the range of u8 is
    // undefined. Adding 0.5 makes the truncation round to nearest.
    return e < 0.0f ? 0 : (e > 1.0f ? 255 : static_cast<u8>(e * 255.0f + 0.5f));
}

TEST(ScreenshotConvert, PqToneMapMatchesTheFormulaForEveryCode) {
    const auto& nits = Vulkan::GetPqDecodeNitsLut();
    std::vector<u8> src;
    std::vector<std::array<u32, 3>> codes;
    // Eight blocks of 1024 pixels. The factors 7 and 13 are odd, so within each block every
    // channel passes through every code once. The term with 131 pairs red with a different green
    // in each block: red 1 meets green 7 at i = 1 and green 138 at i = 1025.
    for (u32 i = 0; i < 1024 * 8; ++i) {
        const std::array<u32, 3> c{i % 1024, (i * 7 + i / 1024 * 131) % 1024, (i * 13 + 5) % 1024};
        codes.push_back(c);
        const u32 word = Pack10(c[0], c[1], c[2]);
        src.insert(src.end(), reinterpret_cast<const u8*>(&word),
                   reinterpret_cast<const u8*>(&word) + 4);
    }
    const auto rgba = Vulkan::ConvertReadbackToRgba8(
        src, static_cast<u32>(codes.size()), 1, vk::Format::eA2R10G10B10UnormPack32, true);
    ASSERT_TRUE(rgba.has_value());
    int mismatches = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const float r = nits[codes[i][0]];
        const float g = nits[codes[i][1]];
        const float b = nits[codes[i][2]];
        for (int c = 0; c < 3; ++c) {
            // The order of the conditions matters: the counter moves only on a difference, and
            // only the first four are reported in detail. Unlike the grey test, this one allows no
            // tolerance.
            if ((*rgba)[i * 4 + c] != ReferencePqChannel(r, g, b, c) && ++mismatches < 5) {
                ADD_FAILURE() << "codes " << codes[i][0] << " " << codes[i][1] << " "
                              << codes[i][2] << " channel " << c;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ScreenshotConvert, UnsupportedFormatWarnsWithItsName) {
    TestHost::CapturedLog log;
    // Eight bytes are one whole pixel of this format, so the refusal comes from the format and not
    // from a short buffer.
    const u8 src[8] = {};
    EXPECT_FALSE(
        Vulkan::ConvertReadbackToRgba8(src, 1, 1, vk::Format::eR16G16B16A16Sfloat, false));
    EXPECT_TRUE(Logged(log, "Unsupported screenshot format: R16G16B16A16Sfloat")) << log.Text();
}

// A 3 x 2 BGRA picture with distinct pixels.
std::vector<u8> BgraPattern() {
    std::vector<u8> bytes;
    // Pixel 5 is blue 200, green 36, red 100; every value fits a byte. The alpha of 17 is there to
    // show that it gets replaced by 255.
    for (u8 i = 0; i < 6; ++i) {
        bytes.insert(bytes.end(), {static_cast<u8>(i * 40), static_cast<u8>(i * 7 + 1),
                                   static_cast<u8>(250 - i * 30), 17});
    }
    return bytes;
}

TEST(ScreenshotSave, PngDecodesToThePixelsAndFurtherPathsAreCopies) {
    TempFolder temp{"orvand_shot_save"};
    const std::vector<fs::path> paths = {temp.path / "one.png", temp.path / "two.png",
                                         temp.path / "three.png"};
    std::ofstream{paths[2]} << "an older file in the way";
    const auto bgra = BgraPattern();
    TestHost::CapturedLog log;
    Vulkan::SaveScreenshotBytes(paths, bgra, 3, 2, vk::Format::eB8G8R8A8Unorm, false);

    int width = 0;
    int height = 0;
    const auto decoded = DecodePng(paths[0], width, height);
    // The loop below reads 24 bytes, so a wrong size has to stop the test first.
    ASSERT_EQ(width, 3);
    ASSERT_EQ(height, 2);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded[i * 4 + 0], bgra[i * 4 + 2]);
        EXPECT_EQ(decoded[i * 4 + 1], bgra[i * 4 + 1]);
        EXPECT_EQ(decoded[i * 4 + 2], bgra[i * 4 + 0]);
        EXPECT_EQ(decoded[i * 4 + 3], 255);
    }
    EXPECT_EQ(ReadFile(paths[1]), ReadFile(paths[0]));
    // The existing third file refused the copy and was written directly.
    EXPECT_EQ(ReadFile(paths[2]), ReadFile(paths[0]));
    for (const auto& path : paths) {
        EXPECT_TRUE(Logged(log, "Saved screenshot: " + Common::FS::PathToUTF8String(path)))
            << log.Text();
    }
}

TEST(ScreenshotSave, ShortBufferAndUnwritableFileLeaveNoFile) {
    TempFolder temp{"orvand_shot_fail"};
    const std::vector<fs::path> paths = {temp.path / "a.png"};
    const auto bgra = BgraPattern();
    {
        TestHost::CapturedLog log;
        // Three by two pixels of four bytes need 24 bytes; the empty buffer must be refused before
        // the file is created.
        Vulkan::SaveScreenshotBytes(paths, {}, 3, 2, vk::Format::eB8G8R8A8Unorm, false);
        EXPECT_TRUE(Logged(log, "Screenshot readback buffer size mismatch (have 0, need 24)"))
            << log.Text();
        EXPECT_FALSE(fs::exists(paths[0]));
    }
    {
        // The save does not create missing folders, so the first path fails. The second could be
        // written, which shows that the failure ends the whole list.
        const std::vector<fs::path> missing = {temp.path / "no" / "such" / "a.png",
                                               temp.path / "b.png"};
        TestHost::CapturedLog log;
        Vulkan::SaveScreenshotBytes(missing, bgra, 3, 2, vk::Format::eB8G8R8A8Unorm, false);
        EXPECT_TRUE(Logged(log, "Failed saving screenshot to " +
                                    Common::FS::PathToUTF8String(missing[0])))
            << log.Text();
        EXPECT_FALSE(fs::exists(missing[1])) << "no further path after a failed first file";
    }
}

// A picture takes its name only when whole: while a large one is encoded
// and written, its name shows nothing or the finished file (an exit in the
// middle can then leave no short file under it). Nothing else is left behind.
TEST(ScreenshotSave, APictureTakesItsNameOnlyWhenWhole) {
    TempFolder temp{"orvand_shot_whole"};
    const fs::path path = temp.path / "large.png";
    constexpr u32 Side = 1024;
    // Noise, so that the encoder is busy for a while.
    std::vector<u8> rgba(Side * Side * 4);
    // The fixed seed gives the same picture in every run. The top byte is taken because the low
    // bits of such a generator repeat after few steps.
    u32 state = 1;
    for (u8& byte : rgba) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<u8>(state >> 24);
    }
    std::atomic<bool> done{false};
    bool written = false;
    std::thread writer{[&] {
        written = Vulkan::WritePng(path, rgba, Side, Side);
        done = true;
    }};
    std::vector<std::uintmax_t> seen;
    while (!done.load()) {
        std::error_code ec;
        // While the picture is being encoded a missing file is the normal state, so it must not
        // throw; such rounds are not recorded.
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!ec) {
            seen.push_back(size);
        }
    }
    // Joined before any assertion, because leaving the test with a joinable thread would end the
    // process.
    writer.join();
    ASSERT_TRUE(written);
    const std::uintmax_t whole = fs::file_size(path);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](auto size) { return size != whole; }), 0)
        << "the name showed a partial file";
    // Exactly one entry: a working file left under another name would be a second.
    EXPECT_EQ(std::distance(fs::directory_iterator{temp.path}, fs::directory_iterator{}), 1);
}

// From the frame that takes it until its files are written, a screenshot
// keeps the exit waiting; a move carries the count, dropping it ends it.
TEST(ScreenshotSave, AReadbackKeepsTheExitWaitingWhileItLives) {
    // Counts are compared with this value, not with 0, as the counter is shared by the process.
    const u32 before = VideoCore::PendingScreenshotWrites();
    {
        Vulkan::ScreenshotReadback readback;
        EXPECT_EQ(VideoCore::PendingScreenshotWrites(), before + 1);
        Vulkan::ScreenshotReadback moved{std::move(readback)};
        EXPECT_EQ(VideoCore::PendingScreenshotWrites(), before + 1);
        Vulkan::ScreenshotReadback other;
        EXPECT_EQ(VideoCore::PendingScreenshotWrites(), before + 2);
        // The target gives up its own count and takes over that of the source, so two become one.
        other = std::move(moved);
        EXPECT_EQ(VideoCore::PendingScreenshotWrites(), before + 1);
    }
    // Three objects were destroyed but one held a count; if a moved-from object also released one,
    // the value would end below the start.
    EXPECT_EQ(VideoCore::PendingScreenshotWrites(), before);
}

TEST(ScreenshotRequests, CountsUnderThreadsAreNeitherLostNorTakenTwice) {
    (void)VideoCore::ConsumeGameOnlyScreenshotRequests();
    (void)VideoCore::ConsumeWithOverlaysScreenshotRequests();
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::atomic<bool> done{false};
    u64 taken_game = 0;
    u64 taken_hud = 0;
    // The totals need no lock: this thread alone touches them until it is joined.
    std::thread consumer{[&] {
        while (!done.load()) {
            taken_game += VideoCore::ConsumeGameOnlyScreenshotRequests();
            taken_hud += VideoCore::ConsumeWithOverlaysScreenshotRequests();
        }
    }};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([] {
            for (int i = 0; i < kEach; ++i) {
                VideoCore::RequestScreenshot(VideoCore::ScreenshotRequest::GameOnly);
                VideoCore::RequestScreenshot(VideoCore::ScreenshotRequest::WithOverlays);
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    done = true;
    consumer.join();
    // The consumer can see the flag and leave without taking the last requests, so the rest is
    // collected once both sides have stopped.
    taken_game += VideoCore::ConsumeGameOnlyScreenshotRequests();
    taken_hud += VideoCore::ConsumeWithOverlaysScreenshotRequests();
    // Four threads with 2000 requests each make 8000 per kind. Reading and resetting the counter
    // in two steps would lose some and end lower.
    EXPECT_EQ(taken_game, u64{kThreads} * kEach);
    EXPECT_EQ(taken_hud, u64{kThreads} * kEach);
}

} // namespace
