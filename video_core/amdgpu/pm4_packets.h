#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>

#include "common/types.h"
#include "video_core/amdgpu/regs.h"

namespace VideoCore {
class RasterizerInterface;
}

namespace AmdGpu {

// PM4 header fields: [31:30] type; type 3: [29:16] count, [15:8] opcode;
// type 0: [15:0] base register.
constexpr u32 PacketType(u32 header) {
    return header >> 30;
}
constexpr u32 Type3Opcode(u32 header) {
    return (header >> 8) & 0xff;
}
constexpr u32 Type3Count(u32 header) {
    return (header >> 16) & 0x3fff;
}
// Body dwords of a type-3 packet: count + 1 in 14 bits (0x3fff gives 0).
constexpr u32 Type3BodyDwords(u32 header) {
    return ((header >> 16) + 1) & 0x3fff;
}

namespace Pm4 {
enum Opcode : u32 {
    Nop = 0x10,
    SetBase = 0x11,
    ClearState = 0x12,
    IndexBufferSize = 0x13,
    DispatchDirect = 0x15,
    DispatchIndirect = 0x16,
    SetPredication = 0x20,
    CondExec = 0x22,
    DrawIndirect = 0x24,
    DrawIndexIndirect = 0x25,
    IndexBase = 0x26,
    DrawIndex2 = 0x27,
    ContextControl = 0x28,
    IndexType = 0x2A,
    DrawIndirectMulti = 0x2C,
    DrawIndexAuto = 0x2D,
    NumInstances = 0x2F,
    IndirectBufferConst = 0x33,
    StrmoutBufferUpdate = 0x34,
    DrawIndexOffset2 = 0x35,
    WriteData = 0x37,
    DrawIndexIndirectMulti = 0x38,
    MemSemaphore = 0x39,
    WaitRegMem = 0x3C,
    IndirectBuffer = 0x3F,
    CopyData = 0x40,
    PfpSyncMe = 0x42,
    EventWrite = 0x46,
    EventWriteEop = 0x47,
    EventWriteEos = 0x48,
    ReleaseMem = 0x49,
    DmaData = 0x50,
    AcquireMem = 0x58,
    Rewind = 0x59,
    SetConfigReg = 0x68,
    SetContextReg = 0x69,
    SetShReg = 0x76,
    SetQueueReg = 0x78,
    SetUconfigReg = 0x79,
    WriteConstRam = 0x81,
    DumpConstRam = 0x83,
    IncrementCeCounter = 0x84,
    IncrementDeCounter = 0x85,
    WaitOnCeCounter = 0x86,
    WaitOnDeCounterDiff = 0x88,
    GetLodStats = 0x8E,
    DrawIndexIndirectCountMulti = 0x9D,
};

// The body dwords each opcode's handler reads at the least (its layout);
// 0 for the opcodes that read none and for unknown ones.
inline constexpr std::array<u8, 256> MinBodyDwords = [] {
    std::array<u8, 256> table{};
    const auto set = [&table](std::initializer_list<u32> opcodes, u8 dwords) {
        for (const u32 opcode : opcodes) {
            table[opcode] = dwords;
        }
    };
    set({IndexBufferSize, IndexType, NumInstances, StrmoutBufferUpdate, CopyData, EventWrite,
         Rewind, SetConfigReg, SetContextReg, SetShReg, SetQueueReg, SetUconfigReg,
         WriteConstRam, WaitOnDeCounterDiff},
        1);
    set({DispatchIndirect, IndexBase, DrawIndexAuto, MemSemaphore}, 2);
    set({SetBase, CondExec, DrawIndirect, DrawIndexIndirect, IndirectBufferConst, WriteData,
         IndirectBuffer},
        3);
    set({DispatchDirect, DrawIndexOffset2, EventWriteEos, DumpConstRam}, 4);
    set({DrawIndex2, DrawIndirectMulti, DrawIndexIndirectMulti, EventWriteEop}, 5);
    set({WaitRegMem, ReleaseMem, DmaData}, 6);
    set({DrawIndexIndirectCountMulti}, 8);
    return table;
}();

// NOP hints of the guest driver.
inline constexpr u32 HintPushMarker = 0x68750001;
inline constexpr u32 HintPopMarker = 0x68750002;
inline constexpr u32 HintSetColorMarker = 0x6875000E;
inline constexpr u32 HintFlip = 0x68750776;
// The one-dword NOP that carries a render target's extent.
inline constexpr u32 ExtentHintHeader = 0xC0001000;
// Indirect buffers chain at most this many levels below a submitted buffer;
// a deeper one (one that names itself, say) is logged and skipped.
inline constexpr u32 MaxIndirectDepth = 2;
} // namespace Pm4

// Logs a type-3 packet whose body is shorter than the `needed` dwords of its
// opcode's layout, once per opcode.
void LogShortPacket(u32 opcode, u32 body_dwords, u32 needed);
// True (logged) when the packet must be skipped: a handler would read past
// its body. Inline: every packet passes here.
inline bool IsShortPacket(u32 header, u32 body_dwords) {
    const u32 needed = Pm4::MinBodyDwords[Type3Opcode(header)];
    if (body_dwords < needed) [[unlikely]] {
        LogShortPacket(Type3Opcode(header), body_dwords, needed);
        return true;
    }
    return false;
}

// A WAIT_REG_MEM packet as it lies in memory.
struct PM4CmdWaitRegMem {
    u32 header;
    u32 control;  // [2:0] function, [4] memory space, [8] engine
    u32 poll_lo;  // address low, or the register index in [15:0]
    u32 poll_hi;
    u32 reference;
    u32 mask;
    u32 poll_interval;

