#include "gpu/ogpu_presenter.h"

#include <utility>

#include "gpu/ogpu.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/texture_cache/blit_helper.h"

namespace Ogpu {

namespace {

Vulkan::PresenterHooks DefaultHooks() {
    Vulkan::PresenterHooks hooks;
    hooks.format_tables = Vulkan::LiverpoolToVK::InstanceFormatTables();
    hooks.make_blit_helper = [](const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler)
        -> std::unique_ptr<Vulkan::MsBlitHelper> {
        return std::make_unique<VideoCore::BlitHelper>(instance, scheduler);
    };
    hooks.make_backend = [](const Vulkan::Instance&, Vulkan::Scheduler&, Vulkan::Runtime&,
                            AmdGpu::Liverpool*) -> std::unique_ptr<Vulkan::RenderBackend> {
        ogpu_fatal("the rasterizer is not built yet");
    };
    return hooks;
}

Vulkan::PresenterHooks& Hooks() {
    static Vulkan::PresenterHooks hooks = DefaultHooks();
    return hooks;
}

} // namespace

void SetPresenterHooks(const Vulkan::PresenterHooks& hooks) {
    Hooks() = hooks.make_backend ? hooks : DefaultHooks();
}

std::unique_ptr<Libraries::GnmDriver::Presenter> MakeVulkanPresenter(Frontend::WindowSDL* window,
                                                                     AmdGpu::Liverpool* liverpool) {
    Vulkan::PresenterHooks hooks = Hooks();
    hooks.widescreen_present = &ogpu_widescreen_present;
    return std::make_unique<Vulkan::Presenter>(*window, liverpool, std::move(hooks));
}

} // namespace Ogpu
