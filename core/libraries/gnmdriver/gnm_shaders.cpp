// Shader-stage packets and the library's embedded programs.

#include "core/libraries/gnmdriver/gnm_shaders.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "common/log.h"
#include "core/libraries/gnmdriver/gnmdriver.h"

namespace Libraries::GnmDriver {

// Each: GCN code starting with s_mov_b32 vcc_hi, n (the footer then sits at
// n*2+2 dwords, except in ps1_code, found by the scan); the binary-info footer
// ("OrbShdr", 7, the code length, the hash); three words; the register words
// from resource word 1 on.
alignas(256) const u32 ps0_code[29] = {
    // Exports 0 as packed halves to all channels of colour target 0.
    0xBEEB03FF, 0x00000003, 0x7E000280, 0x5E000100, 0xBF800000, 0xF8001C0F, 0x00000000,
    0xBF810000,
    0x5362724F, 0x07726468, 0x00002043, 0x00000000, 0xB0A45B2B, 0x1D39766D, 0x72044B7B,
    0x0000000F, 0x0FE000F0, 0x00000000,
    0x000C0000, 0x00000004, 0x00000000, 0x00000004, 0x00000002, 0x00000002, 0x00000000,
    0x00000000, 0x00000010, 0x0000000F, 0x0000000C,
};
// The code here is six dwords, so the footer starts at index 6, although the constant 3 in the
// first instruction would give 3 * 2 + 2 = 8. The register words start at index 16, which
// sceGnmSetEmbeddedPsShader relies on; adding or removing a dword before them means changing that
// offset too.
alignas(256) const u32 ps1_code[27] = {
    // Exports 0 to channels x and y of colour target 0.
    0xBEEB03FF, 0x00000003, 0x7E040280, 0xF8001803, 0x02020202, 0xBF810000,
    0x5362724F, 0x07726468, 0x00001841, 0x04080002, 0x98B9CB94, 0x00000000, 0x6F130734,
    0x0000000F, 0x0FE000F2, 0x00000000,
    0x00002000, 0x00000000, 0x00000000, 0x00000002, 0x00000002, 0x00000002, 0x00000000,
    0x00000000, 0x00000010, 0x00000003, 0x0000000C,
};
alignas(256) const u32 shader_code[32] = {
    // A full-screen triangle from the vertex index, and (1, 1, 1, 1) as
    // parameter 0.
    0xBEEB03FF, 0x00000007, 0x36020081, 0x34020281, 0x360000C2, 0x4A0202C1, 0x4A0000C1,
    0x7E020B01, 0x7E000B00, 0x7E040280, 0x7E0602F2, 0xF80008CF, 0x03020001, 0xF800020F,
    0x03030303, 0xBF810000,
    0x5362724F, 0x07726468, 0x00004047, 0x00000000, 0x47F8C29F, 0x9B2DA5CF, 0xFF7C5B7D,
    0x00000017, 0x0FE000F1, 0x00000000,
    0x000C0000, 0x00000004, 0x00000000, 0x00000004, 0x00000000, 0x00000007,
};

namespace {

// Returned for a null or short buffer and for each record or modifier that Accept turns down. An
// unknown embedded shader id is answered with ORBIS_GNM_ERROR_FAILURE instead.
constexpr s32 Refused = -1;

enum class Stage { Vs, Ps, Cs, Es, Gs, Hs, Ls };

// The full length of a stage's sequence, filler included. It is both the smallest buffer accepted
// and the length Finish pads to, so it must exceed the dwords of the register writes by at least
// two. For Vs the writes take 4 + 4 + 3 + 3 + 3 = 17 dwords, which leaves a 12-dword filler in 29.
constexpr u32 PacketDwords(Stage stage) {
    switch (stage) {
    case Stage::Vs:
    case Stage::Gs:
        return 29;
    case Stage::Ps:
        return 40;
    case Stage::Cs:
        return 25;
    case Stage::Es:
        return 20;
    case Stage::Hs:
        return 30;
    case Stage::Ls:
        return 23;
    }
    // Reached only by a value that has no case above. A length of 0 would let any buffer size
    // through the check in Accept, so a new stage needs its own case.
    return 0;
}

// Writes register packets from the start of the buffer; with `update` the
// context-register writes become register-update NOPs of the same length.
class PacketWriter {
public:
    // Both pointers begin at the buffer; only `out` advances, and the distance between them tells
    // Finish how much has been used.
    PacketWriter(u32* out_, bool update_) : start{out_}, out{out_}, update{update_} {}

