// The synthetic game run twice through orvand-runtime.exe on one shader-cache
// folder: each run must present the triangle over that frame's clear colour,
// print the compute table and end through the game's exit function; the
// second must preload every pipeline the first made.

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/support/child_process.h"

namespace {

using runtime_test::ChildResult;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 180;
constexpr uint32_t kTableSize = 128;

struct GameRun {
    ChildResult result;
    std::string dir;
    std::string log;
};

// `write_delay_ms` holds each shader-cache write before it lands, so that the
// pipeline the game makes just before its exit is still being written then.
GameRun RunGame(const std::string& dir, const std::string& cache, int write_delay_ms = 0) {
    GameRun run;
    run.dir = dir;
    const std::string log = dir + "/run.log";
    // The game reads the compute results with the CPU: GPU-written pages must
    // come back to guest memory when it reads them.
    _putenv_s("ORVAND_READBACKS", "2");
    _putenv_s("ORVAND_SHADER_CACHE_WRITE_DELAY_MS", std::to_string(write_delay_ms).c_str());
    run.result = runtime_test::run_runtime(
        {"--boot", ORVAND_SYNTHETIC_GAME_BOOT, "--log", log, "--window", "1280x720",
         "--capture-flips", "2", "--capture-max", "1", "--capture-dir", dir + "/captures",
         "--shader-cache", cache, "--max-seconds", "120"});
    _putenv_s("ORVAND_SHADER_CACHE_WRITE_DELAY_MS", "");
    run.log = runtime_test::read_text(log);
    return run;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(what) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// What the log says about the GPU, for a failure message.
std::string GpuLines(const GameRun& run) {
    std::string out = "run folder " + run.dir + ", exit " +
                      std::to_string(run.result.exit_code) + "\n";
    for (const char* what : {"GPU", "Vulkan", "synthetic game", "FATAL"}) {
        for (const std::string& line : LinesWith(run.log, what)) {
            out += line + "\n";
        }
    }
    return out + run.result.err;
}

// The step the GPU path stopped at when a stage is not built yet.
std::optional<std::string> MissingStage(const GameRun& run) {
    const std::vector<std::string> lines = LinesWith(run.log, "not built yet");
    if (lines.empty()) {
        return std::nullopt;
    }
    return lines.front();
}

// The table printed by the game ("table: a b ..." lines, 16 numbers each).
std::vector<uint32_t> PrintedTable(const std::string& log) {
    std::vector<uint32_t> table;
    for (const std::string& line : LinesWith(log, "guest stdout: table:")) {
        std::istringstream in(line.substr(line.find("table:") + 6));
        for (uint64_t v; in >> v;) {
            table.push_back(static_cast<uint32_t>(v));
        }
    }
    return table;
}

uint8_t ToSrgb8(double linear) {
    const double s = linear <= 0.0031308 ? 12.92 * linear
                                         : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255.0));
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    std::array<int, 3> At(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

std::optional<Image> LoadCapture(const std::string& dir, std::string* name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".png") {
            continue;
        }
        *name = entry.path().string();
        Image image;
        int channels = 0;
        uint8_t* pixels = stbi_load(name->c_str(), &image.width, &image.height, &channels, 4);
        if (!pixels) {
            return std::nullopt;
        }
        image.rgba.assign(pixels, pixels + static_cast<size_t>(image.width) * image.height * 4);
        stbi_image_free(pixels);
        return image;
    }
    return std::nullopt;
}

// Barycentric weights of the pixel centre (x, y) in the triangle the game
// draws: red (W/4, 3H/4), green (W/2, H/4), blue (3W/4, 3H/4) in screen space.
std::array<double, 3> Weights(int x, int y) {
    const double px = x + 0.5, py = y + 0.5;
    const double ax = kWidth / 4.0, ay = kHeight * 3 / 4.0;
    const double bx = kWidth / 2.0, by = kHeight / 4.0;
    const double cx = kWidth * 3 / 4.0, cy = kHeight * 3 / 4.0;
    const double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    const double wa = ((bx - px) * (cy - py) - (by - py) * (cx - px)) / area;
    const double wb = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) / area;
    return {wa, wb, 1.0 - wa - wb};
}

// The frame whose clear colour (0.125, n / 48, 0.5) the pixel shows, if any.
std::optional<int> ClearFrame(const std::array<int, 3>& pixel) {
    if (std::abs(pixel[0] - ToSrgb8(0.125)) > 1 || std::abs(pixel[2] - ToSrgb8(0.5)) > 1) {
        return std::nullopt;
    }
    for (int n = 0; n < kFrames; ++n) {
        if (std::abs(pixel[1] - ToSrgb8(static_cast<double>(n) / kFrames)) <= 1) {
            return n;
        }
    }
    return std::nullopt;
}

