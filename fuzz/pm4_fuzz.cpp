// The packet interpreters over any command buffer: the graphics one alone,
// with the constant engine beside it, or the compute one over a ring. Guest
// memory and the rasterizer are recording stand-ins, and the fatal paths that
// stay fatal (unknown opcodes, type-0 packets, bad selects) end the input.
//
// The input: dword 0 holds the mode in [7:0] (0 graphics, 1 graphics and
// constant engine, 2 compute) and, in mode 1, the draw buffer's dwords in
// [31:16]; the command dwords follow.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/host_hooks.h"
#include "common/thread.h"
#include "tests/gpu/fake_rasterizer.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_packets.h"

namespace {

// The input's command dwords, exactly as many as there are, so that the
// sanitizer sees any read past them.
std::vector<u32> commands;

// Guest memory: reads and writes land in a small scratch, by address; the
// command buffers that packets name are the input's own dwords.
struct RecordingMemory {
    std::array<u8, 4096> bytes{};
    u64 writes = 0;
} memory;

struct FatalEnd {};

GpuTest::FakeRasterizer rasterizer;
// The ring's read-pointer word.
u32 read_pointer = 0;

// A wait that never ends stops after this many resumptions.
constexpr u32 MaxResumes = 64;

AmdGpu::Liverpool& Processor() {
    static AmdGpu::Liverpool* const liverpool = [] {
        ogpu_log_sink = [](const char*) {};
        Common::Host::fatal_callback = [](const char*) { throw FatalEnd{}; };
        // The dumps before a fatal end go to a folder that does not exist, so
        // that none is written.
        Common::Host::data_dir_callback = [] { return "/nonexistent/pm4-fuzz"; };
        auto* made = new AmdGpu::Liverpool{AmdGpu::Liverpool::WithoutThread{}};
        made->SetRasterizer(&rasterizer);
        static_cast<void>(made->asc_queues.insert());
        return made;
    }();
    return *liverpool;
}

} // namespace

namespace AmdGpu {

void ReadGuest(u64 address, void* out, size_t size) {
    auto* const to = static_cast<u8*>(out);
    for (size_t i = 0; i < size; ++i) {
        to[i] = memory.bytes[(address + i) % memory.bytes.size()];
    }
}

void StoreGuest(u64 address, const void* data, size_t size) {
    const auto* const from = static_cast<const u8*>(data);
    for (size_t i = 0; i < size; ++i) {
        memory.bytes[(address + i) % memory.bytes.size()] = from[i];
    }
    ++memory.writes;
}

void WriteGuest(u64 address, const void* data, size_t size) {
    StoreGuest(address, data, size);
}

std::span<const u32> GuestDwords(u64 address, size_t dwords) {
    if (commands.empty()) {
        return {};
    }
    const size_t first = (address / 4) % commands.size();
    return std::span<const u32>{commands}.subspan(first).first(
        std::min(dwords, commands.size() - first));
}

} // namespace AmdGpu

// The command processor's thread is never started here.
namespace Common {
void SetCurrentThreadName(const char*) {}
u32 GetCurrentThreadNativeId() {
    return 0;
}
// The target runs submissions directly, never the thread's back-off.
void ShortSleep(std::chrono::nanoseconds) {}
} // namespace Common

// A task cut off in a wait, or ended by a fatal path, leaves the frames of the
// tasks it started behind: the frames are not what this target looks for.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    u32 control;
    std::memcpy(&control, data, 4);
    commands.assign((size - 4) / 4, 0);
    if (!commands.empty()) {
        std::memcpy(commands.data(), data + 4, commands.size() * 4);
    }
    AmdGpu::Liverpool& liverpool = Processor();
    liverpool.regs = {};
    liverpool.cblock = {};
    memory = {};
    const std::span<const u32> words{commands};
    try {
        switch (control & 0xff) {
        case 0:
            liverpool.RunGfxDirect(words, {}, MaxResumes);
            break;
        case 1: {
            const size_t dcb_dwords = std::min<size_t>(control >> 16, words.size());
            liverpool.RunGfxDirect(words.first(dcb_dwords), words.subspan(dcb_dwords),
                                   MaxResumes);
            break;
        }
        case 2: {
            if (words.empty()) {
                break;
            }
            read_pointer = 0;
            AmdGpu::AscQueueInfo& ring = liverpool.asc_queues[Common::SlotId{0}];
            ring.map_addr = reinterpret_cast<u64>(commands.data());
            ring.read_addr = &read_pointer;
            ring.ring_size_dw = static_cast<u32>(commands.size());
            ring.tmp_dwords = 0;
            liverpool.RunAscDirect(1, words, MaxResumes);
            break;
        }
        default:
            break;
        }
    } catch (const FatalEnd&) {
        // A fatal path, as the product meant it.
    }
    static_cast<void>(rasterizer.TakeEvents());
    return 0;
}
