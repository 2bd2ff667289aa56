// The presenter on the test machine's device with a real window: a display
// image through preparation and presentation, read back as screenshots.

#include "video_core/renderer_vulkan/presenter/vk_presenter.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "common/emulator_settings.h"
#include "common/host_hooks.h"
#include "core/debug_state.h"
#include "tests/common/test_host.h"
#include "tests/video_core/renderer_vulkan/presenter/png_read.h"
#include "tests/video_core/support/test_window.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderdoc.h"
#include "video_core/renderer_vulkan/presenter/vk_screenshot.h"
#include "video_core/renderer_vulkan/vk_platform.h"

// Defined here for the presenter, which counts its flips in it; the test reads that count.
Core::DebugState DebugStateInstance;

namespace {

namespace fs = std::filesystem;

constexpr u32 kImageWidth = 160; // 16:9
constexpr u32 kImageHeight = 90;
// The 160 x 90 image fits this window at scale 1, with bars of (100 - 90) / 2 = 5 rows. The pixel
// comparison at the end depends on that: any other scale would blend neighbouring texels.
constexpr u32 kWindowWidth = 160; // 16:10
constexpr u32 kWindowHeight = 100;

// A display image as the texture cache keeps one: a real image with its
// tracked barrier state and views made on request.
class FakeDisplayImage final : public Vulkan::RuntimeImage {
public:
    FakeDisplayImage(const Vulkan::Instance& instance_, u32 width, u32 height)
        : instance{instance_} {
        info.pixel_format = vk::Format::eR8G8B8A8Unorm;
        info.width = width;
        info.height = height;
        info.pitch = width;
        // The mutable-format flag permits sRGB views of this UNORM image; Vulkan refuses a view of
        // another format without it. Upload needs the transfer destination usage, while transfer
        // source and sampled are there for reading the image.
        const vk::ImageCreateInfo create_info{
            vk::ImageCreateFlagBits::eMutableFormat,
            vk::ImageType::e2D,
            info.pixel_format,
            {width, height, 1},
            1,
            1,
            vk::SampleCountFlagBits::e1,
            vk::ImageTiling::eOptimal,
            vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                vk::ImageUsageFlagBits::eSampled};
        EXPECT_EQ(instance.GetAllocator()->CreateImage(create_info, {}, &image, &allocation),
                  vk::Result::eSuccess);
    }
    ~FakeDisplayImage() override {
        // Views go before the image they refer to. Nothing here waits for the GPU, so the owner
        // must let its work finish first.
        for (vk::ImageView view : views) {
            instance.GetDevice().destroyImageView(view);
        }
        instance.GetAllocator()->DestroyImage(image, allocation);
    }

