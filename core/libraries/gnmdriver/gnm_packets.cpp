// Draw, dispatch, marker, flip-wait, VGT and default-state packets.

#include "core/libraries/gnmdriver/gnm_packets.h"

#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "common/log.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/kernel_misc.h"

namespace Libraries::GnmDriver {

// ---- Tables --------------------------------------------------------------------

// One-value register writes: SH, context and uconfig blocks.
#define SH(reg, value) 0xC0017600u, reg, value
// A packet header packs the body length minus one into bits 16-29 and the opcode into bits 8-15.
// 0xC0016900 thus announces two body dwords, the register's offset within its block and the value,
// so one such write takes three dwords of a table.
#define CTX(reg, value) 0xC0016900u, reg, value
#define UCONFIG(reg, value) 0xC0017900u, reg, value

// Two dwords, opening the InitSequence tables. DrawInitDefaultHardwareState cuts exactly these two
// off again, so in those tables this packet has to stay first and keep its length.
#define CLEAR_STATE 0xC0001200u, 0u
// Three dwords. The context tables carry this packet themselves, while the InitSequence tables
// leave it out and get it from the prologue in DrawInitDefaultHardwareState.
#define CONTEXT_CONTROL 0xC0012800u, 0x80000000u, 0x80000000u
#define NUM_INSTANCES_1 0xC0002F00u, 1u
// All compute units enabled on the shader engines of the base model, and the
// two more of the enhanced one.
#define CU_ENABLE SH(0x216, 0xFFFFFFFFu), SH(0x217, 0xFFFFFFFFu)
// Adds six dwords to a table. Like the other enhanced-model packets it appears only in tables with
// Neo in their name, which are chosen when the neo query says so.
#define CU_ENABLE_NEO SH(0x219, 0xFFFFFFFFu), SH(0x21A, 0xFFFFFFFFu)
// One packet with three body dwords: the start offset and values for two consecutive registers,
// 0xEB and 0xEC. It is four dwords long, not three, which matters when counting a table's size.
#define NEO_CTX_EB 0xC0026900u, 0xEBu, 0xFF00FF00u, 0xFF00u
// The same three dwords sceGnmResetVgtControl writes on the enhanced model. In the Neo tables for
// 350 and 400 it stands in for the CTX(0x2AA, 0xFF) of their base-model counterparts.
#define NEO_VGT UCONFIG(0x40000258u, 0x6D007Fu)

// Context packets 4-18 of the initial sequence.
#define INIT_CTX                                                                               \
    CTX(0x2F9, 0x2Du), CTX(0x282, 0x8u), CTX(0x280, 0x80008u), CTX(0x281, 0xFFFF0000u),        \
        CTX(0x204, 0u), CTX(0x206, 0x43Fu), CTX(0x83, 0xFFFFu), CTX(0x317, 0x10u),              \
        CTX(0x2FA, 0x3F800000u), CTX(0x2FC, 0x3F800000u), CTX(0x2FB, 0x3F800000u),              \
        CTX(0x2FD, 0x3F800000u), CTX(0x202, 0xCC0010u), CTX(0x30E, 0xFFFFFFFFu),                \
        CTX(0x30F, 0xFFFFFFFFu)
// Six writes, 18 dwords. The 200 variant below has other values and one more write, to 0x47, hence
// 21 dwords.
#define RSRC_LIMITS                                                                            \
    SH(0x7, 0x1FFu), SH(0x46, 0x1FFu), SH(0x87, 0x1FFu), SH(0xC7, 0x1FFu), SH(0x107, 0u),       \
        SH(0x147, 0x1FFu)
#define RSRC_LIMITS_200                                                                        \
    SH(0x7, 0x1701FFu), SH(0x46, 0x1701FDu), SH(0x87, 0x1701FFu), SH(0xC7, 0x1701FDu),          \
        SH(0x107, 0x17u), SH(0x147, 0x1701FDu), SH(0x47, 0x1Cu)
// Seven writes, 21 dwords. Tables that also set 0x102 place that write directly after this group.
#define VS_OUT_TO_2AE CTX(0x1B1, 2u), CTX(0x101, 0u), CTX(0x100, 0xFFFFFFFFu), CTX(0x103, 0u), \
        CTX(0x284, 0u), CTX(0x290, 0u), CTX(0x2AE, 0u)
// Four writes, 12 dwords. Only the value for register 0x293 differs between tables: 0x6000000 in
// InitSequence, 0x6020000 in the others that use this group.
#define CTX_292_TO_2DE(vgt_shader_stages)                                                      \
    CTX(0x292, 0u), CTX(0x293, vgt_shader_stages), CTX(0x2F8, 0u), CTX(0x2DE, 0x1E9u)
// A single packet that fills three consecutive registers from 0x295 on with 0x100, 0x100 and 4;
// five dwords in all.
#define CTX_295 0xC0036900u, 0x295u, 0x100u, 0x100u, 4u
#define UCONFIG_200 UCONFIG(0x200, 0xE0000000u)

// The size is the sum of the packets: 2 + 6 + 3 + 45 + 2 + 18 + 21 + 12 + 5 + 3 = 117. Keep it
// exact when editing: too small a bound does not compile, but too large a one compiles and pads
// the table with zero dwords, which would then be copied into the command buffer as if they were
// packets.
const u32 InitSequence[117] = {
    CLEAR_STATE,   CU_ENABLE,      SH(0x215, 0u),         INIT_CTX, NUM_INSTANCES_1,
    RSRC_LIMITS,   VS_OUT_TO_2AE,  CTX_292_TO_2DE(0x6000000u),   CTX_295,  UCONFIG_200,
};
// Identical to InitSequence except for register 0x293, which also gets bit 17.
const u32 InitSequence175[117] = {
    CLEAR_STATE,   CU_ENABLE,      SH(0x215, 0u),         INIT_CTX, NUM_INSTANCES_1,
    RSRC_LIMITS,   VS_OUT_TO_2AE,  CTX_292_TO_2DE(0x6020000u),   CTX_295,  UCONFIG_200,
};
// Three dwords longer than the tables above because RSRC_LIMITS_200 has the extra write to 0x47.
const u32 InitSequence200[120] = {
    CLEAR_STATE,     CU_ENABLE,     SH(0x215, 0u),              INIT_CTX, NUM_INSTANCES_1,
    RSRC_LIMITS_200, VS_OUT_TO_2AE, CTX_292_TO_2DE(0x6020000u), CTX_295,  UCONFIG_200,
};
// The 120 dwords of the base-model table plus 6 for CU_ENABLE_NEO, 4 for NEO_CTX_EB and 3 for
// NEO_VGT give 133.
const u32 InitSequence200Neo[133] = {
    CLEAR_STATE,   CU_ENABLE,       CU_ENABLE_NEO, SH(0x215, 0u),
    INIT_CTX,      NUM_INSTANCES_1, RSRC_LIMITS_200, VS_OUT_TO_2AE,
    CTX_292_TO_2DE(0x6020000u),     NEO_CTX_EB,    CTX_295, UCONFIG_200, NEO_VGT,
};
// InitSequence200 with writes to 0x102 and 0x2AA added, so 120 + 3 + 3 = 126.
const u32 InitSequence350[126] = {
    CLEAR_STATE,     CU_ENABLE,     SH(0x215, 0u), INIT_CTX, NUM_INSTANCES_1,
    RSRC_LIMITS_200, VS_OUT_TO_2AE, CTX(0x102, 0u), CTX_292_TO_2DE(0x6020000u),
    CTX_295,         UCONFIG_200,   CTX(0x2AA, 0xFFu),
};
// InitSequence350 without the 0x2AA write, plus the three enhanced-model groups: 126 - 3 + 6 + 4 +
// 3 = 136.
const u32 InitSequence350Neo[136] = {
    CLEAR_STATE,     CU_ENABLE,     CU_ENABLE_NEO,  SH(0x215, 0u), INIT_CTX, NUM_INSTANCES_1,
    RSRC_LIMITS_200, VS_OUT_TO_2AE, CTX(0x102, 0u), CTX_292_TO_2DE(0x6020000u), NEO_CTX_EB,
    CTX_295,         UCONFIG_200,   NEO_VGT,
};

// Holds 13 dwords of state and then the first two dwords of a NOP. Its length field 0x11 means 18
// body dwords, so the NOP covers 19 and the sequence ends at dword 13 + 19 = 32, the size the
// caller must have reserved. If a packet is added or removed, the NOP's length has to change with
// it.
const u32 CtxInitSequence[15] = {
    CONTEXT_CONTROL, CLEAR_STATE, NUM_INSTANCES_1, CTX(0x102, 0u), CTX(0x202, 0xCC0010u),
    0xC0111000u,     0u,
};
// NEO_CTX_EB brings the state to 17 dwords, so the closing NOP is shorter: 0xD means 14 body
// dwords, and 17 + 15 is again 32.
const u32 CtxInitSequenceNeo[19] = {
    CONTEXT_CONTROL, CLEAR_STATE, NUM_INSTANCES_1, CTX(0x102, 0u), CTX(0x202, 0xCC0010u),
    NEO_CTX_EB,      0xC00D1000u, 0u,
};
// The state is 96 dwords here and the sequence spans 256: length field 0x9E means 159 body dwords,
// and 96 + 160 = 256.
const u32 CtxInitSequence400[98] = {
    CONTEXT_CONTROL, CLEAR_STATE, INIT_CTX,          NUM_INSTANCES_1,
    VS_OUT_TO_2AE,   CTX(0x102, 0u), CTX_292_TO_2DE(0x6020000u), CTX_295,
    CTX(0x2AA, 0xFFu), 0xC09E1000u, 0u,
};
// With 100 dwords of state the NOP shrinks to length field 0x9A, 155 body dwords, and 100 + 156 =
// 256.
const u32 CtxInitSequence400Neo[102] = {
    CONTEXT_CONTROL, CLEAR_STATE, INIT_CTX,   NUM_INSTANCES_1,
    VS_OUT_TO_2AE,   CTX(0x102, 0u), CTX_292_TO_2DE(0x6020000u), CTX_295,
    NEO_CTX_EB,      NEO_VGT,     0xC09A1000u, 0u,
};

#undef SH
#undef CTX
#undef UCONFIG
#undef CLEAR_STATE
#undef CONTEXT_CONTROL
#undef NUM_INSTANCES_1
#undef CU_ENABLE
#undef CU_ENABLE_NEO
#undef NEO_CTX_EB
#undef NEO_VGT
#undef INIT_CTX
#undef RSRC_LIMITS
#undef RSRC_LIMITS_200
#undef VS_OUT_TO_2AE
#undef CTX_292_TO_2DE
#undef CTX_295
#undef UCONFIG_200

// Picks by SDK version with the boundaries belonging to the newer side: 0x1FFFFFF gives
// InitSequence, 0x2000000 a 200 table and 0x4000000 a 350 table. The span refers to a constant
// array with static lifetime, so the caller may keep it but must not write through it.
std::span<const u32> InitialSequence(u32 sdk, bool neo) {
    // Below this version neo is not looked at; both models share one table.
    if (sdk < 0x2000000) {
        return InitSequence;
    }
    if (sdk < 0x4000000) {
        // The arrays have different lengths and so different types; turning one arm into a span
        // gives the conditional a common type. The same cast recurs below wherever two tables are
        // chosen between.
        return neo ? std::span<const u32>(InitSequence200Neo) : InitSequence200;
    }
    return neo ? std::span<const u32>(InitSequence350Neo) : InitSequence350;
}

namespace {

// Result of the builders that otherwise return 0. The default-state builders return the number of
// dwords written instead, so they report a refusal as 0.
constexpr s32 Refused = -1;
// Four dwords with its header. The builders that append it reserve those four after their own
// packet, and only the header and one body dword need writing, since a NOP's body is skipped.
constexpr u32 FillerNop = 0xC0021000; // 3 body dwords

// SH offset of the first user-data register of stages 0-6 (VS 2, ES 4, LS 6).
constexpr u32 indirect_sgpr_offsets[] = {0, 0, 0x4C, 0, 0xCC, 0, 0x14C};

// The trace threshold, fixed for the process at its start.
const bool g_trace_on = Common::Log::ShouldLog(spdlog::level::trace);

// Kept out of line so that the entry point testing g_trace_on carries only a branch and a call,
// not the logging code. The name comes in as an argument because the log line should show the
// entry point, not this helper.
[[gnu::noinline]] void TraceCalled(const char* function) {
    Common::Log::Write(Common::Log::Class::Lib_GnmDriver, spdlog::level::trace, __FILE__,
                       __LINE__, function, "called");
}

bool IsNeo() {
    return Libraries::Kernel::sceKernelIsNeoMode() != 0;
}

// The draw initiator: auto-index draws carry 2; the enhanced model takes the
// flags' bits 29-31 too (asked only when one is set: the query is a host call).
u32 DrawInitiator(bool auto_index, u32 flags) {
    // For example, flags 0x20000000 on an auto-index draw give 0x20000002 on the enhanced model
    // and plain 2 on the base one, where the upper bits are dropped silently rather than refused.
    u32 initiator = auto_index ? 2 : 0;
    if ((flags & 0xE0000000) != 0 && IsNeo()) {
        initiator |= flags & 0xE0000000;
    }
    return initiator;
}

u32 Predicate(u32 flags) {
    // Bit 0 of a packet header is its predication bit, so callers OR this result straight into the
    // header.
    return flags & 1;
}

// Compute enable plus the flags' bits 3-4.
u32 DispatchInitiator(u32 flags) {
    // Other bits are masked off without an error: flags 0x1F give 0x19.
    return (flags & 0x18) | 1;
}

// The user-data register that takes an indirect draw's offset (0: none).
u32 UserDataRegister(u32 stage, u32 offset) {
    // Since 0 means no register, the stage's first user-data register cannot be named this way.
    // Stage 2 with offset 3 gives 0x4C + 3 = 0x4F, but with offset 0 it gives 0. The stage indexes
    // a table of seven entries, so callers must have refused anything above 6.
    return offset == 0 ? 0 : indirect_sgpr_offsets[stage] + offset;
}

// Writes the words and closes the rest of the `size` dwords with a filler NOP
// (its header and first body dword).
void Emit(u32* cmdbuf, u32 size, std::initializer_list<u32> words) {
    // The copy does not look at size; the caller must have checked that the words fit.
    std::ranges::copy(words, cmdbuf);
    const u32 used = static_cast<u32>(words.size());
    // A NOP written here takes at least two dwords. The packet builders leave exactly four, so six
    // words in a size of 10 give a length field of 10 - 6 - 2 = 2 and the header 0xC0021000, the
    // same as FillerNop. The remaining body dwords keep whatever the buffer held.
    if (used + 1 < size) {
        cmdbuf[used] = 0xC0001000u | ((size - used - 2) << 16);
        cmdbuf[used + 1] = 0;
    }
}

} // namespace

namespace Impl {
namespace {

// Host halves of the entry points; their names are the log lines' functions.

[[gnu::noinline]] s32 sceGnmDrawIndex(u32* cmdbuf, u32 size, u32 index_count, u64 index_addr,
                                      u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // The size must match exactly, since the filler is computed from it. The address must be even,
    // as indices are at least 16 bits wide, and only bits 0 and 29-31 of the flags may be set. An
    // index count of 0 is accepted.
    if (!cmdbuf || size != 10 || index_addr == 0 || (index_addr & 1) != 0 ||
        (flags & 0x1FFFFFFE) != 0) {
        return Refused;
    }
    // The index count goes in twice: first as the limit on how many indices may be fetched, then
    // as the number to draw.
    Emit(cmdbuf, size,
         {0xC0042700, index_count, static_cast<u32>(index_addr),
          static_cast<u32>(index_addr >> 32), index_count, DrawInitiator(false, flags)});
    return 0;
}

[[gnu::noinline]] s32 sceGnmDrawIndexOffset(u32* cmdbuf, u32 size, u32 index_offset,
                                            u32 index_count, u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!cmdbuf || size != 9) {
        return Refused;
    }
    // Carries no index address: this draw reads from the index base set by an earlier packet,
    // starting at index_offset. The count again serves as both limit and draw count.
    Emit(cmdbuf, size,
         {0xC0033500 | Predicate(flags), index_count, index_offset, index_count,
          DrawInitiator(false, flags)});
    return 0;
}

// DrawIndexIndirect (0x25) and DrawIndirect (0x24).
s32 DrawIndirect(u32* cmdbuf, u32 size, u32 opcode, bool auto_index, u32 data_offset, u32 stage,
                 u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    // The stage limit keeps UserDataRegister inside its table, and offsets stop at 15 because a
    // stage has 16 user-data registers.
    if (!cmdbuf || size != 9 || stage > 6 || vertex_sgpr_offset > 15 ||
        instance_sgpr_offset > 15) {
        return Refused;
    }
    // With opcode 0x25 and no predication the header comes to 0xC0032500. The data offset is
    // relative to the indirect-argument base set by another packet, so nothing here can check it.
    Emit(cmdbuf, size,
         {0xC0030000 | (opcode << 8) | Predicate(flags), data_offset,
          UserDataRegister(stage, vertex_sgpr_offset),
          UserDataRegister(stage, instance_sgpr_offset), DrawInitiator(auto_index, flags)});
    return 0;
}

[[gnu::noinline]] s32 sceGnmDrawIndexIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 stage,
                                              u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                              u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return DrawIndirect(cmdbuf, size, 0x25, false, data_offset, stage, vertex_sgpr_offset,
                        instance_sgpr_offset, flags);
}

[[gnu::noinline]] s32 sceGnmDrawIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 stage,
                                         u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                         u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return DrawIndirect(cmdbuf, size, 0x24, true, data_offset, stage, vertex_sgpr_offset,
                        instance_sgpr_offset, flags);
}

