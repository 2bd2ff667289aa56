// Submission of command buffers, the frame lock, compute queues and their
// doorbell, GPU interrupts as kernel events, and the small queries.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <ranges>

#include "common/assert.h"
#include "common/log.h"
#include "common/singleton.h"
#include "core/debug_state.h"
#include "core/libraries/gnmdriver/gnm_packets.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_error.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/memory.h"
#include "core/platform/irq_controller.h"
#include "video_core/amdgpu/liverpool.h"

namespace Libraries::GnmDriver {

namespace {

constexpr u32 MaxCommandBufferBytes = 0x3FFFFC; // (2^20 - 1) dwords
constexpr u32 FlipPacketDwords = 64;
constexpr u32 FlipPacketHeader = 0xC03E1000; // NOP with 63 body dwords
// The second dword of the placeholder minus this base selects the kind of flip packet: 0x68750777
// gives 0, 0x68750778 gives 1, 0x68750780 gives 9 and 0x68750781 gives 10.
constexpr u32 FlipHintBase = 0x68750777;
constexpr u32 FlipHint = 0x68750776; // raises the end-of-pipe flip interrupt
// The one video-out result that PatchFlipRequest translates into a Gnm error; other failures reach
// the game unchanged.
constexpr s32 VideoOutFlipQueueFull = static_cast<s32>(0x80290012);
constexpr u32 NumComputeQueues = 56; // 7 pipes x 8 queues
constexpr u64 TessellationFactorRingAddress = 0x7F0000000;

// Guarded by m_submit_lock.
bool send_init_packet = false;
// Counts calls of sceGnmSubmitDone, not single command buffers.
u64 frames_submitted = 0;

// The compute rings of the command processor and, per vqid - 1, the ring
// offset up to which work was handed over.
std::mutex asc_mutex;
// An entry is the start of the next submission. It returns to 0 when the game rings with offset 0
// or the queue is unmapped.
std::array<u32, NumComputeQueues> asc_next_offs_dw{}; // guarded by asc_mutex
// Grows with each successful map and is stored as the queue's generation, so two mappings that use
// the same slot one after the other can be told apart.
u64 asc_maps = 0;                                     // guarded by asc_mutex

Platform::IrqController& Irq() {
    return *Common::Singleton<Platform::IrqController>::Instance();
}

// An event's id names its interrupt by its low 32 bits; the controller has
// no handler slot above its last interrupt.
bool IsInterruptId(u64 id) {
    // Just the low half is compared, so an id of 0x100000040 passes as interrupt 0x40. The full
    // 64-bit id still identifies the event in the queue.
    if (static_cast<u32>(id) > Platform::IrqController::MaxId) {
        LOG_ERROR(Lib_GnmDriver, "event id {:#x} names no GPU interrupt", id);
        return false;
    }
    return true;
}

// The per-buffer checks of both submit paths; 0 or the error.
s32 CheckBuffers(u32 count, const u32* dcb_sizes_in_bytes, const u32* ccb_sizes_in_bytes) {
    // The whole array is checked before anything is submitted, so a bad buffer late in the list
    // leaves no earlier one queued. A count of 0 passes.
    for (u32 i = 0; i < count; ++i) {
        if (dcb_sizes_in_bytes[i] == 0) {
            LOG_ERROR(Lib_GnmDriver, "Submitting a null DCB {}", i);
            return ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT;
        }
        // The limit itself is allowed: 0x3FFFFC bytes pass and 0x400000 are refused.
        if (dcb_sizes_in_bytes[i] > MaxCommandBufferBytes) {
            LOG_ERROR(Lib_GnmDriver, "dcbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i,
                      dcb_sizes_in_bytes[i]);
            return ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT;
        }
        // The constant buffers are optional, so a null size array is accepted here, and so is a
        // size of 0, unlike for a DCB.
        if (ccb_sizes_in_bytes && ccb_sizes_in_bytes[i] > MaxCommandBufferBytes) {
            LOG_ERROR(Lib_GnmDriver, "ccbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i,
                      ccb_sizes_in_bytes[i]);
            return ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT;
        }
    }
    return 0;
}

// CCB sizes without CCB addresses would be queued as buffers without memory.
bool CcbAddressesMissing(u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    if (!ccb_gpu_addrs && ccb_sizes_in_bytes) {
        LOG_ERROR(Lib_GnmDriver, "ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL");
        return true;
    }
    return false;
}

// Rewrites the 64-dword placeholder at the end of the last DCB into the
// packets that set the buffer's label at the end of the pipe and raise the
// flip interrupt, once the flip is queued. 0 or the guest's error value.
s32 PatchFlipRequest(u32* cmdbuf, u32 size_dw, u32 vo_handle, u32 buf_idx, u32 flip_mode,
                     s64 flip_arg) {
    // With a last DCB of 100 dwords the placeholder starts at dword 36. The caller must have made
    // sure of at least 64 dwords, or this would point in front of the buffer.
    u32* const packet = cmdbuf + size_dw - FlipPacketDwords;
    ASSERT_MSG(packet[0] == FlipPacketHeader, "Can't find `prepareFlip` packet");
    // The subtraction is unsigned, so a word below the base wraps to a huge number and matches
    // none of the numbered cases.
    const u32 n = packet[1] - FlipHintBase;
    // For kind 1 the third dword is the low half of an address that the packet will write to, so
    // it has to be dword aligned.
    ASSERT_MSG(n != 1 || (packet[2] & 3) == 0, "Invalid flip packet");
    ASSERT_MSG(buf_idx != 0xFFFFFFFF, "Invalid VO buffer index");

    // The flip is queued before the placeholder is touched. When that fails the buffer is still as
    // the game built it, and the same DCB can be submitted again.
    const s32 result = VideoOut().submit_eop_flip(static_cast<s32>(vo_handle), buf_idx,
                                                  flip_mode, flip_arg, nullptr);
    if (result == VideoOutFlipQueueFull) {
        LOG_ERROR(Lib_GnmDriver, "Flip queue is full");
        return ORBIS_GNM_ERROR_SUBMISSION_NOT_ENOUGH_RESOURCES;
    }
    if (result != 0) {
        LOG_ERROR(Lib_GnmDriver, "Flip request failed");
        return result;
    }
    u64 label_base = 0;
    ASSERT_MSG(VideoOut().get_buffer_label_address(static_cast<s32>(vo_handle), &label_base) == 16,
               "sceVideoOutGetBufferLabelAddress call failed");
    // Labels are 8 bytes apart, so buffer 3 has its label at the base plus 24. Widening the index
    // first keeps the product from overflowing 32 bits.
    const u64 label = (label_base + u64{buf_idx} * 8) & ~u64{3};

    // These words are the game's parameters for the packet. They must be read before the writes
    // below, which overwrite dwords 0 to 6 of the placeholder in the handled cases.
    const u32 w2 = packet[2];
    const u32 w3 = packet[3];
    const u32 w4 = packet[4];
    const u32 w5 = packet[5];
    const u32 w6 = packet[6];
    const auto write = [packet](u32 at, std::initializer_list<u32> words) {
        std::ranges::copy(words, packet + at);
    };
    // WRITE_DATA to memory: the label becomes 1.
    write(0, {0xC0033700, 0x00000500, static_cast<u32>(label), static_cast<u32>(label >> 32), 1});
    // The low six bits of w5 go to bits 0-5 and the low six of w6 to bits 12-17, around the fixed
    // 0x500. With w5 = 4 and w6 = 0x38 the result is 0x38504.
    const u32 eop_event = 0x500 + (w5 & 0x3F) + ((w6 & 0x3F) << 12);
    // In each numbered case the packets must again add up to 64 dwords, or the command processor
    // would read on at the wrong place. The NOP carrying the flip hint takes the room that the
    // label write and a closing packet leave.
    switch (n) {
    case 0:
        // No closing packet: the NOP's count 0x39 means 59 dwords, which with the 5 of the label
        // write makes 64.
        write(5, {0xC0391000, FlipHint});
        break;
    case 1:
        // The NOP spans 54 dwords, from 5 to 58, and leaves the last five for a second WRITE_DATA
        // that stores the game's own value w4 at its address.
        write(5, {0xC0341000, FlipHint});
        write(59, {0xC0033700, 0x00000500, w2 & 0xFFFFFFFC, w3, w4});
        break;
    case 9:
        // The NOP spans 53 dwords, from 5 to 57, so that the six-dword end-of-pipe event fits at
        // 58 to 63.
        write(5, {0xC0331000, FlipHint});
        // EVENT_WRITE_EOP: interrupt only, no data.
        write(58, {0xC0044700, eop_event, 0, 0x01000000, 0, 0});
        break;
    case 10:
        write(5, {0xC0331000, FlipHint});
        // EVENT_WRITE_EOP: 32-bit data, interrupt after the write.
        write(58, {0xC0044700, eop_event, w2 & 0xFFFFFFFC, (w3 & 0xFFFF) | 0x22000000, w4, 0});
        break;
    default:
        break;
    }
    return 0;
}

} // namespace

// Blocks as long as submission_lock is set, and returns at once when it is clear. The predicate is
// tested again on each wake-up, so a spurious one does no harm. The submit paths call this while
// holding m_submit_lock, so other submitters queue up behind the one that waits.
void WaitGpuIdle() {
    std::unique_lock lock{m_wait_idle};
    cv_lock.wait(lock, [] { return !submission_lock.load(); });
}

// The caller must hold m_submit_lock, which guards send_init_packet, and must have checked the
// sizes and arrays already.
void PerformSubmit(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                   u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    // True after the first submission of a frame; sceGnmSubmitDone clears it. The initial state
    // therefore goes out once per frame and ahead of the game's first buffer.
    if (!send_init_packet) {
        liverpool->SubmitGfx(
            InitialSequence(sdk_version, Libraries::Kernel::sceKernelIsNeoMode() != 0), {});
        send_init_packet = true;
    }
    for (u32 i = 0; i < count; ++i) {
        // Sizes arrive in bytes while the spans count dwords, so 256 bytes become 64 and a
        // remainder below four bytes is dropped.
        const std::span<const u32> dcb{dcb_gpu_addrs[i], dcb_sizes_in_bytes[i] / 4};
        std::span<const u32> ccb{};
        // Both arrays and the single address must be present; otherwise the DCB is submitted with
        // an empty CCB.
        if (ccb_gpu_addrs && ccb_gpu_addrs[i] && ccb_sizes_in_bytes) {
            ccb = {ccb_gpu_addrs[i], ccb_sizes_in_bytes[i] / 4};
        }
        liverpool->SubmitGfx(dcb, ccb);
    }
}

// Takes the submit lock, so a call may wait for a submission in progress, including the time that
// one spends in WaitGpuIdle.
u64 FramesSubmitted() {
    std::scoped_lock lock{m_submit_lock};
    return frames_submitted;
}

namespace Impl {
namespace {

// Host halves of the entry points; their names are the log lines' functions.

[[gnu::noinline]] s32 sceGnmSubmitCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                                 const u32* dcb_sizes_in_bytes,
                                                 u32* const* ccb_gpu_addrs,
                                                 const u32* ccb_sizes_in_bytes) {
    LOG_DEBUG(Lib_GnmDriver, "called");
    if (!dcb_gpu_addrs || !dcb_sizes_in_bytes) {
        LOG_ERROR(Lib_GnmDriver, "dcbGpuAddrs and dcbSizesInBytes must not be NULL");
        return ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT;
    }
    if (CcbAddressesMissing(ccb_gpu_addrs, ccb_sizes_in_bytes)) {
        return ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT;
    }
    // CheckBuffers returns 0 on success, so the branch is taken only for an error, which goes to
    // the game as it is.
    if (const s32 error = CheckBuffers(count, dcb_sizes_in_bytes, ccb_sizes_in_bytes)) {
        return error;
    }
    // Taken after the argument checks, so a malformed call returns without waiting for the GPU or
    // for other submitters.
    std::scoped_lock lock{m_submit_lock};
    WaitGpuIdle();
    PerformSubmit(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
    return 0;
}

[[gnu::noinline]] s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                                        const u32* dcb_sizes_in_bytes,
                                                        u32* const* ccb_gpu_addrs,
                                                        const u32* ccb_sizes_in_bytes,
                                                        u32 vo_handle, u32 buf_idx,
                                                        u32 flip_mode, s64 flip_arg) {
    LOG_DEBUG(Lib_GnmDriver, "called [buf = {}]", buf_idx);
    // The flip needs a last DCB that can hold the placeholder.
    if (count == 0) {
        LOG_ERROR(Lib_GnmDriver, "a flip needs at least one DCB");
        return ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT;
    }
    if (!dcb_gpu_addrs) {
        LOG_ERROR(Lib_GnmDriver, "dcbGpuAddrs must not be NULL");
        return ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT;
    }
    if (!dcb_sizes_in_bytes) {
        LOG_ERROR(Lib_GnmDriver, "dcbSizesInBytes must not be NULL");
        return ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT;
    }
    if (CcbAddressesMissing(ccb_gpu_addrs, ccb_sizes_in_bytes)) {
        return ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT;
    }
    if (const s32 error = CheckBuffers(count, dcb_sizes_in_bytes, ccb_sizes_in_bytes)) {
        return error;
    }
    // The index is valid because a count of 0 was refused above. Only this buffer is searched for
    // the flip placeholder, and only at its very end.
    u32* const last_dcb = dcb_gpu_addrs[count - 1];
    const u32 last_size_dw = dcb_sizes_in_bytes[count - 1] / 4;
    // PatchFlipRequest steps back 64 dwords from the end, so a last DCB under 256 bytes has to be
    // stopped here.
    if (last_size_dw < FlipPacketDwords) {
        LOG_ERROR(Lib_GnmDriver, "the last DCB ({} dwords) cannot hold the flip packet",
                  last_size_dw);
        return ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT;
    }
    // The lock spans the patching and the submission, so no other submitter can slip in between
    // the queued flip and the buffer that raises its interrupt.
    std::scoped_lock lock{m_submit_lock};
    WaitGpuIdle();
    // Has to come before PerformSubmit, since the command processor must read the rewritten
    // packets and not the placeholder. On an error none of the buffers is submitted.
    if (const s32 error =
            PatchFlipRequest(last_dcb, last_size_dw, vo_handle, buf_idx, flip_mode, flip_arg)) {
        return error;
    }
    PerformSubmit(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
    return 0;
}

[[gnu::noinline]] s32 sceGnmSubmitDone() {
    LOG_DEBUG(Lib_GnmDriver, "called");
    std::scoped_lock lock{m_submit_lock};
    WaitGpuIdle();
    // The flag makes the next submission wait in WaitGpuIdle until the pending work is through.
    // With nothing pending it stays clear and the next frame can start at once.
    if (liverpool->PendingSubmits() != 0) {
        submission_lock = true;
    }
    // Comes after the flag is raised. In the other order, a clear that happened in between would
    // be overwritten and the next submitter would wait on it.
    liverpool->SubmitDone();
    ++frames_submitted;
    // Makes the next PerformSubmit send the initial sequence again, as the first work of the new
    // frame.
    send_init_packet = false;
    DebugStateInstance.gnm_frames.fetch_add(1);
    return 0;
}

// Hands the ring's new dwords, from the last recorded offset up to next_offs_dw, to the command
// processor. Locks are taken in the order m_submit_lock, asc_mutex, asc_queues_mutex. Nothing is
// returned to the game; a refused call shows up only in the log.
[[gnu::noinline]] void sceGnmDingDong(u32 vqid, u32 next_offs_dw) {
    LOG_DEBUG(Lib_GnmDriver, "vqid {}, offset_dw {}", vqid, next_offs_dw);
    // A vqid of 0 stands for no queue, as mapped queues start at 1, and it is ignored without a
    // message.
    if (vqid == 0) {
        return;
    }
    if (vqid > NumComputeQueues) {
        LOG_ERROR(Lib_GnmDriver, "vqid {} names no compute queue", vqid);
        return;
    }
    std::scoped_lock lock{m_submit_lock};
    WaitGpuIdle();
    // Held across the submissions too: an unmap and a map in between would
    // otherwise hand this ring's work to the queue's next mapping.
    std::scoped_lock asc_lock{asc_mutex};
    u64 base = 0;
    u32 ring_size = 0;
    {
        // Held just long enough to copy the address and size. The reference into the list must not
        // be used after this block, where another thread may change the list.
        std::scoped_lock list_lock{liverpool->asc_queues_mutex};
        // A vqid is the slot index plus one, so vqid 1 is slot 0.
        const Common::SlotId slot{vqid - 1};
        if (!liverpool->asc_queues.Contains(slot)) {
            LOG_ERROR(Lib_GnmDriver, "vqid {} is not mapped", vqid);
            return;
        }
        const AmdGpu::AscQueueInfo& queue = liverpool->asc_queues[slot];
        base = queue.map_addr;
        ring_size = queue.ring_size_dw;
    }
    u32 prev = asc_next_offs_dw[vqid - 1];
    // An offset equal to the ring size is allowed and means everything up to the end.
    if (next_offs_dw > ring_size) {
        LOG_ERROR(Lib_GnmDriver, "offset {} is past the ring of {} dwords", next_offs_dw,
                  ring_size);
        return;
    }
    // The same offset as last time brings no new work, so a repeated ring submits nothing.
    if (prev == next_offs_dw) {
        return;
    }
    // Recorded as the start for the next call, while `prev` still holds the old start for the
    // submissions below.
    asc_next_offs_dw[vqid - 1] = next_offs_dw;
    const auto ring = [base](u32 offset_dw) {
        return reinterpret_cast<const u32*>(base + u64{offset_dw} * 4);
    };
    // The game wrapped: the tail of the ring first.
    if (next_offs_dw != 0 && prev > next_offs_dw) {
        // In a ring of 1024 dwords with prev 1000 and a new offset of 16, this submits the 24
        // dwords from 1000 on, and the call below then submits 16 from the ring's start. The tail
        // must go first to keep the game's order.
        liverpool->SubmitAsc(vqid, {ring(prev), ring_size - prev});
        prev = 0;
    }
    // Offset 0 stands for the end of the ring: from prev 1000 in a ring of 1024 it submits 24
    // dwords in one piece, and the recorded 0 lets the next call begin at the start.
    const u32 end = next_offs_dw != 0 ? next_offs_dw : ring_size;
    liverpool->SubmitAsc(vqid, {ring(prev), end - prev});
}

// Claims a free slot for a ring and returns its vqid, a positive number that the game then passes
// to the doorbell. The arguments are checked in a fixed order, so with several bad ones the first
// decides the error.
[[gnu::noinline]] s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, u64 ring_base_addr,
                                            u32 ring_size_dw, u32* read_ptr_addr) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (pipe_id > 6) {
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_PIPE_ID;
    }
    if (queue_id > 7) {
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_QUEUE_ID;
    }
    // The ring has to start on a 256-byte boundary.
    if ((ring_base_addr & 0xFF) != 0) {
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_RING_BASE_ADDR;
    }
    // Accepts powers of two only, and so refuses 0 too, which has no bit set.
    if (!std::has_single_bit(ring_size_dw)) {
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_RING_SIZE;
    }
    // The map writes the first read pointer through it at once.
    if (!read_ptr_addr || (reinterpret_cast<uptr>(read_ptr_addr) & 3) != 0) {
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_READ_PTR_ADDR;
    }
    u32 vqid = 0;
    {
        // Takes both mutexes in one step, which avoids a deadlock whatever order they are named
        // in. Holding both keeps the check for a free slot and the insertion together.
        std::scoped_lock lock{asc_mutex, liverpool->asc_queues_mutex};
        // The doorbell and the command processor know vqids 1-56 only. The
        // list hands out a freed slot before a new one, so slot 56 comes only
        // when 0-55 are all taken.
        const auto& queues = liverpool->asc_queues;
        if (std::ranges::all_of(std::views::iota(0u, NumComputeQueues),
                                [&queues](u32 index) { return queues.Contains({index}); })) {
            LOG_ERROR(Lib_GnmDriver, "every one of the {} compute queues is mapped",
                      NumComputeQueues);
            return ORBIS_GNM_ERROR_FAILURE;
        }
        // The queue id is not stored: it is only range-checked and logged. The slot alone decides
        // the vqid, so mapping the same pipe and queue twice gives two different ones.
        AmdGpu::AscQueueInfo info{ring_base_addr, read_ptr_addr, ring_size_dw, pipe_id};
        info.generation = ++asc_maps;
        const Common::SlotId slot = liverpool->asc_queues.insert(info);
        // The shift by one keeps 0 free, which the doorbell and the unmap treat as no queue.
        vqid = slot.index + 1;
    }
    LOG_INFO(Lib_GnmDriver, "ASC pipe {} queue {} mapped to vqueue {}", pipe_id, queue_id, vqid);
    *read_ptr_addr = 0;
    return static_cast<s32>(vqid);
}

[[gnu::noinline]] s32 sceGnmUnmapComputeQueue(u32 vqid) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // Work still queued for the queue is dropped by the command processor,
    // which finds the slot gone (or mapped again) at its next packet.
    std::scoped_lock lock{asc_mutex, liverpool->asc_queues_mutex};
    // For a vqid of 0 the index wraps around, which is why the condition below tests for 0 before
    // it looks the slot up.
    const Common::SlotId slot{vqid - 1};
    if (vqid == 0 || !liverpool->asc_queues.Contains(slot)) {
        // An unknown vqid is logged, yet the game gets 0, the same answer as for a successful
        // unmap.
        LOG_ERROR(Lib_GnmDriver, "vqid {} is not mapped", vqid);
        return 0;
    }
    liverpool->asc_queues.erase(slot);
    // A vqid mapped again starts at its ring's start.
    if (vqid <= NumComputeQueues) {
        // Without this reset the next queue in the slot would inherit the old offset, and its
        // first doorbell would submit the wrong part of the new ring. Both mutexes are still held,
        // so no doorbell can run between the erase and the reset.
        asc_next_offs_dw[vqid - 1] = 0;
    }
    return 0;
}

