/*
 * Creates the Vulkan presenter and supplies the parts it is built from through a set of hooks. One
 * shared set starts with the defaults, can be replaced, and is copied for each presenter, so a
 * replacement only reaches presenters made afterwards. The default back end joins a rasterizer
 * with display images over its texture cache, and publishes those images through a global pointer
 * for as long as it lives.
 */
#include "gpu/ogpu_presenter.h"

#include <utility>

#include "gpu/ogpu.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/presenter/vk_display_images.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/texture_cache/blit_helper.h"

namespace Ogpu {

namespace {

Libraries::VideoOut::DisplayBufferCache* g_display_buffers = nullptr;

// The presenter's back end in the product: the rasterizer, and its texture
// cache's display buffers for the presenter and VideoOut.
class RasterizerBackend final : public Vulkan::RenderBackend {
public:
    RasterizerBackend(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                      Vulkan::Runtime& runtime, AmdGpu::Liverpool* liverpool)
        : rasterizer{instance, scheduler, runtime, liverpool},
          display_images{rasterizer.GetTextureCache()} {
        // Published in the constructor body, when both members are complete, so the pointer does
        // not lead to a half-built object.
        g_display_buffers = &display_images;
    }
    ~RasterizerBackend() override {
        // The destructor body runs before the members are destroyed, so the pointer is cleared
        // while the display images still exist.
        g_display_buffers = nullptr;
    }
    RasterizerBackend(const RasterizerBackend&) = delete;
    RasterizerBackend& operator=(const RasterizerBackend&) = delete;

    Vulkan::DisplayImages& GetDisplayImages() override {
        return display_images;
    }

private:
    // Must stay declared before display_images, which is built from this object's texture cache
    // and has to be destroyed first.
    Vulkan::Rasterizer rasterizer;
    Vulkan::TextureCacheDisplayImages display_images;
};

Vulkan::PresenterHooks DefaultHooks() {
    Vulkan::PresenterHooks hooks;
    hooks.format_tables = Vulkan::LiverpoolToVK::InstanceFormatTables();
    hooks.make_blit_helper = [](const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler)
        -> std::unique_ptr<Vulkan::MsBlitHelper> {
        return std::make_unique<VideoCore::BlitHelper>(instance, scheduler);
    };
    hooks.make_backend = [](const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                            Vulkan::Runtime& runtime, AmdGpu::Liverpool* liverpool)
        -> std::unique_ptr<Vulkan::RenderBackend> {
        return std::make_unique<RasterizerBackend>(instance, scheduler, runtime, liverpool);
    };
    return hooks;
}

Vulkan::PresenterHooks& Hooks() {
    // Built on first use, so it does not depend on the initialisation order of globals in other
    // source files.
    static Vulkan::PresenterHooks hooks = DefaultHooks();
    return hooks;
}

} // namespace

Libraries::VideoOut::DisplayBufferCache* DisplayBuffers() {
    return g_display_buffers;
}

void SetPresenterHooks(const Vulkan::PresenterHooks& hooks) {
    // Only make_backend decides: a set without it is dropped whole, even if its other hooks are
    // filled in.
    Hooks() = hooks.make_backend ? hooks : DefaultHooks();
}

std::unique_ptr<Libraries::GnmDriver::Presenter> MakeVulkanPresenter(Frontend::WindowSDL* window,
                                                                     AmdGpu::Liverpool* liverpool) {
    // Works on a copy, so the widescreen function replaces whatever the set carried without
    // changing the shared hooks.
    Vulkan::PresenterHooks hooks = Hooks();
    hooks.widescreen_present = &ogpu_widescreen_present;
    return std::make_unique<Vulkan::Presenter>(*window, liverpool, std::move(hooks));
}

} // namespace Ogpu