// These are the stages with a nonzero entry in indirect_sgpr_offsets. The two indexed multi-draw
// builders accept no others, which also keeps the table lookup in range.
bool IsMultiDrawStage(u32 stage) {
    return stage == 2 || stage == 4 || stage == 6;
}

[[gnu::noinline]] s32 sceGnmDrawIndexIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset,
                                                   u32 max_count, u32 stage,
                                                   u32 vertex_sgpr_offset,
                                                   u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!cmdbuf || size != 11 || !IsMultiDrawStage(stage) || vertex_sgpr_offset > 15 ||
        instance_sgpr_offset > 15) {
        return Refused;
    }
    // The 20 is the byte stride from one argument record to the next: an indexed draw's record has
    // five dwords.
    Emit(cmdbuf, size,
         {0xC0053800 | Predicate(flags), data_offset, UserDataRegister(stage, vertex_sgpr_offset),
          UserDataRegister(stage, instance_sgpr_offset), max_count, 20,
          DrawInitiator(false, flags)});
    return 0;
}

[[gnu::noinline]] s32 sceGnmDrawIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset,
                                              u32 max_count, u32 stage, u32 vertex_sgpr_offset,
                                              u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!cmdbuf || size != 11 || stage > 6 || vertex_sgpr_offset > 15 ||
        instance_sgpr_offset > 15) {
        return Refused;
    }
    // Not indexed, so a record has four dwords and the stride is 16.
    Emit(cmdbuf, size,
         {0xC0052C00 | Predicate(flags), data_offset, UserDataRegister(stage, vertex_sgpr_offset),
          UserDataRegister(stage, instance_sgpr_offset), max_count, 16,
          DrawInitiator(true, flags)});
    return 0;
}

