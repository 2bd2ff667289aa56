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

// One screenshot in the making, from the frame that takes its request until
// its files are written or dropped: counted in PendingScreenshotWrites while
// the hold lives (a move carries the count).
class ScreenshotWriteHold {
public:
    ScreenshotWriteHold();
    ~ScreenshotWriteHold();
    ScreenshotWriteHold(ScreenshotWriteHold&& other) noexcept;
    ScreenshotWriteHold& operator=(ScreenshotWriteHold&& other) noexcept;

private:
    bool holds;
};

// Screenshots whose files are not written yet; an exit waits for none. Any thread.
[[nodiscard]] u32 PendingScreenshotWrites();

// Frame-capture hooks of the command processor; nothing arms a capture in this
// system, so both do nothing.
void StartCapture();
void EndCapture();

} // namespace VideoCore
