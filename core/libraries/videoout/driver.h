#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/types.h"
#include "core/libraries/videoout/buffer.h"
#include "core/libraries/videoout/display_services.h"
#include "video_core/amdgpu/liverpool.h"

namespace Libraries::VideoOut {

constexpr s32 MaxDisplayBuffers = 16;
constexpr s32 MaxDisplayBufferGroups = 4;
// The handle of the one port.
constexpr s32 MainPortHandle = 1;

// Event idents under the VideoOut filter.
constexpr u64 FlipEventId = 6;
constexpr u64 VblankEventId = 7;

// The guest's display-buffer pixel formats.
enum class PixelFormat : u32 {
    A8R8G8B8Srgb = 0x80000000,
    A8B8G8R8Srgb = 0x80002200,
    A2R10G10B10Srgb = 0x88000000,
    A2R10G10B10 = 0x88060000,
    A2R10G10B10Bt2020Pq = 0x88740000,
    A16R16G16B16Float = 0xC1060000,
};

// The format's name; an unknown value as its hexadecimal number.
std::string GetPixelFormatString(u32 format);
// True for the formats the texture cache can hold as a display buffer.
bool IsDisplayBufferFormat(u32 format);

// The vblank period of a vblank rate in hertz (at least 1).
std::chrono::nanoseconds VblankPeriod(long frequency);

struct DisplayBufferSlot {
    s32 group_index = -1; // -1: the slot is free
    u64 address = 0;
    u64 address_right = 0; // always 0
};

// The one display port. Guest threads register buffers, admit flips, change
// the event lists and read the status; the command-processor thread prepares
// frames and waits on labels; the present thread flips and counts vblanks.
struct VideoOutPort final : AmdGpu::VoLabelPort {
    SceVideoOutResolutionStatus resolution{};
    std::array<DisplayBufferSlot, MaxDisplayBuffers> buffer_slots{};
    // 1 from the end of pipe of a flip of the buffer until the next presented
    // flip replaces it on screen. Written by the guest's GPU packets.
    std::array<u64, MaxDisplayBuffers> buffer_labels{};
    std::array<BufferAttributeGroup, MaxDisplayBufferGroups> groups{};
    FlipStatus flip_status{};
    SceVideoOutVblankStatus vblank_status{};
    // Guest event-queue handles; guarded by `event_mutex`, because guest
    // threads change them while the present thread walks them.
    std::vector<s64> flip_events;
    std::vector<s64> vblank_events;
    std::mutex event_mutex;
    std::mutex vo_mutex;   // vblank status and label clearing
    std::mutex port_mutex; // flip status and a group's attribute change
    std::condition_variable vblank_cv;
    // Flips are taken every flip_rate + 1 vblanks; the guest sets it
    // without a lock while the present thread reads it.
    std::atomic<s32> flip_rate{0};
    std::atomic<s32> prev_index{-1}; // the buffer on screen; -1 when none
    std::atomic<bool> is_open{false};
    // Counts the closes; a flip admitted under an older value is neither
    // shown nor counted. Written under the driver's mutex and `port_mutex`.
    u64 open_serial = 0;

    [[nodiscard]] bool HoldsLabel(u64 address) const override;

    // The first group that is free, or -1.
    [[nodiscard]] s32 FindFreeGroup() const;
    [[nodiscard]] bool IsSlotRegistered(s32 index) const {
        return buffer_slots[index].group_index >= 0;
    }
    // Sets `label` to 0.
    void ClearLabel(s32 index);
};

// The driver of the display port: its records, the queue of prepared frames
// and the present thread "lumoPS4:PresentThread". Created by the library's
// start; the services outlive it. Destroying it stops the present thread.
class VideoOutDriver {
public:
    VideoOutDriver(u32 width, u32 height, std::chrono::nanoseconds vblank_period,
                   const DriverServices& services);
    ~VideoOutDriver();
    VideoOutDriver(const VideoOutDriver&) = delete;
    VideoOutDriver& operator=(const VideoOutDriver&) = delete;

    // The handle 1, or 0x80290009 when the port is already open.
    s32 Open(const void* param);
    void Close(s32 handle);
    // The port of `handle`, null for any handle but 1.
    VideoOutPort* GetPort(s32 handle);

    // The group index 0-3, or an error code.
    s32 RegisterBuffers(VideoOutPort* port, s32 startIndex, void* const* addresses,
                        s32 bufferNum, const BufferAttribute* attribute);
    s32 UnregisterBuffers(VideoOutPort* port, s32 attributeIndex);
    s32 ChangeBufferAttribute(VideoOutPort* port, s32 attributeIndex,
                              const BufferAttribute* attribute);

    // False when the flip queue is full. Index -1 asks for a blank frame.
    bool SubmitFlip(VideoOutPort* port, s32 index, s64 flip_arg, bool is_eop);

    FramePresenter& Presenter() {
        return *services.presenter;
    }

private:
    struct Request {
        Vulkan::Frame* frame = nullptr;
        VideoOutPort* port = nullptr;
        s64 flip_arg = 0;
        s32 index = -1;
        bool eop = false;
        u64 serial = 0; // the port's open_serial at admission
    };

    // Sets the label to 0 and wakes a command processor waiting on it.
    void ClearLabel(VideoOutPort& port, s32 index);
    // On the command-processor thread: prepares the frame and queues it.
    void SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flip_arg, bool is_eop,
                            u64 serial);
    // On the present thread.
    void Flip(const Request& req);
    // Puts a request's admission back when it is not presented.
    static void RetireRequest(const Request& req);
    void PresentThread(std::stop_token token);
    void Vblank();

    DriverServices services;
    std::chrono::nanoseconds vblank_period;
    std::mutex mutex; // guards `requests`
    VideoOutPort main_port;
    std::deque<Request> requests;
    std::jthread present_thread;
};

} // namespace Libraries::VideoOut