[[gnu::noinline]] s32 sceGnmDrawIndexIndirectCountMulti(u32* cmdbuf, u32 size, u32 data_offset,
                                                        u32 max_count, u64 count_addr, u32 stage,
                                                        u32 vertex_sgpr_offset,
                                                        u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // The 16 dwords are a three-dword NOP, the ten-dword draw packet and another three-dword NOP.
    // Emit cannot be used because padding is needed in front as well.
    if (!cmdbuf || size != 16 || !IsMultiDrawStage(stage) || vertex_sgpr_offset > 15 ||
        instance_sgpr_offset > 15) {
        return Refused;
    }
    // Word 2 and word 15 are the untouched bodies of the two NOPs around it.
    cmdbuf[0] = 0xC0011000;
    cmdbuf[1] = 0;
    // Bit 30 of the fifth dword tells the command processor to read the draw count from
    // count_addr, with max_count as the upper limit. With a null address the bit stays clear and
    // max_count itself is the number of draws.
    const u32 packet[] = {0xC0089D00 | Predicate(flags),
                          data_offset,
                          UserDataRegister(stage, vertex_sgpr_offset),
                          UserDataRegister(stage, instance_sgpr_offset),
                          count_addr != 0 ? 0x40000000u : 0u,
                          max_count,
                          static_cast<u32>(count_addr),
                          static_cast<u32>(count_addr >> 32),
                          20,
                          DrawInitiator(false, flags),
                          0xC0011000,
                          0};
    // Lands on dwords 3-14, past the leading NOP, whose last body dword is dword 2.
    std::ranges::copy(packet, cmdbuf + 3);
    return 0;
}