// Adds the event to the queue and registers a handler that triggers it when the GPU interrupt is
// raised. A bad queue and an id without an interrupt give the same error.
[[gnu::noinline]] s32 sceGnmAddEqEvent(s64 eq, u64 id, void* udata) {
    LOG_TRACE(Lib_GnmDriver, "called");
    const auto queue = Libraries::Kernel::GetEqueue(eq);
    if (!queue || !IsInterruptId(id)) {
        return Libraries::Kernel::ORBIS_KERNEL_ERROR_EBADF;
    }
    using Libraries::Kernel::OrbisKernelEvent;
    Libraries::Kernel::EqueueEvent event{};
    // The full 64-bit id identifies the event, so sceGnmDeleteEqEvent has to be called with the
    // same value, not just the same low half.
    event.event.ident = id;
    event.event.filter = OrbisKernelEvent::GraphicsCore;
    event.event.flags = OrbisKernelEvent::Add;
    event.event.fflags = 0;
    event.event.data = static_cast<s64>(id);
    event.event.udata = reinterpret_cast<u64>(udata);
    // The event goes in before the handler is registered, so an interrupt raised right after the
    // registration finds its event in the queue.
    queue->AddEvent(event);

    const auto irq = static_cast<Platform::InterruptId>(static_cast<u32>(id));
    // Adding the event again replaces its handler.
    Irq().Unregister(irq, queue.get());
    // The queue pointer given last is the key of the registration. Several queues can thus be told
    // apart on one interrupt, and sceGnmDeleteEqEvent unregisters with the same key.
    Irq().Register(
        irq,
        [queue, id](Platform::InterruptId raised) {
            const u32 number = static_cast<u32>(raised);
            ASSERT_MSG(number == static_cast<u32>(id), "An unexpected IRQ occured");
            // Compute-pipe releases (0-6) and the graphics end of pipe (64).
            if (number < 7 || raised == Platform::InterruptId::GfxEop) {
                // Uses the captured id and not the interrupt number, because the event was added
                // under the full 64 bits. An interrupt outside the two accepted groups can be
                // registered but triggers nothing.
                queue->TriggerEvent(id, OrbisKernelEvent::GraphicsCore,
                                    reinterpret_cast<void*>(id));
            }
        },
        queue.get());
    return 0;
}