    void Sh(u32 offset, std::initializer_list<u32> values) {
        // The count field of a type-3 packet is its body length minus one. The body is the offset
        // plus the values, so the number of values fits the field as it is: two values give
        // 0xC0027600 and a packet of four dwords.
        Put(0xC0007600u | (Count(values) << 16), offset, values);
    }
    void Ctx(u32 offset, std::initializer_list<u32> values) {
        if (update) {
            // The NOP has the same header-offset-values shape as the real write, so both forms
            // fill the same dwords. One value for offset 0x207 becomes 0xC0011000, 0xC01E0207 and
            // the value.
            Put(0xC0001000u | (Count(values) << 16), 0xC01E0000u + offset, values);
        } else {
            RealCtx(offset, values);
        }
    }
    // A context write that stays one in the Update forms.
    void RealCtx(u32 offset, std::initializer_list<u32> values) {
        Put(0xC0006900u | (Count(values) << 16), offset, values);
    }
    // The filler NOP up to `dwords` in all: its header and first body dword.
    void Finish(u32 dwords) {
        // At least two dwords must remain, because the unsigned subtraction below would wrap
        // otherwise. With 17 of 29 used the count is 10, so the header 0xC00A1000 spans the last
        // 12 dwords. The body after its first dword keeps whatever the buffer held.
        const u32 used = static_cast<u32>(out - start);
        start[used] = 0xC0001000u | ((dwords - used - 2) << 16);
        start[used + 1] = 0;
    }

private:
    static u32 Count(std::initializer_list<u32> values) {
        return static_cast<u32>(values.size());
    }
    // There is no bounds check here: callers must have compared the buffer size with PacketDwords
    // before the first write.
    void Put(u32 header, u32 offset, std::initializer_list<u32> values) {
        *out++ = header;
        *out++ = offset;
        // The copy returns the position after the last value, which is where the next packet
        // starts.
        out = std::ranges::copy(values, out).out;
    }