    // Appends a barrier from the tracked state to the requested one and takes the new state as
    // current at once. The caller must therefore record the barrier before its next use of the
    // image, or the tracked state and the real one part. The range argument is ignored, as the
    // image has one level and one layer.
    void GetBarriers(Vulkan::ImageBarriers& barriers, vk::ImageLayout new_layout,
                     vk::AccessFlags2 new_access, vk::PipelineStageFlags2 new_stage,
                     std::optional<vk::ImageSubresourceRange>) override {
        // Asking again for the current layout and access adds nothing to the list.
        if (new_layout == layout && new_access == access) {
            return;
        }
        barriers.push_back({stage, access, new_stage, new_access, layout, new_layout,
                            VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
        stage = new_stage;
        access = new_access;
        layout = new_layout;
    }
    const Vulkan::RuntimeImageInfo& Info() const override {
        return info;
    }
    vk::ImageAspectFlags AspectMask() const override {
        return vk::ImageAspectFlagBits::eColor;
    }
    u32& Flags() override {
        return flags;
    }
    vk::SampleCountFlags SupportedSamples() const override {
        return vk::SampleCountFlagBits::e1;
    }
    bool HasBacking() const override {
        return true;
    }
    vk::Image Handle() const override {
        return image;
    }
    u32 BackingSamples() const override {
        return 1;
    }
    // Nothing to switch to: the image keeps its one-sample backing for life.
    void SwitchBacking(u32, vk::SampleCountFlagBits) override {}
    // Replaces the tracked state without a barrier, for a caller whose own commands have already
    // moved the image. The next GetBarriers starts from what is set here.
    void SetState(vk::PipelineStageFlags2 new_stage, vk::AccessFlags2 new_access,
                  vk::ImageLayout new_layout) override {
        stage = new_stage;
        access = new_access;
        layout = new_layout;
    }

    // Makes a new view at each call and keeps it until the destructor, since earlier frames may
    // still be using theirs. Alpha is mapped to one, so the image's alpha bytes are not seen
    // through a view.
    vk::ImageView MakeView(vk::Format format) {
        const vk::ComponentMapping alpha_one{vk::ComponentSwizzle::eIdentity,
                                             vk::ComponentSwizzle::eIdentity,
                                             vk::ComponentSwizzle::eIdentity,
                                             vk::ComponentSwizzle::eOne};
        auto [result, view] = instance.GetDevice().createImageView(vk::ImageViewCreateInfo{
            {}, image, vk::ImageViewType::e2D, format, alpha_one,
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
        EXPECT_EQ(result, vk::Result::eSuccess);
        views.push_back(view);
        return view;
    }

    // Fills the image with RGBA bytes through a one-time submission.
    void Upload(const std::vector<u8>& rgba) {
        VideoCore::Buffer staging{instance, 0, rgba.size(), VideoCore::MemoryType::HostCached, ""};
        std::memcpy(staging.MappedData(), rgba.data(), rgba.size());
        // Host-cached memory need not be coherent, so the written bytes are flushed before the GPU
        // reads them.
        staging.Flush(0, rgba.size());
        const vk::Device device = instance.GetDevice();
        auto [pool_result, pool] = device.createCommandPool(
            vk::CommandPoolCreateInfo{{}, instance.GetGraphicsQueueFamilyIndex()});
        ASSERT_EQ(pool_result, vk::Result::eSuccess);
        auto [alloc_result, cmdbufs] = device.allocateCommandBuffers(
            vk::CommandBufferAllocateInfo{pool, vk::CommandBufferLevel::ePrimary, 1});
        ASSERT_EQ(alloc_result, vk::Result::eSuccess);
        const vk::CommandBuffer cmdbuf = cmdbufs[0];
        ASSERT_EQ(cmdbuf.begin(vk::CommandBufferBeginInfo{
                      vk::CommandBufferUsageFlagBits::eOneTimeSubmit}),
                  vk::Result::eSuccess);
        Vulkan::ImageBarriers barriers;
        // On a fresh image this starts from the undefined layout, which lets the driver drop the
        // old texels. That costs nothing here, because the copy replaces all of them.
        GetBarriers(barriers, vk::ImageLayout::eTransferDstOptimal,
                    vk::AccessFlagBits2::eTransferWrite, vk::PipelineStageFlagBits2::eTransfer,
                    std::nullopt);
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
        // A row length and image height of 0 mean tightly packed rows, so `rgba` must hold width *
        // height * 4 bytes.
        cmdbuf.copyBufferToImage(staging.Handle(), image, vk::ImageLayout::eTransferDstOptimal,
                                 vk::BufferImageCopy{0, 0, 0,
                                                     {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                                     {0, 0, 0},
                                                     {info.width, info.height, 1}});
        ASSERT_EQ(cmdbuf.end(), vk::Result::eSuccess);
        {
            // Vulkan leaves it to the caller to keep submissions to one queue apart; this is the
            // schedulers' own mutex for it.
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            ASSERT_EQ(instance.GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmdbuf}),
                      vk::Result::eSuccess);
        }
        // The staging buffer and the command pool are destroyed on return, so the copy has to be
        // finished by then.
        ASSERT_EQ(device.waitIdle(), vk::Result::eSuccess);
        device.destroyCommandPool(pool);
    }

private:
    const Vulkan::Instance& instance;
    Vulkan::RuntimeImageInfo info{};
    vk::Image image{};
    Vulkan::Allocation* allocation = nullptr;
    std::vector<vk::ImageView> views;
    u32 flags = 0;
    // The state before the first use: the first barrier waits for all earlier commands but has no
    // earlier write to make available, and the contents are undefined.
    vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eAllCommands;
    vk::AccessFlags2 access = vk::AccessFlagBits2::eNone;
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;
};

// The texture cache's side of frame preparation over one display image.
class FakeDisplayImages final : public Vulkan::DisplayImages {
public:
    explicit FakeDisplayImages(const Vulkan::Instance& instance)
        : image{instance, kImageWidth, kImageHeight} {}

    ImageId FindImage(const Libraries::VideoOut::BufferAttributeGroup&, u64 address) override {
        // The attributes are ignored and the address is kept for the test to check. There is one
        // image, so its id is 0.
        last_address = address;
        return 0;
    }
    std::mutex& Mutex() override {
        return mutex;
    }
    void TrackImage(ImageId) override {
        ExpectLocked("tracked");
        ++tracked;
    }
    void TouchImage(ImageId) override {
        // Counted without a lock check, so the test accepts this call inside or outside the lock.
        ++touched;
    }
    void RefreshImage(ImageId) override {
        ExpectLocked("refreshed");
        ++refreshed;
    }
    // Mended: the view and the image were taken, and the image used for the
    // frame's barriers, after the lock was let go, while a guest thread
    // registering display buffers could grow the cache's storage under them.
    vk::ImageView FindView(ImageId, vk::Format format) override {
        ExpectLocked("viewed");
        return image.MakeView(format);
    }
    Vulkan::RuntimeImage& Image(ImageId) override {
        ExpectLocked("used");
        return image;
    }

    // Fails the test unless the cache's lock is held here.
    void ExpectLocked(const char* what) {
        if (mutex.try_lock()) {
            mutex.unlock();
            ADD_FAILURE() << "the display image was " << what << " outside the cache's lock";
        }
    }

    FakeDisplayImage image;
    std::mutex mutex;
    u64 last_address = 0;
    int tracked = 0;
    int touched = 0;
    int refreshed = 0;
};

// The rendering side as the presenter sees it, reduced to the display images.
class FakeBackend final : public Vulkan::RenderBackend {
public:
    explicit FakeBackend(const Vulkan::Instance& instance) : images{instance} {}
    Vulkan::DisplayImages& GetDisplayImages() override {
        return images;
    }
    FakeDisplayImages images;
};

// Borrowed from the presenter, which owns the backend. Set by the factory hook in SetUp and valid
// until TearDown destroys the presenter.
FakeBackend* g_backend = nullptr;
// CaptureDir returns a pointer into this string, so it must stay unchanged while the presenter can
// still ask for the directory.
std::string g_capture_dir;

const char* CaptureDir() {
    return g_capture_dir.c_str();
}

// Resizes a window so that its client area is width x height.
void SetClientSize(Frontend::WindowSDL& window, u32 width, u32 height) {
    const HWND hwnd = static_cast<HWND>(window.window_info.render_surface);
    RECT rect{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    // SetWindowPos takes the outer size, so the client rectangle is first grown by the frame and
    // caption of the window's style. That moves its left and top below zero, which is why the
    // differences are passed on and not right and bottom alone.
    AdjustWindowRect(&rect, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE);
    SetWindowPos(hwnd, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

using PresenterTest::DecodePng;

// A pattern of distinct colours, opaque.
std::vector<u8> Pattern() {
    std::vector<u8> rgba(std::size_t{kImageWidth} * kImageHeight * 4);
    for (u32 y = 0; y < kImageHeight; ++y) {
        for (u32 x = 0; x < kImageWidth; ++x) {
            u8* p = &rgba[(std::size_t{y} * kImageWidth + x) * 4];
            // Red runs over the columns and green over the rows, both reaching 255 at the last
            // one: x = 159 gives 159 * 255 / 159. Column 80 gives 128.
            p[0] = static_cast<u8>(x * 255 / (kImageWidth - 1));
            p[1] = static_cast<u8>(y * 255 / (kImageHeight - 1));
            // Blue is a chequerboard of 40 and 200, so a picture shifted by a single row or column
            // differs in every pixel.
            p[2] = static_cast<u8>((x + y) % 2 ? 200 : 40);
            p[3] = 255;
        }
    }
    return rgba;
}

float SrgbToLinear(float x) {
    // The sRGB decoding curve: a straight line near black and a power above it. Byte 10 is 0.0392
    // and takes the line, byte 11 is 0.0431 and takes the power.
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

// What the with-overlays picture holds at a pattern byte: the sampler
// decodes sRGB, the post-processing curve encodes it again.
int ThroughCurve(u8 value) {
    const float linear = SrgbToLinear(static_cast<float>(value) / 255.0f);
    // The two curves nearly cancel. Using the presenter's own encoder puts its deviation and the
    // rounding to a byte into the expected value.
    return static_cast<int>(std::lround(Vulkan::LinearToSrgb(linear) * 255.0f));
}

// Gives each test its own window, presenter and captured log, with the validation layer switched
// on. Validation errors found in the log fail the test during TearDown, even if its own checks
// passed.
class PresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Capturing starts first, so that messages from building the presenter are in the log as
        // well.
        log = std::make_unique<TestHost::CapturedLog>();
        TestHost::InstallRuntimeFatal();
        // Set before the presenter is built, because Vulkan layers are chosen when the instance is
        // created.
        _putenv("ORVAND_VK_VALIDATION=1");
        g_capture_dir = (fs::temp_directory_path() / "orvand_presenter_shots").string();
        // Pictures left by an earlier run would otherwise be listed among this run's screenshots.
        fs::remove_all(g_capture_dir);
        Common::Host::capture_dir_callback = &CaptureDir;
        // Done ahead of the presenter, so that its swapchain starts at the size the test asserts.
        SetClientSize(window, kWindowWidth, kWindowHeight);
        Vulkan::PresenterHooks hooks;
        hooks.format_tables = VulkanTest::TestFormatTables();
        hooks.make_backend = [](const Vulkan::Instance& instance, Vulkan::Scheduler&,
                                Vulkan::Runtime&, AmdGpu::Liverpool*) {
            auto backend = std::make_unique<FakeBackend>(instance);
            // The presenter takes ownership on return; the plain pointer is how the test reaches
            // the fake images.
            g_backend = backend.get();
            return std::unique_ptr<Vulkan::RenderBackend>{std::move(backend)};
        };
        presenter = std::make_unique<Vulkan::Presenter>(window, nullptr, std::move(hooks));
        // The messenger reports what the validation layer finds.
        ASSERT_TRUE(EmulatorSettingsImpl::IsVkValidationEnabled());
    }
    void TearDown() override {
        // Goes first, so that validation errors raised while it shuts down are still in the log
        // read below, and so that the capture hook is withdrawn only when the presenter no longer
        // needs it.
        presenter.reset();
        g_backend = nullptr;
        Common::Host::capture_dir_callback = nullptr;
        for (const std::string& error : VulkanTest::ValidationErrors(log->Take())) {
            ADD_FAILURE() << "validation error: " << error;
        }
        log.reset();
        std::error_code ec;
        // With an error code, a failed removal does not throw out of the teardown.
        fs::remove_all(g_capture_dir, ec);
    }

    // The screenshot files once `count` of them are saved (the saves run on
    // the schedulers' own threads after the GPU finished the copies).
    std::vector<fs::path> WaitForShots(std::size_t count) {
        // Polls for up to 400 * 50 ms = 20 seconds. On a timeout the result is empty, which the
        // caller's size check turns into a failure.
        for (int i = 0; i < 400; ++i) {
            std::vector<fs::path> files;
            std::size_t saved = 0;
            for (const std::string& line : log->Take()) {
                saved += line.find("Saved screenshot: ") != std::string::npos;
            }
            // The log lines decide, not the directory: a file can be listed there while it is
            // still being written.
            if (saved >= count && fs::is_directory(g_capture_dir)) {
                for (const auto& entry : fs::directory_iterator{g_capture_dir}) {
                    files.push_back(entry.path());
                }
                // Directory order is unspecified, so the paths are sorted to give a stable result.
                std::sort(files.begin(), files.end());
                return files;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        }
        return {};
    }

    std::unique_ptr<TestHost::CapturedLog> log;
    // Declared before the presenter and so destroyed after it, as the presenter draws into this
    // window.
    Frontend::WindowSDL window{kWindowWidth, kWindowHeight};
    std::unique_ptr<Vulkan::Presenter> presenter;
};

Libraries::VideoOut::BufferAttributeGroup SrgbGroup() {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.is_occupied = true;
    // The buffer is announced as sRGB while the fake image is UNORM, so the view made for it
    // decodes the very bytes that Upload wrote.
    group.attrib.pixelFormat = static_cast<s32>(0x80002200u); // A8B8G8R8Srgb
    group.attrib.width = kImageWidth;
    group.attrib.height = kImageHeight;
    group.attrib.pitchInPixel = kImageWidth;
    return group;
}

// Takes two game frames and a blank one through preparation and presentation. The first
// presentation settles the expected size, the second frame carries the screenshot requests, and
// the blank one must leave the flip count alone. The saved files are then compared with the
// pattern, pixel by pixel.
TEST_F(PresenterTest, FramesReachTheWindowFittedWithBarsAndScreenshotsDecode) {
    ASSERT_EQ(presenter->GetSwapchain().GetExtent(), (vk::Extent2D{kWindowWidth, kWindowHeight}));
    EXPECT_EQ(presenter->ExpectedSize().width, 1920);
    EXPECT_EQ(presenter->ExpectedSize().height, 1080);
    const std::vector<u8> pattern = Pattern();
    g_backend->images.image.Upload(pattern);
    (void)VideoCore::ConsumeGameOnlyScreenshotRequests();
    (void)VideoCore::ConsumeWithOverlaysScreenshotRequests();
    // The counter is global, so the test checks the difference and not the value.
    const u64 flips_before = DebugStateInstance.flips.load();

    // The first frame is sized before any presentation: 1920 x 1080, the first of the pool.
    Vulkan::Frame* first = presenter->PrepareFrame(SrgbGroup(), 0x10000);
    EXPECT_EQ(first, &presenter->GetFrame(0));
    EXPECT_EQ(first->width, 1920u);
    EXPECT_EQ(g_backend->images.last_address, 0x10000u);
    EXPECT_EQ(g_backend->images.refreshed, 1);
    EXPECT_FLOAT_EQ(presenter->ExpectedRatio(), 16.0f / 9.0f);
    presenter->Present(first, false, true);
    // The game's 16:9 inside the 16:10 window.
    EXPECT_EQ(presenter->ExpectedSize().width, 160);
    // The full width is kept and the height follows: 160 * 9 / 16 = 90.
    EXPECT_EQ(presenter->ExpectedSize().height, 90);

    // Three requests ahead of one frame must give three files, so they have to be counted and not
    // merged. The overlay request makes the fourth.
    for (int i = 0; i < 3; ++i) {
        VideoCore::RequestScreenshot(VideoCore::ScreenshotRequest::GameOnly);
    }
    VideoCore::RequestScreenshot(VideoCore::ScreenshotRequest::WithOverlays);
    Vulkan::Frame* second = presenter->PrepareFrame(SrgbGroup(), 0x10000);
    // This frame is made at the size the first presentation settled, so it reaches the window
    // unscaled.
    EXPECT_EQ(second->width, kImageWidth);
    EXPECT_EQ(second->height, kImageHeight);
    presenter->Present(second, false, true);
    // A blank frame of the present thread is no flip.
    presenter->Present(presenter->PrepareBlankFrame(true), false, false);
    // The two game frames passed true as the last argument and count; the blank one passed false.
    EXPECT_EQ(DebugStateInstance.flips.load(), flips_before + 2);

    const std::vector<fs::path> shots = WaitForShots(4);
    ASSERT_EQ(shots.size(), 4u) << log->Text();
    std::vector<fs::path> game;
    std::vector<fs::path> hud;
    for (const fs::path& shot : shots) {
        (shot.filename().string().find("_hud_") != std::string::npos ? hud : game).push_back(shot);
    }
    ASSERT_EQ(game.size(), 3u);
    ASSERT_EQ(hud.size(), 1u);

    // Game only: the display image's own bytes.
    for (const fs::path& shot : game) {
        int width = 0;
        int height = 0;
        // Exact equality, alpha included: no sampling or colour curve may touch a game-only
        // picture.
        EXPECT_EQ(DecodePng(shot, width, height), pattern) << shot;
        EXPECT_EQ(width, static_cast<int>(kImageWidth));
        EXPECT_EQ(height, static_cast<int>(kImageHeight));
    }

    // With overlays: the window's picture, 5 black rows above and below.
    int width = 0;
    int height = 0;
    const std::vector<u8> window_shot = DecodePng(hud[0], width, height);
    ASSERT_EQ(width, static_cast<int>(kWindowWidth));
    ASSERT_EQ(height, static_cast<int>(kWindowHeight));
    int mismatches = 0;
    for (u32 y = 0; y < kWindowHeight; ++y) {
        for (u32 x = 0; x < kWindowWidth; ++x) {
            const u8* got = &window_shot[(std::size_t{y} * kWindowWidth + x) * 4];
            // Rows 0 to 4 and 95 to 99 are bars; window row y shows image row y - 5 in between.
            const bool bar = y < 5 || y >= 95;
            for (int c = 0; c < 3; ++c) {
                // The pattern is indexed only outside the bars. In the top bar y - 5 would wrap
                // round, as y is unsigned.
                const int expected =
                    bar ? 0 : ThroughCurve(pattern[(std::size_t{y - 5} * kImageWidth + x) * 4 + c]);
                // A difference of one is accepted for rounding on the GPU. Larger ones are all
                // counted, but the first five alone are printed, to keep a broken picture from
                // flooding the output.
                if (std::abs(got[c] - expected) > 1 && ++mismatches <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": "
                                  << int{got[c]} << ", expected " << expected;
                }
            }
            // The window's picture is opaque throughout, the bars included.
            EXPECT_EQ(got[3], 255);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