[[gnu::noinline]] s32 sceGnmDeleteEqEvent(s64 eq, u64 id) {
    LOG_TRACE(Lib_GnmDriver, "called");
    const auto queue = Libraries::Kernel::GetEqueue(eq);
    if (!queue || !IsInterruptId(id)) {
        return Libraries::Kernel::ORBIS_KERNEL_ERROR_EBADF;
    }
    queue->RemoveEvent(id, Libraries::Kernel::OrbisKernelEvent::GraphicsCore);
    Irq().Unregister(static_cast<Platform::InterruptId>(static_cast<u32>(id)), queue.get());
    return 0;
}

[[gnu::noinline]] s32 sceGnmAreSubmitsAllowed() {
    LOG_TRACE(Lib_GnmDriver, "called");
    // A snapshot that takes no lock and never waits; the answer can be out of date by the time the
    // game acts on it. Submitting while it says 0 is still possible and blocks in WaitGpuIdle.
    return submission_lock.load(std::memory_order_relaxed) ? 0 : 1;
}

// Builds exactly 14 dwords: a NOP of four, a seven-dword WAIT_REG_MEM and a NOP of three. Any
// other size is refused, even a larger one.
[[gnu::noinline]] s32 sceGnmComputeWaitOnAddress(u32* cmdbuf, u32 size, u64 addr, u32 mask,
                                                 u32 cmp_func, u32 ref) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!cmdbuf || size != 14) {
        return -1;
    }
    // Below 0x10000 the address is a register index.
    const bool is_memory = addr >= 0x10000;
    const u32 control = (cmp_func & 7) | (is_memory ? 0x10 : 0);
    // A memory address loses its two low bits, while a register index keeps 16 bits. The address
    // 0x12345678A gives 0x23456788 here and 1 as its high word.
    const u32 low = static_cast<u32>(addr) & (is_memory ? 0xFFFFFFFC : 0x0000FFFF);
    // The count of 2 makes this NOP four dwords long, which is why the wait starts at index 4.
    // Dwords 2 and 3, like the last one at 13, are skipped as NOP body and keep their old
    // contents.
    cmdbuf[0] = 0xC0021000;
    cmdbuf[1] = 0;
    const u32 wait[] = {0xC0053C00, control, low, static_cast<u32>(addr >> 32),
                        ref,        mask,    10,  0xC0011000, 0};
    std::ranges::copy(wait, cmdbuf + 4);
    return 0;
}