    // Stays at the first dword of the sequence, as Finish indexes from it.
    u32* start;
    u32* out;
    bool update;
};

// The log texts of Accept's three refusals, kept as sets because the wording differs between
// stages.
struct Messages {
    const char* null_record;
    const char* bad_modifier;
    const char* bad_address;
};
constexpr Messages kStageMessages{"Null pointer passed as argument", "Invalid modifier mask",
                                  "Invalid shader address"};
// The pixel builders use this set as well as the compute ones.
constexpr Messages kCsMessages{"Null pointer in shader registers.", "Invalid modifier mask.",
                               "Invalid shader address."};

// Resource word 1 with the modifier's fields; 0 keeps the record's word.
u32 ModifiedResource(u32 word, u32 modifier, u32 mask) {
    // The fields are cleared before the modifier is merged, so old and new bits never mix: word
    // 0x000C0000 with modifier 0x40 and mask 0xFCFFFC3F gives 0x000C0040. A modifier of 0 skips
    // the clearing, so it cannot be used to zero the fields.
    return modifier == 0 ? word : (word & mask) | modifier;
}

// The checks every record-based builder makes in order; false refuses (after
// its message where it has one).
bool Accept(const char* function, u32* cmdbuf, u32 size, Stage stage, const u32* regs,
            const Messages& messages, u32 modifier, u32 accepted_modifier_bits) {
    // A missing or short buffer is refused without a message, and before the record is looked at,
    // so such a call stays silent even when its record is bad too.
    if (!cmdbuf || size < PacketDwords(stage)) {
        return false;
    }
    // Takes the entry point's name from the caller, since __func__ in here would name the lambda
    // rather than the function the game called.
    const auto error = [function](const char* message) {
        if (Common::Log::ShouldLog(spdlog::level::error)) {
            Common::Log::Write(Common::Log::Class::Lib_GnmDriver, spdlog::level::error, __FILE__,
                               __LINE__, function, message);
        }
    };
    if (!regs) {
        error(messages.null_record);
        return false;
    }
    // One bit outside the accepted set refuses the whole modifier. 0x01000000 passes for the
    // vertex stages, which accept 0x030003C0, but not for compute, which accepts 0x000003C0.
    if ((modifier & ~accepted_modifier_bits) != 0) {
        error(messages.bad_modifier);
        return false;
    }
    // Word 1 is the high part of the program address and has to be 0 in a game's record. That is
    // why the builders can write a literal 0 for it after this check. Word 0 counts 256-byte
    // units, so it alone covers 40 bits of address.
    if (regs[1] != 0) {
        error(messages.bad_address);
        return false;
    }
    return true;
}

// Resource word 1 and the high address word come as arguments, not from the record: the first may
// carry a modifier, and the second is nonzero only for the embedded program. regs[1] and regs[2]
// are therefore not read here.
void WriteVs(u32* cmdbuf, const u32* regs, u32 resource1, u32 address_high, bool update) {
    PacketWriter w{cmdbuf, update};
    w.Sh(0x48, {regs[0], address_high});
    w.Sh(0x4A, {resource1, regs[3]});
    w.Ctx(0x207, {regs[6]});
    w.Ctx(0x1B1, {regs[4]});
    w.Ctx(0x1C3, {regs[5]});
    w.Finish(PacketDwords(Stage::Vs));
}

// Reads a record of 12 words, except that the high address word is passed in. The writes take 28
// dwords and the filler the other 12 of the 40.
void WritePs(u32* cmdbuf, const u32* regs, u32 address_high, bool update) {
    PacketWriter w{cmdbuf, update};
    w.Sh(0x08, {regs[0], address_high});
    w.Sh(0x0A, {regs[2], regs[3]});
    w.Ctx(0x1C4, {regs[4], regs[5]});
    w.Ctx(0x1B3, {regs[6], regs[7]});
    w.Ctx(0x1B6, {regs[8]});
    w.Ctx(0x1B8, {regs[9]});
    w.Ctx(0x203, {regs[10]});
    w.Ctx(0x08F, {regs[11]});
    w.Finish(PacketDwords(Stage::Ps));
}

// No pixel shader: the address 0 and no depth export; the 3.50 forms also
// enable all four channels of colour target 0's mask.
void WriteNullPs(u32* cmdbuf, bool update, bool is_350) {
    // Seven dwords are written here, or ten in the 3.50 forms, and a longer filler makes up the
    // difference. The sequence thus has the same 40 dwords as one that binds a program.
    PacketWriter w{cmdbuf, update};
    w.Sh(0x08, {0, 0});
    w.Ctx(0x203, {0});
    if (is_350) {
        // Goes through RealCtx, so the mask is set by the Update form too, where the write to
        // 0x203 just above turns into a NOP.
        w.RealCtx(0x08F, {0x0000000F});
    }
    w.Finish(PacketDwords(Stage::Ps));
}

} // namespace

namespace Impl {
namespace {

// Host halves of the entry points; their names are the log lines' functions.

s32 SetVs(const char* function, u32* cmdbuf, u32 size, const u32* regs, u32 modifier,
          bool update) {
    // The accepted bits are the exact complement of the mask 0xFCFFFC3F used below, so the
    // modifier can fill only fields that have been cleared for it. Change the two together.
    if (!Accept(function, cmdbuf, size, Stage::Vs, regs, kStageMessages, modifier, 0x030003C0)) {
        return Refused;
    }
    WriteVs(cmdbuf, regs, ModifiedResource(regs[2], modifier, 0xFCFFFC3F), 0, update);
    return 0;
}

[[gnu::noinline]] s32 sceGnmSetVsShader(u32* cmdbuf, u32 size, const u32* regs, u32 modifier) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // Hands on its own __func__, so that a refusal is logged under the entry point's name and not
    // under the shared helper's.
    return SetVs(__func__, cmdbuf, size, regs, modifier, false);
}

[[gnu::noinline]] s32 sceGnmUpdateVsShader(u32* cmdbuf, u32 size, const u32* regs,
                                           u32 modifier) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetVs(__func__, cmdbuf, size, regs, modifier, true);
}

s32 SetPs(const char* function, u32* cmdbuf, u32 size, const u32* regs, bool update,
          bool is_350) {
    // A null record is a valid request to unbind the pixel shader, but only with a usable buffer.
    // It has to be handled before Accept, which would refuse it.
    if (cmdbuf && size >= PacketDwords(Stage::Ps) && !regs) {
        WriteNullPs(cmdbuf, update, is_350);
        return 0;
    }
    // A null record gets this far only with a bad buffer, which Accept refuses first, so the
    // null-record message is never logged for this stage. No modifier exists here, hence the two
    // zeros.
    if (!Accept(function, cmdbuf, size, Stage::Ps, regs, kCsMessages, 0, 0)) {
        return Refused;
    }
    WritePs(cmdbuf, regs, 0, update);
    return 0;
}

[[gnu::noinline]] s32 sceGnmSetPsShader(u32* cmdbuf, u32 size, const u32* regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetPs(__func__, cmdbuf, size, regs, false, false);
}

[[gnu::noinline]] s32 sceGnmSetPsShader350(u32* cmdbuf, u32 size, const u32* regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetPs(__func__, cmdbuf, size, regs, false, true);
}

[[gnu::noinline]] s32 sceGnmUpdatePsShader(u32* cmdbuf, u32 size, const u32* regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetPs(__func__, cmdbuf, size, regs, true, false);
}

[[gnu::noinline]] s32 sceGnmUpdatePsShader350(u32* cmdbuf, u32 size, const u32* regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetPs(__func__, cmdbuf, size, regs, true, true);
}

s32 SetCs(const char* function, u32* cmdbuf, u32 size, const u32* regs, u32 modifier) {
    if (!Accept(function, cmdbuf, size, Stage::Cs, regs, kCsMessages, modifier, 0x000003C0)) {
        return Refused;
    }
    PacketWriter w{cmdbuf, false};
    w.Sh(0x20C, {regs[0], 0});
    // The mask clears just bits 6-9, the four that compute modifiers may set; bits 24-25 of the
    // record's word stay as they are.
    w.Sh(0x212, {ModifiedResource(regs[2], modifier, 0xFFFFFC3F), regs[3]});
    // One packet sets three consecutive registers and takes five dwords, making 4 + 4 + 5 = 13
    // before the filler.
    w.Sh(0x207, {regs[4], regs[5], regs[6]});
    w.Finish(PacketDwords(Stage::Cs));
    return 0;
}

[[gnu::noinline]] s32 sceGnmSetCsShader(u32* cmdbuf, u32 size, const u32* regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // A modifier of 0 always passes the check and leaves the record's resource word untouched, so
    // this form is the one below without a modifier.
    return SetCs(__func__, cmdbuf, size, regs, 0);
}

[[gnu::noinline]] s32 sceGnmSetCsShaderWithModifier(u32* cmdbuf, u32 size, const u32* regs,
                                                    u32 modifier) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetCs(__func__, cmdbuf, size, regs, modifier);
}

