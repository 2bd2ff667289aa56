/*
 * Drives the display output: a flip is admitted on the submitting thread, turned into a frame on
 * the command-processor thread and shown by the present thread, which also produces the vblanks.
 * Prepared frames wait in a queue between the last two threads. Admission raises the pending
 * counters, and showing or retiring the flip lowers them again. A buffer must be registered before
 * it is flipped. Closing the port advances its serial, so flips still under way from before are
 * recognised and discarded. Where both are needed, the driver's mutex is taken before one of the
 * port's mutexes.
 */
#include "core/libraries/videoout/driver.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "common/thread.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/libraries/videoout/video_out.h"

namespace Libraries::VideoOut {

namespace {

struct PixelFormatRow {
    PixelFormat format;
    const char* name;
    bool display_buffer; // the texture cache can hold it
};

// One table serves both the names and the display check, so a format can have a name for the log
// and still be refused, as A16R16G16B16Float is.
constexpr PixelFormatRow kPixelFormats[] = {
    {PixelFormat::A8R8G8B8Srgb, "A8R8G8B8Srgb", true},
    {PixelFormat::A8B8G8R8Srgb, "A8B8G8R8Srgb", true},
    {PixelFormat::A2R10G10B10Srgb, "A2R10G10B10Srgb", true},
    {PixelFormat::A2R10G10B10, "A2R10G10B10", true},
    {PixelFormat::A2R10G10B10Bt2020Pq, "A2R10G10B10Bt2020Pq", true},
    {PixelFormat::A16R16G16B16Float, "A16R16G16B16Float", false},
};

// The result points into the constant table and stays valid for the whole run; a value that is not
// listed gives null.
const PixelFormatRow* FindPixelFormat(u32 format) {
    const auto it = std::find_if(std::begin(kPixelFormats), std::end(kPixelFormats),
                                 [format](const PixelFormatRow& row) {
                                     return static_cast<u32>(row.format) == format;
                                 });
    return it == std::end(kPixelFormats) ? nullptr : it;
}

// The reserved fields, aspect ratio, pitch, tiling and format of an attribute,
// in the order the guest's driver checks them; 0 when all pass.
s32 CheckAttribute(const BufferAttribute& attribute) {
    if (attribute.reserved0 != 0 || attribute.reserved1 != 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid reserved members");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (attribute.aspectRatio != 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid aspect ratio = {}", attribute.aspectRatio);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ASPECT_RATIO;
    }
    // The pitch may equal the width but not fall below it: with a width of 1920, a pitch of 1920
    // passes and 1919 is refused.
    if (attribute.pitchInPixel < attribute.width) {
        LOG_ERROR(Lib_VideoOut, "Buffer width {} is larger than pitch {}", attribute.width,
                  attribute.pitchInPixel);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_PITCH;
    }
    // The cast lets one comparison catch negative modes too: -1 becomes 0xFFFFFFFF, which is above
    // 1.
    if (static_cast<u32>(attribute.tilingMode) > 1) {
        LOG_ERROR(Lib_VideoOut, "Invalid tilingMode = {}", attribute.tilingMode);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_TILING_MODE;
    }
    // The texture cache cannot describe any other format and would end the
    // process on the first frame.
    const u32 format = static_cast<u32>(attribute.pixelFormat);
    if (!IsDisplayBufferFormat(format)) {
        LOG_ERROR(Lib_VideoOut, "Unsupported pixel format {}", GetPixelFormatString(format));
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    return 0;
}

// The range is tested before the group is read, so an index straight from the guest cannot reach
// outside the array. The failure is logged here, and callers only have to return their error.
bool IsOccupiedGroup(const VideoOutPort& port, s32 index) {
    if (index < 0 || index >= MaxDisplayBufferGroups || !port.groups[index].is_occupied) {
        LOG_ERROR(Lib_VideoOut, "Invalid attribute index {}", index);
        return false;
    }
    return true;
}

// The queues still open among `handles`, triggered with `ident` and `data`.
void TriggerAll(const std::vector<s64>& handles, u64 ident, u64 data) {
    for (const s64 handle : handles) {
        if (const auto queue = Kernel::GetEqueue(handle)) {
            queue->TriggerEvent(ident, Kernel::OrbisKernelEvent::VideoOut,
                                reinterpret_cast<void*>(data));
        }
    }
}

// Takes the event off each queue that can still be found. A handle whose lookup gives null is
// skipped, so a list may name queues that no longer exist.
void RemoveAll(const std::vector<s64>& handles, u64 ident) {
    for (const s64 handle : handles) {
        if (const auto queue = Kernel::GetEqueue(handle)) {
            queue->RemoveEvent(ident, Kernel::OrbisKernelEvent::VideoOut);
        }
    }
}

// Shared by the constructor and Close, so a reopened port reads like a new one. The two -1 values
// are needed because 0 is a real buffer index and a possible flip argument.
FlipStatus InitialFlipStatus() {
    FlipStatus status{};
    status.flipArg = -1;
    status.currentBuffer = -1;
    return status;
}

} // namespace

std::string GetPixelFormatString(u32 format) {
    const PixelFormatRow* row = FindPixelFormat(format);
    return row ? std::string(row->name) : fmt::format("{:#x}", format);
}

bool IsDisplayBufferFormat(u32 format) {
    const PixelFormatRow* row = FindPixelFormat(format);
    return row && row->display_buffer;
}

// Integer division drops the fraction: 60 Hz gives 16,666,666 ns. A rate of 0 or less is raised to
// 1 and gives one second, which also avoids a division by zero.
std::chrono::nanoseconds VblankPeriod(long frequency) {
    return std::chrono::nanoseconds(1'000'000'000 / std::max(frequency, 1L));
}

// ---- Port --------------------------------------------------------------------

bool VideoOutPort::HoldsLabel(u64 address) const {
    // The labels are 16 adjacent 8-byte values, so the range is 128 bytes: the last label starts
    // at first + 120, and first + 128 is already outside.
    const u64 first = reinterpret_cast<u64>(buffer_labels.data());
    return address >= first && address < first + sizeof(buffer_labels);
}

s32 VideoOutPort::FindFreeGroup() const {
    for (s32 i = 0; i < MaxDisplayBufferGroups; ++i) {
        if (!groups[i].is_occupied) {
            return i;
        }
    }
    return -1;
}

// The index is not checked here; callers must pass 0 to 15, never the -1 that stands for no
// buffer.
void VideoOutPort::ClearLabel(s32 index) {
    std::scoped_lock lock{vo_mutex};
    buffer_labels[index] = 0;
}

// ---- Driver ------------------------------------------------------------------

VideoOutDriver::VideoOutDriver(u32 width, u32 height, std::chrono::nanoseconds vblank_period_,
                               const DriverServices& services_)
    : services{services_}, vblank_period{vblank_period_} {
    ASSERT_MSG(services.liverpool && services.presenter && services.texture_cache,
               "VideoOut needs the command processor, the presenter and the texture cache");
    main_port.resolution.screenWidth = static_cast<s32>(width);
    main_port.resolution.screenHeight = static_cast<s32>(height);
    main_port.resolution.viewWidth = static_cast<s32>(width);
    main_port.resolution.viewHeight = static_cast<s32>(height);
    main_port.resolution.refreshRate = 3;
    main_port.resolution.screenSizeInInches = 50.0f;
    main_port.flip_status = InitialFlipStatus();
    // Started last, because the thread uses the port, the queue and the services as soon as it
    // runs.
    present_thread = std::jthread([this](std::stop_token token) { PresentThread(token); });
}

VideoOutDriver::~VideoOutDriver() {
    // The present thread takes requests and calls the presenter, so it has to be gone before the
    // rest is torn down. The explicit join is needed because the member's own destructor would run
    // only after this body.
    present_thread.request_stop();
    present_thread.join();
    AmdGpu::VoLabelPort* registered = &main_port;
    // Clears the pointer only while it still names this port; a different value is left alone.
    services.liverpool->vo_port.compare_exchange_strong(registered, nullptr);
    // Flips posted to the command processor still name this port.
    services.liverpool->SendCommand<true>([] {});
    for (const Request& req : requests) {
        if (req.frame) {
            services.presenter->ReleaseFrame(req.frame);
        }
    }
}

// The label is zeroed before the wake-up, so a wait that checks it again finds 0. In the other
// order it could see the old value and go back to sleep.
void VideoOutDriver::ClearLabel(VideoOutPort& port, s32 index) {
    port.ClearLabel(index);
    // A WAIT_REG_MEM on the label may sleep on the command processor.
    services.liverpool->NotifyCpEvent();
}

s32 VideoOutDriver::Open(const void* param) {
    (void)param;
    // The exchange tests and claims the port in one step, so of two threads opening at once only
    // one gets the handle.
    if (main_port.is_open.exchange(true)) {
        return ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY;
    }
    // Lets the command processor ask the port whether an address is one of its labels. Close
    // leaves the pointer set; the destructor takes it back.
    services.liverpool->vo_port = &main_port;
    return MainPortHandle;
}

// Returns the port to its unopened state but keeps the resolution. Everything is reset under the
// locks first; the event queues and the presenter are called afterwards, working on lists moved
// out of the shared state.
void VideoOutDriver::Close(s32 handle) {
    (void)handle;
    VideoOutPort& port = main_port;
    std::vector<Request> dropped;
    std::vector<s64> flip_events;
    std::vector<s64> vblank_events;
    {
        // Held from the serial's increment to the purge of the queue. SubmitFlipInternal checks
        // the serial and queues under the same mutex, so no request with the old serial can slip
        // in after the purge.
        std::scoped_lock lock{mutex};
        port.is_open = false;
        port.flip_rate = 0;
        port.prev_index = -1;
        port.buffer_slots.fill(DisplayBufferSlot{});
        port.groups.fill(BufferAttributeGroup{});
        {
            std::scoped_lock port_lock{port.port_mutex};
            port.flip_status = InitialFlipStatus();
            // Flips admitted before this point are not shown or counted.
            ++port.open_serial;
        }
        {
            std::scoped_lock vo_lock{port.vo_mutex};
            port.buffer_labels.fill(0);
            port.vblank_status = {};
        }
        {
            std::scoped_lock event_lock{port.event_mutex};
            flip_events = std::exchange(port.flip_events, {});
            vblank_events = std::exchange(port.vblank_events, {});
        }
        // Their admissions were just reset with the flip status; shown later,
        // they would drive the counters negative.
        const auto first = std::stable_partition(requests.begin(), requests.end(),
                                                 [&](const Request& r) { return r.port != &port; });
        dropped.assign(first, requests.end());
        requests.erase(first, requests.end());
    }
    RemoveAll(flip_events, FlipEventId);
    RemoveAll(vblank_events, VblankEventId);
    for (const Request& req : dropped) {
        if (req.frame) {
            services.presenter->ReleaseFrame(req.frame);
        }
    }
}

VideoOutPort* VideoOutDriver::GetPort(s32 handle) {
    return handle == MainPortHandle ? &main_port : nullptr;
}

// Every check comes before the first write, so a refused call leaves the port as it was. The order
// also decides the error code: with no group free, the caller gets NO_EMPTY_SLOT even when the
// range is bad as well.
s32 VideoOutDriver::RegisterBuffers(VideoOutPort* port, s32 startIndex, void* const* addresses,
                                    s32 bufferNum, const BufferAttribute* attribute) {
    const s32 group_index = port->FindFreeGroup();
    if (group_index < 0) {
        return ORBIS_VIDEO_OUT_ERROR_NO_EMPTY_SLOT;
    }
    const auto in_range = [](s64 v) { return v >= 0 && v <= MaxDisplayBuffers; };
    // The sum is formed in 64 bits so that large guest values cannot overflow and pass. Start 14
    // with 2 buffers ends at 16 and fits; with 3 it reaches 17 and is refused.
    if (!in_range(s64{startIndex} + bufferNum) || !in_range(startIndex) || !in_range(bufferNum)) {
        LOG_ERROR(Lib_VideoOut,
                  "Attempted to register too many buffers startIndex = {}, bufferNum = {}",
                  startIndex, bufferNum);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    for (s32 i = startIndex; i < startIndex + bufferNum; ++i) {
        if (port->IsSlotRegistered(i)) {
            return ORBIS_VIDEO_OUT_ERROR_SLOT_OCCUPIED;
        }
    }
    if (const s32 error = CheckAttribute(*attribute); error != 0) {
        return error;
    }
    LOG_INFO(Lib_VideoOut,
             "startIndex = {}, bufferNum = {}, pixelFormat = {}, aspectRatio = {}, "
             "tilingMode = {}, width = {}, height = {}, pitchInPixel = {}, option = {:#x}",
             startIndex, bufferNum, GetPixelFormatString(static_cast<u32>(attribute->pixelFormat)),
             attribute->aspectRatio, attribute->tilingMode, attribute->width, attribute->height,
             attribute->pitchInPixel, attribute->option);

    BufferAttributeGroup& group = port->groups[group_index];
    group.attrib = *attribute;
    group.is_occupied = true;
    for (s32 i = startIndex; i < startIndex + bufferNum; ++i) {
        // Slots count from startIndex but the address list from 0: with startIndex 4, slot 5 takes
        // addresses[1].
        const u64 address = reinterpret_cast<u64>(addresses[i - startIndex]);
        DisplayBufferSlot& slot = port->buffer_slots[i];
        slot.group_index = group_index;
        slot.address = address;
        slot.address_right = 0;
        // A label left at 1 by an earlier use of the slot would make the new buffer look as if it
        // were still on screen.
        ClearLabel(*port, i);
        services.texture_cache->RegisterDisplayBuffer(group, address);
        LOG_INFO(Lib_VideoOut, "buffers[{}] = {:#x}", i, address);
    }
    return group_index;
}

s32 VideoOutDriver::UnregisterBuffers(VideoOutPort* port, s32 attributeIndex) {
    if (!IsOccupiedGroup(*port, attributeIndex)) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    port->groups[attributeIndex].is_occupied = false;
    // Setting the group index to -1 is what frees a slot, since IsSlotRegistered looks at nothing
    // else; the old address stays until the slot is registered again.
    for (DisplayBufferSlot& slot : port->buffer_slots) {
        if (slot.group_index == attributeIndex) {
            slot.group_index = -1;
        }
    }
    return 0;
}

// Replaces the description of a whole group and leaves its slots alone, so all its buffers take
// the new format and size. Frames prepared later use it, because the group is looked up at
// preparation and not at admission.
s32 VideoOutDriver::ChangeBufferAttribute(VideoOutPort* port, s32 attributeIndex,
                                          const BufferAttribute* attribute) {
    if (!IsOccupiedGroup(*port, attributeIndex)) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (const s32 error = CheckAttribute(*attribute); error != 0) {
        return error;
    }
    LOG_INFO(Lib_VideoOut,
             "attributeIndex = {}, pixelFormat = {}, aspectRatio = {}, tilingMode = {}, "
             "width = {}, height = {}, pitchInPixel = {}, option = {:#x}",
             attributeIndex, GetPixelFormatString(static_cast<u32>(attribute->pixelFormat)),
             attribute->aspectRatio, attribute->tilingMode, attribute->width, attribute->height,
             attribute->pitchInPixel, attribute->option);
    std::scoped_lock lock{port->port_mutex};
    port->groups[attributeIndex].attrib = *attribute;
    return 0;
}

// Counts the flip and stamps it with the port's current serial, then has its frame prepared. Each
// admission is taken back once, by Flip or RetireRequest, unless Close resets the counters first.
bool VideoOutDriver::SubmitFlip(VideoOutPort* port, s32 index, s64 flip_arg, bool is_eop) {
    u64 serial = 0;
    {
        std::scoped_lock lock{port->port_mutex};
        // With 16 flips pending another is admitted and makes 17; the next one is refused. Blank
        // flips (index -1) skip the limit but are still counted.
        if (index != -1 && port->flip_status.flipPendingNum > 16) {
            LOG_ERROR(Lib_VideoOut, "Flip queue is full");
            return false;
        }
        if (is_eop) {
            ++port->flip_status.gcQueueNum;
        }
        ++port->flip_status.flipPendingNum;
        port->flip_status.submitTsc = Kernel::sceKernelReadTsc();
        serial = port->open_serial;
    }
    // An end-of-pipe flip is prepared right here, while others are posted to the command
    // processor. The lock has been released by now because SubmitFlipInternal takes port_mutex
    // itself, and a std::mutex cannot be locked twice by one thread.
    if (is_eop) {
        SubmitFlipInternal(port, index, flip_arg, true, serial);
    } else {
        services.liverpool->SendCommand([this, port, index, flip_arg, serial] {
            SubmitFlipInternal(port, index, flip_arg, false, serial);
        });
    }
    return true;
}

void VideoOutDriver::SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flip_arg,
                                        bool is_eop, u64 serial) {
    const auto is_current = [&] {
        std::scoped_lock lock{port->port_mutex};
        return port->open_serial == serial;
    };
    if (!is_current()) {
        return; // admitted before the port was closed
    }
    Vulkan::Frame* frame = nullptr;
    if (index == -1) {
        frame = services.presenter->PrepareBlankFrame(false);
    } else {
        // IsSlotRegistered does not check the range, so the index must already be -1 or 0 to 15 on
        // arrival.
        ASSERT_MSG(port->IsSlotRegistered(index), "Trying to flip an unregistered buffer!");
        const DisplayBufferSlot& slot = port->buffer_slots[index];
        frame = services.presenter->PrepareFrame(port->groups[slot.group_index], slot.address);
    }
    {
        std::scoped_lock lock{mutex};
        // The port may have been closed while the frame was being prepared, hence the second
        // check. A null frame is queued as well, so that the present thread can retire its
        // admission.
        if (is_current()) {
            requests.push_back({frame, port, flip_arg, index, is_eop, serial});
            return;
        }
    }
    if (frame) {
        services.presenter->ReleaseFrame(frame);
    }
}

void VideoOutDriver::RetireRequest(const Request& req) {
    VideoOutPort& port = *req.port;
    std::scoped_lock lock{port.port_mutex};
    // Close has already set the counters to 0 for an older serial, so lowering them here would
    // give -1.
    if (port.open_serial != req.serial) {
        return;
    }
    if (req.eop) {
        --port.flip_status.gcQueueNum;
    }
    --port.flip_status.flipPendingNum;
}

// Shows the frame, then updates the status, then triggers the events, so a guest woken by a flip
// event already reads the new count and buffer.
void VideoOutDriver::Flip(const Request& req) {
    VideoOutPort& port = *req.port;
    services.presenter->Present(req.frame, false, true);
    {
        std::scoped_lock lock{port.port_mutex};
        if (port.open_serial != req.serial) {
            return; // the port was closed while the frame was on its way
        }
        FlipStatus& status = port.flip_status;
        ++status.count;
        status.processTime = Kernel::sceKernelGetProcessTime();
        status.tsc = Kernel::sceKernelReadTsc();
        status.flipArg = req.flip_arg;
        status.currentBuffer = req.index;
        if (req.eop) {
            --status.gcQueueNum;
        }
        --status.flipPendingNum;
    }
    std::vector<s64> handles;
    {
        // The list is copied so that the lock is not held while the queues are triggered.
        std::scoped_lock lock{port.event_mutex};
        handles = port.flip_events;
    }
    // The event data carries the flip argument above the low 16 bits, which hold the ident:
    // argument 5 gives 0x50006. The top 16 bits of the argument are lost in the shift.
    TriggerAll(handles, FlipEventId, (static_cast<u64>(req.flip_arg) << 16) | FlipEventId);
    // The buffer shown before has now left the screen, so its label is released. A blank flip
    // stores -1, and the flip after it then has no label to clear.
    if (const s32 previous = port.prev_index.exchange(req.index); previous != -1) {
        ClearLabel(port, previous);
    }
}

void VideoOutDriver::Vblank() {
    VideoOutPort& port = main_port;
    u64 count = 0;
    {
        std::scoped_lock lock{port.vo_mutex};
        count = port.vblank_status.count;
    }
    std::vector<s64> handles;
    {
        std::scoped_lock lock{port.event_mutex};
        handles = port.vblank_events;
    }
    // The events carry the count from before this vblank: the first one sends 0x7, the third
    // 0x20007.
    TriggerAll(handles, VblankEventId, (count << 16) | VblankEventId);
    {
        std::scoped_lock lock{port.vo_mutex};
        ++port.vblank_status.count;
        port.vblank_status.processTime = Kernel::sceKernelGetProcessTime();
        port.vblank_status.tsc = Kernel::sceKernelReadTsc();
    }
    // Notified after the count has gone up, so a woken waiter sees the new value.
    port.vblank_cv.notify_all();
}

// Each turn of the loop is one vblank: at most one queued flip is shown, then the vblank is
// counted and announced, whether or not a flip took place.
void VideoOutDriver::PresentThread(std::stop_token token) {
    Common::SetCurrentThreadName("lumoPS4:PresentThread");
    Common::SetCurrentThreadRealtime(vblank_period);
    Common::AccurateTimer timer{vblank_period};
    while (!token.stop_requested()) {
        timer.Start();
        u64 vblank_count = 0;
        {
            std::scoped_lock lock{main_port.vo_mutex};
            vblank_count = main_port.vblank_status.count;
        }
        // A negative rate from the guest counts as 0 (a divisor of 0 would
        // end the thread).
        const u64 period = static_cast<u64>(std::max(main_port.flip_rate.load(), 0)) + 1;
        // With a flip rate of 1 the period is 2, so flips are taken at counts 0, 2, 4 and so on; a
        // rate of 0 takes one at every vblank.
        if (vblank_count % period == 0) {
            std::optional<Request> req;
            {
                // Held only to take the request, so frames can be queued while this one is shown.
                // Close can no longer drop a request taken here; the serial check in Flip or
                // RetireRequest covers that case.
                std::scoped_lock lock{mutex};
                if (!requests.empty()) {
                    req = requests.front();
                    requests.pop_front();
                }
            }
            if (req && req->frame) {
                Flip(*req);
            } else {
                if (req) {
                    // Nothing to show: the flip is over all the same, or
                    // after 17 of them every flip would be refused.
                    RetireRequest(*req);
                }
                // Blank frames of this kind appear only while the port is closed, and the last
                // argument keeps them from being counted as flips.
                if (timer.TotalWait().count() < 0 && !main_port.is_open) {
                    Vulkan::Frame* blank = services.presenter->PrepareBlankFrame(true);
                    services.presenter->Present(blank, false, false);
                }
            }
        }
        Vblank();
        timer.End();
    }
}

} // namespace Libraries::VideoOut