[[gnu::noinline]] s32 sceGnmDispatchDirect(u32* cmdbuf, u32 size, u32 threads_x, u32 threads_y,
                                           u32 threads_z, u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // ORing the three counts tests them at once: the result reaches 0x80000000 exactly when one of
    // them has bit 31 set. Zero counts pass.
    if (!cmdbuf || size != 9 || (threads_x | threads_y | threads_z) >= 0x80000000u) {
        return Refused;
    }
    // The 2 in the header's low bits marks the packet as compute, and Predicate adds bit 0 next to
    // it.
    Emit(cmdbuf, size,
         {0xC0031502 | Predicate(flags), threads_x, threads_y, threads_z,
          DispatchInitiator(flags)});
    return 0;
}

[[gnu::noinline]] s32 sceGnmDispatchIndirect(u32* cmdbuf, u32 size, u32 data_offset,
                                             u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!cmdbuf || size != 7) {
        return Refused;
    }
    Emit(cmdbuf, size, {0xC0011602 | Predicate(flags), data_offset, DispatchInitiator(flags)});
    return 0;
}

// The only builder without a log line.
[[gnu::noinline]] s32 sceGnmDispatchIndirectOnMec(u32* cmdbuf, u32 size, u64 args, u32 modifier) {
    // Takes a full address of the arguments where sceGnmDispatchIndirect takes an offset. It must
    // be nonzero and dword-aligned, and it needs one more packet dword, hence size 8 instead of 7.
    if (!cmdbuf || size != 8 || args == 0 || (args & 3) != 0) {
        return Refused;
    }
    Emit(cmdbuf, size,
         {0xC0021602 | Predicate(modifier), static_cast<u32>(args), static_cast<u32>(args >> 32),
          DispatchInitiator(modifier)});
    return 0;
}