[[gnu::noinline]] s32 sceGnmSetEsShader(u32* cmdbuf, u32 size, const u32* regs, u32 modifier) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!Accept(__func__, cmdbuf, size, Stage::Es, regs, kStageMessages, modifier, 0x030003C0)) {
        return Refused;
    }
    // This stage has no context registers, so there is nothing an Update form could change. The
    // two SH writes use 8 of the 20 dwords.
    PacketWriter w{cmdbuf, false};
    w.Sh(0xC8, {regs[0], 0});
    w.Sh(0xCA, {ModifiedResource(regs[2], modifier, 0xFCFFFC3F), regs[3]});
    w.Finish(PacketDwords(Stage::Es));
    return 0;
}

s32 SetGs(const char* function, u32* cmdbuf, u32 size, const u32* regs, bool update) {
    if (!Accept(function, cmdbuf, size, Stage::Gs, regs, kStageMessages, 0, 0)) {
        return Refused;
    }
    PacketWriter w{cmdbuf, update};
    w.Sh(0x88, {regs[0], 0});
    // The resource words go out exactly as recorded, since this stage accepts no modifier.
    w.Sh(0x8A, {regs[2], regs[3]});
    w.Ctx(0x2E5, {regs[4]});
    w.Ctx(0x29B, {regs[5]});
    w.Ctx(0x2E4, {regs[6]});
    w.Finish(PacketDwords(Stage::Gs));
    return 0;
}

[[gnu::noinline]] s32 sceGnmSetGsShader(u32* cmdbuf, u32 size, const u32* regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetGs(__func__, cmdbuf, size, regs, false);
}

[[gnu::noinline]] s32 sceGnmUpdateGsShader(u32* cmdbuf, u32 size, const u32* regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetGs(__func__, cmdbuf, size, regs, true);
}

s32 SetHs(const char* function, u32* cmdbuf, u32 size, const u32* regs, u32 ls_hs_config,
          bool update) {
    if (!Accept(function, cmdbuf, size, Stage::Hs, regs, kStageMessages, 0, 0)) {
        return Refused;
    }
    PacketWriter w{cmdbuf, update};
    w.Sh(0x108, {regs[0], 0});
    w.Sh(0x10A, {regs[2], regs[3]});
    w.Ctx(0x286, {regs[5], regs[6]});
    w.Ctx(0x2DB, {regs[4]});
    // The only register here whose value comes from the caller's argument; the others are filled
    // from the record.
    w.Ctx(0x2D6, {ls_hs_config});
    w.Finish(PacketDwords(Stage::Hs));
    return 0;
}

