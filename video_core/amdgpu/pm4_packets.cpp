/*
 * Carries out the wait, fence, semaphore, data-write and DMA packets and works out the GPU clock
 * that fences can store. Handlers get the body without its header and index it unchecked, so a
 * packet must first pass IsShortPacket. Guest memory is reached through the helpers declared in
 * the header, while DMA goes to the rasterizer. The state kept between calls is the set of flags
 * that hold some errors to one log line.
 */
#include "video_core/amdgpu/pm4_packets.h"

#include <atomic>
#include <chrono>

#include "common/assert.h"
#include "common/host_hooks.h"
#include "common/log.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/rasterizer_interface.h"

namespace AmdGpu {

bool PM4CmdWaitRegMem::Test(const Regs& regs) const {
    u32 value;
    if (IsMemory()) {
        ReadGuest(Address(), &value, sizeof(value));
    } else {
        const u32 index = poll_lo & 0xffff;
        // The index field reaches past the file; such a wait could never be
        // answered, so it is taken as satisfied, as such writes are skipped.
        if (index >= Regs::NumRegs) [[unlikely]] {
            static std::atomic_flag logged;
            if (!logged.test_and_set()) {
                LOG_ERROR(Lib_GnmDriver,
                          "wait on register {:#x} outside the file taken as satisfied", index);
            }
            return true;
        }
        value = regs[index];
    }
    // The mask applies to the value alone; the reference is compared as it stands, unsigned. Value
    // 0x1234 with mask 0xff is tested as 0x34.
    const u32 v = value & mask;
    switch (control & 7) {
    case 0:
        return true;
    case 1:
        return v < reference;
    case 2:
        return v <= reference;
    case 3:
        return v == reference;
    case 4:
        return v != reference;
    case 5:
        return v >= reference;
    case 6:
        return v > reference;
    default:
        UNREACHABLE();
    }
}

u64 GpuCoreClockFrequency() {
    return Common::Host::IsNeoMode() ? 911000000 : 800000000;
}

u64 GpuClockFromTsc(u64 tsc, u64 f_tsc, u64 f_gpu) {
    const u64 whole = tsc / f_tsc;
    const u64 rest = tsc % f_tsc;
    // Splitting off whole seconds keeps the products small, and only the last term rounds down.
    // With tsc 4.5e9, f_tsc 3e9 and f_gpu 8e8: 8e8 + 0 + 1.2e18 / 3e9 = 1.2e9. f_tsc must not be
    // zero.
    return whole * f_gpu + rest * (f_gpu / f_tsc) + (rest * (f_gpu % f_tsc)) / f_tsc;
}

u64 GpuClockNow() {
    return GpuClockFromTsc(Common::Host::ReadTsc(), Common::Host::TscFrequency(),
                           GpuCoreClockFrequency());
}

u64 SystemClockNow() {
    return static_cast<u64>(std::chrono::system_clock::now().time_since_epoch().count());
}

bool WriteFenceData(u64 address, u32 data_sel, const u32* data) {
    u64 value;
    switch (data_sel) {
    case 1:
        // Select 1 stores four bytes and reads one data word; the other valid selects store eight.
        WriteGuest(address, data, 4);
        return true;
    case 2:
        value = (u64{data[1]} << 32) | data[0];
        break;
    case 3:
        value = SystemClockNow();
        break;
    case 4:
        value = GpuClockNow();
        break;
    default:
        return false;
    }
    WriteGuest(address, &value, 8);
    return true;
}

std::span<const u32> IndirectBufferSpan(std::span<const u32> body) {
    // The address has 48 bits: body {0x1000, 0x2, 0x10} names 16 dwords at 0x200001000.
    const u64 address = (u64{body[1] & 0xffff} << 32) | body[0];
    return GuestDwords(address, body[2] & 0xfffff);
}

bool IsIndirectTooDeep(u32 opcode, u32 depth) {
    // With a limit of 2, depths 0 and 1 pass and depth 2 is refused.
    if (depth < Pm4::MaxIndirectDepth) {
        return false;
    }
    static std::array<std::atomic_flag, 256> logged;
    // The mask keeps the index inside the table, and test_and_set lets one thread log even when
    // several arrive together.
    if (!logged[opcode & 0xff].test_and_set()) {
        LOG_ERROR(Lib_GnmDriver,
                  "indirect buffer nested deeper than {} levels skipped: opcode {:#x}",
                  Pm4::MaxIndirectDepth, opcode);
    }
    return true;
}

void LogRegisterWriteOutside(u32 header, u64 first, size_t dwords) {
    LOG_ERROR(Lib_GnmDriver,
              "register write outside the file skipped: header {:#010x}, register {:#x}, "
              "{} dwords",
              header, first, dwords);
}

void LogShortPacket(u32 opcode, u32 body_dwords, u32 needed) {
    static std::array<std::atomic_flag, 256> logged;
    if (!logged[opcode & 0xff].test_and_set()) {
        LOG_ERROR(Lib_GnmDriver,
                  "packet shorter than its opcode's layout skipped: opcode {:#x}, {} body "
                  "dwords where {} are needed",
                  opcode, body_dwords, needed);
    }
}

void ExecuteWriteData(std::span<const u32> body) {
    const u32 control = body[0];
    const u32 dst_sel = (control >> 8) & 0xf;
    ASSERT(dst_sel == 2 || dst_sel == 5);
    if ((control >> 16) & 1) {
        UNREACHABLE();
    }
    const u64 address = (u64{body[2]} << 32) | body[1];
    // The payload is whatever follows the control and address dwords, so the body's length sets
    // the size; a body of three stores nothing.
    const auto data = body.subspan(3);
    StoreGuest(address, data.data(), data.size_bytes());
}

bool ExecuteMemSemaphore(std::span<const u32> body) {
    const u64 address = MemSemaphoreAddress(body);
    u64 semaphore;
    ReadGuest(address, &semaphore, sizeof(semaphore));
    // Select 6 signals: bit 20 set stores 1, otherwise the count goes up by one. Any other select
    // waits.
    if ((body[1] >> 29) == 6) {
        semaphore = ((body[1] >> 20) & 1) ? 1 : semaphore + 1;
    } else if (semaphore == 0) {
        // Memory is left untouched, so the caller can run the same packet again until a signal
        // raises the count.
        return false;
    } else {
        --semaphore;
    }
    StoreGuest(address, &semaphore, sizeof(semaphore));
    return true;
}

DmaData DmaData::Decode(std::span<const u32> body) {
    DmaData dma{};
    dma.dst_sel = (body[0] >> 20) & 3;
    dma.src_sel = (body[0] >> 29) & 3;
    dma.src_lo = body[1];
    dma.src = (u64{body[2]} << 32) | body[1];
    dma.dst_lo = body[3];
    dma.dst = (u64{body[4]} << 32) | body[3];
    // 21 bits, so one packet moves at most 0x1fffff bytes.
    dma.num_bytes = body[5] & 0x1fffff;
    dma.dst_register = ((body[5] >> 27) & 1) != 0;
    return dma;
}

void ExecuteDmaData(const DmaData& dma, VideoCore::RasterizerInterface* rasterizer) {
    // 0x3022C is a register the guest driver pokes through DMA; nothing to do.
    if (dma.dst_lo == 0x3022C || !rasterizer) {
        return;
    }
    // Must follow the early return, which lets the ignored register poke through without reaching
    // this assert.
    ASSERT(!dma.dst_register);
    // For source select 2 the low source dword is the fill value itself, not an address.
    if (dma.src_sel == 2 && dma.dst_sel == 1) {
        rasterizer->FillBuffer(dma.dst_lo, dma.num_bytes, dma.src_lo, true);
    } else if (dma.IsMemory(dma.src_sel) && dma.dst_sel == 1) {
        rasterizer->CopyBuffer(dma.dst_lo, dma.src, dma.num_bytes, true, false);
    } else if (dma.IsMemory(dma.src_sel) && dma.IsMemory(dma.dst_sel)) {
        rasterizer->CopyBuffer(dma.dst, dma.src, dma.num_bytes, false, false);
    } else if (dma.src_sel == 1 && dma.IsMemory(dma.dst_sel)) {
        // The last two flags mark a destination or source of select 1, which is addressed by its
        // low dword alone.
        rasterizer->CopyBuffer(dma.dst, dma.src_lo, dma.num_bytes, false, true);
    } else if (dma.src_sel == 2 && dma.IsMemory(dma.dst_sel)) {
        rasterizer->FillBuffer(dma.dst, dma.num_bytes, dma.src_lo, false);
    } else {
        UNREACHABLE_MSG("WriteData src_sel = {}, dst_sel = {}", dma.src_sel, dma.dst_sel);
    }
}

} // namespace AmdGpu