[[gnu::noinline]] u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress() {
    LOG_TRACE(Lib_GnmDriver, "called");
    // The first call makes sure the memory manager exists.
    static const u64 tessellation_factors_ring_addr = [] {
        (void)Core::MemoryManager::Instance();
        return TessellationFactorRingAddress;
    }();
    return tessellation_factors_ring_addr;
}

[[gnu::noinline]] s32 sceGnmLogicalCuMaskToPhysicalCuMask(s32 logical_cu_mask) {
    LOG_INFO(Lib_GnmDriver, "called, logical_cu_mask: {}", logical_cu_mask);
    // Logical and physical compute units are numbered alike here, so the mask comes back
    // unchanged.
    return logical_cu_mask;
}

[[gnu::noinline]] void sceGnmDingDongForWorkload(u32 vqid, u32 next_offs_dw) {
    LOG_DEBUG(Lib_GnmDriver, "called, redirecting to sceGnmDingDong");
    // Finds the host half in Impl, so the call is logged a second time under the plain doorbell's
    // name and follows the same checks.
    sceGnmDingDong(vqid, next_offs_dw);
}

} // namespace
} // namespace Impl

// ---- Guest entry points --------------------------------------------------------

SYSV_ABI s32 sceGnmSubmitCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                        const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                        const u32* ccb_sizes_in_bytes) {
    return Impl::sceGnmSubmitCommandBuffers(count, dcb_gpu_addrs, dcb_sizes_in_bytes,
                                            ccb_gpu_addrs, ccb_sizes_in_bytes);
}

