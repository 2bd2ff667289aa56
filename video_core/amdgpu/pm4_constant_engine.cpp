// The constant engine: the interpreter of a graphics submission's constant
// command buffer, run inside the graphics task.

#include <coroutine>
#include <cstring>

#include "common/assert.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_packets.h"

namespace AmdGpu {

namespace {

// A sub-task's frame, destroyed with the frame that runs it: also when the
// graphics task destroys that one at a wait that can never end.
struct OwnedTask {
    explicit OwnedTask(Liverpool::Task task_) : task{task_} {}
    ~OwnedTask() {
        task.handle.destroy();
    }
    // Two copies would each destroy the same coroutine frame, so the owner cannot be copied.
    OwnedTask(const OwnedTask&) = delete;
    OwnedTask& operator=(const OwnedTask&) = delete;

    Liverpool::Task task;
};

} // namespace

// Suspends only where a WaitOnDeCounterDiff, its own or a nested buffer's, is not yet met.
// Liverpool::WaitOnCeCounter relies on this: it takes a suspension with the counts still unmet for
// a wait on the drawing engine and ends the submission, so a co_await for another reason would end
// valid ones.
Liverpool::Task Liverpool::ProcessCeUpdate(std::span<const u32> ccb, u32 depth) {
    auto& heap = ConstantEngine::constants_heap;
    while (!ccb.empty()) {
        ProcessCommands();
        const u32 header = ccb[0];
        if (PacketType(header) != 3) {
            UNREACHABLE_MSG("Invalid PM4 type {}", PacketType(header));
        }
        const u32 body_dwords = Type3BodyDwords(header);
        if (ccb.size() < 1 + size_t{body_dwords}) {
            PacketPastTheEnd(ccb, 1 + size_t{body_dwords}); // logs
            break;
        }
        // Skipping a short packet here lets the handlers below index their body words without
        // testing the size.
        if (IsShortPacket(header, body_dwords)) [[unlikely]] {
            ccb = ccb.subspan(1 + size_t{body_dwords});
            continue;
        }
        const std::span<const u32> body = ccb.subspan(1, body_dwords);
        switch (Type3Opcode(header)) {
        case Pm4::Nop:
            break;
        case Pm4::IndirectBufferConst: {
            if (IsIndirectTooDeep(Pm4::IndirectBufferConst, depth)) {
                break;
            }
            // A wait inside the nested buffer is passed outwards: whenever the sub-task suspends,
            // this task suspends too, and the next resume is handed down to it.
            const OwnedTask sub{ProcessCeUpdate(IndirectBufferSpan(body), depth + 1)};
            sub.task.handle.resume();
            while (!sub.task.handle.done()) {
                co_await std::suspend_always{};
                sub.task.handle.resume();
            }
            break;
        }
        case Pm4::WriteConstRam: {
            const u32 offset = body[0] & 0xffff;
            const auto data = body.subspan(1);
            // The offset is tested first, so that the subtraction cannot wrap.
            ASSERT(offset <= heap.size() && data.size_bytes() <= heap.size() - offset);
            std::memcpy(heap.data() + offset, data.data(), data.size_bytes());
            break;
        }
        case Pm4::DumpConstRam: {
            const u32 offset = body[0] & 0xffff;
            // The packet counts dwords and the copy needs bytes: a body[1] of 0x10 gives 0x40. The
            // mask keeps 15 bits of the dword count.
            const u32 size = (body[1] * 4) & 0x1fffc;
            ASSERT(size_t{offset} + size <= heap.size());
            const u64 address = (u64{body[3]} << 32) | body[2];
            StoreGuest(address, heap.data() + offset, size);
            break;
        }
        case Pm4::IncrementCeCounter:
            ++cblock.ce_count;
            break;
        case Pm4::WaitOnDeCounterDiff:
            // Both counts are read again after each resume, since the drawing engine's packets
            // raise de_count while this task is suspended.
            while (cblock.de_count - cblock.ce_count >= body[0]) {
                co_await std::suspend_always{};
            }
            break;
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}", Type3Opcode(header),
                            body_dwords);
        }
        ccb = NextPacket(ccb, 1 + size_t{body_dwords});
    }
}

} // namespace AmdGpu