[[gnu::noinline]] s32 sceGnmSetHsShader(u32* cmdbuf, u32 size, const u32* regs,
                                        u32 ls_hs_config) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetHs(__func__, cmdbuf, size, regs, ls_hs_config, false);
}

[[gnu::noinline]] s32 sceGnmUpdateHsShader(u32* cmdbuf, u32 size, const u32* regs,
                                           u32 ls_hs_config) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetHs(__func__, cmdbuf, size, regs, ls_hs_config, true);
}

[[gnu::noinline]] s32 sceGnmSetLsShader(u32* cmdbuf, u32 size, const u32* regs, u32 modifier) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (!Accept(__func__, cmdbuf, size, Stage::Ls, regs, kStageMessages, modifier, 0x030003C0)) {
        return Refused;
    }
    // The vertex input count (bits 24-25) is cleared only when the modifier
    // sets it.
    const u32 mask = (modifier & 0x03000000) != 0 ? 0xFCFFFC3F : 0xFFFFFC3F;
    PacketWriter w{cmdbuf, false};
    w.Sh(0x148, {regs[0], 0});
    // The pair written next starts at 0x14A and covers 0x14B as well, so this register is written
    // twice with the same value. Both writes count towards the 23 dwords of the stage, and a
    // change to the value has to be made in both.
    w.Sh(0x14B, {regs[3]});
    w.Sh(0x14A, {ModifiedResource(regs[2], modifier, mask), regs[3]});
    w.Finish(PacketDwords(Stage::Ls));
    return 0;
}

// A record of an embedded program: its address in 256-byte units, then the
// register words the blob closes with (resource word 1 on).
template <std::size_t N>
std::array<u32, N> EmbeddedRegs(const u32* code, const u32* words) {
    // N is the record length the writer reads: 12 for WritePs, 7 for WriteVs. The blob must hold N
    // - 2 words from `words` on.
    std::array<u32, N> regs{};
    const u64 address = reinterpret_cast<u64>(code);
    // The 256-byte alignment of the blobs means the shift drops no set bits. An address of
    // 0x7F1234567800 gives 0x12345678 here and 0x7F in the next word.
    regs[0] = static_cast<u32>(address >> 8);
    regs[1] = static_cast<u32>(address >> 40);
    std::copy_n(words, N - 2, regs.begin() + 2);
    return regs;
}

[[gnu::noinline]] s32 sceGnmSetEmbeddedPsShader(u32* cmdbuf, u32 size, u32 shader_id) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // Checked before the buffer, so an unknown id gets its own error even when the buffer is null.
    if (shader_id > 1) {
        LOG_ERROR(Lib_GnmDriver, "Unknown shader id {}", shader_id);
        return ORBIS_GNM_ERROR_FAILURE;
    }
    if (!cmdbuf || size < PacketDwords(Stage::Ps)) {
        return Refused;
    }
    // Filled once, by the first call that gets here.
    static const std::array<u32, 12> ps0_regs = EmbeddedRegs<12>(ps0_code, ps0_code + 18);
    // The offsets skip the code, the seven footer dwords and three more words: 8 + 7 + 3 = 18 for
    // ps0_code and 6 + 7 + 3 = 16 for ps1_code.
    static const std::array<u32, 12> ps1_regs = EmbeddedRegs<12>(ps1_code, ps1_code + 16);
    const u32* regs = shader_id == 0 ? ps0_regs.data() : ps1_regs.data();
    // Calls the writer without Accept. The program lies in host memory, where the high address
    // word may be nonzero; Accept would refuse such a record, so the word is passed on explicitly.
    WritePs(cmdbuf, regs, regs[1], false);
    return 0;
}

[[gnu::noinline]] s32 sceGnmSetEmbeddedVsShader(u32* cmdbuf, u32 size, u32 shader_id) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (shader_id != 0) {
        LOG_ERROR(Lib_GnmDriver, "Unknown shader id {}", shader_id);
        return ORBIS_GNM_ERROR_FAILURE;
    }
    if (!cmdbuf || size < PacketDwords(Stage::Vs)) {
        return Refused;
    }
    // Here the code takes 16 dwords, so the register words start at 16 + 7 + 3 = 26; the first
    // five of them complete the record.
    static const std::array<u32, 7> vs_regs = EmbeddedRegs<7>(shader_code, shader_code + 26);
    WriteVs(cmdbuf, vs_regs.data(), vs_regs[2], vs_regs[1], false);
    return 0;
}

} // namespace
} // namespace Impl

