// The seam: export table, start sequence, widescreen cell and capture requests.

#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/frontend/window_sdl.h"
#include "core/loader/symbols_resolver.h"
#include "gpu/ogpu.h"
#include "tests/common/test_host.h"
#include "video_core/renderdoc.h"

namespace {

using Core::Loader::SymbolsResolver;
using Core::Loader::SymbolType;

// Matches part of a line, so whatever else a log line holds around the text does not matter.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(OgpuExports, LastRegistrationOfAKeyWinsAndCountsOnce) {
    SymbolsResolver resolver;
    // The export table is shared by the process and other tests add to it, so only the growth is
    // checked.
    const uint32_t before = ogpu_symbol_count();
    resolver.AddSymbol("AAAAAAAAAAA", "libSceTest", "libSceTest", SymbolType::Function, 0x1000,
                       "sceTestFirst");
    // The same identifier and library under another module name. The module is not part of the
    // key, so this replaces the first entry; the third call differs in its library and adds a new
    // one. Three calls therefore raise the count by 2.
    resolver.AddSymbol("AAAAAAAAAAA", "libSceTest", "other module", SymbolType::Function, 0x2000,
                       "sceTestSecond");
    resolver.AddSymbol("AAAAAAAAAAA", "libSceTest2", "libSceTest2", SymbolType::Function, 0x3000,
                       "sceTestThird");
    EXPECT_EQ(ogpu_symbol_count(), before + 2);

    // For a key that is not found the address is 0 and the name is an empty string.
    struct Case {
        const char* key;
        uint64_t address;
        const char* name;
    };
    const Case cases[] = {
        {"AAAAAAAAAAA#libSceTest", 0x2000, "sceTestSecond"},
        {"AAAAAAAAAAA#libSceTest2", 0x3000, "sceTestThird"},
        {"AAAAAAAAAAA#libscetest", 0, ""},   // case matters
        {"AAAAAAAAAAA#libSceTest ", 0, ""},  // the whole key matters
        {"AAAAAAAAAAA", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ogpu_resolve(c.key), c.address) << c.key;
        // The name is never null for these keys, not even for unknown ones, so a caller can print
        // it without a check.
        const char* name = ogpu_symbol_name(c.key);
        ASSERT_NE(name, nullptr) << c.key;
        EXPECT_STREQ(name, c.name) << c.key;
    }
}

// Start steps of the tests: they register one export each.
std::vector<std::string> g_steps_run;

// Leaves two traces, its letter in g_steps_run and an export. The test can thus check the order of
// the steps and also that they received a working resolver.
void RegisterA(SymbolsResolver* resolver) {
    g_steps_run.push_back("a");
    resolver->AddSymbol("StartStepAA", "libSceGnmDriver", "libSceGnmDriver",
                        SymbolType::Function, 0xA000, "sceA");
}

void RegisterB(SymbolsResolver* resolver) {
    g_steps_run.push_back("b");
    resolver->AddSymbol("StartStepBB", "libSceVideoOut", "libSceVideoOut", SymbolType::Function,
                        0xB000, "sceB");
}

TEST(OgpuInit, RunsTheStepsInOrderWithDefaultFolders) {
    TestHost::CapturedLog log;
    // Static storage keeps the table valid beyond this call, for as long as the library may hold
    // on to it.
    static constexpr Ogpu::StartStep steps[] = {{"step a", &RegisterA}, {"step b", &RegisterB}};
    Ogpu::SetStartSteps(steps);
    g_steps_run.clear();
    // Only the size is filled in. The folders stay unset, which is what makes both of them come
    // out as "." below.
    OgpuConfig config{};
    config.width = 320;
    config.height = 200;
    ASSERT_EQ(ogpu_init(&config), 0);
    // An empty table puts the built-in steps back, which TheBuiltInTableStartsEveryStepInOrder
    // expects to find. It is done right after the start, before a failing ASSERT further down
    // could leave the function early.
    Ogpu::SetStartSteps({});

    EXPECT_EQ(g_steps_run, (std::vector<std::string>{"a", "b"}));
    EXPECT_STREQ(ogpu_data_dir(), ".");
    EXPECT_STREQ(ogpu_capture_dir(), ".");
    EXPECT_EQ(ogpu_resolve("StartStepBB#libSceVideoOut"), 0xB000u);
    // The window is made during the start, so g_window is usable as soon as ogpu_init has returned
    // 0, and it is null again after ogpu_shutdown.
    ASSERT_NE(g_window, nullptr);
    EXPECT_TRUE(g_window->IsOpen());
    EXPECT_EQ(g_window->GetWindowInfo().type, Frontend::WindowSystemType::Windows);
    EXPECT_NE(g_window->GetWindowInfo().render_surface, nullptr);
    const auto lines = log.Take();
    EXPECT_TRUE(Contains(lines, "creating window 320x200")) << lines.size();
    // The number is read at run time because exports added by other tests in the same process
    // count as well.
    EXPECT_TRUE(Contains(lines, fmt::format("GPU library ready: {} exports", ogpu_symbol_count())));
    ogpu_shutdown();
    EXPECT_EQ(g_window, nullptr);
}

// Runs only inside the child process of the death test, so the fatal handler, the step table and
// the half-finished start need no undoing.
void StartWithAStepNotBuilt() {
    TestHost::InstallRuntimeFatal();
    // A step that has a name but no function ends the process with code 5, and its name becomes
    // part of the message.
    static constexpr Ogpu::StartStep steps[] = {{"step a", &RegisterA},
                                                {"the frobnicator", nullptr}};
    Ogpu::SetStartSteps(steps);
    OgpuConfig config{};
    config.width = 64;
    config.height = 64;
    ogpu_init(&config);
}