// The workload argument is dropped, which makes this the same as sceGnmSubmitCommandBuffers.
SYSV_ABI s32 sceGnmSubmitCommandBuffersForWorkload(u32 /*workload*/, u32 count,
                                                   u32* const* dcb_gpu_addrs,
                                                   const u32* dcb_sizes_in_bytes,
                                                   u32* const* ccb_gpu_addrs,
                                                   const u32* ccb_sizes_in_bytes) {
    return Impl::sceGnmSubmitCommandBuffers(count, dcb_gpu_addrs, dcb_sizes_in_bytes,
                                            ccb_gpu_addrs, ccb_sizes_in_bytes);
}

SYSV_ABI s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                               const u32* dcb_sizes_in_bytes,
                                               u32* const* ccb_gpu_addrs,
                                               const u32* ccb_sizes_in_bytes, u32 vo_handle,
                                               u32 buf_idx, u32 flip_mode, s64 flip_arg) {
    return Impl::sceGnmSubmitAndFlipCommandBuffers(count, dcb_gpu_addrs, dcb_sizes_in_bytes,
                                                   ccb_gpu_addrs, ccb_sizes_in_bytes, vo_handle,
                                                   buf_idx, flip_mode, flip_arg);
}

// Behaves like the plain submit-and-flip call; the workload has no influence on order or result.
SYSV_ABI s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(
    u32 /*workload*/, u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
    u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes, u32 vo_handle, u32 buf_idx,
    u32 flip_mode, s64 flip_arg) {
    return Impl::sceGnmSubmitAndFlipCommandBuffers(count, dcb_gpu_addrs, dcb_sizes_in_bytes,
                                                   ccb_gpu_addrs, ccb_sizes_in_bytes, vo_handle,
                                                   buf_idx, flip_mode, flip_arg);
}