// ---- Guest entry points --------------------------------------------------------

SYSV_ABI s32 sceGnmSetVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 shader_modifier) {
    // The Impl:: qualifier matters: the bare name would find this very function and recurse. The
    // same goes for the entry points below, which add only the guest calling convention.
    return Impl::sceGnmSetVsShader(cmdbuf, size, vs_regs, shader_modifier);
}

SYSV_ABI s32 sceGnmUpdateVsShader(u32* cmdbuf, u32 size, const u32* vs_regs,
                                  u32 shader_modifier) {
    return Impl::sceGnmUpdateVsShader(cmdbuf, size, vs_regs, shader_modifier);
}

SYSV_ABI s32 sceGnmSetPsShader(u32* cmdbuf, u32 size, const u32* ps_regs) {
    return Impl::sceGnmSetPsShader(cmdbuf, size, ps_regs);
}

SYSV_ABI s32 sceGnmSetPsShader350(u32* cmdbuf, u32 size, const u32* ps_regs) {
    return Impl::sceGnmSetPsShader350(cmdbuf, size, ps_regs);
}

SYSV_ABI s32 sceGnmUpdatePsShader(u32* cmdbuf, u32 size, const u32* ps_regs) {
    return Impl::sceGnmUpdatePsShader(cmdbuf, size, ps_regs);
}

SYSV_ABI s32 sceGnmUpdatePsShader350(u32* cmdbuf, u32 size, const u32* ps_regs) {
    return Impl::sceGnmUpdatePsShader350(cmdbuf, size, ps_regs);
}

SYSV_ABI s32 sceGnmSetCsShader(u32* cmdbuf, u32 size, const u32* cs_regs) {
    return Impl::sceGnmSetCsShader(cmdbuf, size, cs_regs);
}

SYSV_ABI s32 sceGnmSetCsShaderWithModifier(u32* cmdbuf, u32 size, const u32* cs_regs,
                                           u32 modifier) {
    return Impl::sceGnmSetCsShaderWithModifier(cmdbuf, size, cs_regs, modifier);
}

SYSV_ABI s32 sceGnmSetEsShader(u32* cmdbuf, u32 size, const u32* es_regs, u32 shader_modifier) {
    return Impl::sceGnmSetEsShader(cmdbuf, size, es_regs, shader_modifier);
}

SYSV_ABI s32 sceGnmSetGsShader(u32* cmdbuf, u32 size, const u32* gs_regs) {
    return Impl::sceGnmSetGsShader(cmdbuf, size, gs_regs);
}

SYSV_ABI s32 sceGnmUpdateGsShader(u32* cmdbuf, u32 size, const u32* gs_regs) {
    return Impl::sceGnmUpdateGsShader(cmdbuf, size, gs_regs);
}

// The last argument is the same configuration word that the Update form calls ls_hs_config.
SYSV_ABI s32 sceGnmSetHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 param4) {
    return Impl::sceGnmSetHsShader(cmdbuf, size, hs_regs, param4);
}

SYSV_ABI s32 sceGnmUpdateHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config) {
    return Impl::sceGnmUpdateHsShader(cmdbuf, size, hs_regs, ls_hs_config);
}

SYSV_ABI s32 sceGnmSetLsShader(u32* cmdbuf, u32 size, const u32* ls_regs, u32 shader_modifier) {
    return Impl::sceGnmSetLsShader(cmdbuf, size, ls_regs, shader_modifier);
}

// The modifier argument is accepted but has no effect; the embedded program is bound with its own
// resource word.
SYSV_ABI s32 sceGnmSetEmbeddedPsShader(u32* cmdbuf, u32 size, u32 shader_id,
                                       u32 /*shader_modifier*/) {
    return Impl::sceGnmSetEmbeddedPsShader(cmdbuf, size, shader_id);
}

SYSV_ABI s32 sceGnmSetEmbeddedVsShader(u32* cmdbuf, u32 size, u32 shader_id,
                                       u32 /*shader_modifier*/) {
    return Impl::sceGnmSetEmbeddedVsShader(cmdbuf, size, shader_id);
}

} // namespace Libraries::GnmDriver