[[gnu::noinline]] s32 sceGnmDrawIndexMultiInstanced() {
    LOG_ERROR(Lib_GnmDriver, "(STUBBED) called");
    UNREACHABLE();
}

[[gnu::noinline]] s32 sceGnmDrawIndirectCountMulti() {
    LOG_ERROR(Lib_GnmDriver, "(STUBBED) called");
    UNREACHABLE();
}

[[gnu::noinline]] s32 sceGnmInsertDingDongMarker(u32* cmdbuf, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!cmdbuf || size != 4) {
        return Refused;
    }
    // The shape of FillerNop but with the whole body zeroed, so nothing left over in the buffer
    // can be read as a marker code.
    std::ranges::copy(std::initializer_list<u32>{FillerNop, 0, 0, 0}, cmdbuf);
    return 0;
}

[[gnu::noinline]] s32 sceGnmInsertPopMarker(u32* cmdbuf, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!cmdbuf || size != 6) {
        return Refused;
    }
    // A five-dword NOP body whose first dword is the marker code. The command processor tells
    // markers from plain padding by that dword, and a pop needs no text.
    std::ranges::copy(std::initializer_list<u32>{0xC0041000, 0x68750002, 0, 0, 0, 0}, cmdbuf);
    return 0;
}

// A NOP of `dwords` in all carrying `code`, the marker's text and its NUL, and
// zeros to the end.
void WriteMarker(u32* cmdbuf, u32 dwords, u32 code, const char* marker, std::size_t len) {
    // The length field is the body size minus one, and the body is dwords - 1 long, hence dwords -
    // 2.
    cmdbuf[0] = 0xC0001000u | ((dwords - 2) << 16);
    cmdbuf[1] = code;
    // Clearing has to come before the text is copied: memcpy takes len bytes without the
    // terminator, and the zero after them comes from here. The caller guarantees that len is less
    // than the cleared range.
    std::memset(cmdbuf + 2, 0, (dwords - 2) * sizeof(u32));
    std::memcpy(cmdbuf + 2, marker, len);
}

s32 InsertMarker(u32* cmdbuf, u32 size, const char* marker, u32 code) {
    if (!cmdbuf || !marker) {
        return Refused;
    }
    const std::size_t len = std::strlen(marker);
    // Division binds tighter than the mask, so the first term is a dword count rounded down to
    // even. A text of 5 characters gives 4 + 3 = 7 and a size of 9; an empty one gives 2 + 2 = 4
    // and a size of 6. The second term alone already covers the text and its NUL.
    const std::size_t n = ((len + 12) / 4 & ~std::size_t{1}) + (len + 8) / 4;
    // The caller must have reserved exactly this many dwords; a larger buffer is refused too,
    // because the NOP has to end where the caller's next packet begins.
    if (size != n + 2) {
        return Refused;
    }
    WriteMarker(cmdbuf, size, code, marker, len);
    return 0;
}

[[gnu::noinline]] s32 sceGnmInsertPushMarker(u32* cmdbuf, u32 size, const char* marker) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return InsertMarker(cmdbuf, size, marker, 0x68750001);
}

[[gnu::noinline]] s32 sceGnmInsertSetMarker(u32* cmdbuf, u32 size, const char* marker) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return InsertMarker(cmdbuf, size, marker, 0x68750003);
}

[[gnu::noinline]] s32 sceGnmInsertPushColorMarker(u32* cmdbuf, u32 size, const char* marker,
                                                  u32 color) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!cmdbuf || !marker) {
        return Refused;
    }
    const std::size_t len = std::strlen(marker);
    // As in InsertMarker, but with 4 more bytes in both terms to make room for the colour. For 5
    // characters this is 4 + 4 = 8, so the size must be 10.
    const std::size_t m = ((len + 16) / 4 & ~std::size_t{1}) + (len + 12) / 4;
    if (size != m + 2) {
        return Refused;
    }
    // Must run before the colour is stored, since it zeroes the body. With 5 characters the colour
    // then occupies bytes 22-25 of the packet, which memcpy can write at any alignment.
    WriteMarker(cmdbuf, size, 0x6875000E, marker, len);
    // Not aligned: right after the text as the command processor reads it.
    std::memcpy(reinterpret_cast<u8*>(cmdbuf) + 17 + len, &color, sizeof(color));
    return 0;
}

[[gnu::noinline]] s32 sceGnmInsertWaitFlipDone(u32* cmdbuf, u32 size, s32 vo_handle,
                                               u32 buf_idx) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!cmdbuf || size != 7) {
        return Refused;
    }
    u64 label_base = 0;
    ASSERT_MSG(VideoOut().get_buffer_label_address(vo_handle, &label_base) == 16,
               "sceVideoOutGetBufferLabelAddress call failed");
    // Labels are 8 bytes apart, so buffer 3 has its label at the base plus 24. Widening buf_idx
    // first keeps the product from wrapping at 32 bits. The low two bits are cleared because they
    // are not part of the packet's address field. The packet then polls that memory until it
    // equals 0 under a full mask, with a poll interval of 10.
    const u64 label = (label_base + u64{buf_idx} * 8) & ~u64{3};
    // Until the flip queued with the buffer (its label set to 1) is done.
    std::ranges::copy(std::initializer_list<u32>{0xC0053C00, 0x13, static_cast<u32>(label),
                                                 static_cast<u32>(label >> 32), 0, 0xFFFFFFFF,
                                                 10},
                      cmdbuf);
    return 0;
}

