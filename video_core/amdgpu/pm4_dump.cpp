// The command processor's diagnostics: submission and failing-buffer dumps,
// the packet history, packet stepping and the draw trace.

#include "video_core/amdgpu/pm4_dump.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "common/host_hooks.h"
#include "common/log.h"
#include "video_core/amdgpu/liverpool.h"

namespace AmdGpu {

// OGPU_TRACE_DRAWS = "first[,count]": draws first .. first + count - 1.
Liverpool::TraceRange Liverpool::ReadTraceRange() noexcept {
    TraceRange range;
    const char* value = std::getenv("OGPU_TRACE_DRAWS");
    if (!value) {
        return range;
    }
    // strtoull stops at the comma: "100,5" gives first 100 here and count 5 below. Without a comma
    // the count keeps its default.
    range.first = std::strtoull(value, nullptr, 10);
    if (const char* comma = std::strchr(value, ',')) {
        range.count = std::strtoull(comma + 1, nullptr, 10);
    }
    // Keeps first + count from passing 2^64, which the single comparison in TraceDrawInRange
    // depends on. For first 0 the expression 0 - first is 0 and would clear the count, hence the
    // test.
    if (range.first != 0) {
        range.count = std::min(range.count, 0 - range.first);
    }
    return range;
}

// `from_first` is the draw's distance from trace_first, modulo 2^64; adding trace_first back gives
// the absolute serial.
void Liverpool::TraceDrawInRange(const Regs& regs, const char* name, u32 count, u64 from_first) {
    // The first call, before the range is read, counts from serial 0.
    const u64 serial = from_first + trace_first.load(std::memory_order_relaxed);
    // A function-local static, so the environment is read once, and another thread that gets here
    // meanwhile waits until the range is set.
    static const TraceRange range = [serial] {
        const TraceRange read = ReadTraceRange();
        trace_first.store(read.first, std::memory_order_relaxed);
        trace_count.store(read.count, std::memory_order_relaxed);
        // This draw is counted already.
        draws_from_trace_first.store(serial + 1 - read.first, std::memory_order_relaxed);
        return read;
    }();
    // One unsigned comparison tests both ends. For the range 100,5 serial 104 gives 4 and is
    // logged, 105 gives 5 and is not, and 99 wraps to 2^64 - 1, which the clamped count cannot
    // exceed.
    if (serial - range.first < range.count) {
        LogDraw(regs, name, count, serial);
    }
}

namespace {

// The draw trace's hash of shader code: 64-bit FNV-1a.
u64 HashShaderBytes(std::span<const u8> bytes) {
    u64 hash = 0x14650fb0739d0383ULL;
    for (const u8 byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

struct ShaderRef {
    u64 address;
    u64 hash;
};

// Hashes at most the first 128 bytes, so shaders that differ only after them share a hash and are
// told apart by address.
ShaderRef ReadShader(const Regs& regs, u32 lo_offset) {
    const u64 address = regs.ShaderProgramAddress(lo_offset);
    std::array<u8, 128> code{};
    size_t read = 0;
    if (address != 0) {
        read = Common::Host::ReadGuestMemory(code.data(), address, code.size());
    }
    // Only the bytes actually read are hashed. With none, for a null address say, the hash is the
    // unchanged starting value of HashShaderBytes.
    return {address, HashShaderBytes(std::span<const u8>{code}.first(read))};
}

// Scissor corners pack x in the low half and y in the high half, both signed: 0xffff is logged as
// -1.
s16 Low16(u32 word) {
    return static_cast<s16>(word & 0xffff);
}
s16 High16(u32 word) {
    return static_cast<s16>(word >> 16);
}

} // namespace

bool WriteDwords(std::string_view path, std::span<const u32> words) {
    // A path built from char8_t is taken as UTF-8 on every platform; from plain char, Windows
    // would apply its narrow code page.
    const std::u8string u8(path.begin(), path.end());
    std::ofstream file{std::filesystem::path{u8}, std::ios::binary | std::ios::trunc};
    if (!file) {
        return false;
    }
    file.write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(words.size_bytes()));
    return static_cast<bool>(file);
}

// Keeps only a pointer, so the buffer must outlive the ring's use. Old entries stay in their
// slots, and the zero count keeps Dump from reading them.
void Pm4Ring::Reset(std::span<const u32> buffer) {
    base = buffer.data();
    size = static_cast<u32>(buffer.size());
    count = 0;
}


// `at` must point into the buffer given to Reset. The packet loop holds its position in a local,
// so it has to call SetPosition before this, or the history printed is out of date.
void Pm4Ring::Dump(const char* msg, const u32* at) const {
    const u32 offset = static_cast<u32>(at - base);
    LOG_CRITICAL(Lib_GnmDriver,
                 "PM4 TRACE: {} at dword offset {} of {} (buffer {:#x}); raw dwords around it:",
                 msg, offset, size, reinterpret_cast<uintptr_t>(base));
    // The window is 24 dwords before the packet and 16 after it, cut at the buffer's ends. For
    // offset 100 it is 76 to 116; as 24 is three lines of 8, the packet then opens the fourth
    // line.
    const u32 first = offset < 24 ? 0 : offset - 24;
    const u32 end = std::min(size, offset + 17);
    for (u32 line = first; line < end; line += 8) {
        std::string text = fmt::format("  [{:6}]", line);
        for (u32 i = line; i < std::min(end, line + 8); ++i) {
            text += fmt::format(" {:08x}", base[i]);
        }
        LOG_CRITICAL(Lib_GnmDriver, "{}", text);
    }

    // `count` is a running total and the modulo finds the slot: with 3 entries held of 10
    // recorded, the loop prints numbers 7, 8 and 9.
    const u32 held = static_cast<u32>(std::min<u64>(count, NumEntries));
    LOG_CRITICAL(Lib_GnmDriver, "PM4 TRACE: last {} packet headers, oldest first:", held);
    for (u64 n = count - held; n < count; ++n) {
        const u32 header = headers[n % NumSlots];
        const u32 at_offset = OffsetOf(packets[n % NumSlots]);
        // The type is the top two bits, so anything below 0xC0000000 is type 0 to 2 and has no
        // opcode to print.
        if (header < 0xC0000000) {
            LOG_CRITICAL(Lib_GnmDriver, "  [{:6}] hdr {:08x} type{}", at_offset, header,
                         header >> 30);
        } else {
            // The count field is one less than the body's dwords: 0xC0021000 prints opcode 0x10
            // and 3 body dwords.
            LOG_CRITICAL(Lib_GnmDriver, "  [{:6}] hdr {:08x} type3 opcode {:#04x} body-dwords {}",
                         at_offset, header, (header >> 8) & 0xff, ((header >> 16) & 0x3fff) + 1);
        }
    }

    // Named by the buffer's address, so a later failure at the same address replaces the file.
    const std::string path = fmt::format("{}/pm4-failing-buffer-{:x}.bin", Common::Host::DataDir(),
                                         reinterpret_cast<uintptr_t>(base));
    const size_t dwords = std::min<size_t>(size, Liverpool::MaxDumpDwords);
    if (WriteDwords(path, std::span<const u32>{base, dwords})) {
        LOG_CRITICAL(Lib_GnmDriver, "PM4 TRACE: wrote {} dwords to {}", size, path);
    }
}

// Returns an empty span, which a caller can take as its remaining packets to end its loop; others
// use the call only for the log line and stop by themselves.
std::span<const u32> Liverpool::PacketPastTheEnd(std::span<const u32> span, size_t dwords) {
    LOG_ERROR(Lib_GnmDriver,
              ": packet length exceeds remaining submission size. Packet dword count={}, "
              "remaining submission dwords={}",
              dwords, span.size());
    return {};
}

// Reads the registers as they stand, so the draw handlers store the packet's words before they
// trace. Both lines logged carry the serial `s`, by which they can be matched.
void Liverpool::LogDraw(const Regs& regs, const char* name, u32 count, u64 s) {
    const ShaderRef vs = ReadShader(regs, Reg::SpiShaderPgmLoVs);
    const ShaderRef ps = ReadShader(regs, Reg::SpiShaderPgmLoPs);
    const u32 tl = regs[Reg::PaScScreenScissorTl];
    const u32 br = regs[Reg::PaScScreenScissorBr];
    const u32 rt0_format = static_cast<u32>(regs.GetColorBuffer(0).GetDataFmt());
    LOG_INFO(Lib_GnmDriver,
             "DRAW #{} {} count={} prim={} vs={:#x}(h{:016x}) ps={:#x}(h{:016x}) rt0={:#x} "
             "fmt={} scissor=({},{})-({},{})",
             s, name, count, regs[Reg::VgtPrimitiveType], vs.address, vs.hash, ps.address,
             ps.hash, regs.ColorBufferAddress(0), rt0_format, Low16(tl), High16(tl), Low16(br),
             High16(br));

    std::string targets;
    const u32 target_mask = regs[Reg::CbTargetMask];
    for (u32 i = 0; i < NumColorBuffers; ++i) {
        const ColorBuffer buffer = regs.GetColorBuffer(i);
        // Four mask bits per target: a register value of 0xf0 enables all channels of target 1 and
        // leaves targets 0 and 2 out of the list.
        const u32 mask = (target_mask >> (4 * i)) & 0xf;
        if (buffer.base == 0 || buffer.GetDataFmt() == DataFormat(0) || mask == 0) {
            continue;
        }
        const u32 width = buffer.Pitch();
        // A tile is 8x8, or 64 pixels, and the register holds the last tile's index. With pitch
        // 1920 and a maximum of 32639, 32640 * 64 / 1920 gives 1088: the padded height, not the
        // visible 1080.
        const u32 height = (buffer.SliceTileMax() + 1) * 64 / width;
        const ReportedColorFormat format = ReportColorFormat(buffer.info);
        targets += fmt::format(" rt{}={:#x}:{}x{}:{}/{}:{:x}", i, regs.ColorBufferAddress(i),
                               width, height, format.data_format, format.number_format, mask);
    }
    const DepthBuffer depth = regs.GetDepthBuffer();
    const u32 z_format = static_cast<u32>(depth.GetZFormat());
    // Without a depth format the address registers may hold leftovers, so 0 is logged instead.
    const u64 depth_address = z_format != 0 ? depth.ZReadAddress() : 0;
    const DepthControl depth_control{regs[Reg::DbDepthControl]};
    const bool depth_test = (depth_control.raw & 2) != 0; // [1] depth test enable
    // The last two fields join into one word: "test", "test+write", "-" or "-+write".
    LOG_INFO(Lib_GnmDriver, "DRAW #{} targets{} depth={:#x}:{}x{}:z{}:{}{}", s,
             targets.empty() ? " none" : targets, depth_address, depth.Pitch(), depth.Height(),
             z_format, depth_test ? "test" : "-",
             depth_control.DepthWriteEnabled() ? "+write" : "");
}

} // namespace AmdGpu
