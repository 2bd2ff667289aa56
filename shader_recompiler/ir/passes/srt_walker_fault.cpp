/*
 * Lets a walker carry on after a guest table load faults, and writes walkers out as text. The
 * handler claims a fault only when the instruction pointer lies in the walker region, then decodes
 * the load, zeroes its target register and resumes behind it. This depends on table loads having
 * just the two register targets that the generator emits and the check on stored walkers admits.
 */
#include <array>
#include <atomic>
#include <filesystem>
#include <string>

#include <Zydis/Zydis.h>
#include <fmt/format.h>

#include "common/assert.h"
#include "common/decoder/decoder.h"
#include "common/io_file.h"
#include "common/log.h"
#include "common/path_util.h"
#include "common/signal_context.h"
#include "common/singleton.h"
#include "shader_recompiler/ir/passes/srt_walker.h"
#include "shader_recompiler/records/info.h"

namespace Shader {

namespace {

// InitSrtWalkerRegion has already constructed this instance by the time a walker can fault.
Common::DecoderImpl& Decoder() {
    return *Common::Singleton<Common::DecoderImpl>::Instance();
}

// A faulting walker runs on every refresh of its program: only the first
// faults are reported.
constexpr u32 MaxReportedFaults = 32;
// Atomic because the handler may run on any thread.
std::atomic<u32> g_reported_faults{};

} // namespace

bool SrtWalkerSignalHandler(void* context, void* fault_address) {
    auto* const rip = static_cast<const unsigned char*>(Common::GetRip(context));
    const unsigned char* const begin = SrtWalkerRegionBegin();
    const unsigned char* const end = SrtWalkerRegionEnd();
    // The end is exclusive. False tells the caller that the fault did not come from a walker.
    if (begin == nullptr || rip < begin || rip >= end) {
        return false;
    }
    ZydisDecodedInstruction inst;
    std::array<ZydisDecodedOperand, ZYDIS_MAX_OPERAND_COUNT> operands;
    // Decoding stops at the end of the written code, even if fewer bytes than the longest
    // instruction are left.
    const std::size_t available = static_cast<std::size_t>(end - rip);
    const bool decoded = ZYAN_SUCCESS(Decoder().decodeInstruction(
        inst, operands.data(), rip,
        available < ZYDIS_MAX_INSTRUCTION_LENGTH ? available : ZYDIS_MAX_INSTRUCTION_LENGTH));
    // Only a load can be skipped by faking its result. A faulting store has its memory operand
    // first and stops here.
    ASSERT(decoded && inst.mnemonic == ZYDIS_MNEMONIC_MOV &&
           operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
           operands[1].type == ZYDIS_OPERAND_TYPE_MEMORY);
    // The load is skipped as if it had read 0; the code stays as generated.
    switch (operands[0].reg.value) {
    // Clearing all of R10 matches a real 32-bit load, which zeroes the upper half. The walker then
    // stores 0 in the read's slot.
    case ZYDIS_REGISTER_R10D:
        Common::SetR10(context, 0);
        break;
    // The table pointer becomes 0, so the loads of that level go to low addresses and may fault
    // and be skipped in turn.
    case ZYDIS_REGISTER_RDI:
        Common::SetRdi(context, 0);
        break;
    default:
        UNREACHABLE_MSG("Unsupported register for SRT walker patch");
    }
    // Without this step the same load would run and fault again on return.
    Common::SetRip(context, const_cast<unsigned char*>(rip + inst.length));
    // fetch_add returns the old count: 0 to 31 are logged one by one, 32 logs the closing notice,
    // and later ones are silent.
    const u32 reported = g_reported_faults.fetch_add(1, std::memory_order_relaxed);
    if (reported < MaxReportedFaults) {
        LOG_WARNING(Render_Recompiler, "Skipped SRT walker load at {}, fault address {}",
                    fmt::ptr(rip), fault_address);
    } else if (reported == MaxReportedFaults) {
        LOG_WARNING(Render_Recompiler, "Further SRT walker faults are not reported");
    }
    return true;
}

void DumpSrtProgram(const Info& info, const unsigned char* code, unsigned long long size) {
    const std::filesystem::path dump_dir =
        Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    // Passing an error code keeps these calls from throwing on a file system error; a missing
    // folder then shows up as a file that does not open, and the dump is skipped.
    std::error_code error;
    if (!std::filesystem::exists(dump_dir, error)) {
        std::filesystem::create_directories(dump_dir, error);
    }
    const std::string name = fmt::format("{}_{:#018x}.srtprogram.txt", info.stage, info.pgm_hash);
    const Common::FS::IOFile file{dump_dir / name, Common::FS::FileAccessMode::Write,
                                  Common::FS::FileType::TextFile};
    if (!file.IsOpen()) {
        return;
    }
    unsigned long long at = 0;
    // Walkers are straight-line code without embedded data, so stepping by instruction length
    // visits each instruction.
    while (at < size) {
        ZydisDecodedInstruction inst;
        std::array<ZydisDecodedOperand, ZYDIS_MAX_OPERAND_COUNT> operands;
        const unsigned long long left = size - at;
        if (ZYAN_FAILED(Decoder().decodeInstruction(
                inst, operands.data(), code + at,
                left < ZYDIS_MAX_INSTRUCTION_LENGTH ? left : ZYDIS_MAX_INSTRUCTION_LENGTH))) {
            break;
        }
        // Lines carry the address the code runs at, so they can be matched with the load addresses
        // in the fault warnings.
        file.WriteString(
            Decoder().disassembleInst(inst, operands.data(), reinterpret_cast<u64>(code + at)) +
            "\n");
        at += inst.length;
    }
}

} // namespace Shader
