#include "video_core/renderdoc.h"

#include <atomic>

namespace VideoCore {

namespace {
std::atomic<u32> screenshot_game_only_count{0};
std::atomic<u32> screenshot_with_overlays_count{0};
} // namespace

void RequestScreenshot(ScreenshotRequest request) {
    switch (request) {
    case ScreenshotRequest::GameOnly:
        screenshot_game_only_count.fetch_add(1);
        break;
    case ScreenshotRequest::WithOverlays:
        screenshot_with_overlays_count.fetch_add(1);
        break;
    }
}

u32 ConsumeGameOnlyScreenshotRequests() {
    return screenshot_game_only_count.exchange(0);
}

u32 ConsumeWithOverlaysScreenshotRequests() {
    return screenshot_with_overlays_count.exchange(0);
}

void StartCapture() {}

void EndCapture() {}

} // namespace VideoCore