[[gnu::noinline]] s32 sceGnmResetVgtControl(u32* cmdbuf, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!cmdbuf || size != 3) {
        return Refused;
    }
    // The two models keep this state in different places: a uconfig register on the enhanced one,
    // context register 0x2AA on the base one. Both packets are three dwords, so the size check
    // does not depend on the model.
    if (IsNeo()) {
        std::ranges::copy(std::initializer_list<u32>{0xC0017900, 0x40000258, 0x006D007F}, cmdbuf);
    } else {
        std::ranges::copy(std::initializer_list<u32>{0xC0016900, 0x2AA, 0xFF}, cmdbuf);
    }
    return 0;
}

[[gnu::noinline]] s32 sceGnmSetVgtControl(u32* cmdbuf, u32 size, u32 prim_group_sz_minus_one,
                                          u32 partial_vs_wave_mode,
                                          u32 wd_switch_only_on_eop_mode) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!cmdbuf || size != 3 || prim_group_sz_minus_one > 0xFF || partial_vs_wave_mode > 1 ||
        wd_switch_only_on_eop_mode > 1) {
        return Refused;
    }
    // Used by the base model, and on the enhanced one only when wd_switch_only_on_eop_mode is 1.
    const u32 partial_vs = (partial_vs_wave_mode & 1) << 16;
    if (IsNeo()) {
        // With a group size field of 0x3F and partial_vs_wave_mode 1, mode 1 gives 0x75003F. Mode
        // 0 gives 0x6D003F whatever partial_vs_wave_mode is, because 0x6D0000 already contains bit
        // 16. A field of 0x7F in mode 0 reproduces the value of sceGnmResetVgtControl.
        const u32 value = wd_switch_only_on_eop_mode == 1
                              ? prim_group_sz_minus_one | partial_vs | 0x740000
                              : prim_group_sz_minus_one | 0x6D0000;
        std::ranges::copy(std::initializer_list<u32>{0xC0017900, 0x40000258, value}, cmdbuf);
    } else {
        // wd_switch_only_on_eop_mode is range-checked above but does not enter the base model's
        // value. Arguments 0xFF and 0 give the reset value 0xFF.
        std::ranges::copy(
            std::initializer_list<u32>{0xC0016900, 0x2AA, partial_vs | prim_group_sz_minus_one},
            cmdbuf);
    }
    return 0;
}

constexpr u32 DefaultStateDwords = 256;

[[gnu::noinline]] s32 sceGnmDispatchInitDefaultHardwareState(u32* cmdbuf, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // Unlike the draw builders, a larger buffer is accepted: only its first 256 dwords are used,
    // and the return value tells the caller how far to advance.
    if (!cmdbuf || size < DefaultStateDwords) {
        return 0;
    }
    u32* out = cmdbuf;
    // Captures out by reference, so successive calls append and the pointer ends up behind the
    // last packet.
    const auto put = [&out](std::initializer_list<u32> words) {
        out = std::ranges::copy(words, out).out;
    };
    // The register writes carry the compute bit in their headers (0xC0017602), which is why they
    // are spelled out here and not taken from the tables, whose writes lack it.
    put({0xC0017602, 0x216, 0xFFFFFFFF, 0xC0017602, 0x217, 0xFFFFFFFF});
    if (IsNeo()) {
        put({0xC0017602, 0x219, 0xFFFFFFFF, 0xC0017602, 0x21A, 0xFFFFFFFF});
    }
    put({0xC0017602, 0x215, 0x170});
    put({0xC0055800, 0x28000000, 0, 0, 0, 0, 10});
    // An empty word list makes Emit write only the NOP over the remaining space. On the base model
    // 16 dwords are used, giving a length field of 238; on the enhanced model 22, giving 232.
    // Either way the sequence ends at dword 256.
    Emit(out, DefaultStateDwords - static_cast<u32>(out - cmdbuf), {});
    return DefaultStateDwords;
}

// The clear-state prologue, the table without its CLEAR_STATE, and a filler
// NOP to dword 255.
s32 DrawInitDefaultHardwareState(u32* cmdbuf, u32 size, std::span<const u32> table) {
    // A refusal is 0 dwords written. This test has to precede the copies, which do not check the
    // buffer's size themselves.
    if (!cmdbuf || size < DefaultStateDwords) {
        return 0;
    }
    static constexpr u32 kClearStateSequence[] = {
        0xC0012800, 0x80000000, 0x80000000, 0xC0001200, 0, 0xC0055800,
        0x2EC47FC0, 0xFFFFFFFF, 0,          0,          0, 10};
    u32* out = std::ranges::copy(kClearStateSequence, cmdbuf).out;
    // The prologue already clears the state, so the table's own leading CLEAR_STATE is skipped.
    // This works only for the InitSequence tables; the context tables begin with a different
    // packet.
    out = std::ranges::copy(table.subspan(2), out).out;
    // InitSequence leaves 12 + 115 = 127 dwords used and a NOP over the other 129. The longest
    // table, InitSequence350Neo, uses 146, so there is room left for the NOP.
    Emit(out, DefaultStateDwords - static_cast<u32>(out - cmdbuf), {});
    return DefaultStateDwords;
}

