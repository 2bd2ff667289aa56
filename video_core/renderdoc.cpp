/*
 * Keeps process-wide atomic counts of screenshot requests, which add up until a consumer takes
 * them all, and of unfinished writes, which follow the lifetime of move-only holds.
 */
#include "video_core/renderdoc.h"

#include <atomic>
#include <utility>

namespace VideoCore {

namespace {
std::atomic<u32> screenshot_game_only_count{0};
std::atomic<u32> screenshot_with_overlays_count{0};
std::atomic<u32> screenshot_writes{0};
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
    // One atomic swap, so a request arriving meanwhile is either returned now or left for the next
    // call.
    return screenshot_game_only_count.exchange(0);
}

u32 ConsumeWithOverlaysScreenshotRequests() {
    return screenshot_with_overlays_count.exchange(0);
}

ScreenshotWriteHold::ScreenshotWriteHold() : holds{true} {
    screenshot_writes.fetch_add(1);
}

ScreenshotWriteHold::~ScreenshotWriteHold() {
    // False after a move, so the count drops once, by the last owner.
    if (holds) {
        screenshot_writes.fetch_sub(1);
    }
}

ScreenshotWriteHold::ScreenshotWriteHold(ScreenshotWriteHold&& other) noexcept
    : holds{std::exchange(other.holds, false)} {}

ScreenshotWriteHold& ScreenshotWriteHold::operator=(ScreenshotWriteHold&& other) noexcept {
    // Self-assignment would subtract here yet leave `holds` true, and the destructor would then
    // wrap a count of 0.
    if (this != &other) {
        if (holds) {
            screenshot_writes.fetch_sub(1);
        }
        holds = std::exchange(other.holds, false);
    }
    return *this;
}

u32 PendingScreenshotWrites() {
    return screenshot_writes.load();
}

void StartCapture() {}

void EndCapture() {}

} // namespace VideoCore