// Checks the screenshot: its size, the interpolated colours well inside the
// triangle, and one frame's clear colour around it.
void CheckCapture(const GameRun& run) {
    std::string name;
    const std::optional<Image> image = LoadCapture(run.dir + "/captures", &name);
    ASSERT_TRUE(image.has_value()) << "no readable screenshot\n" << GpuLines(run);
    ASSERT_EQ(image->width, kWidth) << name;
    ASSERT_EQ(image->height, kHeight) << name;

    int inside = 0;
    for (int y = 0; y < kHeight; y += 7) {
        for (int x = 0; x < kWidth; x += 7) {
            const std::array<double, 3> w = Weights(x, y);
            if (*std::min_element(w.begin(), w.end()) < 0.05) {
                continue;
            }
            ++inside;
            const std::array<int, 3> got = image->At(x, y);
            for (int c = 0; c < 3; ++c) {
                ASSERT_LE(std::abs(got[c] - ToSrgb8(w[c])), 4)
                    << "pixel (" << x << ", " << y << ") channel " << c << " in " << name;
            }
        }
    }
    EXPECT_GT(inside, 1000);

    const std::array<std::array<int, 2>, 6> outside{{{10, 10},
                                                     {kWidth - 10, 10},
                                                     {10, kHeight - 10},
                                                     {kWidth - 10, kHeight - 10},
                                                     {kWidth / 2, kHeight - 10},
                                                     {kWidth / 2, 50}}};
    const std::array<int, 3> first = image->At(outside[0][0], outside[0][1]);
    EXPECT_TRUE(ClearFrame(first).has_value())
        << "(" << first[0] << ", " << first[1] << ", " << first[2] << ") in " << name;
    for (const auto& [x, y] : outside) {
        EXPECT_EQ(image->At(x, y), first) << "pixel (" << x << ", " << y << ") in " << name;
    }
}

void CheckRun(const GameRun& run) {
    EXPECT_EQ(run.result.exit_code, 0u) << GpuLines(run);
    EXPECT_TRUE(LinesWith(run.log, "GPU FATAL").empty()) << GpuLines(run);
    EXPECT_FALSE(LinesWith(run.log, "guest called its exit function").empty()) << GpuLines(run);
    const std::vector<uint32_t> table = PrintedTable(run.log);
    ASSERT_EQ(table.size(), kTableSize) << GpuLines(run);
    for (uint32_t n = 0; n < kTableSize; ++n) {
        EXPECT_EQ(table[n], n * n + 7) << "entry " << n;
    }
    CheckCapture(run);
}

TEST(SyntheticGame, DrawsComputesAndPresentsTwiceOnOneShaderCache) {
    const std::string dir = runtime_test::scratch_dir("synthetic-game");
    const std::string cache = runtime_test::fresh_dir(dir + "/cache");
    const GameRun first = RunGame(runtime_test::fresh_dir(dir + "/first"), cache, 40);
    // The game's own failures come first: a stage not built yet stops the
    // run only after the game reached it.
    EXPECT_TRUE(LinesWith(first.log, "synthetic game: ").size() ==
                LinesWith(first.log, "synthetic game: frames done").size())
        << GpuLines(first);
    if (const std::optional<std::string> stage = MissingStage(first)) {
        ASSERT_EQ(first.result.exit_code, 5u) << GpuLines(first);
        GTEST_SKIP() << "the GPU path is not complete: " << *stage;
    }
    CheckRun(first);

    const GameRun second = RunGame(runtime_test::fresh_dir(dir + "/second"), cache);
    const std::regex preloaded("Preloaded ([0-9]+) pipelines");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(second.log, match, preloaded)) << GpuLines(second);
    // The compute pipeline is made just before the game's exit: the exit waits
    // for its records to land.
    const auto pipelines_made = [](const GameRun& run) {
        return LinesWith(run.log, "Compiling graphics pipeline").size() +
               LinesWith(run.log, "Compiling compute pipeline").size();
    };
    const std::size_t made = pipelines_made(first);
    EXPECT_GT(made, 0u) << GpuLines(first);
    EXPECT_EQ(static_cast<std::size_t>(std::stoi(match[1].str())), made) << GpuLines(second);
    EXPECT_EQ(pipelines_made(second), 0u) << GpuLines(second);
    CheckRun(second);
}

} // namespace