[[gnu::noinline]] s32 sceGnmDrawInitDefaultHardwareState(u32* cmdbuf, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return DrawInitDefaultHardwareState(cmdbuf, size, InitSequence);
}

[[gnu::noinline]] s32 sceGnmDrawInitDefaultHardwareState175(u32* cmdbuf, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return DrawInitDefaultHardwareState(cmdbuf, size, InitSequence175);
}

[[gnu::noinline]] s32 sceGnmDrawInitDefaultHardwareState200(u32* cmdbuf, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return DrawInitDefaultHardwareState(
        cmdbuf, size, IsNeo() ? std::span<const u32>(InitSequence200Neo) : InitSequence200);
}

[[gnu::noinline]] s32 sceGnmDrawInitDefaultHardwareState350(u32* cmdbuf, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return DrawInitDefaultHardwareState(
        cmdbuf, size, IsNeo() ? std::span<const u32>(InitSequence350Neo) : InitSequence350);
}

// The table ends with its own NOP reaching the end of the `dwords`.
s32 InitToDefaultContextState(u32* cmdbuf, u32 size, u32 dwords, std::span<const u32> table) {
    // The size must be exact here, since the closing NOP's length is a constant in the table and
    // cannot adapt to a larger buffer.
    if (!cmdbuf || size != dwords) {
        return 0;
    }
    // Copies fewer dwords than it reports: 15 of 32 for CtxInitSequence. The rest is the NOP's
    // body and stays as it was.
    std::ranges::copy(table, cmdbuf);
    return static_cast<s32>(dwords);
}

[[gnu::noinline]] s32 sceGnmDrawInitToDefaultContextState(u32* cmdbuf, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return InitToDefaultContextState(
        cmdbuf, size, 32, IsNeo() ? std::span<const u32>(CtxInitSequenceNeo) : CtxInitSequence);
}

[[gnu::noinline]] s32 sceGnmDrawInitToDefaultContextState400(u32* cmdbuf, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // The dword count and the tables belong together: these two end at 256, those of the older
    // variant at 32. Mixing them would leave the NOP ending short of the reserved space or running
    // past it.
    return InitToDefaultContextState(
        cmdbuf, size, DefaultStateDwords,
        IsNeo() ? std::span<const u32>(CtxInitSequence400Neo) : CtxInitSequence400);
}

[[gnu::noinline]] s32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmdbuf,
                                                                         u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // The SDK version decides the required size as well as the contents: from 0x4000000 on the
    // caller must pass 256, before that 32. Both names resolve to the host halves in this
    // namespace, so the chosen one adds its own trace line.
    return sdk_version >= 0x4000000 ? sceGnmDrawInitToDefaultContextState400(cmdbuf, size)
                                    : sceGnmDrawInitToDefaultContextState(cmdbuf, size);
}

} // namespace
} // namespace Impl

// ---- Guest entry points --------------------------------------------------------

SYSV_ABI s32 sceGnmDrawIndex(u32* cmdbuf, u32 size, u32 index_count, u64 index_addr, u32 flags,
                             u32 /*type*/) {
    // The qualifier is essential: without it the call would resolve to this entry point's own
    // name. Argument checks live in the host half, and the type argument has no influence on the
    // packet.
    return Impl::sceGnmDrawIndex(cmdbuf, size, index_count, index_addr, flags);
}

// The commonest draw of a frame: built here without the host half, whose call
// and frame cost more than the packet. Nothing in it needs clean-up.
SYSV_ABI s32 sceGnmDrawIndexAuto(u32* cmdbuf, u32 size, u32 index_count, u32 flags) {
    // Reads a flag instead of asking the logger on each draw. The consequence is that raising the
    // log level after start-up does not make this function's trace line appear.
    if (g_trace_on) [[unlikely]] {
        TraceCalled("sceGnmDrawIndexAuto");
    }
    // The same flag rule as in sceGnmDrawIndex. The 7 dwords are three for the draw and four for
    // the filler.
    if (!cmdbuf || size != 7 || (flags & 0x1FFFFFFE) != 0) {
        return Refused;
    }
    cmdbuf[0] = 0xC0012D00;
    cmdbuf[1] = index_count;
    // Normally no host call happens here: DrawInitiator queries the model only if one of bits
    // 29-31 is set.
    cmdbuf[2] = DrawInitiator(true, flags);
    // Writes by hand what Emit would produce for three words in a size of 7. Dwords 5 and 6 are
    // the rest of the NOP's body and keep their old contents.
    cmdbuf[3] = FillerNop;
    cmdbuf[4] = 0;
    return 0;
}

SYSV_ABI s32 sceGnmDrawIndexOffset(u32* cmdbuf, u32 size, u32 index_offset, u32 index_count,
                                   u32 flags) {
    return Impl::sceGnmDrawIndexOffset(cmdbuf, size, index_offset, index_count, flags);
}

SYSV_ABI s32 sceGnmDrawIndexIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 stage,
                                     u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                     u32 flags) {
    return Impl::sceGnmDrawIndexIndirect(cmdbuf, size, data_offset, stage, vertex_sgpr_offset,
                                         instance_sgpr_offset, flags);
}

SYSV_ABI s32 sceGnmDrawIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 stage,
                                u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    return Impl::sceGnmDrawIndirect(cmdbuf, size, data_offset, stage, vertex_sgpr_offset,
                                    instance_sgpr_offset, flags);
}

SYSV_ABI s32 sceGnmDrawIndexIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                          u32 stage, u32 vertex_sgpr_offset,
                                          u32 instance_sgpr_offset, u32 flags) {
    return Impl::sceGnmDrawIndexIndirectMulti(cmdbuf, size, data_offset, max_count, stage,
                                              vertex_sgpr_offset, instance_sgpr_offset, flags);
}

