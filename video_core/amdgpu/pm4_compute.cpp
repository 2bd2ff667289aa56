// The interpreter of the asynchronous compute rings and their indirect buffers.

#include <algorithm>
#include <coroutine>
#include <vector>

#include "common/assert.h"
#include "common/log.h"
#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_dump.h"
#include "video_core/amdgpu/pm4_packets.h"
#include "video_core/rasterizer_interface.h"

namespace AmdGpu {

namespace {

// A DISPATCH_DIRECT whose dimensions a 12-byte DMA would have written: it
// reads them from the DMA's source instead.
struct IndirectPatch {
    // Address of the header inside the submitted span; the interpreter recognises the dispatch by
    // comparing it with the current packet pointer.
    const u32* header;
    // Guest address of the three dimension words, handed to DispatchIndirect when the dispatch is
    // reached.
    u64 source;
};

// Moves the guest's read pointer past `dwords` of the ring.
void AdvanceReadPointer(AscQueueInfo& info, size_t dwords) {
    *info.read_addr = static_cast<u32>((*info.read_addr + dwords) % info.ring_size_dw);
}

// The DISPATCH_DIRECT header right before `dst` when the three dimension
// words there lie inside [begin, end); null otherwise. Compared as integers:
// the guest's address may be anything, and a pointer past the span wraps.
const u32* DispatchBefore(u64 dst, const u32* begin, const u32* end) {
    const auto first = reinterpret_cast<uintptr_t>(begin);
    const auto last = reinterpret_cast<uintptr_t>(end);
    // The 16 bytes are one header and three dimension words. The size test precedes `last - 12`,
    // which could wrap for an empty span. With a span of 0x1000 to 0x1010, only 0x1004 passes, and
    // the header is then the word at 0x1000.
    if (dst <= first || last - first < 16 || dst > last - 12 || (dst - first) % 4 != 0) {
        return nullptr;
    }
    const u32* const header = begin + (dst - first) / 4 - 1;
    if (PacketType(*header) != 3 || Type3Opcode(*header) != Pm4::DispatchDirect) {
        return nullptr;
    }
    return header;
}

// Length of a packet with its header. Types other than 3 count as one dword.
u32 PacketDwords(u32 header) {
    return PacketType(header) == 3 ? 1 + Type3BodyDwords(header) : 1;
}

// Performs the data part of the packet before raising the interrupt, so a guest handler woken by
// it finds the fence already written. Without a rasterizer the copy form is skipped, but the
// interrupt is still raised.
void ReleaseMemFence(std::span<const u32> body, u32 pipe_id,
                     VideoCore::RasterizerInterface* rasterizer) {
    const u32 int_sel = (body[1] >> 24) & 7;
    const u32 data_sel = body[1] >> 29;
    const u64 address = (u64{body[3]} << 32) | body[2];
    if (data_sel == 5) {
        if (rasterizer) {
            // The last body word packs two values: 0x00020010 gives 0x10 from the low half and 2
            // dwords, or 8 bytes, from the high half.
            rasterizer->CopyBuffer(address, body[4] & 0xffff, 4 * (body[4] >> 16), false, true);
        }
    } else if (data_sel == 0 || !WriteFenceData(address, data_sel, &body[4])) {
        UNREACHABLE();
    }
    if (int_sel == 2 || int_sel == 3) {
        Common::Singleton<Platform::IrqController>::Instance()->Signal(
            static_cast<Platform::InterruptId>(pipe_id));
    } else if (int_sel != 0) {
        UNREACHABLE();
    }
}

} // namespace

// Runs one submission of a ring (is_indirect false) or one nested buffer (true). Only the ring
// form moves the read pointer and joins cut packets. The coroutine frame holds the span and not
// the words, so the command memory must stay valid while the task is suspended.
template <bool is_indirect>
Liverpool::Task Liverpool::ProcessCompute(std::span<const u32> acb, u32 vqid, u64 generation,
                                          u32 depth) {
    // Kept apart from `acb`, which shrinks as packets are consumed, so that DispatchBefore can
    // search the whole submission.
    const u32* const submitted_begin = acb.data();
    const u32* const submitted_end = acb.data() + acb.size();
    std::vector<IndirectPatch> patches;
    // A packet that wrapped around the ring, out of the ring's record: the
    // record may go while the packet runs.
    std::vector<u32> joined;
    // A reference to the queue's own registers, shared with its nested buffers: what an indirect
    // buffer sets stays in force for later dispatches on the ring.
    ComputeProgram& compute_state = mapped_queues[vqid + 1].compute_state;

    // The guest may unmap the queue at any time; the work it still holds is
    // dropped at the next packet or wait.
    const auto dropped = [vqid] {
        LOG_WARNING(Render, "compute queue {} was unmapped with work queued: the rest is dropped",
                    vqid + 1);
    };
    // False when the ring is gone.
    const auto advance_read_pointer = [this, vqid, generation](size_t dwords) {
        // Packets of an indirect buffer do not lie in the ring. The ring level accounts for them
        // once, with the size of the IndirectBuffer packet itself.
        if constexpr (!is_indirect) {
            std::scoped_lock lock{asc_queues_mutex};
            AscQueueInfo* const info = FindAscQueue(vqid, generation);
            if (!info) {
                return false;
            }
            // The pointer wraps with the ring: at 1020 in a ring of 1024 dwords, a packet of 7
            // moves it to 3.
            AdvanceReadPointer(*info, dwords);
        }
        return true;
    };
    // Checked after every suspension of a wait; logs when true.
    const auto ring_gone = [this, vqid, generation, &dropped] {
        {
            // The inner scope releases the mutex before the warning is logged. No lock in this
            // function is held across a co_await, so the queue can be unmapped during a wait.
            std::scoped_lock lock{asc_queues_mutex};
            if (FindAscQueue(vqid, generation)) {
                return false;
            }
        }
        dropped();
        return true;
    };

    while (!acb.empty()) {
        ProcessCommands();
        const u32* packet = acb.data();
        // Dwords to take from this submission. If a cut packet is pending, acb[0] is no header and
        // the value is replaced below.
        size_t consumed = PacketDwords(packet[0]);
        if constexpr (!is_indirect) {
            std::unique_lock lock{asc_queues_mutex};
            AscQueueInfo* const info = FindAscQueue(vqid, generation);
            if (!info) {
                lock.unlock();
                dropped();
                co_return;
            }
            if (info->tmp_dwords != 0) {
                // The rest of a packet cut by the ring's end.
                const u32 total = PacketDwords(info->tmp_packet[0]);
                // For a 7-dword packet with 3 stored, 4 are missing. A submission of 10 dwords
                // supplies those 4, and the other 6 are handled as ordinary packets.
                const size_t missing = total - info->tmp_dwords;
                const size_t taken = std::min(missing, acb.size());
                std::copy_n(acb.begin(), taken, info->tmp_packet.begin() + info->tmp_dwords);
                info->tmp_dwords += static_cast<u32>(taken);
                if (taken < missing) {
                    AdvanceReadPointer(*info, taken);
                    co_return; // completed by a later submission
                }
                // Cleared before the packet runs; otherwise the next pass of the loop would take
                // the following packet for more of this one.
                info->tmp_dwords = 0;
                joined.assign(info->tmp_packet.begin(), info->tmp_packet.begin() + total);
                packet = joined.data();
                // Only the part found in this submission; the read pointer already moved past the
                // stored part when it was saved.
                consumed = taken;
            } else if (acb.size() < consumed) {
                if (consumed > AscQueueInfo::ScratchDwords) {
                    lock.unlock();
                    Pm4Ring ring;
                    ring.Reset(acb);
                    ring.Record(acb.data());
                    ring.Dump("PM4 packet cut at the ring end is too long", acb.data());
                    UNREACHABLE_MSG("Cut PM4 packet of {} dwords exceeds the {}-dword buffer",
                                    consumed, AscQueueInfo::ScratchDwords);
                }
                // Fits, because the submission is shorter than `consumed`, which the test above
                // limits to ScratchDwords.
                std::ranges::copy(acb, info->tmp_packet.begin());
                info->tmp_dwords = static_cast<u32>(acb.size());
                AdvanceReadPointer(*info, acb.size());
                co_return;
            }
        } else if (acb.size() < consumed) {
            acb = NextPacket(acb, consumed); // logs, ends the buffer
            break;
        }

        // Read through `packet` and not `acb`, since a joined packet lives in the vector.
        const u32 header = packet[0];
        switch (PacketType(header)) {
        case 2:
            break;
        case 3: {
            const u32 body_dwords = Type3BodyDwords(header);
            // Comes before the cases, which index body words at fixed positions. The break leaves
            // only the switch, so a skipped packet is still consumed.
            if (IsShortPacket(header, body_dwords)) [[unlikely]] {
                break;
            }
            const std::span<const u32> body{packet + 1, body_dwords};
            switch (Type3Opcode(header)) {
            case Pm4::Nop:
                break;
            case Pm4::DispatchDirect: {
                // An earlier DMA in this submission was meant to fill this packet's dimensions and
                // was not carried out, so the words in the packet are stale and are not read.
                const auto patch = std::ranges::find(patches, packet, &IndirectPatch::header);
                if (patch != patches.end()) {
                    if (rasterizer) {
                        rasterizer->DispatchIndirect(patch->source, 0, 12);
                    }
                    break;
                }
                // The three dimensions go to words 1 to 3 and the fourth body word to word 0. They
                // are stored first because the enable test and DispatchDirect are passed no values
                // of their own.
                compute_state.words[1] = body[0];
                compute_state.words[2] = body[1];
                compute_state.words[3] = body[2];
                compute_state.words[0] = body[3];
                if (rasterizer && compute_state.ComputeShaderEnabled()) {
                    VideoCore::ScopeMarker(
                        *rasterizer, host_markers, [&] { rasterizer->DispatchDirect(); },
                        "asc[{}]:{}:DispatchDirect", vqid, reinterpret_cast<uintptr_t>(packet));
                }
                break;
            }
            case Pm4::DispatchIndirect:
                if (rasterizer && compute_state.ComputeShaderEnabled()) {
                    // A 48-bit address: 0x1000 in the first word and 0x12 in the second give
                    // 0x1200001000. Twelve bytes are the three 32-bit dimensions.
                    const u64 address = (u64{body[1] & 0xffff} << 32) | body[0];
                    VideoCore::ScopeMarker(
                        *rasterizer, host_markers,
                        [&] { rasterizer->DispatchIndirect(address, 0, 12); },
                        "asc[{}]:{}:DispatchIndirect", vqid, reinterpret_cast<uintptr_t>(packet));
                }
                break;
            case Pm4::WriteData:
                ExecuteWriteData(body);
                break;
            case Pm4::MemSemaphore: {
                PacketWait turn{*this, MemSemaphoreAddress(body)};
                // Being resumed does not mean the condition holds, so it is tried again each time.
                // The ring check stands before the retry, which reads the packet again.
                while (!ExecuteMemSemaphore(body)) {
                    co_await turn;
                    if (ring_gone()) {
                        co_return;
                    }
                }
                break;
            }
            case Pm4::WaitRegMem: {
                const auto* wait = reinterpret_cast<const PM4CmdWaitRegMem*>(packet);
                ASSERT(((wait->control >> 8) & 1) == 0);
                // A memory wait is tied to the address it tests, a register wait to the Event
                // kind.
                PacketWait turn = wait->IsMemory() ? PacketWait{*this, wait->Address()}
                                                   : PacketWait{*this, WaitKind::Event};
                while (!wait->Test(regs)) {
                    co_await turn;
                    if (ring_gone()) {
                        co_return;
                    }
                }
                break;
            }
            case Pm4::IndirectBuffer: {
                if (IsIndirectTooDeep(Pm4::IndirectBuffer, depth)) {
                    break;
                }
                Task sub_task =
                    ProcessCompute<true>(IndirectBufferSpan(body), vqid, generation, depth + 1);
                // The nested task is stepped by hand: whenever it suspends, this one suspends too,
                // and on being resumed it passes the resume down. Waits inside nested buffers thus
                // hold up the whole queue.
                sub_task.handle.resume();
                while (!sub_task.handle.done()) {
                    co_await std::suspend_always{};
                    sub_task.handle.resume();
                }
                // The frame is freed only once done() is true. If the nested task stopped because
                // the ring went, the ring level finds out when it advances the read pointer.
                sub_task.handle.destroy();
                break;
            }
            case Pm4::EventWrite:
            case Pm4::AcquireMem:
                break;
            case Pm4::ReleaseMem: {
                u32 pipe_id = 0;
                {
                    // The id is copied out under the lock, since the record may disappear once the
                    // lock is released.
                    std::scoped_lock lock{asc_queues_mutex};
                    const AscQueueInfo* const info = FindAscQueue(vqid, generation);
                    if (!info) {
                        break; // dropped at the next packet
                    }
                    pipe_id = info->pipe_id;
                }
                // Has to precede the fence: a guest that sees the fence value may read the results
                // at once.
                if (rasterizer) {
                    rasterizer->ProcessDownloadImages();
                }
                ReleaseMemFence(body, pipe_id, rasterizer);
                break;
            }
            case Pm4::DmaData: {
                const DmaData dma = DmaData::Decode(body);
                // Twelve bytes is the size of the three dispatch dimensions; other sizes are
                // executed as plain copies.
                if (dma.IsMemory(dma.src_sel) && dma.IsMemory(dma.dst_sel) &&
                    dma.num_bytes == 12) {
                    if (const u32* const dispatch =
                            DispatchBefore(dma.dst, submitted_begin, submitted_end)) {
                        // The copy itself is left out. The dimensions are taken from the source
                        // when the dispatch runs.
                        patches.push_back({dispatch, dma.src});
                        break;
                    }
                }
                ExecuteDmaData(dma, rasterizer);
                break;
            }
            case Pm4::Rewind:
                if (rasterizer) {
                    PacketWait turn{*this, reinterpret_cast<u64>(&body[0])};
                    // Waits for bit 31 of the packet's own first body word: 0x7fffffff keeps
                    // waiting, 0x80000000 continues. The volatile read makes each test fetch the
                    // word from memory instead of reusing an earlier value.
                    while ((*static_cast<const volatile u32*>(&body[0]) >> 31) == 0) {
                        co_await turn;
                        if (ring_gone()) {
                            co_return;
                        }
                    }
                }
                break;
            case Pm4::SetShReg:
                SetShRegister(compute_state, body, header);
                break;
            case Pm4::SetQueueReg:
                // Logged only; no state changes.
                LOG_WARNING(Render, "Encountered compute SetQueueReg: vqid = {}, reg_offset = {:#x}",
                            body[0] & 0xff, (body[0] >> 16) & 0x3ff);
                break;
            default:
                UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}",
                                Type3Opcode(header), body_dwords);
            }
            break;
        }
        default:
            UNREACHABLE_MSG("Invalid PM4 type {}", PacketType(header));
        }
        acb = NextPacket(acb, consumed);
        // The read pointer moves after the packet has run, waits included, so the guest does not
        // see a packet as consumed while it is still pending.
        if (!advance_read_pointer(consumed)) {
            dropped();
            co_return;
        }
    }
}

// The template is defined in this source file, so both forms are instantiated here for callers in
// other translation units.
template Liverpool::Task Liverpool::ProcessCompute<false>(std::span<const u32>, u32, u64, u32);
template Liverpool::Task Liverpool::ProcessCompute<true>(std::span<const u32>, u32, u64, u32);

} // namespace AmdGpu