    [[nodiscard]] bool IsMemory() const {
        return (control & 0x10) != 0;
    }
    [[nodiscard]] u64 Address() const {
        return (u64{poll_hi} << 32) | (poll_lo & ~3u);
    }
    // The memory or register value against the reference.
    [[nodiscard]] bool Test(const Regs& regs) const;
};

// The GPU core clock in Hz: 911 MHz on the enhanced console model, else 800 MHz.
u64 GpuCoreClockFrequency();
// tsc x f_gpu / f_tsc in 64 bits without a 128-bit intermediate.
u64 GpuClockFromTsc(u64 tsc, u64 f_tsc, u64 f_gpu);
// The GPU clock now.
u64 GpuClockNow();
// The host's system clock now, its native count.
u64 SystemClockNow();

// The fence payload of data selects 1-4 (word, words, system clock, GPU
// clock) to `address`; false for any other select, which writes nothing.
bool WriteFenceData(u64 address, u32 data_sel, const u32* data);

// True (logged once per opcode) when an indirect buffer at `depth` levels
// below the submitted buffer would chain one level more than the limit.
bool IsIndirectTooDeep(u32 opcode, u32 depth);

// The buffer an INDIRECT_BUFFER packet names: [1] address low, [2] [15:0]
// address high, [3] [19:0] size in dwords.
std::span<const u32> IndirectBufferSpan(std::span<const u32> body);

// Guest memory as the packet handlers reach it from the addresses packets
// name (guest addresses are host addresses). pm4_guest_memory.cpp holds these
// alone, so that a native build of the interpreters (the fuzz target) can link
// a recording stand-in instead.
// Each call reads memory anew: the guest's threads change the words a wait polls.
void ReadGuest(u64 address, void* out, size_t size);
// Plain stores.
void StoreGuest(u64 address, const void* data, size_t size);
// Offers the bytes to the memory manager and stores them when it declines.
void WriteGuest(u64 address, const void* data, size_t size);
// The dwords of a command buffer in guest memory.
std::span<const u32> GuestDwords(u64 address, size_t dwords);

// Writes `data` at register `base + offset`; a write that would leave the
// register file is logged with the packet and skipped.
void LogRegisterWriteOutside(u32 header, u64 first, size_t dwords);
// Always inline, with a plain loop: most writes are a few registers, where a
// call costs more than the copy.
[[gnu::always_inline]] inline void WriteRegisters(Regs& regs, u32 base, u32 offset,
                                                  std::span<const u32> data, u32 header) {
    const u64 first = u64{base} + offset;
    // Written so that no size can wrap it, and so that a size known at the
    // call leaves one comparison.
    if (data.size() > Regs::NumRegs || first > Regs::NumRegs - data.size()) [[unlikely]] {
        LogRegisterWriteOutside(header, first, data.size());
        return;
    }
    u32* const out = &regs.reg_array[first];
    for (size_t i = 0; i < data.size(); ++i) {
        out[i] = data[i];
    }
}

// WRITE_DATA to memory; `body` is the packet's body.
void ExecuteWriteData(std::span<const u32> body);

// MEM_SEMAPHORE: true when the packet is done, false while its wait holds.
bool ExecuteMemSemaphore(std::span<const u32> body);
// The semaphore's address.
[[nodiscard]] inline u64 MemSemaphoreAddress(std::span<const u32> body) {
    return (u64{body[1] & 0xff} << 32) | (body[0] & ~7u);
}

// DMA_DATA words: [1] control, [2-3] source, [4-5] destination, [6] command.
struct DmaData {
    u32 src_sel;
    u32 dst_sel;
    u64 src;      // words 2-3
    u64 dst;      // words 4-5
    u32 src_lo;   // word 2
    u32 dst_lo;   // word 4
    u32 num_bytes;
    bool dst_register;

    static DmaData Decode(std::span<const u32> body);
    [[nodiscard]] bool IsMemory(u32 sel) const {
        return sel == 0 || sel == 3;
    }
};

// DMA_DATA through the rasterizer (null: nothing).
void ExecuteDmaData(const DmaData& dma, VideoCore::RasterizerInterface* rasterizer);

} // namespace AmdGpu