SYSV_ABI s32 sceGnmDrawIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                     u32 stage, u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                     u32 flags) {
    return Impl::sceGnmDrawIndirectMulti(cmdbuf, size, data_offset, max_count, stage,
                                         vertex_sgpr_offset, instance_sgpr_offset, flags);
}

SYSV_ABI s32 sceGnmDrawIndexIndirectCountMulti(u32* cmdbuf, u32 size, u32 data_offset,
                                               u32 max_count, u64 count_addr, u32 stage,
                                               u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                               u32 flags) {
    return Impl::sceGnmDrawIndexIndirectCountMulti(cmdbuf, size, data_offset, max_count,
                                                   count_addr, stage, vertex_sgpr_offset,
                                                   instance_sgpr_offset, flags);
}

SYSV_ABI s32 sceGnmDispatchDirect(u32* cmdbuf, u32 size, u32 threads_x, u32 threads_y,
                                  u32 threads_z, u32 flags) {
    return Impl::sceGnmDispatchDirect(cmdbuf, size, threads_x, threads_y, threads_z, flags);
}

SYSV_ABI s32 sceGnmDispatchIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 flags) {
    return Impl::sceGnmDispatchIndirect(cmdbuf, size, data_offset, flags);
}

SYSV_ABI s32 sceGnmDispatchIndirectOnMec(u32* cmdbuf, u32 size, u64 args, u32 modifier) {
    return Impl::sceGnmDispatchIndirectOnMec(cmdbuf, size, args, modifier);
}

SYSV_ABI s32 sceGnmDrawIndexMultiInstanced() {
    return Impl::sceGnmDrawIndexMultiInstanced();
}

SYSV_ABI s32 sceGnmDrawIndirectCountMulti() {
    return Impl::sceGnmDrawIndirectCountMulti();
}

SYSV_ABI s32 sceGnmInsertDingDongMarker(u32* cmdbuf, u32 size) {
    return Impl::sceGnmInsertDingDongMarker(cmdbuf, size);
}

SYSV_ABI s32 sceGnmInsertPopMarker(u32* cmdbuf, u32 size) {
    return Impl::sceGnmInsertPopMarker(cmdbuf, size);
}

SYSV_ABI s32 sceGnmInsertPushMarker(u32* cmdbuf, u32 size, const char* marker) {
    return Impl::sceGnmInsertPushMarker(cmdbuf, size, marker);
}

SYSV_ABI s32 sceGnmInsertSetMarker(u32* cmdbuf, u32 size, const char* marker) {
    return Impl::sceGnmInsertSetMarker(cmdbuf, size, marker);
}

SYSV_ABI s32 sceGnmInsertPushColorMarker(u32* cmdbuf, u32 size, const char* marker, u32 color) {
    return Impl::sceGnmInsertPushColorMarker(cmdbuf, size, marker, color);
}

SYSV_ABI s32 sceGnmInsertWaitFlipDone(u32* cmdbuf, u32 size, s32 vo_handle, u32 buf_idx) {
    return Impl::sceGnmInsertWaitFlipDone(cmdbuf, size, vo_handle, buf_idx);
}

SYSV_ABI s32 sceGnmResetVgtControl(u32* cmdbuf, u32 size) {
    return Impl::sceGnmResetVgtControl(cmdbuf, size);
}

SYSV_ABI s32 sceGnmSetVgtControl(u32* cmdbuf, u32 size, u32 prim_group_sz_minus_one,
                                 u32 partial_vs_wave_mode, u32 wd_switch_only_on_eop_mode) {
    return Impl::sceGnmSetVgtControl(cmdbuf, size, prim_group_sz_minus_one, partial_vs_wave_mode,
                                     wd_switch_only_on_eop_mode);
}

SYSV_ABI s32 sceGnmDispatchInitDefaultHardwareState(u32* cmdbuf, u32 size) {
    return Impl::sceGnmDispatchInitDefaultHardwareState(cmdbuf, size);
}

SYSV_ABI s32 sceGnmDrawInitDefaultHardwareState(u32* cmdbuf, u32 size) {
    return Impl::sceGnmDrawInitDefaultHardwareState(cmdbuf, size);
}

SYSV_ABI s32 sceGnmDrawInitDefaultHardwareState175(u32* cmdbuf, u32 size) {
    return Impl::sceGnmDrawInitDefaultHardwareState175(cmdbuf, size);
}

SYSV_ABI s32 sceGnmDrawInitDefaultHardwareState200(u32* cmdbuf, u32 size) {
    return Impl::sceGnmDrawInitDefaultHardwareState200(cmdbuf, size);
}

SYSV_ABI s32 sceGnmDrawInitDefaultHardwareState350(u32* cmdbuf, u32 size) {
    return Impl::sceGnmDrawInitDefaultHardwareState350(cmdbuf, size);
}

SYSV_ABI s32 sceGnmDrawInitToDefaultContextState(u32* cmdbuf, u32 size) {
    return Impl::sceGnmDrawInitToDefaultContextState(cmdbuf, size);
}

SYSV_ABI s32 sceGnmDrawInitToDefaultContextState400(u32* cmdbuf, u32 size) {
    return Impl::sceGnmDrawInitToDefaultContextState400(cmdbuf, size);
}

// The guest passes no version; the choice between the two layouts is made in the host half from
// the process-wide sdk_version.
SYSV_ABI s32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmdbuf, u32 size) {
    return Impl::sceGnmDrawInitToDefaultContextStateInternalCommand(cmdbuf, size);
}

} // namespace Libraries::GnmDriver