SYSV_ABI s32 sceGnmSubmitDone() {
    return Impl::sceGnmSubmitDone();
}

SYSV_ABI void sceGnmDingDong(u32 gnm_vqid, u32 next_offs_dw) {
    Impl::sceGnmDingDong(gnm_vqid, next_offs_dw);
}

SYSV_ABI void sceGnmDingDongForWorkload(u32 gnm_vqid, u32 next_offs_dw, u64 /*workload*/) {
    Impl::sceGnmDingDongForWorkload(gnm_vqid, next_offs_dw);
}

SYSV_ABI s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, u64 ring_base_addr,
                                   u32 ring_size_dw, u32* read_ptr_addr) {
    return Impl::sceGnmMapComputeQueue(pipe_id, queue_id, ring_base_addr, ring_size_dw,
                                       read_ptr_addr);
}

// The priority is ignored, so queues mapped this way are treated like the others.
SYSV_ABI s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, u64 ring_base_addr,
                                               u32 ring_size_dw, u32* read_ptr_addr,
                                               u32 /*priority*/) {
    return Impl::sceGnmMapComputeQueue(pipe_id, queue_id, ring_base_addr, ring_size_dw,
                                       read_ptr_addr);
}

SYSV_ABI s32 sceGnmUnmapComputeQueue(u32 vqid) {
    return Impl::sceGnmUnmapComputeQueue(vqid);
}