TEST(OgpuInitDeathTest, AStepNotBuiltYetIsFatal) {
    EXPECT_EXIT(StartWithAStepNotBuilt(), testing::ExitedWithCode(5),
                "GPU FATAL: the frobnicator is not built yet");
}

TEST(OgpuInit, TheBuiltInTableStartsEveryStepInOrder) {
    const char* const expected[] = {"the kernel service thread", "the kernel event-queue exports",
                                    "the resource-table walker region", "the Gnm driver exports",
                                    "the VideoOut exports"};
    // Checked first, and with ASSERT, because the loop below indexes both tables with the same
    // number.
    ASSERT_EQ(Ogpu::StartSteps().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        // Only looks at the table; no step is run here. Names are compared by position, so moving
        // a step fails the test just as removing one does.
        EXPECT_STREQ(Ogpu::StartSteps()[i].name, expected[i]);
        EXPECT_NE(Ogpu::StartSteps()[i].run, nullptr) << expected[i];
    }
}

TEST(OgpuWidescreen, PresentScalesWithinOneToFour) {
    // The argument switches the feature off or on, and the same cell comes back either way. A
    // reader may therefore keep the pointer across a switch.
    float* cell = ogpu_widescreen(0);
    ASSERT_NE(cell, nullptr);
    // Off: nothing applies and the cell stays.
    EXPECT_EQ(ogpu_widescreen_present(1280, 720, 2560, 1080), 0.0f);
    EXPECT_EQ(*cell, 1.0f);
    // Captures are refused while widescreen is off; OgpuCapture below shows the same call accepted
    // once it is on.
    EXPECT_EQ(ogpu_request_capture(0), 0);

    EXPECT_EQ(ogpu_widescreen(1), cell);
    // The first pair is the size of the picture, the second the area it is shown in. The result is
    // 0 when nothing is to be scaled, while the cell then reads 1.
    struct Case {
        int w1, h1, w2, h2;
        float result;
        float cell;
    };
    // The factor is the area's aspect ratio divided by the picture's. First row: 2560/1080 = 2.370
    // over 1280/720 = 1.778 gives 1.3333. Third row: 1000 over 1.778 is about 562 and is held at
    // 4. Fourth row: 1930/1920 = 1.005 lies below 1.01 and counts as no change.
    const Case cases[] = {
        {1280, 720, 2560, 1080, (2560.0f / 1080.0f) / (1280.0f / 720.0f), 1.33333f},
        {1920, 1080, 1920, 1080, 0.0f, 1.0f},
        {1920, 1080, 1000, 1, 4.0f, 4.0f},
        {1920, 1080, 1930, 1080, 0.0f, 1.0f}, // below 1.01
        {1920, 1080, 0, 1080, 0.0f, 1.0f},    // sizes of 0 leave the cell
        {1920, -1, 2560, 1080, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const float before = *cell;
        const float r = ogpu_widescreen_present(c.w1, c.h1, c.w2, c.h2);
        EXPECT_FLOAT_EQ(r, c.result) << c.w1 << "x" << c.h1 << " in " << c.w2 << "x" << c.h2;
        // Picks out the last two rows, where a size is zero or negative. The cell then keeps the
        // value of the row before, so the order of the rows matters here.
        if (c.w2 <= 0 || c.h1 <= 0) {
            EXPECT_EQ(*cell, before);
        } else {
            EXPECT_NEAR(*cell, c.cell, 1e-4f);
        }
    }
}

// The request counters are shared by the process, so both are drained first. Consuming returns the
// count and clears it.
TEST(OgpuCapture, EachRoundAsksForGameThenOverlaysWhenWidescreen) {
    (void)VideoCore::ConsumeGameOnlyScreenshotRequests();
    (void)VideoCore::ConsumeWithOverlaysScreenshotRequests();
    ogpu_widescreen(1);
    // Three rounds ask for one picture of each kind per round, so both counters read 3.
    EXPECT_EQ(ogpu_request_capture(3), 1);
    EXPECT_EQ(VideoCore::ConsumeGameOnlyScreenshotRequests(), 3u);
    EXPECT_EQ(VideoCore::ConsumeWithOverlaysScreenshotRequests(), 3u);
    // A negative count is still answered with 1, but it adds no requests.
    EXPECT_EQ(ogpu_request_capture(-2), 1);
    EXPECT_EQ(VideoCore::ConsumeGameOnlyScreenshotRequests(), 0u);
    // Values other than the two kinds change nothing.
    VideoCore::RequestScreenshot(static_cast<VideoCore::ScreenshotRequest>(3));
    VideoCore::RequestScreenshot(static_cast<VideoCore::ScreenshotRequest>(0));
    EXPECT_EQ(VideoCore::ConsumeGameOnlyScreenshotRequests(), 0u);
    EXPECT_EQ(VideoCore::ConsumeWithOverlaysScreenshotRequests(), 0u);
}

TEST(OgpuHostSlots, MissingCallbacksHaveStandAloneAnswers) {
    const OgpuHost none{};
    ogpu_set_host(&none);
    EXPECT_EQ(ogpu_fd_alloc(), -1);
    ogpu_fd_free(5); // nothing happens
    // The host table itself can be reached even when nothing was supplied; only its slots are
    // null, so the slot is what a caller has to test.
    EXPECT_EQ(ogpu_host_ptr()->window_closed, nullptr);
}

} // namespace
