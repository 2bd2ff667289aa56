#pragma once

#include "common/types.h"

namespace VideoCore {

enum class ScreenshotRequest : u32 {
    GameOnly = 1,     // the game's picture before scaling and post-processing
    WithOverlays = 2, // the image as presented in the window
};

// Counts one request of that kind; other values do nothing. Any thread.
void RequestScreenshot(ScreenshotRequest request);

// The requests since the last call of the same kind (and none are left). Each
// request is taken by exactly one frame.
u32 ConsumeGameOnlyScreenshotRequests();
u32 ConsumeWithOverlaysScreenshotRequests();

// Frame-capture hooks of the command processor; nothing arms a capture in this
// system, so both do nothing.
void StartCapture();
void EndCapture();

} // namespace VideoCore