SYSV_ABI s32 sceGnmAddEqEvent(s64 eq, u64 id, void* udata) {
    return Impl::sceGnmAddEqEvent(eq, id, udata);
}

SYSV_ABI s32 sceGnmDeleteEqEvent(s64 eq, u64 id) {
    return Impl::sceGnmDeleteEqEvent(eq, id);
}

// Reads the event's data field, which sceGnmAddEqEvent fills with the interrupt id.
SYSV_ABI s64 sceGnmGetEqEventType(const Libraries::Kernel::OrbisKernelEvent* ev) {
    return Libraries::Kernel::sceKernelGetEventData(ev);
}

SYSV_ABI s32 sceGnmAreSubmitsAllowed() {
    return Impl::sceGnmAreSubmitsAllowed();
}

// Streams 0 to 15 get workload 1 and the answer 0. From 16 on the workload is set to 0 and the
// answer is 1, so the output is written in both cases; only a null pointer leaves it alone and
// gives 3.
SYSV_ABI s32 sceGnmBeginWorkload(u32 workload_stream, u64* workload) {
    if (!workload) {
        return 3;
    }
    *workload = workload_stream < 16 ? 1 : 0;
    return workload_stream < 16 ? 0 : 1;
}

// Every caller gets stream 1, which sceGnmBeginWorkload accepts. Nothing is allocated, and the
// arguments are only tested for being nonzero.
SYSV_ABI s32 sceGnmCreateWorkloadStream(u64 args, u32* workload_stream) {
    if (args == 0 || !workload_stream) {
        return 3;
    }
    *workload_stream = 1;
    return 0;
}

SYSV_ABI s32 sceGnmEndWorkload(u64 workload) {
    // Accepts a nonzero workload whose top four bits are clear. The 1 from a successful
    // sceGnmBeginWorkload passes, while the 0 from a failed one gives 2.
    return workload != 0 && (workload >> 60) == 0 ? 0 : 2;
}

SYSV_ABI s32 sceGnmComputeWaitOnAddress(u32* cmdbuf, u32 size, u64 addr, u32 mask, u32 cmp_func,
                                        u32 ref) {
    return Impl::sceGnmComputeWaitOnAddress(cmdbuf, size, addr, mask, cmp_func, ref);
}

SYSV_ABI u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress() {
    return Impl::sceGnmGetTheTessellationFactorRingBufferBaseAddress();
}

// Only the second argument is used; the first is there to match the guest's signature.
SYSV_ABI s32 sceGnmLogicalCuMaskToPhysicalCuMask(s64 /*args*/, s32 logical_cu_mask) {
    return Impl::sceGnmLogicalCuMaskToPhysicalCuMask(logical_cu_mask);
}

} // namespace Libraries::GnmDriver
